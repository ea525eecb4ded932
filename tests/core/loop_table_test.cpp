#include "core_fixture.h"
#include "peers/interpose/syscall_counter.h"

#include <zu/base/app.h>
#include <zu/base/evtloop.h>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// The core started with the main loop's table: the loop's poll detects
// events, keeps `detected` current and calls the endpoints' callbacks.
class LoopTableTest : public CoreTest {
protected:
    void SetUp() override
    {
        GSocket_SetNotificationTable(zuAppTraits::GetLoopSocketTable());
        ASSERT_NE(GSocket_GetNotificationTable(), nullptr);
        ASSERT_TRUE(GSocket_Startup());
    }

    static void Record(GSocket*, GSocketEvent event, char* cdata)
    {
        reinterpret_cast<std::vector<int>*>(cdata)->push_back(event);
    }

    void Observe(GSocket* s, std::vector<int>* events)
    {
        s->SetCallback(GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG | GSOCK_LOST_FLAG, Record,
                       reinterpret_cast<char*>(events));
    }

    // Runs loop steps until the predicate holds, at most about two seconds.
    template <typename Pred>
    bool RunUntil(Pred pred)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            zuEventLoop::RunOnce(10);
        }
        return true;
    }

    static bool Has(const std::vector<int>& events, int event)
    {
        for (int e : events)
            if (e == event)
                return true;
        return false;
    }
};

} // namespace

// A waiting client is reported to the listening endpoint as a connection, once, until it is accepted.
TEST_F(LoopTableTest, ServerConnection)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    std::vector<int> events;
    Observe(server.get(), &events);
    EXPECT_TRUE(server->Select(GSOCK_CONNECTION_FLAG) == 0);

    SocketPtr client = ConnectTo(port);
    ASSERT_TRUE(RunUntil([&] { return Has(events, GSOCK_CONNECTION); }));
    EXPECT_EQ(server->Select(GSOCK_CONNECTION_FLAG | GSOCK_INPUT_FLAG), GSOCK_CONNECTION_FLAG);
    for (int i = 0; i < 5; ++i)
        zuEventLoop::RunOnce(0);
    EXPECT_EQ(events.size(), 1u);
    SocketPtr accepted(server->AcceptConnection());
    ASSERT_TRUE(accepted);
    EXPECT_EQ(server->detected & GSOCK_CONNECTION_FLAG, 0);
}

// Input and output are detected once each and watched again only after they are consumed.
TEST_F(LoopTableTest, InputOutputConsumed)
{
    auto [server, client, accepted] = Connected();
    ASSERT_TRUE(accepted);
    std::vector<int> events;
    Observe(client.get(), &events);

    ASSERT_TRUE(RunUntil([&] { return Has(events, GSOCK_OUTPUT); }));
    EXPECT_EQ(client->Select(GSOCK_OUTPUT_FLAG), GSOCK_OUTPUT_FLAG);
    EXPECT_FALSE(Has(events, GSOCK_INPUT));

    ASSERT_EQ(accepted->Write("abcdef", 6), 6);
    ASSERT_TRUE(RunUntil([&] { return Has(events, GSOCK_INPUT); }));
    EXPECT_EQ(client->Select(GSOCK_INPUT_FLAG), GSOCK_INPUT_FLAG);
    events.clear();
    for (int i = 0; i < 5; ++i)
        zuEventLoop::RunOnce(0);
    EXPECT_TRUE(events.empty()) << "an unconsumed event is not reported again";

    char buf[3];
    ASSERT_EQ(client->Read(buf, 3), 3);
    EXPECT_EQ(client->Select(GSOCK_INPUT_FLAG), 0);
    ASSERT_TRUE(RunUntil([&] { return Has(events, GSOCK_INPUT); })) << "three bytes are still unread";
}

// The peer's orderly close is input (the end of the stream) once no byte remains, not loss; it stays
// readable without waking the loop, and writing goes on until the OS refuses it.
TEST_F(LoopTableTest, OrderlyCloseIsEndOfInputNotLoss)
{
    auto [server, client, accepted] = Connected();
    ASSERT_TRUE(accepted);
    std::vector<int> events;
    Observe(client.get(), &events);

    ASSERT_EQ(accepted->Write("xy", 2), 2);
    accepted->Shutdown();
    ASSERT_TRUE(RunUntil([&] { return Has(events, GSOCK_INPUT) && Has(events, GSOCK_OUTPUT); }));
    char buf[8];
    ASSERT_EQ(client->Read(buf, sizeof(buf)), 2);
    events.clear();
    ASSERT_TRUE(RunUntil([&] { return Has(events, GSOCK_INPUT); })) << "the end of the stream is input";
    EXPECT_FALSE(Has(events, GSOCK_LOST));
    EXPECT_EQ(client->Read(buf, sizeof(buf)), 0);
    EXPECT_EQ(client->Select(GSOCK_INPUT_FLAG | GSOCK_LOST_FLAG), GSOCK_INPUT_FLAG);
    EXPECT_EQ(client->Select(GSOCK_OUTPUT_FLAG), GSOCK_OUTPUT_FLAG);

    events.clear();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        zuEventLoop::RunOnce(20);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              40) << "a stream that ended must not wake the loop";
    EXPECT_TRUE(events.empty());

    // The closed peer answers the first write with a reset; a later write fails, and that is loss.
    int result = 1;
    for (int i = 0; i < 50 && result > 0; ++i) {
        result = client->Write("z", 1);
        if (result > 0)
            usleep(10000);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(client->GetError(), GSOCK_ERR_IO);
    EXPECT_TRUE(client->GetOSError() == EPIPE || client->GetOSError() == ECONNRESET) << client->GetOSError();
    EXPECT_EQ(client->detected, GSOCK_LOST_FLAG);
}

