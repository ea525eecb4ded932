// Servers and clients of this library talking to each other in one process
// (the main loop serves both ends), and raw clients against a server: the
// handshake, refusals, the advise loop both ways, slow clients.

#include "ipc_fixture.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <map>
#include <memory>

using namespace ipctest;
using sockettest::Hex;
using sockettest::Pump;
using sockettest::PumpUntil;

namespace {

// A connection of another transport.
class OtherKind : public zuConnectionBase {};

// A server that makes Recorders (kept by the test) and can refuse topics.
class Server : public zuTCPServer {
public:
    zuConnectionBase* OnAcceptConnection(const zuString& topic) override
    {
        topics.push_back(topic.c_str());
        if (topic == "refuse")
            return nullptr;
        if (topic == "wrong kind")
            return new OtherKind;
        Recorder* r = new Recorder;
        r->reply = "served";
        accepted.emplace_back(r);
        return r;
    }
    std::vector<std::string> topics;
    std::vector<std::unique_ptr<Recorder>> accepted;
};

class ServerTest : public IpcLoopTest {
protected:
    std::string Port() const { return zuString::Format("%u", (unsigned)PortOf(m_server)).c_str(); }
    void SetUp() override
    {
        IpcLoopTest::SetUp();
        ASSERT_TRUE(m_server.Create("0"));
        ASSERT_NE(PortOf(m_server), 0);
    }
    Recorder* Connect(const std::string& topic)
    {
        return static_cast<Recorder*>(ConnectTo(PortOf(m_server), topic));
    }
    Server m_server;
};

// A conversation: request, execute, poke, both advise calls and disconnect, with answers checked.
TEST_F(ServerTest, Conversation)
{
    std::unique_ptr<Recorder> c(Connect("prices"));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(m_server.accepted.size(), 1u);
    Recorder& s = *m_server.accepted[0];
    EXPECT_EQ(s.GetTopic(), "prices");
    int size = 0;
    const void* data = c->Request("now", &size, zuIPC_BINARY);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), std::string("served\0", 7));
    EXPECT_TRUE(c->Execute("go"));
    EXPECT_TRUE(c->Poke("k", "v", 1, zuIPC_PRIVATE));
    EXPECT_TRUE(c->StartAdvise("k"));
    s.acceptAdvise = false;
    EXPECT_FALSE(c->StopAdvise("k"));
    ASSERT_TRUE(PumpUntil([&] { return s.calls.size() == 5; }));
    EXPECT_EQ(s.calls[0].what, "request");
    EXPECT_EQ(s.calls[0].format, zuIPC_BINARY);
    EXPECT_EQ(s.calls[1].data, std::string("go\0", 3));
    EXPECT_EQ(s.calls[2].what, "poke");
    EXPECT_EQ(s.calls[2].format, zuIPC_PRIVATE);
    EXPECT_EQ(s.calls[3].what, "start");
    EXPECT_EQ(s.calls[4].what, "stop");
    EXPECT_TRUE(c->Disconnect());
    ASSERT_TRUE(PumpUntil([&] { return s.disconnects == 1; }));
    EXPECT_FALSE(s.connectedAtDisconnect);
}

// The advise loop both ways: each end pushes updates that the other end's OnAdvise receives.
TEST_F(ServerTest, AdviseBothWays)
{
    std::unique_ptr<Recorder> c(Connect("t"));
    ASSERT_NE(c, nullptr);
    Recorder& s = *m_server.accepted.at(0);
    // The server pushes updates while it serves the client's poke.
    s.after = [](Recorder& self) {
        if (self.calls.back().what == "poke")
            self.Advise(self.calls.back().item, self.calls.back().data.data(), (int)self.calls.back().data.size());
    };
    EXPECT_TRUE(c->StartAdvise("price"));
    EXPECT_TRUE(c->Poke("price", "12", 2));
    EXPECT_TRUE(c->Poke("price", "13", 2));
    ASSERT_TRUE(PumpUntil([&] { return c->calls.size() == 2; }));
    EXPECT_EQ(c->calls[0].what, "advise");
    EXPECT_EQ(c->calls[0].item, "price");
    EXPECT_EQ(c->calls[1].data, "13");
    EXPECT_TRUE(s.Advise("x", "1", 1));
    EXPECT_TRUE(c->Advise("y", "2", 1));
    ASSERT_TRUE(PumpUntil([&] { return c->calls.size() == 3 && s.calls.size() == 4; }));
    EXPECT_EQ(c->calls[2].item, "x");
    EXPECT_EQ(s.calls[3].what, "advise");
    EXPECT_EQ(s.calls[3].item, "y");
}

