#include "socket_fixture.h"

#include <memory>

using namespace sockettest;
using zutest::ScriptedPeer;

namespace {

class EventsTest : public ModeTest {};
class EventsLoopTest : public LoopTest {};

const int kAllFlags = zuSOCKET_INPUT_FLAG | zuSOCKET_OUTPUT_FLAG | zuSOCKET_CONNECTION_FLAG | zuSOCKET_LOST_FLAG;

void Subscribe(zuSocketBase& s, EventRecorder& handler, int id, int flags, void* data = nullptr)
{
    s.SetEventHandler(handler, id);
    s.SetNotify(flags);
    s.SetClientData(data);
    s.Notify(true);
}

// Tells when it is deleted.
class TrackedSocket : public zuSocketBase {
public:
    explicit TrackedSocket(bool* deleted) : m_deleted(deleted) {}
    ~TrackedSocket() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

}  // namespace

// Requests on a socket without endpoint: input and output are dropped, connection and loss change state and post.
TEST_P(EventsTest, RequestsWithoutEndpoint)
{
    struct Case {
        zuSocketNotify kind;
        bool posted;
        bool connectedAfter;
    };
    const Case cases[] = {
        {zuSOCKET_INPUT, false, false},
        {zuSOCKET_OUTPUT, false, false},
        {zuSOCKET_CONNECTION, true, true},
        {zuSOCKET_LOST, true, false},
    };
    int data = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        zuSocketBase s;
        EventRecorder handler;
        Subscribe(s, handler, 42, kAllFlags, &data);
        s.OnRequest(c.kind);
        EXPECT_EQ(s.IsConnected(), c.connectedAfter);
        Pump(20);
        ASSERT_EQ(handler.seen.size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(handler.seen[0].id, 42);
            EXPECT_EQ(handler.seen[0].kind, c.kind);
            EXPECT_EQ(handler.seen[0].socket, &s);
            EXPECT_EQ(handler.seen[0].clientData, &data);
        }
    }
}

