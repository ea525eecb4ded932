/*
 * Starts one instance of each creatable class derived from zuModule, found through the zuClassInfo
 * list, and stops them in reverse order.
 */
#include <zu/base/module.h>

#include <zu/base/log.h>

#include <memory>
#include <vector>

namespace
{

// Started modules, in order of start. Main thread only.
std::vector<std::unique_ptr<zuModule>>& RunningModules()
{
    static std::vector<std::unique_ptr<zuModule>> modules;
    return modules;
}

bool g_modulesInitialized = false;

void StopAll(std::vector<std::unique_ptr<zuModule>>& modules)
{
    while (!modules.empty())
    {
        // Taken off the list before OnExit runs, and destroyed before the next module stops.
        std::unique_ptr<zuModule> module = std::move(modules.back());
        modules.pop_back();
        module->OnExit();
    }
}

}

ZU_IMPLEMENT_ABSTRACT_CLASS(zuModule, zuObject)

zuModule::zuModule() = default;

zuModule::~zuModule() = default;

bool zuModule::InitializeModules()
{
    if (g_modulesInitialized)
        return true;
    std::vector<std::unique_ptr<zuModule>>& modules = RunningModules();
    for (const zuClassInfo* info = zuClassInfo::GetFirst(); info; info = info->GetNext())
    {
        if (info == CLASSINFO(zuModule) || !info->IsKindOf(CLASSINFO(zuModule)) || !info->IsDynamic())
            continue;
        zuObject* object = info->CreateObject();
        std::unique_ptr<zuModule> module(zuDynamicCast(object, zuModule));
        // After a failed cast nothing owns the object, so it is deleted here.
        if (!module)
            delete object;
        if (!module || !module->OnInit())
        {
            zuLogError(_("Module \"%s\" failed to start."), info->GetClassName());
            // A module that failed to start gets no OnExit. It is destroyed before the earlier
            // ones stop, and the flag stays false, so a later call tries again.
            module.reset();
            StopAll(modules);
            return false;
        }
        modules.push_back(std::move(module));
    }
    g_modulesInitialized = true;
    return true;
}

void zuModule::CleanUpModules()
{
    StopAll(RunningModules());
    g_modulesInitialized = false;
}

bool zuModule::AreModulesInitialized()
{
    return g_modulesInitialized;
}
