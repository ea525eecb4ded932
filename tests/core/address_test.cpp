#include "core_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

// A brand-new record answers 0 for its host and becomes an IPv4 record.
TEST(Address, GetterTurnsNewRecordIntoInet)
{
    AddressPtr a(GAddress_Create());
    EXPECT_EQ(GAddress_GetFamily(a.get()), GSOCK_ADDR_NOFAMILY);
    EXPECT_EQ(GAddress_INET_GetHostNumber(a.get()), 0u);
    EXPECT_EQ(GAddress_GetFamily(a.get()), GSOCK_ADDR_INET);
    EXPECT_EQ(a->osAddressLength, (int)sizeof(struct sockaddr_in));
    EXPECT_EQ(a->osFamily, AF_INET);
}

// Dotted text, host numbers and the any-address land in network byte order.
TEST(Address, HostForms)
{
    AddressPtr a(GAddress_Create());
    ASSERT_EQ(GAddress_INET_SetHost(a.get(), "10.1.2.3"), GSOCK_ERR_NONE);
    EXPECT_EQ(GAddress_INET_GetHostNumber(a.get()), 0x0a010203u);
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(a->osAddress);
    EXPECT_EQ(sin->sin_addr.s_addr, inet_addr("10.1.2.3"));

    ASSERT_EQ(GAddress_INET_SetHostNumber(a.get(), 0x7f000001u), GSOCK_ERR_NONE);
    EXPECT_EQ(sin->sin_addr.s_addr, htonl(0x7f000001u));
    ASSERT_EQ(GAddress_INET_SetAnyHost(a.get()), GSOCK_ERR_NONE);
    EXPECT_EQ(GAddress_INET_GetHostNumber(a.get()), 0u);

    ASSERT_EQ(GAddress_INET_SetHost(a.get(), "localhost"), GSOCK_ERR_NONE);
    EXPECT_EQ(GAddress_INET_GetHostNumber(a.get()) >> 24, 127u);
}

// A name that does not resolve fails with NO_HOST and leaves INADDR_NONE behind (an empty label: refused
// by the resolver itself, so no query leaves the machine).
TEST(Address, UnresolvableHost)
{
    AddressPtr a(GAddress_Create());
    EXPECT_EQ(GAddress_INET_SetHost(a.get(), "no..such.invalid"), GSOCK_ERR_NO_HOST);
    EXPECT_EQ(a->lastError, GSOCK_ERR_NO_HOST);
    EXPECT_EQ(GAddress_INET_GetHostNumber(a.get()), 0xffffffffu);
}

// Service texts: known names, leading digits, 16-bit wrap, and refusals.
TEST(Address, ServiceTable)
{
    struct Case {
        const char* text;
        GSocketError err;
        unsigned short port;
    } cases[] = {
        {"80", GSOCK_ERR_NONE, 80},
        {"80abc", GSOCK_ERR_NONE, 80},
        {"777", GSOCK_ERR_NONE, 777},
        {"70000", GSOCK_ERR_NONE, 70000 % 65536},
        {"http", GSOCK_ERR_NONE, 80},
        {"ftp", GSOCK_ERR_NONE, 21},
        {"nosuchservice", GSOCK_ERR_INVALID_PORT, 0},
        {nullptr, GSOCK_ERR_INVALID_PORT, 0},
    };
    for (const Case& c : cases) {
        AddressPtr a(GAddress_Create());
        GAddress_INET_SetPortNumber(a.get(), 0);
        EXPECT_EQ(GAddress_INET_SetService(a.get(), c.text, "tcp"), c.err) << (c.text ? c.text : "(null)");
        EXPECT_EQ(GAddress_INET_GetPortNumber(a.get()), c.port) << (c.text ? c.text : "(null)");
        if (c.err != GSOCK_ERR_NONE) {
            EXPECT_EQ(a->lastError, c.err);
        }
    }
}

