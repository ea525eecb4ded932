#include "resolver_stub.h"
#include "socket_fixture.h"

#include <netdb.h>

#include <memory>

using namespace sockettest;

namespace {

class AddressTest : public PollTest {};

}  // namespace

// An empty host text fails with the warning and leaves OrigHostname as it was.
TEST_F(AddressTest, EmptyHostnameWarnsAndKeepsOrigHostname)
{
    zuIPV4address a;
    ASSERT_TRUE(a.Hostname("10.1.2.3"));
    LogCapture log;
    EXPECT_FALSE(a.Hostname(""));
    EXPECT_EQ(log.Count(zuLOG_WARNING, "Trying to solve a NULL hostname: giving up"), 1);
    EXPECT_EQ(a.OrigHostname(), "10.1.2.3");
    EXPECT_EQ(a.IPAddress(), "10.1.2.3");
}

// Dotted text is taken as it is, without asking the resolver.
TEST_F(AddressTest, DottedHostNeedsNoLookup)
{
    zuIPV4address a;
    const int before = resolver_stub::ForwardLookups();
    EXPECT_TRUE(a.Hostname("10.1.2.3"));
    EXPECT_EQ(resolver_stub::ForwardLookups(), before);
    EXPECT_EQ(a.IPAddress(), "10.1.2.3");
    EXPECT_EQ(a.OrigHostname(), "10.1.2.3");
}

