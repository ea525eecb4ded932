#include "core_fixture.h"
#include "core/sockops.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <vector>

namespace {

long ElapsedMs(std::chrono::steady_clock::time_point start)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start).count();
}

// A raw listening socket whose accept queue is full, so further SYNs are
// dropped and connects to it stay pending until their limit.
struct FullBacklog {
    int listener = -1;
    std::vector<int> fillers;
    unsigned short port = 0;

    FullBacklog()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin));
        listen(listener, 0);
        socklen_t len = sizeof(sin);
        getsockname(listener, reinterpret_cast<struct sockaddr*>(&sin), &len);
        port = ntohs(sin.sin_port);
        for (int i = 0; i < 4; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin));
            fillers.push_back(fd);
        }
        usleep(50 * 1000);
    }
    ~FullBacklog()
    {
        for (int fd : fillers)
            close(fd);
        close(listener);
    }
};

} // namespace

// Port 0 binds to a port the OS chooses, and GetLocal reports it.
TEST_F(CoreTest, ServerOnPortZero)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    EXPECT_NE(port, 0);
    EXPECT_TRUE(server->isServer);
    EXPECT_NE(server->descriptor, -1);
    EXPECT_TRUE(fcntl(server->descriptor, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(server->descriptor, F_GETFD) & FD_CLOEXEC);
}

// Set-up in the wrong state or without the needed address fails and changes nothing.
TEST_F(CoreTest, SetupStateErrors)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    int fd = server->descriptor;
    EXPECT_EQ(server->SetServer(), GSOCK_ERR_INVALID_SOCKET);
    EXPECT_EQ(server->Connect(GSOCK_KIND_STREAM), GSOCK_ERR_INVALID_SOCKET);
    EXPECT_EQ(server->SetDatagram(), GSOCK_ERR_INVALID_SOCKET);
    EXPECT_EQ(server->descriptor, fd);
    EXPECT_FALSE(server->SetReuseAddress());

    SocketPtr empty(GSocket_new());
    EXPECT_EQ(empty->Connect(GSOCK_KIND_STREAM), GSOCK_ERR_INVALID_ADDR);
    EXPECT_EQ(empty->SetServer(), GSOCK_ERR_INVALID_ADDR);
    EXPECT_EQ(empty->SetDatagram(), GSOCK_ERR_INVALID_ADDR);
    EXPECT_EQ(empty->GetError(), GSOCK_ERR_INVALID_ADDR);
    EXPECT_EQ(empty->GetLocal(), nullptr);
    EXPECT_EQ(empty->GetError(), GSOCK_ERR_INVALID_SOCKET);
    EXPECT_TRUE(empty->SetReuseAddress());

    // A listening server may take a new local record; a connected client may not.
    AddressPtr other = InetAddress("127.0.0.1", 1);
    EXPECT_EQ(server->SetLocal(other.get()), GSOCK_ERR_NONE);
    SocketPtr client = ConnectTo(port);
    ASSERT_NE(client->descriptor, -1);
    EXPECT_EQ(client->SetLocal(other.get()), GSOCK_ERR_INVALID_SOCKET);
}

// A blocking connect to a closed port fails with IO and leaves the endpoint empty.
TEST_F(CoreTest, BlockingConnectRefused)
{
    unsigned short port = 0;
    { SocketPtr gone = Listen(&port); }
    SocketPtr client = ConnectTo(port);
    EXPECT_EQ(client->GetError(), GSOCK_ERR_IO);
    EXPECT_EQ(client->descriptor, -1);
}

// A blocking connect that gets no answer times out after the wait limit.
TEST_F(CoreTest, BlockingConnectTimesOut)
{
    FullBacklog backlog;
    SocketPtr client(GSocket_new());
    AddressPtr peer = InetAddress("127.0.0.1", backlog.port);
    client->SetPeer(peer.get());
    client->SetTimeout(300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->Connect(GSOCK_KIND_STREAM), GSOCK_ERR_TIMED_OUT);
    EXPECT_GE(ElapsedMs(start), 250);
    EXPECT_LT(ElapsedMs(start), 3000);
    EXPECT_EQ(client->descriptor, -1);
}