// Both ends of a conversation send without Nagle's delay.
TEST_F(ServerTest, NoNagleDelay)
{
    std::unique_ptr<Recorder> c(Connect("t"));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(m_server.accepted.size(), 1u);
    for (Recorder* end : {c.get(), m_server.accepted[0].get()}) {
        int on = 0;
        int len = sizeof(on);
        ASSERT_TRUE(end->Socket()->GetOption(IPPROTO_TCP, TCP_NODELAY, &on, &len));
        EXPECT_NE(on, 0);
    }
}

// The server refuses by topic (the client gets null) and never keeps an object that is no connection.
TEST_F(ServerTest, RefusedByTopic)
{
    EXPECT_EQ(Connect("refuse"), nullptr);
    EXPECT_EQ(Connect("wrong kind"), nullptr);
    EXPECT_EQ(m_server.topics, (std::vector<std::string>{"refuse", "wrong kind"}));
    std::unique_ptr<Recorder> c(Connect("ok"));
    EXPECT_NE(c, nullptr);
}

// A client whose factory refuses after the server accepted closes; the server's side sees loss.
TEST_F(ServerTest, RefusedByClientFactory)
{
    struct Client : public zuTCPClient {
        zuConnectionBase* OnMakeConnection() override { return nullptr; }
    } client;
    EXPECT_EQ(ConnectTo(PortOf(m_server), "t", &client), nullptr);
    ASSERT_EQ(m_server.accepted.size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return m_server.accepted[0]->disconnects == 1; }));
    EXPECT_TRUE(m_server.accepted[0]->connectedAtDisconnect);
}

// The default connections of server and client: the server's is deleted by its default
// OnDisconnect when the client goes.
TEST_F(ServerTest, DefaultConnectionsDeleteThemselves)
{
    zuTCPServer plain;
    ASSERT_TRUE(plain.Create("0"));
    zuTCPClient client;
    zuTCPConnection* c = client.MakeConnection("127.0.0.1", zuString::Format("%u", (unsigned)PortOf(plain)), "t");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Request("anything"), nullptr);  // the default OnRequest refuses
    EXPECT_FALSE(c->StartAdvise("anything"));
    EXPECT_TRUE(c->Execute("ignored"));
    delete c;
    Pump(100);
}

// Raw clients: a first byte other than 10 is refused with 9 and closed; a
// good handshake is answered with 10; an unknown command with 9.
TEST_F(ServerTest, RawHandshakes)
{
    for (const std::string& hello : {B(5), B(9) + S("t"), B(0)}) {
        RawClient raw(PortOf(m_server));
        ASSERT_TRUE(raw.ok());
        ASSERT_TRUE(raw.Send(hello));
        EXPECT_EQ(Hex(raw.Read(1)), Hex(B(9))) << Hex(hello);
        EXPECT_TRUE(raw.SeesClose()) << Hex(hello);
    }
    RawClient raw(PortOf(m_server));
    ASSERT_TRUE(raw.Send(Hello("t") + B(5)));
    EXPECT_EQ(Hex(raw.Read(2)), Hex(B(10) + B(9)));
    ASSERT_TRUE(raw.Send(B(2) + S("i") + B(1)));
    EXPECT_EQ(Hex(raw.Read(12)), Hex(B(8) + I32(7) + std::string("served\0", 7)));
    EXPECT_EQ(m_server.topics, std::vector<std::string>{"t"});
}

// A topic above the server's limit is refused without reading it.
TEST_F(ServerTest, TopicBounded)
{
    m_server.SetMaxMessageSize(8);
    RawClient raw(PortOf(m_server));
    ASSERT_TRUE(raw.Send(B(10) + I32(0x7fffffff)));
    EXPECT_EQ(Hex(raw.Read(1)), Hex(B(9)));
    EXPECT_TRUE(raw.SeesClose());
    RawClient neg(PortOf(m_server));
    ASSERT_TRUE(neg.Send(B(10) + I32(-1)));
    EXPECT_EQ(Hex(neg.Read(1)), Hex(B(9)));
    EXPECT_TRUE(m_server.topics.empty());
}