// A name is resolved (once) and remembered as given.
TEST_F(AddressTest, NameIsResolved)
{
    struct Case {
        const char* name;
        const char* dotted;
    };
    const Case cases[] = {{"localhost", "127.0.0.1"}, {"zutest-two.test", "127.0.0.2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zuIPV4address a;
        const int before = resolver_stub::ForwardLookups();
        EXPECT_TRUE(a.Hostname(c.name));
        EXPECT_EQ(resolver_stub::ForwardLookups(), before + 1);
        EXPECT_EQ(a.IPAddress(), c.dotted);
        EXPECT_EQ(a.OrigHostname(), c.name);
    }
}

// A name that does not resolve fails, yet OrigHostname holds it and the record tells why.
TEST_F(AddressTest, UnresolvableNameKeptInOrigHostname)
{
    zuIPV4address a;
    EXPECT_FALSE(a.Hostname("no-such-host.invalid"));
    EXPECT_EQ(a.OrigHostname(), "no-such-host.invalid");
    EXPECT_EQ(a.GetAddress()->lastError, GSOCK_ERR_NO_HOST);
}

// A host number gives its dotted text; OrigHostname is its reverse-lookup name or empty.
TEST_F(AddressTest, HostNumber)
{
    struct Case {
        unsigned long number;
        const char* dotted;
        const char* reverse;
    };
    const Case cases[] = {
        {0x0A010203UL, "10.1.2.3", ""},
        {0x7F000003UL, "127.0.0.3", "zutest-three.test"},
        {0x7F000001UL, "127.0.0.1", "localhost"},
        {0x00000000UL, "0.0.0.0", ""},
        {0xFFFFFFFFUL, "255.255.255.255", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dotted);
        zuIPV4address a;
        ASSERT_TRUE(a.Hostname("10.9.9.9"));
        EXPECT_TRUE(a.Hostname(c.number));
        EXPECT_EQ(a.IPAddress(), c.dotted);
        EXPECT_EQ(a.OrigHostname(), c.reverse);
        EXPECT_EQ(a.Hostname(), c.reverse);
    }
}

// Services: known names, decimal numbers (leading digits), and texts that are neither.
TEST_F(AddressTest, Service)
{
    const servent* http = getservbyname("http", "tcp");
    struct Case {
        const char* text;
        bool ok;
        unsigned short port;
    };
    const Case cases[] = {
        {"777", true, 777},
        {"0", true, 0},
        {"65535", true, 65535},
        {"80abc", true, 80},
        {"nosuchservice", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zuIPV4address a;
        ASSERT_TRUE(a.Service((unsigned short)1));
        EXPECT_EQ(a.Service(zuString(c.text)), c.ok);
        EXPECT_EQ(a.Service(), c.ok ? c.port : 1);
        if (!c.ok) {
            EXPECT_EQ(a.GetAddress()->lastError, GSOCK_ERR_INVALID_PORT);
        }
    }
    if (http) {
        zuIPV4address a;
        EXPECT_TRUE(a.Service(zuString("http")));
        EXPECT_EQ(a.Service(), 80);
    }
    zuIPV4address n;
    EXPECT_TRUE(n.Service((unsigned short)4321));
    EXPECT_EQ(n.Service(), 4321);
}

// A fresh address is IPv4 0.0.0.0 port 0 once asked; Type is 1.
TEST_F(AddressTest, FreshAddress)
{
    zuIPV4address a;
    EXPECT_EQ(a.Type(), 1);
    EXPECT_EQ(a.OrigHostname(), "");
    EXPECT_EQ(a.IPAddress(), "0.0.0.0");
    EXPECT_EQ(a.Service(), 0);
    EXPECT_EQ(a.Hostname(), "");
}

// The copy constructor drops OrigHostname; Clone and assignment keep it; every copy owns its record.
TEST_F(AddressTest, CopiesAndOrigHostname)
{
    zuIPV4address a;
    ASSERT_TRUE(a.Hostname("zutest-two.test"));
    ASSERT_TRUE(a.Service((unsigned short)8080));

    zuIPV4address copied(a);
    std::unique_ptr<zuSockAddress> cloned(a.Clone());
    zuIPV4address assigned;
    assigned = a;
    zuIPV4address* clone4 = zuDynamicCast(cloned.get(), zuIPV4address);
    ASSERT_NE(clone4, nullptr);

    EXPECT_EQ(copied.OrigHostname(), "");
    EXPECT_EQ(clone4->OrigHostname(), "zutest-two.test");
    EXPECT_EQ(assigned.OrigHostname(), "zutest-two.test");
    for (zuIPV4address* c : {&copied, clone4, &assigned}) {
        EXPECT_NE(c->GetAddress(), a.GetAddress());
        EXPECT_EQ(c->IPAddress(), "127.0.0.2");
        EXPECT_EQ(c->Service(), 8080);
    }
    ASSERT_TRUE(copied.Service((unsigned short)1));
    EXPECT_EQ(a.Service(), 8080);
}

// Clear gives a fresh record but keeps OrigHostname; SetAddress with the own record changes nothing.
TEST_F(AddressTest, ClearAndSetAddress)
{
    zuIPV4address a;
    ASSERT_TRUE(a.Hostname("10.1.2.3"));
    ASSERT_TRUE(a.Service((unsigned short)99));
    GAddress* own = a.GetAddress();
    a.SetAddress(own);
    EXPECT_EQ(a.GetAddress(), own);
    EXPECT_EQ(a.IPAddress(), "10.1.2.3");
    a.Clear();
    EXPECT_EQ(a.IPAddress(), "0.0.0.0");
    EXPECT_EQ(a.Service(), 0);
    EXPECT_EQ(a.OrigHostname(), "10.1.2.3");
}

// operator== compares host numbers and ports, without any name lookup.
TEST_F(AddressTest, EqualityComparesNumbers)
{
    struct Case {
        const char* host1;
        unsigned short port1;
        const char* host2;
        unsigned short port2;
        bool equal;
    };
    const Case cases[] = {
        {"10.1.2.3", 80, "10.1.2.3", 80, true},
        {"10.1.2.3", 80, "10.1.2.3", 81, false},
        {"10.1.2.3", 80, "10.1.2.4", 80, false},
        {"127.0.0.1", 80, "localhost", 80, true},
        {"127.0.0.1", 80, "127.0.0.2", 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host1) + " vs " + c.host2);
        zuIPV4address a = Address(c.host1, c.port1);
        zuIPV4address b = Address(c.host2, c.port2);
        const int forward = resolver_stub::ForwardLookups();
        const int reverse = resolver_stub::ReverseLookups();
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(b == a, c.equal);
        EXPECT_EQ(a != b, !c.equal);
        EXPECT_EQ(resolver_stub::ForwardLookups(), forward);
        EXPECT_EQ(resolver_stub::ReverseLookups(), reverse);
    }
}

// LocalHost makes IsLocalHost true; other hosts answer by name or by 127.0.0.1.
TEST_F(AddressTest, LocalHost)
{
    zuIPV4address a;
    EXPECT_TRUE(a.LocalHost());
    EXPECT_TRUE(a.IsLocalHost());
    EXPECT_EQ(a.IPAddress(), "127.0.0.1");
    EXPECT_EQ(a.OrigHostname(), "");

    struct Case {
        const char* host;
        bool local;
    };
    const Case cases[] = {{"127.0.0.1", true}, {"127.0.0.2", false}, {"10.1.2.3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        zuIPV4address b;
        ASSERT_TRUE(b.Hostname(c.host));
        EXPECT_EQ(b.IsLocalHost(), c.local);
    }
}

// LocalHost answers IsLocalHost true even when 127.0.0.1 has another reverse name.
TEST_F(AddressTest, LocalHostWithOtherReverseName)
{
    resolver_stub::LoopbackReverseName other("vm");
    zuIPV4address a;
    ASSERT_TRUE(a.LocalHost());
    EXPECT_EQ(a.Hostname(), "vm");
    EXPECT_TRUE(a.IsLocalHost());
}

// AnyAddress sets 0.0.0.0.
TEST_F(AddressTest, AnyAddress)
{
    zuIPV4address a;
    ASSERT_TRUE(a.Hostname("10.1.2.3"));
    EXPECT_TRUE(a.AnyAddress());
    EXPECT_EQ(a.IPAddress(), "0.0.0.0");
}

// The address classes have their records; only zuIPV4address can be created by name.
TEST_F(AddressTest, ClassRecords)
{
    struct Case {
        const char* name;
        const char* base;
        bool creatable;
    };
    const Case cases[] = {
        {"zuSockAddress", "zuObject", false},
        {"zuIPaddress", "zuSockAddress", false},
        {"zuIPV4address", "zuIPaddress", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zuClassInfo* info = zuClassInfo::FindClass(c.name);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->GetBaseClassName1(), nullptr);
        EXPECT_STREQ(info->GetBaseClassName1(), c.base);
        EXPECT_EQ(info->IsDynamic(), c.creatable);
    }
    std::unique_ptr<zuObject> made(zuClassInfo::FindClass("zuIPV4address")->CreateObject());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(CLASSINFO(zuSockAddress)));
    zuIPV4address* a = zuDynamicCast(made.get(), zuIPV4address);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->IPAddress(), "0.0.0.0");
}

// A dotted address must be the whole text: trailing text makes it a name to resolve, which fails here.
TEST_F(AddressTest, DottedAddressWithTrailingTextIsNoAddress)
{
    const char* bad[] = {"127.0.0.1 evil.example", "127.0.0.1\tx", "127.0.0.1/8", "10.1.2.3x", "127.0.0.1 "};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        zuIPV4address a;
        ASSERT_TRUE(a.Hostname("10.9.8.7"));
        const int lookups = resolver_stub::ForwardLookups();
        EXPECT_FALSE(a.Hostname(text));
        EXPECT_EQ(resolver_stub::ForwardLookups(), lookups + 1) << "handed to the resolver";
        EXPECT_NE(a.IPAddress(), "127.0.0.1");
    }
    zuIPV4address good;
    const int lookups = resolver_stub::ForwardLookups();
    ASSERT_TRUE(good.Hostname("255.255.255.255"));
    EXPECT_EQ(good.IPAddress(), "255.255.255.255");
    ASSERT_TRUE(good.Hostname("127.0.0.1"));
    EXPECT_EQ(good.OrigHostname(), "127.0.0.1");
    EXPECT_EQ(resolver_stub::ForwardLookups(), lookups) << "whole dotted addresses need no lookup";
}
