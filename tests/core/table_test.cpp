#include "core_fixture.h"

#include <string>
#include <vector>

namespace {

// Records every call the core makes, answering as configured.
class RecordingTable : public GSocketGUIFunctionsTable {
public:
    bool startResult = true;
    bool attachResult = true;
    std::vector<std::string> calls;

    bool OnStart() override { calls.push_back("start"); return startResult; }
    void OnStop() override { calls.push_back("stop"); }
    bool HostDetectsEvents() override { return false; }
    bool AttachSocket(GSocket*) override { calls.push_back("attach"); return attachResult; }
    void DetachSocket(GSocket*) override { calls.push_back("detach"); }
    void WatchSocket(GSocket* s) override { calls.push_back(s->descriptor != -1 ? "watch" : "watch-no-fd"); }
    void UnwatchSocket(GSocket* s) override { calls.push_back(s->descriptor != -1 ? "unwatch" : "unwatch-no-fd"); }
};

class TableTest : public ::testing::Test {
protected:
    void TearDown() override { GSocket_SetNotificationTable(nullptr); }
    RecordingTable table;
};

} // namespace

// Without an installed table, start-up uses the built-in one: usable endpoints that poll.
TEST_F(TableTest, NullTableByDefault)
{
    GSocket_SetNotificationTable(nullptr);
    ASSERT_TRUE(GSocket_Startup());
    GSocketGUIFunctionsTable* installed = GSocket_GetNotificationTable();
    ASSERT_NE(installed, nullptr);
    EXPECT_FALSE(installed->HostDetectsEvents());
    SocketPtr s(GSocket_new());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->IsUsable());
    GSocket_Teardown();
    // Teardown keeps the installed table.
    EXPECT_EQ(GSocket_GetNotificationTable(), installed);
}

// A table whose OnStart fails makes start-up fail.
TEST_F(TableTest, StartRefused)
{
    table.startResult = false;
    GSocket_SetNotificationTable(&table);
    EXPECT_FALSE(GSocket_Startup());
    EXPECT_EQ(table.calls, std::vector<std::string>({"start"}));
}

// A table that refuses to attach endpoints makes every GSocket_new return null.
TEST_F(TableTest, AttachRefused)
{
    table.attachResult = false;
    GSocket_SetNotificationTable(&table);
    ASSERT_TRUE(GSocket_Startup());
    EXPECT_EQ(GSocket_new(), nullptr);
    EXPECT_EQ(GSocket_new(), nullptr);
    GSocket_Teardown();
    EXPECT_EQ(table.calls, std::vector<std::string>({"start", "attach", "detach", "attach", "detach", "stop"}));
}

// The table hears of an endpoint in life order: attach, watch with a socket, unwatch before close, detach first on destruction.
TEST_F(TableTest, LifeOrder)
{
    GSocket_SetNotificationTable(&table);
    ASSERT_TRUE(GSocket_Startup());
    {
        SocketPtr server(GSocket_new());
        AddressPtr local = InetAddress("127.0.0.1", 0);
        server->SetLocal(local.get());
        ASSERT_EQ(server->SetServer(), GSOCK_ERR_NONE);
        server->Shutdown();
        ASSERT_EQ(server->SetLocal(local.get()), GSOCK_ERR_NONE);
        server.reset(GSocket_new());
        server->SetLocal(local.get());
        ASSERT_EQ(server->SetServer(), GSOCK_ERR_NONE);
    }
    GSocket_Teardown();
    EXPECT_EQ(table.calls, std::vector<std::string>({"start", "attach", "watch", "unwatch", "attach", "detach",
                                                     "watch", "detach", "unwatch", "stop"}));
}

// A failed set-up closes the socket it made and tells the table.
TEST_F(TableTest, FailedSetupUnwatches)
{
    GSocket_SetNotificationTable(&table);
    ASSERT_TRUE(GSocket_Startup());
    {
        SocketPtr first(GSocket_new());
        AddressPtr local = InetAddress("127.0.0.1", 0);
        first->SetLocal(local.get());
        ASSERT_EQ(first->SetServer(), GSOCK_ERR_NONE);
        AddressPtr bound(first->GetLocal());
        SocketPtr second(GSocket_new());
        second->SetLocal(bound.get());
        table.calls.clear();
        EXPECT_EQ(second->SetServer(), GSOCK_ERR_IO);
        EXPECT_EQ(second->descriptor, -1);
        EXPECT_EQ(table.calls, std::vector<std::string>({"watch", "unwatch"}));
    }
    GSocket_Teardown();
}

// Teardown without an installed table is harmless.
TEST_F(TableTest, TeardownWithoutTable)
{
    GSocket_SetNotificationTable(nullptr);
    GSocket_Teardown();
    SUCCEED();
}
