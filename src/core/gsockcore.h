#ifndef ZU_CORE_GSOCKCORE_H
#define ZU_CORE_GSOCKCORE_H

// Start-up of the socket core and the installed notification table.
// Order: GSocket_SetNotificationTable (optional), GSocket_Startup, then
// endpoints; GSocket_Teardown after the last endpoint is gone. The socket
// layer calls these from the main thread only.

#include "core/gsockendpoint.h"

// Replaces the installed table; null selects the built-in table at start-up.
void GSocket_SetNotificationTable(GSocketGUIFunctionsTable* table);
GSocketGUIFunctionsTable* GSocket_GetNotificationTable();
// Installs the built-in table when none is installed, then OnStart; false
// when the table refuses.
bool GSocket_Startup();
void GSocket_Teardown();

// New endpoint, or null when memory runs out or the table refuses it.
GSocketEndpoint* GSocket_new();

// The built-in table: no host, every endpoint polls.
class GSocketGUIFunctionsTableNull : public GSocketGUIFunctionsTable {
public:
    bool OnStart() override { return true; }
    void OnStop() override {}
    bool HostDetectsEvents() override { return false; }
    bool AttachSocket(GSocket*) override { return true; }
    void DetachSocket(GSocket*) override {}
    void WatchSocket(GSocket*) override {}
    void UnwatchSocket(GSocket*) override {}
};

#endif
