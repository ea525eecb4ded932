#ifndef ZU_BASE_MODULE_H
#define ZU_BASE_MODULE_H

#include <zu/base/defs.h>
#include <zu/base/object.h>

// A unit of start-up and shut-down work. Every class that derives from
// zuModule and is creatable (ZU_DECLARE_DYNAMIC_CLASS +
// ZU_IMPLEMENT_DYNAMIC_CLASS) is found through its class record, created and
// started by InitializeModules (the application object does this), and
// stopped and deleted by CleanUpModules. Main thread only.
class ZU_BASE_API zuModule : public zuObject
{
public:
    zuModule();
    ~zuModule() override;

    // Start: false makes InitializeModules fail.
    virtual bool OnInit() = 0;
    // Stop; called only for modules whose OnInit succeeded.
    virtual void OnExit() = 0;

    // Creates and starts every module in the order of class registration.
    // When one fails to start (or its factory gives no module), the modules
    // already started are stopped in reverse order and deleted, an error is
    // logged, and the result is false. While modules run, a further call
    // does nothing and returns true.
    static bool InitializeModules();
    // Stops the running modules in reverse order of their start and deletes
    // them. Does nothing when none run.
    static void CleanUpModules();
    // Whether InitializeModules succeeded and CleanUpModules has not run.
    static bool AreModulesInitialized();

    ZU_DECLARE_ABSTRACT_CLASS(zuModule)
};

#endif
