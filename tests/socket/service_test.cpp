#include "service_stub.h"
#include "socket_fixture.h"

using namespace sockettest;

// A decimal service text is a port at once, without a lookup in the
// services database; names, and texts that only start with digits, are
// still looked up, with the same ports as ever.
TEST(ServiceLookup, DecimalPortsSkipTheDatabase)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned short port;
        int lookups;
    };
    const Case cases[] = {
        {"8080", true, 8080, 0},
        {"0", true, 0, 0},
        {"65536", true, 0, 0},
        {"70000", true, 70000 % 65536, 0},
        {"80abc", true, 80, 1},
        {"http", true, 80, 1},
        {"no-such-service-zu", false, 0, 1},
        {"", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zuIPV4address address;
        const int before = service_stub::ServiceLookups();
        EXPECT_EQ(address.Service(zuString(c.text)), c.ok);
        EXPECT_EQ(service_stub::ServiceLookups() - before, c.lookups);
        if (c.ok) {
            EXPECT_EQ(address.Service(), c.port);
        }
    }
}