// A non-blocking connect is under way; Select reports connection once, then output.
TEST_F(CoreTest, NonBlockingConnectSucceeds)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    SocketPtr client = ConnectTo(port, true);
    GSocketError err = client->GetError();
    ASSERT_TRUE(err == GSOCK_ERR_WOULD_BLOCK || err == GSOCK_ERR_NONE);
    if (err == GSOCK_ERR_WOULD_BLOCK) {
        EXPECT_TRUE(client->connecting);
    }

    client->SetTimeout(2000);
    EXPECT_EQ(client->Select(GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG), GSOCK_CONNECTION_FLAG);
    EXPECT_FALSE(client->connecting);
    // The found connection stays reported until the next connect consumes it.
    EXPECT_EQ(client->Select(GSOCK_CONNECTION_FLAG), GSOCK_CONNECTION_FLAG);
    EXPECT_EQ(client->Select(GSOCK_OUTPUT_FLAG), GSOCK_OUTPUT_FLAG);
}

// A non-blocking connect to a closed port is seen as loss, which then sticks.
TEST_F(CoreTest, NonBlockingConnectRefusedIsLoss)
{
    unsigned short port = 0;
    { SocketPtr gone = Listen(&port); }
    SocketPtr client = ConnectTo(port, true);
    client->SetTimeout(2000);
    GSocketEventFlags all = GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG | GSOCK_LOST_FLAG;
    EXPECT_EQ(client->Select(all), GSOCK_LOST_FLAG);
    EXPECT_EQ(client->detected, GSOCK_LOST_FLAG);
    EXPECT_EQ(client->Select(GSOCK_OUTPUT_FLAG), 0);
    EXPECT_EQ(client->Select(GSOCK_LOST_FLAG), GSOCK_LOST_FLAG);
}

// A pending connect that succeeds is not reported to a Select that does not ask for it.
TEST_F(CoreTest, PendingConnectionWaitsForAsker)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    SocketPtr client = ConnectTo(port, true);
    client->SetTimeout(1000);
    usleep(50 * 1000);
    EXPECT_EQ(client->Select(GSOCK_INPUT_FLAG), 0);
    EXPECT_EQ(client->Select(GSOCK_CONNECTION_FLAG), GSOCK_CONNECTION_FLAG);
}

// Accept: no client gives WOULD_BLOCK at once, or TIMED_OUT after the limit when blocking.
TEST_F(CoreTest, AcceptWithoutClient)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    server->SetNonBlocking(true);
    EXPECT_EQ(server->AcceptConnection(), nullptr);
    EXPECT_EQ(server->GetError(), GSOCK_ERR_WOULD_BLOCK);

    server->SetNonBlocking(false);
    server->SetTimeout(200);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server->AcceptConnection(), nullptr);
    EXPECT_EQ(server->GetError(), GSOCK_ERR_TIMED_OUT);
    EXPECT_GE(ElapsedMs(start), 150);
}

// A waiting client shows as input and connection until it is accepted; the
// accepted endpoint has its own defaults and the client as peer.
TEST_F(CoreTest, AcceptPendingClient)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    server->SetTimeout(5000);
    SocketPtr client = ConnectTo(port);
    ASSERT_EQ(client->GetError(), GSOCK_ERR_NONE);

    GSocketEventFlags all = GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG | GSOCK_LOST_FLAG;
    EXPECT_EQ(server->Select(all), GSOCK_INPUT_FLAG | GSOCK_CONNECTION_FLAG);
    server->SetTimeout(0);
    EXPECT_TRUE(server->Select(GSOCK_CONNECTION_FLAG) & GSOCK_CONNECTION_FLAG);

    SocketPtr accepted(server->AcceptConnection());
    ASSERT_TRUE(accepted);
    EXPECT_EQ(server->detected & GSOCK_CONNECTION_FLAG, 0);
    EXPECT_EQ(accepted->TimeoutMillis(), 600 * 1000);
    EXPECT_FALSE(accepted->nonBlocking);
    EXPECT_TRUE(fcntl(accepted->descriptor, F_GETFD) & FD_CLOEXEC);
    AddressPtr peer(accepted->GetPeer());
    AddressPtr clientLocal(client->GetLocal());
    ASSERT_TRUE(peer && clientLocal);
    EXPECT_EQ(GAddress_INET_GetPortNumber(peer.get()), GAddress_INET_GetPortNumber(clientLocal.get()));
    EXPECT_EQ(accepted->local, nullptr);
}