// Posting needs the mask bit, the switch and a handler; the state changes happen anyway.
TEST_P(EventsTest, PostingConditions)
{
    struct Case {
        const char* name;
        bool handler;
        int mask;
        bool enabled;
        bool posted;
    };
    const Case cases[] = {
        {"all set", true, zuSOCKET_CONNECTION_FLAG, true, true},
        {"disabled", true, zuSOCKET_CONNECTION_FLAG, false, false},
        {"not in mask", true, zuSOCKET_LOST_FLAG, true, false},
        {"no handler", false, zuSOCKET_CONNECTION_FLAG, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zuSocketBase s;
        EventRecorder handler;
        if (c.handler)
            s.SetEventHandler(handler, 1);
        s.SetNotify(c.mask);
        s.Notify(c.enabled);
        s.OnRequest(zuSOCKET_CONNECTION);
        EXPECT_TRUE(s.IsConnected());
        Pump(20);
        EXPECT_EQ(handler.seen.size(), c.posted ? 1u : 0u);
    }
}

// Each event carries the client data of the moment it was posted.
TEST_P(EventsTest, ClientDataOfTheMoment)
{
    zuSocketBase s;
    EventRecorder handler;
    int first = 0, second = 0;
    Subscribe(s, handler, 7, zuSOCKET_LOST_FLAG, &first);
    s.OnRequest(zuSOCKET_LOST);
    s.SetClientData(&second);
    s.OnRequest(zuSOCKET_LOST);
    Pump(20);
    ASSERT_EQ(handler.seen.size(), 2u);
    EXPECT_EQ(handler.seen[0].clientData, &first);
    EXPECT_EQ(handler.seen[1].clientData, &second);
    EXPECT_EQ(handler.seen[1].id, 7);
}

// An unknown event kind logs the warning and posts nothing.
TEST_P(EventsTest, UnknownEvent)
{
    zuSocketBase s;
    EventRecorder handler;
    Subscribe(s, handler, 1, kAllFlags);
    LogCapture log;
    s.OnRequest(static_cast<zuSocketNotify>(7));
    EXPECT_EQ(log.Count(zuLOG_WARNING, "zuSocket: unknown event!."), 1);
    EXPECT_FALSE(s.IsConnected());
    Pump(20);
    EXPECT_TRUE(handler.seen.empty());
}

// SaveState and RestoreState bring back flags, mask, switch and client data, but not handler, id or timeout.
TEST_P(EventsTest, SaveAndRestoreState)
{
    zuSocketBase s;
    EventRecorder handler, other;
    int data = 0, otherData = 0;
    s.SetFlags(zuSOCKET_FLAG_WAITALL);
    Subscribe(s, handler, 3, zuSOCKET_INPUT_FLAG, &data);
    s.SetTimeout(9);

    s.RestoreState();
    EXPECT_EQ(s.GetFlags(), zuSOCKET_FLAG_WAITALL) << "an empty stack changes nothing";
    EXPECT_TRUE(Inspect::NotifyEnabled(s));

    s.SaveState();
    s.SetFlags(zuSOCKET_FLAG_NOWAIT);
    s.Notify(false);
    s.SaveState();
    s.SetNotify(zuSOCKET_LOST_FLAG);
    s.SetClientData(&otherData);
    s.SetEventHandler(other, 4);
    s.SetTimeout(2);

    s.RestoreState();
    EXPECT_EQ(s.GetFlags(), zuSOCKET_FLAG_NOWAIT);
    EXPECT_FALSE(Inspect::NotifyEnabled(s));
    EXPECT_EQ(Inspect::NotifyFlags(s), zuSOCKET_INPUT_FLAG);
    EXPECT_EQ(s.GetClientData(), &data);

    s.RestoreState();
    EXPECT_EQ(s.GetFlags(), zuSOCKET_FLAG_WAITALL);
    EXPECT_TRUE(Inspect::NotifyEnabled(s));
    EXPECT_EQ(Inspect::Handler(s), &other);
    EXPECT_EQ(Inspect::EventId(s), 4);
    EXPECT_EQ(Inspect::TimeoutSecs(s), 2);

    s.RestoreState();
    EXPECT_EQ(s.GetFlags(), zuSOCKET_FLAG_WAITALL);
}

// A socket deleted with delete takes its queued events with it: the handler never sees them.
TEST_P(EventsTest, DeleteDropsQueuedEvents)
{
    EventRecorder handler;
    zuSocketBase* s = new zuSocketBase;
    Subscribe(*s, handler, 1, kAllFlags);
    s->OnRequest(zuSOCKET_CONNECTION);
    s->OnRequest(zuSOCKET_LOST);
    EXPECT_TRUE(zuEvtHandler::HasPendingEvents());
    delete s;
    Pump(20);
    EXPECT_TRUE(handler.seen.empty());
}

// Destroy: under an application the queued events are dispatched first, then the socket goes; without one it goes at once.
TEST_P(EventsTest, DestroyDefersDeletion)
{
    EventRecorder handler;
    bool deleted = false;
    bool deletedAtDispatch = true;
    zuSocketType typeAtDispatch = zuSOCKET_TYPE_DATAGRAM;
    handler.onEvent = [&](zuSocketEvent& e) {
        deletedAtDispatch = deleted;
        typeAtDispatch = e.GetSocket()->GetType();
    };
    TrackedSocket* s = new TrackedSocket(&deleted);
    Subscribe(*s, handler, 1, kAllFlags);
    s->OnRequest(zuSOCKET_LOST);
    EXPECT_TRUE(s->Destroy());
    if (Looping()) {
        EXPECT_FALSE(deleted);
        EXPECT_TRUE(PumpUntil([&] { return deleted; }));
        ASSERT_EQ(handler.seen.size(), 1u);
        EXPECT_FALSE(deletedAtDispatch);
        EXPECT_EQ(typeAtDispatch, zuSOCKET_TYPE_UNINIT);
    } else {
        EXPECT_TRUE(deleted);
        Pump(20);
        EXPECT_TRUE(handler.seen.empty());
    }
}

// Under the loop, real input and loss arrive as events with the identifier, the socket and the client data.
TEST_F(EventsLoopTest, EventsFromTheWire)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    EventRecorder handler;
    std::string got;
    handler.onEvent = [&](zuSocketEvent& e) {
        if (e.GetSocketEvent() != zuSOCKET_INPUT)
            return;
        char buf[16];
        e.GetSocket()->Read(buf, sizeof(buf));
        got.append(buf, e.GetSocket()->LastCount());
    };
    int first = 0, second = 0;
    Subscribe(*p.accepted, handler, 42, zuSOCKET_INPUT_FLAG | zuSOCKET_LOST_FLAG, &first);

    p.client->Write("ping", 4);
    ASSERT_TRUE(PumpUntil([&] { return got == "ping"; }));
    ASSERT_FALSE(handler.seen.empty());
    EXPECT_EQ(handler.seen[0].kind, zuSOCKET_INPUT);
    EXPECT_EQ(handler.seen[0].id, 42);
    EXPECT_EQ(handler.seen[0].socket, p.accepted.get());
    EXPECT_EQ(handler.seen[0].clientData, &first);

    p.accepted->SetClientData(&second);
    ResetConnection(*p.client);
    ASSERT_TRUE(PumpUntil([&] { return handler.Count(zuSOCKET_LOST) > 0; }));
    EXPECT_EQ(handler.seen.back().kind, zuSOCKET_LOST);
    EXPECT_EQ(handler.seen.back().socket, p.accepted.get());
    EXPECT_EQ(handler.seen.back().clientData, &second);
    EXPECT_FALSE(p.accepted->IsConnected());
}

