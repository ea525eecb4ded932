#include <zu/base/ipcbase.h>

#include <gtest/gtest.h>

#include <string.h>

namespace {

class Connection : public zuConnectionBase {
public:
    Connection() = default;
    Connection(void* buffer, size_t size) : zuConnectionBase(buffer, size) {}
};

// A new connection reports itself connected; the flag follows SetConnected.
TEST(IPCBase, ConnectedFlag)
{
    Connection c;
    EXPECT_TRUE(c.GetConnected());
    c.SetConnected(false);
    EXPECT_FALSE(c.GetConnected());
}

// The owned buffer grows to every size asked for and is never null, even for 0 bytes.
TEST(IPCBase, OwnedBufferGrows)
{
    Connection c;
    EXPECT_FALSE(c.IsBufferOwnedByApplication());
    void* small = c.GetBufferAtLeast(0);
    ASSERT_NE(small, nullptr);
    char* big = static_cast<char*>(c.GetBufferAtLeast(1 << 20));
    ASSERT_NE(big, nullptr);
    memset(big, 'x', 1 << 20);
    EXPECT_EQ(c.GetBufferAtLeast(100), big);
}

// An application buffer is handed out while the size fits and never replaced.
TEST(IPCBase, ApplicationBufferDoesNotGrow)
{
    char mine[16];
    Connection c(mine, sizeof(mine));
    EXPECT_TRUE(c.IsBufferOwnedByApplication());
    EXPECT_EQ(c.GetBufferAtLeast(16), mine);
    EXPECT_EQ(c.GetBufferAtLeast(17), nullptr);
    EXPECT_EQ(c.GetBufferAtLeast(1), mine);
}

// Every callback refuses by default.
TEST(IPCBase, CallbacksRefuseByDefault)
{
    Connection c;
    int size = -1;
    EXPECT_FALSE(c.OnExecute("t", "x", 2, zuIPC_TEXT));
    EXPECT_EQ(c.OnRequest("t", "item", &size, zuIPC_TEXT), nullptr);
    EXPECT_EQ(size, -1);
    EXPECT_FALSE(c.OnPoke("t", "item", "x", 2, zuIPC_TEXT));
    EXPECT_FALSE(c.OnStartAdvise("t", "item"));
    EXPECT_FALSE(c.OnStopAdvise("t", "item"));
    EXPECT_FALSE(c.OnAdvise("t", "item", "x", 2, zuIPC_BINARY));
}

// The bases are registered run-time classes.
TEST(IPCBase, ClassRecords)
{
    const zuClassInfo* conn = zuClassInfo::FindClass("zuConnectionBase");
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(conn->IsKindOf(CLASSINFO(zuObject)));
    EXPECT_FALSE(conn->IsDynamic());
    EXPECT_NE(zuClassInfo::FindClass("zuClientBase"), nullptr);
    EXPECT_NE(zuClassInfo::FindClass("zuServerBase"), nullptr);
    Connection c;
    EXPECT_TRUE(c.IsKindOf(CLASSINFO(zuConnectionBase)));
}

} // namespace
