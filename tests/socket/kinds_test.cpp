#include "socket_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace sockettest;
using zutest::ScriptedPeer;
using zutest::ScriptedUdpPeer;

namespace {

class KindsTest : public ModeTest {};

// Connects a raw POSIX client to 127.0.0.1:port (the kernel completes it from the backlog).
int RawConnect(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        close(fd);
        fd = -1;
    }
    EXPECT_GE(fd, 0);
    return fd;
}

// Starts a non-blocking raw connect to 127.0.0.1:port; returns the descriptor.
int RawConnectStart(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    if (fd >= 0)
        connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    return fd;
}

// A port that was free a moment ago.
unsigned short FreePort()
{
    ClosedPort probe;
    return probe.port();
}

}  // namespace

// A server on port 0 listens on a port the OS chose and reports it.
TEST_P(KindsTest, ServerOnPortZero)
{
    zuIPV4address local = Loopback(0);
    zuSocketServer server(local);
    ASSERT_TRUE(server.IsOk());
    EXPECT_EQ(server.GetType(), zuSOCKET_TYPE_SERVER);
    EXPECT_FALSE(server.IsConnected());
    EXPECT_NE(LocalPort(server), 0);
}

// Accept(false) with nobody waiting returns null at once; Accept(true) waits up to the server's timeout.
TEST_P(KindsTest, AcceptWithAndWithoutWaiting)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    server->SetTimeout(2);

    long long start = NowMs();
    std::unique_ptr<zuSocketBase> none(server->Accept(false));
    EXPECT_EQ(none, nullptr);
    EXPECT_LT(NowMs() - start, 1000);
    EXPECT_EQ(server->LastError(), zuSOCKET_ERR_WOULD_BLOCK);

    start = NowMs();
    none.reset(server->Accept(true));
    EXPECT_EQ(none, nullptr);
    EXPECT_GE(NowMs() - start, 1950);
    EXPECT_EQ(server->LastError(), zuSOCKET_ERR_TIMED_OUT);
    Pump(10);
}

// An accepted socket has the server's flags, the plain type, a connection and the default timeout.
TEST_P(KindsTest, AcceptedSocket)
{
    const zuSocketFlags flags = zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_REUSEADDR;
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port, flags);
    int fd = RawConnect(port);
    std::unique_ptr<zuSocketBase> accepted(server->Accept(true));
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->GetFlags(), flags);
    EXPECT_EQ(accepted->GetType(), zuSOCKET_TYPE_BASE);
    EXPECT_TRUE(accepted->IsConnected());
    EXPECT_EQ(Inspect::TimeoutSecs(*accepted), 600);
    EXPECT_EQ(Inspect::EndpointLimitMs(*accepted), 600000);

    zuSocketBase filled;
    filled.SetTimeout(3);
    int fd2 = RawConnect(port);
    ASSERT_TRUE(server->AcceptWith(filled, true));
    EXPECT_EQ(filled.GetType(), zuSOCKET_TYPE_BASE);
    EXPECT_EQ(Inspect::EndpointLimitMs(filled), 3000) << "the filled socket's own timeout";
    close(fd);
    close(fd2);
}

// WaitForAccept is true while a client waits, until it is accepted; the server then counts as connected.
TEST_P(KindsTest, WaitForAccept)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    EXPECT_FALSE(server->WaitForAccept(0, 100));
    int fd = RawConnect(port);
    EXPECT_TRUE(server->WaitForAccept(5, 0));
    EXPECT_TRUE(server->WaitForAccept(0, 0));
    EXPECT_TRUE(server->WaitForAccept(1, 0));
    EXPECT_TRUE(server->IsConnected());
    std::unique_ptr<zuSocketBase> accepted(server->Accept(false));
    ASSERT_NE(accepted, nullptr);
    EXPECT_FALSE(server->WaitForAccept(0, 200));
    close(fd);
}

// Connect with and without waiting, to a listening and to a refusing port.
TEST_P(KindsTest, ConnectOutcomes)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    ClosedPort closed;
    struct Case {
        const char* name;
        bool listening;
        bool wait;
    };
    const Case cases[] = {
        {"listening, waiting", true, true},
        {"listening, not waiting", true, false},
        {"refusing, waiting", false, true},
        {"refusing, not waiting", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zuSocketClient client;
        client.SetTimeout(5);
        zuIPV4address peer = Loopback(c.listening ? port : closed.port());
        const bool now = client.Connect(peer, c.wait);
        EXPECT_TRUE(client.IsOk());
        if (c.wait) {
            EXPECT_EQ(now, c.listening);
            EXPECT_EQ(client.IsConnected(), c.listening);
            if (!c.listening) {
                EXPECT_EQ(client.LastError(), zuSOCKET_ERR_IO);
            }
        } else if (!now) {
            EXPECT_TRUE(Inspect::ConnectPending(client));
            EXPECT_TRUE(client.WaitOnConnect(-1, 0));
            EXPECT_EQ(client.IsConnected(), c.listening);
        }
        EXPECT_EQ(client.IsConnected(), c.listening);
        EXPECT_FALSE(Inspect::ConnectPending(client));
        if (c.listening) {
            std::unique_ptr<zuSocketBase> accepted(server->Accept(true));
            ASSERT_NE(accepted, nullptr);
            client.Write("hi", 2);
            char buf[2];
            accepted->Read(buf, 2);
            EXPECT_EQ(accepted->LastCount(), 2u);
        }
    }
}