// With the mask set to loss only, data (read by the application itself) and a reset post just the loss.
TEST_F(EventsLoopTest, OnlyLossWithLossMask)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    EventRecorder handler;
    Subscribe(*p.accepted, handler, 5, zuSOCKET_LOST_FLAG);
    p.client->Write("data", 4);
    char buf[4];
    p.accepted->SetFlags(zuSOCKET_FLAG_WAITALL);
    p.accepted->Read(buf, sizeof(buf));
    ASSERT_EQ(p.accepted->LastCount(), 4u);
    Pump(50);
    ResetConnection(*p.client);
    ASSERT_TRUE(PumpUntil([&] { return handler.Count(zuSOCKET_LOST) > 0; }));
    Pump(50);
    ASSERT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(handler.seen[0].kind, zuSOCKET_LOST);
    EXPECT_EQ(handler.seen[0].id, 5);
}

// A close behind input that the application has not read yet is posted as input once it reads that
// input; the next read finds the end of the stream, and no loss is posted.
TEST_F(EventsLoopTest, CloseBehindUnreadInput)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    EventRecorder handler;
    Subscribe(*p.accepted, handler, 2, zuSOCKET_INPUT_FLAG | zuSOCKET_LOST_FLAG);
    p.client->Write("last words", 10);
    ASSERT_TRUE(PumpUntil([&] { return handler.Count(zuSOCKET_INPUT) == 1; }));
    p.client->Close();
    ASSERT_TRUE(WaitPeerClosed(*p.accepted));
    char buf[10];
    p.accepted->Read(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, p.accepted->LastCount()), "last words");
    EXPECT_TRUE(PumpUntil([&] { return handler.Count(zuSOCKET_INPUT) == 2; }));
    p.accepted->Read(buf, sizeof(buf));
    EXPECT_EQ(p.accepted->LastCount(), 0u);
    EXPECT_TRUE(p.accepted->Error());
    Pump(50);
    EXPECT_EQ(handler.Count(zuSOCKET_LOST), 0);
    EXPECT_EQ(handler.Count(zuSOCKET_INPUT), 2);
}

