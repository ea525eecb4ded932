#ifndef ZU_BASE_APP_H
#define ZU_BASE_APP_H

#include <zu/base/defs.h>
#include <zu/base/event.h>
#include <zu/base/object.h>

#include <atomic>
#include <memory>

// The network library's table of socket notification hooks; the base
// library only passes pointers to it around.
class GSocketGUIFunctionsTable;

// The build signature of this library; a library built for it passes the
// same text to zuAppConsole::CheckBuildOptions.
#if defined(__clang__)
#define ZU_BUILD_OPTIONS_COMPILER "clang"
#else
#define ZU_BUILD_OPTIONS_COMPILER "g++"
#endif
#define ZU_BUILD_OPTIONS_SIGNATURE "2.8 (debug,ANSI," ZU_BUILD_OPTIONS_COMPILER ",zu containers)"

// Services that depend on the kind of application. The application object
// creates one set on demand (zuAppConsole::CreateTraits); a derived
// application may supply its own.
class ZU_BASE_API zuAppTraits
{
public:
    zuAppTraits();
    virtual ~zuAppTraits();
    zuAppTraits(const zuAppTraits&) = delete;
    zuAppTraits& operator=(const zuAppTraits&) = delete;

    // Takes obj and deletes it later on the main thread: in a top-level loop
    // step (after its pending events and watches), or at the latest when the
    // application object is destroyed. Called on the main thread while no
    // loop runs (neither MainLoop nor a step) and no event is queued, it
    // deletes obj at once. Safe from any thread; a second call for the same
    // object does nothing.
    virtual void DeferDelete(zuObject* obj);
    // Takes obj off the deferred list (obj is then not deleted); objects call
    // it from their destructors. Safe from any thread.
    virtual void CancelDeferredDelete(zuObject* obj);
    // The socket notification table of the host loop, or null when the
    // application has no loop that watches sockets. The default is the table
    // registered with SetLoopSocketTable.
    virtual GSocketGUIFunctionsTable* SocketNotificationTable();

    // The table that lets the main loop (zuEventLoop) watch sockets; the
    // network library registers it when it is loaded. Not owned.
    static void SetLoopSocketTable(GSocketGUIFunctionsTable* table);
    static GSocketGUIFunctionsTable* GetLoopSocketTable();

    // Whether obj waits for its deferred deletion.
    static bool IsDeletePending(const zuObject* obj);
};

// The application object of a program without a graphical interface. At
// most one exists at a time; it is created and destroyed on the main thread.
class ZU_BASE_API zuAppConsole : public zuEvtHandler
{
public:
    // Registers this object as the instance (a second one while another
    // exists is reported and stays unregistered) and starts the modules
    // (zuModule::InitializeModules).
    zuAppConsole();
    // Runs the deferred deletes, stops the modules, runs the deletes that
    // stopping deferred, and unregisters the instance.
    ~zuAppConsole() override;

    // The registered application object, or null.
    static zuAppConsole* GetInstance();

    // The traits, created on first use through CreateTraits and owned by the
    // application; null when CreateTraits gives none.
    zuAppTraits* GetTraits();

    // Whether every module started in the constructor.
    bool AreModulesStarted() const { return m_modulesStarted; }

    // Runs loop steps (zuEventLoop::RunOnce) until ExitMainLoop; returns the
    // exit code (SetExitCode, default 0). A step whose handlers leave nothing
    // for the loop goes on to wait, rather than returning at once first. An ExitMainLoop that came before
    // the loop started makes it return at once. Main thread only; it may
    // nest, each ExitMainLoop ending the innermost loop.
    virtual int MainLoop();
    // Asks the running (or next) main loop to return. Safe from any thread.
    virtual void ExitMainLoop();
    bool IsMainLoopRunning() const { return m_loopDepth.load() > 0; }
    void SetExitCode(int code) { m_exitCode.store(code); }
    int GetExitCode() const { return m_exitCode.load(); }

    // Compares signature with ZU_BUILD_OPTIONS_SIGNATURE as this library was
    // built; on a mismatch logs an error naming componentName and returns
    // false.
    static bool CheckBuildOptions(const char* signature, const char* componentName);
    // The signature this library was built with.
    static const char* GetBuildOptionsSignature();

    // Application hooks for Run: OnInit (false ends the program), OnRun (by
    // default MainLoop), OnExit (its result is not the exit code).
    virtual bool OnInit();
    virtual int OnRun();
    virtual int OnExit();
    // OnInit, then OnRun, then OnExit; returns OnRun's code, or -1 when
    // OnInit failed (OnExit is then not called).
    int Run();

    ZU_DECLARE_ABSTRACT_CLASS(zuAppConsole)

protected:
    // Creates the traits; the application owns the result.
    virtual zuAppTraits* CreateTraits();

private:
    std::unique_ptr<zuAppTraits> m_traits;
    std::atomic<int> m_loopDepth{0};
    std::atomic<bool> m_exitRequested{false};
    std::atomic<int> m_exitCode{0};
    bool m_modulesStarted = false;
    bool m_registered = false;
};

// One loop step that waits at most about 5 ms for activity: pending events,
// watched descriptors and (outside nested steps) deferred deletes. Works
// with or without an application object; main thread only (elsewhere it
// just yields the processor and returns false). Returns whether anything
// was handled.
ZU_BASE_API bool zuYield();

#endif