// A connect that cannot finish yet (the listen queue is full): WaitOnConnect times out and the attempt stays
// pending, then finishes once the queue drains.
TEST_P(KindsTest, WaitOnConnectTimesOutWhilePending)
{
    unsigned short port = 0;
    int listener = -1;
    {
        ClosedPort probe;
        port = probe.port();
    }
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i)
        fillers.push_back(RawConnectStart(port));
    usleep(100 * 1000);

    zuSocketClient client;
    client.SetTimeout(10);
    zuIPV4address peer = Loopback(port);
    ASSERT_FALSE(client.Connect(peer, false));
    ASSERT_TRUE(Inspect::ConnectPending(client));
    EXPECT_FALSE(client.WaitOnConnect(0, 300));
    EXPECT_TRUE(Inspect::ConnectPending(client)) << "a timeout leaves the attempt pending";
    EXPECT_FALSE(client.IsConnected());

    const long long end = NowMs() + 15000;
    bool finished = false;
    while (!finished && NowMs() < end) {
        int fd;
        while ((fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
            close(fd);
        finished = client.WaitOnConnect(0, 200);
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(client.IsConnected());
    for (int fd : fillers)
        close(fd);
    close(listener);
}

// WaitOnConnect without a Connect is false at once.
TEST_P(KindsTest, WaitOnConnectWithoutConnect)
{
    zuSocketClient client;
    const long long start = NowMs();
    EXPECT_FALSE(client.WaitOnConnect(5, 0));
    EXPECT_LT(NowMs() - start, 2500);
    EXPECT_EQ(client.GetType(), zuSOCKET_TYPE_CLIENT);
    EXPECT_FALSE(client.IsOk());
}

// A peer address without host makes Connect fail with INVALID_ADDR.
TEST_P(KindsTest, ConnectWithoutPeerAddress)
{
    zuSocketClient client;
    zuIPV4address nothing;
    EXPECT_FALSE(client.Connect(nothing, true));
    EXPECT_EQ(client.LastError(), zuSOCKET_ERR_INVALID_ADDR);
    EXPECT_FALSE(client.IsConnected());
}

// A second Connect closes the first connection (its peer sees the end) before the new one is made.
TEST_P(KindsTest, SecondConnectClosesFirst)
{
    RawListener listener;
    zuSocketClient client;
    client.SetTimeout(5);
    zuIPV4address peer = Loopback(listener.port());
    ASSERT_TRUE(client.Connect(peer, true));
    const unsigned short firstPort = LocalPort(client);
    ASSERT_TRUE(client.Connect(peer, true));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_NE(LocalPort(client), firstPort);

    unsigned short port1 = 0, port2 = 0;
    int first = listener.Accept(5000, &port1);
    int second = listener.Accept(5000, &port2);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(port1, firstPort);
    EXPECT_TRUE(RawSeesEof(first, 1000)) << "the first connection was closed";
    client.Write("x", 1);
    EXPECT_EQ(RawRead(second, 1), "x");
    close(first);
    close(second);
}

// SetLocal, or the local address given to Connect, binds the client before it connects.
TEST_P(KindsTest, ClientBindsLocalAddress)
{
    RawListener listener;
    zuIPV4address peer = Loopback(listener.port());
    struct Case {
        const char* host;
        bool chosenPort;
        bool throughConnect;
    };
    const Case cases[] = {
        {"127.0.0.2", false, false},
        {"127.0.0.3", true, false},
        {"127.0.0.4", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const unsigned short port = c.chosenPort ? FreePort() : 0;
        zuIPV4address local = Address(c.host, port);
        zuSocketClient client;
        client.SetTimeout(5);
        if (c.throughConnect) {
            ASSERT_TRUE(client.Connect(peer, local, true));
        } else {
            ASSERT_TRUE(client.SetLocal(local));
            ASSERT_TRUE(client.Connect(peer, true));
        }
        unsigned short clientPort = 0;
        std::string clientHost;
        int fd = listener.Accept(5000, &clientPort, &clientHost);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(clientHost, c.host);
        if (c.chosenPort) {
            EXPECT_EQ(clientPort, port);
        }
        close(fd);
    }
}

// A server on a port in use without REUSEADDR fails, with the trace under the "zuSocket" mask.
TEST_P(KindsTest, ServerOnPortInUse)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> first = Listen(&port);
    LogCapture log;
    TraceMask mask("zuSocket");
    zuIPV4address same = Loopback(port);
    zuSocketServer second(same);
    EXPECT_FALSE(second.IsOk());
    EXPECT_EQ(log.Count(zuLOG_TRACE, "Opening zuSocketServer"), 1);
    EXPECT_EQ(log.Count(zuLOG_TRACE, "*** GSocket_SetServer failed"), 1);
    for (const LogCapture::Message& m : log.Messages()) {
        EXPECT_EQ(m.mask, "zuSocket");
    }
    std::unique_ptr<zuSocketBase> none(second.Accept(false));
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(second.WaitForAccept(0, 0));
}

// Without the trace mask, a failing server logs nothing.
TEST_P(KindsTest, ServerTraceNeedsMask)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> first = Listen(&port);
    LogCapture log;
    zuIPV4address same = Loopback(port);
    zuSocketServer second(same);
    EXPECT_FALSE(second.IsOk());
    EXPECT_EQ(log.Count(zuLOG_TRACE, "GSocket_SetServer"), 0);
}

// A server without an address fails as well.
TEST_P(KindsTest, ServerWithoutAddress)
{
    zuIPV4address nothing;
    zuSocketServer server(nothing);
    EXPECT_FALSE(server.IsOk());
}

// Datagrams: RecvFrom fills the sender's host and port, and the reply goes back to it.
TEST_P(KindsTest, DatagramExchange)
{
    zuIPV4address anyPort = Loopback(0);
    zuDatagramSocket a(anyPort), b(anyPort);
    ASSERT_TRUE(a.IsOk());
    ASSERT_TRUE(b.IsOk());
    EXPECT_EQ(a.GetType(), zuSOCKET_TYPE_DATAGRAM);
    a.SetTimeout(5);
    b.SetTimeout(5);
    const unsigned short portA = LocalPort(a), portB = LocalPort(b);
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);
    zuIPV4address nobody;
    EXPECT_FALSE(b.GetPeer(nobody)) << "no datagram received yet";

    a.SendTo(Loopback(portB), "ping", 4);
    EXPECT_EQ(a.LastCount(), 4u);
    EXPECT_FALSE(a.Error());

    zuIPV4address from;
    char buf[16] = {};
    b.RecvFrom(from, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, b.LastCount()), "ping");
    EXPECT_EQ(from.IPAddress(), "127.0.0.1");
    EXPECT_EQ(from.Service(), portA);

    b.SendTo(from, "pong", 4);
    zuIPV4address back;
    a.RecvFrom(back, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, a.LastCount()), "pong");
    EXPECT_EQ(back.Service(), portB);
}

