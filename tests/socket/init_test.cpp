#include "socket_fixture.h"

#include <zu/base/module.h>

#include <memory>
#include <thread>

using namespace sockettest;

namespace {

// Starts each test with the layer stopped and, in Loop mode, the
// application object in place; the test itself starts the layer.
class InitTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        zuEvtHandler::ProcessPendingEvents();
        StopLayer();
        ASSERT_EQ(zuAppConsole::GetInstance(), nullptr);
        if (GetParam() == Mode::kLoop)
            m_app.reset(new zuAppConsole);
    }
    void TearDown() override
    {
        m_app.reset();
        StopLayer();
    }
    GSocketGUIFunctionsTable* ExpectedTable() const
    {
        return GetParam() == Mode::kLoop ? zuAppTraits::GetLoopSocketTable() : nullptr;
    }

    std::unique_ptr<zuAppConsole> m_app;
};

class InitPollTest : public PollTest {};

// A table that polls like the built-in one and counts start-ups and clean-ups.
class CountingTable : public GSocketGUIFunctionsTableNull {
public:
    int starts = 0;
    int stops = 0;
    bool OnStart() override
    {
        ++starts;
        return true;
    }
    void OnStop() override { ++stops; }
};

CountingTable g_countingTable;

class CountingTraits : public zuAppTraits {
public:
    GSocketGUIFunctionsTable* SocketNotificationTable() override { return &g_countingTable; }
};

class CountingApp : public zuAppConsole {
protected:
    zuAppTraits* CreateTraits() override { return new CountingTraits; }
};

zuModule* NewSocketModule()
{
    const zuClassInfo* info = zuClassInfo::FindClass("zuSocketModule");
    if (!info)
        return nullptr;
    return zuDynamicCast(info->CreateObject(), zuModule);
}

}  // namespace

// Creating an address starts the layer, with the table of the mode, and the count stands at 1.
TEST_P(InitTest, AddressStartsLayer)
{
    EXPECT_FALSE(zuSocketBase::IsInitialized());
    zuIPV4address a;
    EXPECT_TRUE(zuSocketBase::IsInitialized());
    EXPECT_EQ(zuSocketBase::m_countInit, 1u);
    GSocketGUIFunctionsTable* table = GSocket_GetNotificationTable();
    ASSERT_NE(table, nullptr);
    if (ExpectedTable()) {
        EXPECT_EQ(table, ExpectedTable());
    }
    EXPECT_EQ(table->HostDetectsEvents(), GetParam() == Mode::kLoop);
}

// Two sockets made one after the other leave the count at 1.
TEST_P(InitTest, SocketsStartLayerOnce)
{
    zuSocketClient client;
    EXPECT_EQ(zuSocketBase::m_countInit, 1u);
    zuSocketBase base;
    EXPECT_EQ(zuSocketBase::m_countInit, 1u);
    EXPECT_TRUE(zuSocketBase::IsInitialized());
}

// Two explicit Initialize calls raise the count to 3; three Shutdowns stop the layer.
TEST_P(InitTest, ExplicitInitializeCounts)
{
    zuSocketBase s;
    EXPECT_TRUE(zuSocketBase::Initialize());
    EXPECT_TRUE(zuSocketBase::Initialize());
    EXPECT_EQ(zuSocketBase::m_countInit, 3u);
    zuSocketBase::Shutdown();
    zuSocketBase::Shutdown();
    EXPECT_TRUE(zuSocketBase::IsInitialized());
    zuSocketBase::Shutdown();
    EXPECT_FALSE(zuSocketBase::IsInitialized());
    EXPECT_EQ(zuSocketBase::m_countInit, 0u);
}

// The module's stop does nothing while the layer is stopped and one Shutdown while it runs.
TEST_P(InitTest, SocketModule)
{
    std::unique_ptr<zuModule> module(NewSocketModule());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->OnInit());
    EXPECT_FALSE(zuSocketBase::IsInitialized()) << "starting the module does not start the layer";

    LogCapture log;
    module->OnExit();
    EXPECT_FALSE(zuSocketBase::IsInitialized());
    EXPECT_EQ(zuSocketBase::m_countInit, 0u);
    EXPECT_TRUE(log.Messages().empty());

    ASSERT_TRUE(zuSocketBase::Initialize());
    ASSERT_TRUE(zuSocketBase::Initialize());
    module->OnExit();
    EXPECT_EQ(zuSocketBase::m_countInit, 1u);
    module->OnExit();
    EXPECT_FALSE(zuSocketBase::IsInitialized());
    EXPECT_TRUE(log.Messages().empty());
}