// An OS-reported IPv6 address round-trips unchanged and refuses IPv4 operations.
TEST(Address, Inet6RecordIsOpaque)
{
    struct sockaddr_in6 sin6;
    memset(&sin6, 0, sizeof(sin6));
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(4242);
    inet_pton(AF_INET6, "::1", &sin6.sin6_addr);

    AddressPtr a(GAddress_Create());
    ASSERT_EQ(GAddress_FromSockaddr(a.get(), &sin6, sizeof(sin6)), GSOCK_ERR_NONE);
    EXPECT_EQ(GAddress_GetFamily(a.get()), GSOCK_ADDR_INET6);

    EXPECT_EQ(GAddress_INET_SetPortNumber(a.get(), 80), GSOCK_ERR_INVALID_ADDR);
    EXPECT_EQ(GAddress_INET_GetPortNumber(a.get()), 0);
    EXPECT_EQ(a->lastError, GSOCK_ERR_INVALID_ADDR);

    void* out = nullptr;
    int length = 0;
    ASSERT_EQ(GAddress_ToSockaddr(a.get(), &out, &length), GSOCK_ERR_NONE);
    ASSERT_EQ(length, (int)sizeof(sin6));
    EXPECT_EQ(memcmp(out, &sin6, sizeof(sin6)), 0);
    free(out);
}

// Unknown families are refused; only osFamily records the attempt.
TEST(Address, UnknownFamilyRefused)
{
    AddressPtr a = InetAddress("127.0.0.1", 80);
    unsigned char bogus[16] = {0};
    bogus[0] = 99;
    EXPECT_EQ(GAddress_FromSockaddr(a.get(), bogus, sizeof(bogus)), GSOCK_ERR_INVALID_OP);
    EXPECT_EQ(GAddress_GetFamily(a.get()), GSOCK_ADDR_INET);
    EXPECT_EQ(GAddress_INET_GetPortNumber(a.get()), 80);
}

// Duplicates own their bytes; a record without bytes copies as one without.
TEST(Address, Duplicate)
{
    AddressPtr empty(GAddress_Create());
    AddressPtr emptyCopy(GAddress_Duplicate(empty.get()));
    ASSERT_TRUE(emptyCopy);
    EXPECT_EQ(emptyCopy->osAddress, nullptr);
    void* out = nullptr;
    int length = 0;
    EXPECT_EQ(GAddress_ToSockaddr(emptyCopy.get(), &out, &length), GSOCK_ERR_INVALID_ADDR);

    AddressPtr a = InetAddress("10.0.0.1", 99);
    AddressPtr copy(GAddress_Duplicate(a.get()));
    ASSERT_NE(copy->osAddress, a->osAddress);
    GAddress_INET_SetPortNumber(a.get(), 100);
    EXPECT_EQ(GAddress_INET_GetPortNumber(copy.get()), 99);
}

// Reverse lookup of loopback, cut to the buffer and always terminated.
TEST(Address, HostNameTruncated)
{
    AddressPtr a = InetAddress("127.0.0.1", 0);
    char full[1024] = "";
    ASSERT_EQ(GAddress_INET_GetHostName(a.get(), full, sizeof(full)), GSOCK_ERR_NONE);
    ASSERT_GT(strlen(full), 3u);
    char small[4];
    memset(small, 'x', sizeof(small));
    ASSERT_EQ(GAddress_INET_GetHostName(a.get(), small, sizeof(small)), GSOCK_ERR_NONE);
    EXPECT_EQ(small[3], '\0');
    EXPECT_EQ(strncmp(small, full, 3), 0);
}

// The local (path) family is not supported.
TEST(Address, UnixFamilyAlwaysInvalid)
{
    AddressPtr a(GAddress_Create());
    char path[16];
    EXPECT_EQ(GAddress_UNIX_Init(a.get()), GSOCK_ERR_INVALID_ADDR);
    EXPECT_EQ(GAddress_UNIX_SetPath(a.get(), "/tmp/x"), GSOCK_ERR_INVALID_ADDR);
    EXPECT_EQ(GAddress_UNIX_GetPath(a.get(), path, sizeof(path)), GSOCK_ERR_INVALID_ADDR);
    EXPECT_EQ(a->lastError, GSOCK_ERR_INVALID_ADDR);
}
