#include <zu/base/app.h>

#include "deferred.h"
#include "loopstep.h"

#include <zu/base/evtloop.h>
#include <zu/base/log.h>
#include <zu/base/module.h>
#include <zu/base/thread.h>

#include <cstring>

namespace
{

std::atomic<zuAppConsole*> g_instance{nullptr};
std::atomic<GSocketGUIFunctionsTable*> g_loopSocketTable{nullptr};

const int kYieldWaitMs = 5;

}

zuAppTraits::zuAppTraits() = default;

zuAppTraits::~zuAppTraits() = default;

void zuAppTraits::DeferDelete(zuObject* obj)
{
    // Deferring protects an object from events still queued for it and from
    // callers up the stack of a loop step. With no loop running and no event
    // queued there is nothing to protect it from, and a program that never
    // runs its loop would otherwise keep every such object until it ends.
    zuAppConsole* app = zuAppConsole::GetInstance();
    if (obj && !zuDeferred::IsPending(obj) && zuIsMainThread() && !(app && app->IsMainLoopRunning()) && !zuDeferred::LoopStepRunning() &&
        !zuEvtHandler::HasPendingEvents())
    {
        delete obj;
        return;
    }
    zuDeferred::Add(obj);
}

void zuAppTraits::CancelDeferredDelete(zuObject* obj)
{
    zuDeferred::Cancel(obj);
}

GSocketGUIFunctionsTable* zuAppTraits::SocketNotificationTable()
{
    return GetLoopSocketTable();
}

void zuAppTraits::SetLoopSocketTable(GSocketGUIFunctionsTable* table)
{
    g_loopSocketTable.store(table);
}

GSocketGUIFunctionsTable* zuAppTraits::GetLoopSocketTable()
{
    return g_loopSocketTable.load();
}

bool zuAppTraits::IsDeletePending(const zuObject* obj)
{
    return zuDeferred::IsPending(obj);
}

ZU_IMPLEMENT_ABSTRACT_CLASS(zuAppConsole, zuEvtHandler)

zuAppConsole::zuAppConsole()
{
    zuAppConsole* expected = nullptr;
    m_registered = g_instance.compare_exchange_strong(expected, this);
    zuCHECK_RET(m_registered, "zuAppConsole: another application object exists");
    m_modulesStarted = zuModule::InitializeModules();
}

zuAppConsole::~zuAppConsole()
{
    if (!m_registered)
        return;
    // Deleted before the modules stop, so that sockets do not outlive the
    // socket layer; the second run takes what the modules deferred.
    zuDeferred::RunAll();
    if (m_modulesStarted)
        zuModule::CleanUpModules();
    while (zuDeferred::RunAll())
    {
    }
    g_instance.store(nullptr);
}

zuAppConsole* zuAppConsole::GetInstance()
{
    return g_instance.load();
}

zuAppTraits* zuAppConsole::GetTraits()
{
    if (!m_traits)
        m_traits.reset(CreateTraits());
    return m_traits.get();
}

zuAppTraits* zuAppConsole::CreateTraits()
{
    return new zuAppTraits;
}

int zuAppConsole::MainLoop()
{
    zuCHECK_MSG(zuIsMainThread(), -1, "zuAppConsole::MainLoop must run on the main thread");
    ++m_loopDepth;
    while (!m_exitRequested.load())
        zuMainLoopStep::Run(-1, false);
    m_exitRequested.store(false);
    --m_loopDepth;
    return m_exitCode.load();
}

void zuAppConsole::ExitMainLoop()
{
    m_exitRequested.store(true);
    zuEventLoop::WakeUp();
}

bool zuAppConsole::CheckBuildOptions(const char* signature, const char* componentName)
{
    if (signature && std::strcmp(signature, ZU_BUILD_OPTIONS_SIGNATURE) == 0)
        return true;
    zuLogError(_("Build options of %s (\"%s\") do not match those of the base library (\"%s\")."),
               componentName ? componentName : "?", signature ? signature : "", ZU_BUILD_OPTIONS_SIGNATURE);
    return false;
}

const char* zuAppConsole::GetBuildOptionsSignature()
{
    return ZU_BUILD_OPTIONS_SIGNATURE;
}

bool zuAppConsole::OnInit()
{
    return true;
}

int zuAppConsole::OnRun()
{
    return MainLoop();
}

int zuAppConsole::OnExit()
{
    return 0;
}

int zuAppConsole::Run()
{
    if (!OnInit())
        return -1;
    const int code = OnRun();
    OnExit();
    return code;
}

bool zuYield()
{
    if (!zuIsMainThread())
    {
        zuThread::Yield();
        return false;
    }
    return zuEventLoop::RunOnce(kYieldWaitMs);
}