// Reads: blocking times out, non-blocking would block, a closed peer reads 0 without an error.
TEST_F(CoreTest, ReadOutcomes)
{
    auto [server, client, accepted] = Connected();
    ASSERT_TRUE(accepted);

    char buf[16];
    client->SetTimeout(150);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->Read(buf, sizeof(buf)), -1);
    EXPECT_EQ(client->GetError(), GSOCK_ERR_TIMED_OUT);
    EXPECT_GE(ElapsedMs(start), 100);

    client->SetNonBlocking(true);
    EXPECT_EQ(client->Read(buf, sizeof(buf)), -1);
    EXPECT_EQ(client->GetError(), GSOCK_ERR_WOULD_BLOCK);
    client->SetNonBlocking(false);

    EXPECT_EQ(accepted->Write("hey", 3), 3);
    client->SetTimeout(2000);
    EXPECT_EQ(client->Read(buf, sizeof(buf)), 3);
    EXPECT_EQ(memcmp(buf, "hey", 3), 0);

    accepted->Shutdown();
    EXPECT_EQ(client->Read(buf, sizeof(buf)), 0);
    EXPECT_EQ(client->GetError(), GSOCK_ERR_WOULD_BLOCK);
}

// Writing to a peer that has gone fails with IO instead of raising SIGPIPE.
TEST_F(CoreTest, WriteToGonePeerNoSigpipe)
{
    struct sigaction dflt;
    memset(&dflt, 0, sizeof(dflt));
    dflt.sa_handler = SIG_DFL;
    struct sigaction old;
    sigaction(SIGPIPE, &dflt, &old);

    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    SocketPtr client = ConnectTo(port);
    { SocketPtr accepted(server->AcceptConnection()); }

    std::vector<char> block(65536, 'x');
    int result = 0;
    for (int i = 0; i < 200 && result >= 0; ++i)
        result = client->Write(block.data(), (int)block.size());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(client->GetError(), GSOCK_ERR_IO);
    sigaction(SIGPIPE, &old, nullptr);
}

// Transfers without an OS socket or on a listening server are refused.
TEST_F(CoreTest, TransferStateErrors)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    char buf[4];
    EXPECT_EQ(server->Read(buf, 4), -1);
    EXPECT_EQ(server->GetError(), GSOCK_ERR_INVALID_SOCKET);
    EXPECT_EQ(server->Write(buf, 4), -1);
    SocketPtr empty(GSocket_new());
    EXPECT_EQ(empty->Read(buf, 4), -1);
    EXPECT_EQ(empty->GetError(), GSOCK_ERR_INVALID_SOCKET);
}

// The wait limit is kept in milliseconds as given; negative limits count as 0, the largest stay whole.
TEST_F(CoreTest, TimeoutUnits)
{
    SocketPtr s(GSocket_new());
    s->SetTimeout(1500);
    EXPECT_EQ(s->TimeoutMillis(), 1500);
    s->SetTimeout(0);
    EXPECT_EQ(s->TimeoutMillis(), 0);
    s->SetTimeout(-1000);
    EXPECT_EQ(s->TimeoutMillis(), 0);
    s->SetTimeout(std::numeric_limits<GSocketWaitMs>::max());
    EXPECT_EQ(s->TimeoutMillis(), std::numeric_limits<GSocketWaitMs>::max());
}

// Shutdown makes loss stick without OS calls, and a second Shutdown is harmless.
TEST_F(CoreTest, ShutdownTwice)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    SocketPtr client = ConnectTo(port);
    client->SetCallback(GSOCK_INPUT_FLAG, [](GSocket*, GSocketEvent, char*) {}, nullptr);
    client->Shutdown();
    EXPECT_EQ(client->descriptor, -1);
    EXPECT_EQ(client->callbacks[GSOCK_INPUT], nullptr);
    EXPECT_EQ(client->detected, GSOCK_LOST_FLAG);
    client->Shutdown();
    EXPECT_EQ(client->detected, GSOCK_LOST_FLAG);
    EXPECT_EQ(client->Select(GSOCK_INPUT_FLAG | GSOCK_LOST_FLAG), GSOCK_LOST_FLAG);
}

// Option calls pass through; a failure returns OPTION and stores nothing.
TEST_F(CoreTest, SocketOptions)
{
    unsigned short port = 0;
    SocketPtr server = Listen(&port);
    int type = 0;
    int len = sizeof(type);
    EXPECT_EQ(server->GetSockOpt(SOL_SOCKET, SO_TYPE, &type, &len), GSOCK_ERR_NONE);
    EXPECT_EQ(type, SOCK_STREAM);
    GSocketError before = server->GetError();
    EXPECT_EQ(server->GetSockOpt(SOL_SOCKET, 12345, &type, &len), GSOCK_ERR_OPTION);
    EXPECT_EQ(server->SetSockOpt(SOL_SOCKET, 12345, &type, sizeof(type)), GSOCK_ERR_OPTION);
    EXPECT_EQ(server->GetError(), before);
}

