// Built outside the tree against an installed copy: creating an address
// starts the socket layer.
#include <zu/base.h>
#include <zu/net.h>

#include <stdio.h>

// The application's own short translation function, as gettext users write
// it: the library's headers must leave the name _ alone.
static const char* _(const char* text)
{
    return text;
}

// A host's notification table, written against the installed header: it
// sees an endpoint's descriptor, detected mask, callbacks and its own data.
class HostTable : public GSocketGUIFunctionsTable {
public:
    bool OnStart() override { return true; }
    void OnStop() override {}
    bool HostDetectsEvents() override { return false; }
    bool AttachSocket(GSocket* socket) override
    {
        socket->tableData = 0;
        return true;
    }
    void DetachSocket(GSocket*) override {}
    void WatchSocket(GSocket* socket) override
    {
        if (socket->descriptor == -1 || socket->GetError() != GSOCK_ERR_NONE)
            return;
        socket->detected |= GSOCK_OUTPUT_FLAG;
        if (socket->callbacks[GSOCK_OUTPUT])
            socket->callbacks[GSOCK_OUTPUT](socket, GSOCK_OUTPUT, socket->callbackData[GSOCK_OUTPUT]);
    }
    void UnwatchSocket(GSocket*) override {}
};

int main()
{
    HostTable table;
    if (!table.OnStart())
        return 1;
    zuIPV4address address;
    address.Hostname("127.0.0.1");
    const bool started = zuSocketBase::IsInitialized();
    printf("%s %s\n", address.IPAddress().c_str(), started ? _("initialized") : _("not initialized"));
    return started ? 0 : 1;
}