// A client that connects and sends nothing, or stops inside its handshake, is
// dropped after the handshake limit; other conversations go on meanwhile and after.
TEST_F(ServerTest, SlowClientsDoNotFreezeTheServer)
{
    m_server.SetHandshakeTimeout(400);
    std::unique_ptr<Recorder> c(Connect("before"));
    ASSERT_NE(c, nullptr);
    RawClient silent(PortOf(m_server));
    RawClient half(PortOf(m_server));
    ASSERT_TRUE(half.Send(B(10) + I32(10) + "abc"));
    const long long start = sockettest::NowMs();
    EXPECT_NE(c->Request("x"), nullptr);
    std::unique_ptr<Recorder> d(Connect("after"));
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->Request("x"), nullptr);
    EXPECT_TRUE(silent.SeesClose(3000));
    EXPECT_TRUE(half.SeesClose(3000));
    EXPECT_LT(sockettest::NowMs() - start, 2500);
    EXPECT_NE(c->Request("x"), nullptr);
}

// A conversation that stalls inside a message is dropped after its message
// timeout while others are served.
TEST_F(ServerTest, StalledConversationIsLost)
{
    RawClient raw(PortOf(m_server));
    ASSERT_TRUE(raw.Send(Hello("t")));
    ASSERT_EQ(Hex(raw.Read(1)), Hex(B(10)));
    ASSERT_EQ(m_server.accepted.size(), 1u);
    Recorder& stalled = *m_server.accepted[0];
    stalled.SetMessageTimeout(300);
    ASSERT_TRUE(raw.Send(B(3) + S("item") + B(1) + I32(100) + "part"));
    std::unique_ptr<Recorder> c(Connect("other"));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return stalled.disconnects == 1; }, 3000));
    EXPECT_TRUE(raw.SeesClose(1000));
    EXPECT_NE(c->Request("x"), nullptr);
    EXPECT_TRUE(stalled.calls.empty());
}

// A second Create leaves one listener, on the second service; the first port refuses.
TEST_F(ServerTest, CreateTwice)
{
    const unsigned short first = PortOf(m_server);
    ASSERT_TRUE(m_server.Create("0"));
    const unsigned short second = PortOf(m_server);
    EXPECT_NE(first, second);
    Pump(50);
    RawClient old(first);
    EXPECT_FALSE(old.ok());
    std::unique_ptr<Recorder> c(Connect("t"));
    EXPECT_NE(c, nullptr);
}

// A service already in use, or one that names no port, gives false and no listener.
TEST_F(ServerTest, CreateFails)
{
    zuTCPServer other;
    EXPECT_FALSE(other.Create(Port()));
    zuIPV4address local;
    EXPECT_FALSE(other.GetLocal(local));
}

// Conversations stay open when their server goes.
TEST_F(ServerTest, ConversationsOutliveTheServer)
{
    std::unique_ptr<Server> server(new Server);
    ASSERT_TRUE(server->Create("0"));
    std::unique_ptr<Recorder> c(static_cast<Recorder*>(ConnectTo(PortOf(*server), "t")));
    ASSERT_NE(c, nullptr);
    std::vector<std::unique_ptr<Recorder>> kept = std::move(server->accepted);
    server.reset();
    Pump(50);
    EXPECT_NE(c->Request("x"), nullptr);
}

// ValidHost tells whether a host resolves; an empty host connects to the any-address.
TEST_F(ServerTest, HostsAndServices)
{
    zuTCPClient client;
    EXPECT_TRUE(client.ValidHost("127.0.0.1"));
    EXPECT_TRUE(client.ValidHost("localhost"));
    EXPECT_FALSE(client.ValidHost("no..such.invalid"));
    client.SetTimeout(5);
    // Linux delivers a connect to 0.0.0.0 to the local host.
    std::unique_ptr<zuTCPConnection> c(client.MakeConnection("", Port(), "t"));
    EXPECT_NE(c, nullptr);
    if (c)
        c->Disconnect();
}

}  // namespace

// A conversation still open when the IPC module stops (application exit)
// gets no further socket events: its handler is gone, and nothing may reach it.
TEST_F(ServerTest, ConversationsOutliveTheHandler)
{
    std::unique_ptr<Recorder> c(Connect("t"));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return m_server.accepted.size() == 1; }, 5000));
    zuModule::CleanUpModules();
    ASSERT_EQ(ipcEventHandler, nullptr);
    // Both ends now have input waiting; the loop must not post it anywhere.
    EXPECT_TRUE(c->Execute("late"));
    m_server.accepted[0]->Execute("late too");
    Pump(100);
    EXPECT_TRUE(c->calls.empty());
    EXPECT_TRUE(m_server.accepted[0]->calls.empty());
    ASSERT_TRUE(zuModule::InitializeModules());
}
