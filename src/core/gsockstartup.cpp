#include "core/gsockcore.h"

namespace {

GSocketGUIFunctionsTable* g_table = nullptr;

GSocketGUIFunctionsTable* NullTable()
{
    // Built on first use and destroyed at process exit.
    static GSocketGUIFunctionsTableNull table;
    return &table;
}

} // namespace

void GSocket_SetNotificationTable(GSocketGUIFunctionsTable* table)
{
    g_table = table;
}

GSocketGUIFunctionsTable* GSocket_GetNotificationTable()
{
    return g_table;
}

bool GSocket_Startup()
{
    if (!g_table)
        g_table = NullTable();
    if (!g_table->OnStart())
        return false;
    // POSIX sockets need no start-up call; sends use MSG_NOSIGNAL, so there
    // is no SIGPIPE to guard against here either.
    return true;
}

void GSocket_Teardown()
{
    if (g_table)
        g_table->OnStop();
}