// The layer may start again, and then takes the table of that moment.
TEST_F(InitPollTest, RestartTakesTableOfTheMoment)
{
    {
        zuSocketBase s;
        EXPECT_FALSE(GSocket_GetNotificationTable()->HostDetectsEvents());
    }
    StopLayer();
    {
        zuAppConsole app;
        zuSocketBase s;
        EXPECT_EQ(GSocket_GetNotificationTable(), zuAppTraits::GetLoopSocketTable());
        StopLayer();
    }
    zuSocketBase s;
    EXPECT_FALSE(GSocket_GetNotificationTable()->HostDetectsEvents());
}

// A table supplied by the traits is started once per start-up and stopped only by the last Shutdown.
TEST_F(InitPollTest, TraitsTableStartAndStop)
{
    const int starts = g_countingTable.starts, stops = g_countingTable.stops;
    {
        CountingApp app;
        zuIPV4address a;
        EXPECT_EQ(GSocket_GetNotificationTable(), &g_countingTable);
        EXPECT_EQ(g_countingTable.starts, starts + 1);
        zuSocketBase::Initialize();
        zuSocketBase::Initialize();
        EXPECT_EQ(g_countingTable.starts, starts + 1);
        zuSocketBase::Shutdown();
        zuSocketBase::Shutdown();
        EXPECT_EQ(g_countingTable.stops, stops);
        zuSocketBase::Shutdown();
        EXPECT_EQ(g_countingTable.stops, stops + 1);
        EXPECT_FALSE(zuSocketBase::IsInitialized());
    }
}

// Under traits whose table polls, waits still work and time out as asked.
TEST_F(InitPollTest, WaitsUnderPollingTraitsTable)
{
    CountingApp app;
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(GSocket_GetNotificationTable(), &g_countingTable);
    const long long start = NowMs();
    EXPECT_FALSE(p.client->WaitForRead(0, 300));
    EXPECT_GE(NowMs() - start, 250);
    p.accepted->Write("x", 1);
    EXPECT_TRUE(p.client->WaitForRead(5, 0));
}

// A Shutdown too many is reported and leaves the count at 0.
TEST_F(InitPollTest, ExtraShutdownIsReported)
{
    LogCapture log;
    zuSocketBase::Shutdown();
    EXPECT_EQ(log.Count(zuLOG_ASSERT, "extra call to Shutdown()"), 1);
    EXPECT_EQ(zuSocketBase::m_countInit, 0u);
    EXPECT_FALSE(zuSocketBase::IsInitialized());
}

// Starting the layer first from another thread is reported (and carries on).
TEST_F(InitPollTest, InitializeOffMainThreadIsReported)
{
    LogCapture log;
    bool ok = false;
    std::thread t([&ok] { ok = zuSocketBase::Initialize(); });
    t.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(log.Count(zuLOG_ASSERT, "Call zuSocketBase::Initialize() from the main thread first!"), 1);
    zuSocketBase::Shutdown();
}

// The socket classes have their records, with their bases; events and the module are creatable.
TEST_F(InitPollTest, ClassRecords)
{
    struct Case {
        const char* name;
        const char* base;
        bool creatable;
    };
    const Case cases[] = {
        {"zuSocketBase", "zuObject", false},       {"zuSocketServer", "zuSocketBase", false},
        {"zuSocketClient", "zuSocketBase", false}, {"zuDatagramSocket", "zuSocketBase", false},
        {"zuSocketEvent", "zuEvent", true},        {"zuSocketModule", "zuModule", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zuClassInfo* info = zuClassInfo::FindClass(c.name);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->GetBaseClassName1(), nullptr);
        EXPECT_STREQ(info->GetBaseClassName1(), c.base);
        EXPECT_EQ(info->IsDynamic(), c.creatable);
    }
    std::unique_ptr<zuObject> made(zuClassInfo::FindClass("zuSocketEvent")->CreateObject());
    zuSocketEvent* event = zuDynamicCast(made.get(), zuSocketEvent);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetId(), 0);
    EXPECT_EQ(event->GetEventType(), zuEVT_SOCKET);
}

// A cloned socket event keeps its kind, client data, identifier and socket.
TEST_F(InitPollTest, SocketEventClone)
{
    zuSocketBase s;
    int data = 0;
    zuSocketEvent e(17);
    e.m_socketEvent = zuSOCKET_LOST;
    e.m_clientData = &data;
    e.SetEventObject(&s);
    std::unique_ptr<zuEvent> copy(e.Clone());
    zuSocketEvent* c = zuDynamicCast(copy.get(), zuSocketEvent);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetId(), 17);
    EXPECT_EQ(c->GetSocketEvent(), zuSOCKET_LOST);
    EXPECT_EQ(c->GetClientData(), &data);
    EXPECT_EQ(c->GetSocket(), &s);
}

INSTANTIATE_TEST_SUITE_P(Modes, InitTest, ::testing::Values(Mode::kPoll, Mode::kLoop), ModeName());