// A datagram socket talks to a plain UDP peer, which sees the socket's port as the sender.
TEST_P(KindsTest, DatagramWithUdpPeer)
{
    ScriptedUdpPeer peer;
    peer.SetReply("reply");
    ASSERT_TRUE(peer.Start());
    zuIPV4address anyPort = Loopback(0);
    zuDatagramSocket s(anyPort);
    ASSERT_TRUE(s.IsOk());
    s.SetTimeout(5);
    s.SendTo(Loopback(peer.port()), "hello", 5);
    char buf[16] = {};
    zuIPV4address from;
    s.RecvFrom(from, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, s.LastCount()), "reply");
    EXPECT_EQ(from.Service(), peer.port());
    ASSERT_TRUE(peer.WaitDone(5000));
    std::vector<zutest::Datagram> got = peer.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "hello");
    EXPECT_EQ(got[0].senderPort, LocalPort(s));
}

// A datagram socket on an address in use (REUSEADDR or not) is not bound.
TEST_P(KindsTest, DatagramOnPortInUse)
{
    zuIPV4address anyPort = Loopback(0);
    zuDatagramSocket a(anyPort);
    ASSERT_TRUE(a.IsOk());
    zuIPV4address same = Loopback(LocalPort(a));
    zuDatagramSocket b(same);
    EXPECT_FALSE(b.IsOk());
    zuDatagramSocket c(same, zuSOCKET_FLAG_REUSEADDR);
    EXPECT_FALSE(c.IsOk());

    LogCapture log;
    b.SendTo(Loopback(LocalPort(a)), "x", 1);
    EXPECT_TRUE(b.Error());
    EXPECT_EQ(b.LastCount(), 0u);
    EXPECT_EQ(log.Count(zuLOG_ASSERT, "Socket not initialised"), 1);
}

SOCKET_MODES(KindsTest);