// A close while input is unread is not polled for in a loop, and becomes the end of the input once the
// input is read; a reset is loss at once.
TEST_F(LoopTableTest, CloseAndResetWithUnreadInput)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    SocketPtr client = ConnectTo(port);
    SocketPtr accepted(server->AcceptConnection());
    ASSERT_TRUE(accepted);
    std::vector<int> events;
    Observe(client.get(), &events);
    ASSERT_EQ(accepted->Write("abc", 3), 3);
    ASSERT_TRUE(RunUntil([&] { return Has(events, GSOCK_INPUT) && Has(events, GSOCK_OUTPUT); }));
    accepted->Shutdown();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        zuEventLoop::RunOnce(20);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              40) << "a seen close must not wake the loop again";
    EXPECT_FALSE(Has(events, GSOCK_LOST));
    char buf[8];
    ASSERT_EQ(client->Read(buf, sizeof(buf)), 3);
    events.clear();
    ASSERT_TRUE(RunUntil([&] { return Has(events, GSOCK_INPUT); }));
    EXPECT_FALSE(Has(events, GSOCK_LOST));
    EXPECT_EQ(client->Read(buf, sizeof(buf)), 0);

    SocketPtr second = ConnectTo(port);
    SocketPtr peer(server->AcceptConnection());
    ASSERT_TRUE(peer);
    std::vector<int> secondEvents;
    Observe(second.get(), &secondEvents);
    ASSERT_EQ(peer->Write("abc", 3), 3);
    ASSERT_TRUE(RunUntil([&] { return Has(secondEvents, GSOCK_INPUT); }));
    struct linger hard = {1, 0};
    setsockopt(peer->descriptor, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ASSERT_EQ(second->Write("x", 1), 1);
    peer.reset();
    ASSERT_TRUE(RunUntil([&] { return Has(secondEvents, GSOCK_LOST); }));
}

// A non-blocking connect is reported as connection on success and as loss when refused.
TEST_F(LoopTableTest, PendingConnectOutcome)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    SocketPtr ok = ConnectTo(port, true);
    std::vector<int> okEvents;
    Observe(ok.get(), &okEvents);
    ASSERT_TRUE(RunUntil([&] { return Has(okEvents, GSOCK_CONNECTION) || ok->GetError() == GSOCK_ERR_NONE; }));
    EXPECT_FALSE(Has(okEvents, GSOCK_LOST));

    unsigned short closedPort = 0;
    { SocketPtr gone = Listen(&closedPort); }
    SocketPtr refused = ConnectTo(closedPort, true);
    std::vector<int> refusedEvents;
    Observe(refused.get(), &refusedEvents);
    ASSERT_TRUE(RunUntil([&] { return Has(refusedEvents, GSOCK_LOST); }));
    EXPECT_EQ(refused->detected, GSOCK_LOST_FLAG);
}

// An endpoint destroyed while watched stops being polled, and a lost one never spins the loop.
TEST_F(LoopTableTest, DestroyedAndLostEndpointsAreQuiet)
{
    auto [server, client, accepted] = Connected();
    std::vector<int> events;
    Observe(client.get(), &events);
    ResetConnection(accepted->descriptor);
    ASSERT_TRUE(RunUntil([&] { return Has(events, GSOCK_LOST); }));
    EXPECT_EQ(client->GetOSError(), ECONNRESET);
    events.clear();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        zuEventLoop::RunOnce(30);
    EXPECT_TRUE(events.empty());
    // Nothing is watched any more, so each step sleeps its full limit.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              60);
    client.reset();
    server.reset();
    zuEventLoop::RunOnce(0);
}

// A callback may destroy its own endpoint while the loop dispatches to it.
TEST_F(LoopTableTest, CallbackDestroysEndpoint)
{
    auto [server, client, accepted] = Connected();
    ASSERT_TRUE(accepted);
    GSocket* victim = client.release();
    static bool fired;
    fired = false;
    victim->SetCallback(GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG, [](GSocket* s, GSocketEvent, char*) {
        fired = true;
        delete s;
    }, nullptr);
    ASSERT_EQ(accepted->Write("z", 1), 1);
    ASSERT_TRUE(RunUntil([&] { return fired; }));
    for (int i = 0; i < 3; ++i)
        zuEventLoop::RunOnce(0);
}

// Each arrival of data is one input event after each read, told from the
// peer's close without a peek at the socket; the close is still seen.
TEST_F(LoopTableTest, InputEventsNeedNoPeek)
{
    Connection c = Connected();
    ASSERT_TRUE(c.accepted);
    SocketPtr& client = c.client;
    SocketPtr& accepted = c.accepted;
    std::vector<int> events;
    Observe(client.get(), &events);
    syscall_counter::Reset();
    char buf[16];
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(accepted->Write("abc", 3), 3);
        ASSERT_TRUE(RunUntil([&] { return std::count(events.begin(), events.end(), GSOCK_INPUT) == round; }));
        // Unread input is not reported again.
        for (int i = 0; i < 3; ++i)
            zuEventLoop::RunOnce(0);
        EXPECT_EQ(std::count(events.begin(), events.end(), GSOCK_INPUT), round);
        ASSERT_EQ(client->Read(buf, sizeof(buf)), 3);
    }
    EXPECT_EQ(syscall_counter::For(client->descriptor).peeks, 0);
    accepted.reset();
    ASSERT_TRUE(RunUntil([&] { return std::count(events.begin(), events.end(), GSOCK_INPUT) == 4; }));
    EXPECT_EQ(client->Read(buf, sizeof(buf)), 0);
}
