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

int main()
{
    zuIPV4address address;
    address.Hostname("127.0.0.1");
    const bool started = zuSocketBase::IsInitialized();
    printf("%s %s\n", address.IPAddress().c_str(), started ? _("initialized") : _("not initialized"));
    return started ? 0 : 1;
}
