#include <zu/socket.h>

#include <zu/base/app.h>
#include <zu/base/log.h>
#include <zu/base/module.h>
#include <zu/base/thread.h>

#include "core/gsockcore.h"

unsigned int zuSocketBase::m_countInit = 0;

bool zuSocketBase::IsInitialized()
{
    return m_countInit > 0;
}

bool zuSocketBase::Initialize()
{
    if (m_countInit++ > 0)
        return true;

    zuASSERT_MSG(zuIsMainThread(), "Call zuSocketBase::Initialize() from the main thread first!");

    zuAppConsole* app = zuAppConsole::GetInstance();
    zuAppTraits* traits = app ? app->GetTraits() : nullptr;
    GSocket_SetNotificationTable(traits ? traits->SocketNotificationTable() : nullptr);
    if (!GSocket_Startup()) {
        m_countInit--;
        return false;
    }
    return true;
}

void zuSocketBase::Shutdown()
{
    zuCHECK_RET(m_countInit > 0, "extra call to Shutdown()");
    if (--m_countInit == 0)
        GSocket_Teardown();
}

namespace {

// Stops the socket layer when the application ends.
class zuSocketModule : public zuModule {
    ZU_DECLARE_DYNAMIC_CLASS(zuSocketModule)
public:
    bool OnInit() override { return true; }
    void OnExit() override
    {
        if (zuSocketBase::IsInitialized())
            zuSocketBase::Shutdown();
    }
};

#if defined(__clang__)
#define ZU_NET_COMPILER "clang"
#else
#define ZU_NET_COMPILER "g++"
#endif

// Checks, when the library is loaded, that it was built against the same
// base library build as the one it runs with.
struct BuildCheck {
    BuildCheck() { zuAppConsole::CheckBuildOptions("2.8 (debug,ANSI," ZU_NET_COMPILER ",zu containers)", "zuNet"); }
} g_buildCheck;

} // namespace

ZU_IMPLEMENT_DYNAMIC_CLASS(zuSocketModule, zuModule)
