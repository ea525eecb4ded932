#include "socket_fixture.h"

#include <memory>

using namespace sockettest;
using zutest::ScriptedPeer;

namespace {

class WaitTest : public ModeTest {};
class WaitLoopTest : public LoopTest {};
class WaitPollTest : public PollTest {};

// A client whose non-blocking connect to a refusing port has been seen to fail.
std::unique_ptr<zuSocketClient> RefusedClient(const ClosedPort& closed)
{
    std::unique_ptr<zuSocketClient> client(new zuSocketClient);
    client->SetTimeout(5);
    zuIPV4address peer = Loopback(closed.port());
    EXPECT_FALSE(client->Connect(peer, false));
    EXPECT_TRUE(client->WaitOnConnect(5, 0));
    EXPECT_FALSE(client->IsConnected());
    return client;
}

}  // namespace

// Wait(0, 0) and IsData poll once and return at once; the endpoint keeps its limit.
TEST_P(WaitTest, ZeroWaitPollsOnce)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    const long long start = NowMs();
    EXPECT_FALSE(p.client->WaitForRead(0, 0));
    EXPECT_FALSE(p.client->IsData());
    EXPECT_FALSE(p.client->WaitForLost(0, 0));
    EXPECT_LT(NowMs() - start, 2500);
    EXPECT_EQ(Inspect::EndpointLimitMs(*p.client), 5000);

    p.accepted->Write("x", 1);
    ASSERT_TRUE(WaitReadable(*p.client, 1));
    EXPECT_TRUE(PumpUntil([&] { return p.client->IsData(); }));
    EXPECT_TRUE(p.client->Wait(0, 0));
    EXPECT_EQ(Inspect::EndpointLimitMs(*p.client), 5000);
}

// Seconds -1 selects the socket's timeout and ignores the milliseconds.
TEST_P(WaitTest, MinusOneUsesSocketTimeout)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    p.client->SetTimeout(2);
    const long long start = NowMs();
    EXPECT_FALSE(p.client->WaitForRead(-1, 500));
    const long long waited = NowMs() - start;
    EXPECT_GE(waited, 1950);
    EXPECT_LT(waited, 10000);
}

// Seconds and milliseconds add up to the wait.
TEST_P(WaitTest, SecondsPlusMilliseconds)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    const long long start = NowMs();
    EXPECT_FALSE(p.client->WaitForRead(1, 300));
    const long long waited = NowMs() - start;
    EXPECT_GE(waited, 1250);
    EXPECT_LT(waited, 10000);
}

// WaitForRead is true at once while bytes are pushed back, with or without an endpoint.
TEST_P(WaitTest, PushbackSatisfiesWaitForRead)
{
    zuSocketBase bare;
    EXPECT_FALSE(bare.WaitForRead(0, 0));
    bare.Unread("a", 1);
    EXPECT_TRUE(bare.WaitForRead(0, 0));
    EXPECT_FALSE(bare.Wait(0, 0));

    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    p.client->Unread("a", 1);
    const long long start = NowMs();
    EXPECT_TRUE(p.client->WaitForRead(5, 0));
    EXPECT_LT(NowMs() - start, 2500);
}

// InterruptWait before a wait starts does not shorten that wait.
TEST_P(WaitTest, InterruptBeforeWaitIsForgotten)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    p.client->SetTimeout(1);
    p.client->InterruptWait();
    const long long start = NowMs();
    EXPECT_FALSE(p.client->WaitForRead(-1, 0));
    EXPECT_GE(NowMs() - start, 950);
}

// A connect that was refused is a lost connection: no output, loss and input are reported.
TEST_P(WaitTest, RefusedConnectionIsLost)
{
    ClosedPort closed;
    std::unique_ptr<zuSocketClient> client = RefusedClient(closed);
    const long long start = NowMs();
    EXPECT_FALSE(client->WaitForWrite(5, 0));
    EXPECT_LT(NowMs() - start, 2500) << "loss ends the wait";
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(client->WaitForLost(0, 0));
    EXPECT_TRUE(client->WaitForRead(0, 0));
    EXPECT_TRUE(client->Wait(0, 0));
    EXPECT_FALSE(client->IsConnected());
}