// Callbacks are set and cleared per event flag, with their client data.
TEST_F(CoreTest, CallbackEntries)
{
    SocketPtr s(GSocket_new());
    GSocketCallback cb = [](GSocket*, GSocketEvent, char*) {};
    char data;
    s->SetCallback(GSOCK_INPUT_FLAG | GSOCK_LOST_FLAG, cb, &data);
    EXPECT_EQ(s->callbacks[GSOCK_INPUT], cb);
    EXPECT_EQ(s->callbacks[GSOCK_LOST], cb);
    EXPECT_EQ(s->callbacks[GSOCK_OUTPUT], nullptr);
    EXPECT_EQ(s->callbackData[GSOCK_LOST], &data);
    s->UnsetCallback(GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG | GSOCK_LOST_FLAG);
    for (int i = 0; i < GSOCK_MAX_EVENT; ++i) {
        EXPECT_EQ(s->callbacks[i], nullptr);
        EXPECT_EQ(s->callbackData[i], nullptr);
    }
}

// Datagrams: a read makes the sender the peer, and a write answers it; no peer, no write.
TEST_F(CoreTest, DatagramPeers)
{
    SocketPtr a(GSocket_new());
    SocketPtr b(GSocket_new());
    AddressPtr any = InetAddress("127.0.0.1", 0);
    a->SetLocal(any.get());
    b->SetLocal(any.get());
    ASSERT_EQ(a->SetDatagram(), GSOCK_ERR_NONE);
    ASSERT_EQ(b->SetDatagram(), GSOCK_ERR_NONE);
    a->SetTimeout(2000);
    b->SetTimeout(2000);

    EXPECT_EQ(a->Write("x", 1), -1);
    EXPECT_EQ(a->GetError(), GSOCK_ERR_INVALID_ADDR);

    AddressPtr bLocal(b->GetLocal());
    a->SetPeer(bLocal.get());
    ASSERT_EQ(a->Write("ping", 4), 4);
    char buf[16];
    ASSERT_EQ(b->Read(buf, sizeof(buf)), 4);
    AddressPtr sender(b->GetPeer());
    AddressPtr aLocal(a->GetLocal());
    ASSERT_TRUE(sender);
    EXPECT_EQ(GAddress_INET_GetPortNumber(sender.get()), GAddress_INET_GetPortNumber(aLocal.get()));
    EXPECT_EQ(GAddress_INET_GetHostNumber(sender.get()), 0x7f000001u);

    ASSERT_EQ(b->Write("pong", 4), 4);
    ASSERT_EQ(a->Read(buf, sizeof(buf)), 4);
    EXPECT_EQ(memcmp(buf, "pong", 4), 0);
}

// Waits work on descriptor numbers far above FD_SETSIZE.
TEST_F(CoreTest, HighDescriptorNumbers)
{
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 2048 && lim.rlim_max >= 2048) {
        lim.rlim_cur = 2048;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 1200)
        GTEST_SKIP() << "descriptor limit too low";

    std::vector<int> filler;
    for (int i = 0; i < 1100; ++i) {
        int fd = dup(0);
        if (fd < 0)
            break;
        filler.push_back(fd);
    }
    auto [server, client, accepted] = Connected();
    ASSERT_TRUE(accepted);
    EXPECT_GT(accepted->descriptor, FD_SETSIZE);
    ASSERT_EQ(client->Write("abc", 3), 3);
    accepted->SetTimeout(2000);
    EXPECT_EQ(accepted->Select(GSOCK_INPUT_FLAG), GSOCK_INPUT_FLAG);
    char buf[4];
    EXPECT_EQ(accepted->Read(buf, sizeof(buf)), 3);
    for (int fd : filler)
        close(fd);
}

// The OS layer waits with the meaning of select's sets and reports the limit.
TEST(SockOps, WaitFDMeaning)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(zu_sockops::WaitFD(pair[0], zu_sockops::WAIT_READ, 0), 0);
    EXPECT_EQ(zu_sockops::WaitFD(pair[0], zu_sockops::WAIT_WRITE, 0), zu_sockops::WAIT_WRITE);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(zu_sockops::WaitFD(pair[0], zu_sockops::WAIT_READ, 100), zu_sockops::WAIT_READ);
    close(pair[1]);
    char c;
    ASSERT_EQ(read(pair[0], &c, 1), 1);
    // A hang-up is readable, and reported as such whatever was asked.
    EXPECT_EQ(zu_sockops::WaitFD(pair[0], zu_sockops::WAIT_READ, 100), zu_sockops::WAIT_READ | zu_sockops::WAIT_HANGUP);
    close(pair[0]);
}