// Input that arrives while a Read waits for it posts nothing; later input, with no read running, does.
TEST_F(EventsLoopTest, InputDuringReadPostsNothing)
{
    ScriptedPeer peer;
    peer.Sleep(200).Send("hello").ExpectBytes(1).Send("again").WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    EventRecorder handler;
    Subscribe(*client, handler, 1, zuSOCKET_INPUT_FLAG);

    char buf[5] = {};
    client->Read(buf, sizeof(buf));
    ASSERT_EQ(std::string(buf, client->LastCount()), "hello");
    Pump(100);
    EXPECT_EQ(handler.Count(zuSOCKET_INPUT), 0);

    client->Write("k", 1);
    EXPECT_TRUE(PumpUntil([&] { return handler.Count(zuSOCKET_INPUT) == 1; }));
}

// Loss that happens while a Read runs is still posted.
TEST_F(EventsLoopTest, LossDuringReadIsPosted)
{
    ScriptedPeer peer;
    peer.Sleep(100).Send("abc").Sleep(100).Reset();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), zuSOCKET_FLAG_WAITALL);
    EventRecorder handler;
    Subscribe(*client, handler, 1, zuSOCKET_INPUT_FLAG | zuSOCKET_LOST_FLAG);

    char buf[10];
    client->Read(buf, sizeof(buf));
    EXPECT_EQ(client->LastCount(), 3u);
    EXPECT_TRUE(client->Error());
    EXPECT_TRUE(PumpUntil([&] { return handler.Count(zuSOCKET_LOST) == 1; }));
    EXPECT_EQ(handler.Count(zuSOCKET_INPUT), 0);
}

// A non-blocking connect posts connection on success and loss on refusal.
TEST_F(EventsLoopTest, ConnectOutcomeIsPosted)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    ClosedPort closed;
    struct Case {
        unsigned short port;
        zuSocketNotify kind;
        bool connected;
    };
    const Case cases[] = {{port, zuSOCKET_CONNECTION, true}, {closed.port(), zuSOCKET_LOST, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        zuSocketClient client;
        EventRecorder handler;
        Subscribe(client, handler, 9, zuSOCKET_CONNECTION_FLAG | zuSOCKET_LOST_FLAG);
        zuIPV4address peer = Loopback(c.port);
        if (client.Connect(peer, false))
            continue;
        EXPECT_TRUE(PumpUntil([&] { return !handler.seen.empty(); }));
        ASSERT_EQ(handler.seen.size(), 1u);
        EXPECT_EQ(handler.seen[0].kind, c.kind);
        EXPECT_EQ(handler.seen[0].socket, &client);
        EXPECT_EQ(client.IsConnected(), c.connected);
        EXPECT_EQ(client.WaitOnConnect(0, 0), c.connected) << "no connect is under way any more";
    }
}

// A server posts connection for a waiting client; the handler may accept it there and then.
TEST_F(EventsLoopTest, ServerConnectionEvent)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    EventRecorder handler;
    std::unique_ptr<zuSocketBase> accepted;
    handler.onEvent = [&](zuSocketEvent& e) {
        zuSocketServer* s = static_cast<zuSocketServer*>(e.GetSocket());
        accepted.reset(s->Accept(false));
    };
    Subscribe(*server, handler, 11, zuSOCKET_CONNECTION_FLAG);
    std::unique_ptr<zuSocketClient> client = ConnectTo(port);
    ASSERT_TRUE(PumpUntil([&] { return accepted != nullptr; }));
    EXPECT_EQ(handler.seen[0].socket, server.get());
    EXPECT_EQ(handler.seen[0].id, 11);
    EXPECT_TRUE(server->IsConnected());
    EXPECT_TRUE(accepted->IsConnected());
}

// A socket deleted while events from the wire are queued for it: the handler never sees them.
TEST_F(EventsLoopTest, DeleteWithQueuedWireEvents)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    EventRecorder handler;
    Subscribe(*p.accepted, handler, 1, kAllFlags);
    p.client->Write("x", 1);
    ASSERT_TRUE(WaitReadable(*p.accepted, 1));
    ASSERT_TRUE(PumpUntil([] { return zuEvtHandler::HasPendingEvents(); }, 2000));
    EXPECT_TRUE(handler.seen.empty());
    p.accepted.reset();
    Pump(50);
    EXPECT_TRUE(handler.seen.empty());
}

SOCKET_MODES(EventsTest);