// A closed socket reports loss to every wait that asks for it.
TEST_P(WaitTest, ClosedSocketIsLost)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    p.client->Close();
    EXPECT_TRUE(p.client->WaitForLost(0, 0));
    EXPECT_TRUE(p.client->WaitForRead(0, 0));
    EXPECT_FALSE(p.client->WaitForWrite(0, 0));
    EXPECT_FALSE(p.client->IsConnected());
}

// A connected socket becomes writable, in the loop's turn or by polling.
TEST_P(WaitTest, WaitForWriteOnConnected)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p.client->WaitForWrite(5, 0));
    EXPECT_TRUE(p.accepted->WaitForWrite(5, 0));
    EXPECT_TRUE(p.client->IsConnected());
}

// SetTimeout(5) gives the endpoint a 5 s limit, and every wait leaves it so.
TEST_P(WaitTest, EndpointLimitFollowsTimeout)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    zuSocketClient client;
    client.SetTimeout(7);
    EXPECT_EQ(Inspect::TimeoutSecs(client), 7);
    zuIPV4address peer = Loopback(port);
    ASSERT_TRUE(client.Connect(peer, true));
    EXPECT_EQ(Inspect::EndpointLimitMs(client), 7000) << "a new endpoint takes the socket's timeout";

    client.SetTimeout(5);
    EXPECT_EQ(Inspect::EndpointLimitMs(client), 5000);
    EXPECT_FALSE(client.WaitForRead(0, 100));
    EXPECT_EQ(Inspect::EndpointLimitMs(client), 5000);
    EXPECT_TRUE(client.WaitForWrite(1, 0));
    EXPECT_EQ(Inspect::EndpointLimitMs(client), 5000);
    EXPECT_FALSE(client.WaitForLost(0, 0));
    EXPECT_EQ(Inspect::EndpointLimitMs(client), 5000);
}

// Under the loop a peer's reset is loss: output is refused, loss and input are reported, a read finds nothing.
TEST_F(WaitLoopTest, PeerResetIsLoss)
{
    ScriptedPeer peer;
    peer.Reset();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_TRUE(client->WaitForLost(5, 0));
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(client->WaitForWrite(0, 0));
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(client->WaitForRead(0, 0));
    char buf[4];
    client->Read(buf, sizeof(buf));
    EXPECT_EQ(client->LastCount(), 0u);
    EXPECT_TRUE(client->Error());
}

// Polling sees a peer's orderly close as input: the wait for reading ends and the read finds the end.
TEST_F(WaitPollTest, PeerCloseIsInputWhenPolling)
{
    ScriptedPeer peer;
    peer.Close();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_TRUE(client->WaitForRead(5, 0));
    char buf[4];
    client->Read(buf, sizeof(buf));
    EXPECT_EQ(client->LastCount(), 0u);
    EXPECT_TRUE(client->Error());
}

// An event handler that runs during a wait can interrupt it; the wait then returns false early.
TEST_F(WaitLoopTest, InterruptDuringWait)
{
    Pair waiting = MakePair();
    ASSERT_TRUE(waiting.ok());
    ScriptedPeer peer;
    peer.Sleep(200).Send("go").WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> trigger = ConnectTo(peer.port());

    EventRecorder handler;
    handler.onEvent = [&](zuSocketEvent&) { waiting.client->InterruptWait(); };
    trigger->SetEventHandler(handler, 1);
    trigger->SetNotify(zuSOCKET_INPUT_FLAG);
    trigger->Notify(true);

    const long long start = NowMs();
    EXPECT_FALSE(waiting.client->WaitForRead(10, 0));
    EXPECT_LT(NowMs() - start, 5000);
    EXPECT_EQ(handler.Count(zuSOCKET_INPUT), 1);
}

SOCKET_MODES(WaitTest);
