// Built outside the tree against an installed copy: creating an address
// starts the socket layer.
#include <zu/base.h>
#include <zu/net.h>

#include <stdio.h>

int main()
{
    zuIPV4address address;
    address.Hostname("127.0.0.1");
    const bool started = zuSocketBase::IsInitialized();
    printf("%s %s\n", address.IPAddress().c_str(), started ? "initialized" : "not initialized");
    return started ? 0 : 1;
}
