#include "socket_fixture.h"
#include "peers/raw_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace sockettest;
using zutest::ScriptedPeer;

namespace {

class FaultTest : public ModeTest {};

}  // namespace

// A refused connect keeps the OS reason: LastOSError is ECONNREFUSED, waiting or not.
TEST_P(FaultTest, RefusedConnectKeepsOSReason)
{
    ClosedPort closed;
    zuIPV4address target = Loopback(closed.port());
    {
        zuSocketClient client;
        client.SetTimeout(5);
        EXPECT_FALSE(client.Connect(target, true));
        EXPECT_EQ(client.LastError(), zuSOCKET_ERR_IO);
        EXPECT_EQ(client.LastOSError(), ECONNREFUSED) << strerror(client.LastOSError());
    }
    {
        zuSocketClient client;
        client.SetTimeout(5);
        if (!client.Connect(target, false)) {
            ASSERT_TRUE(client.WaitOnConnect(-1, 0));
        }
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.LastError(), zuSOCKET_ERR_IO);
        EXPECT_EQ(client.LastOSError(), ECONNREFUSED) << strerror(client.LastOSError());
    }
}

// Without an endpoint, or after success, LastOSError is 0.
TEST_P(FaultTest, OSReasonZeroWithoutOSFailure)
{
    zuSocketClient idle;
    EXPECT_EQ(idle.LastOSError(), 0);
    ScriptedPeer peer;
    peer.WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    ASSERT_TRUE(client->IsConnected());
    EXPECT_EQ(client->LastOSError(), 0);
}

// Every error code, known or not, has its own non-empty text.
TEST(SocketErrorText, DistinctAndNonEmptyPerCode)
{
    std::set<std::string> texts;
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, 1000};
    for (int code : codes) {
        const char* text = zuSocketErrorText(static_cast<zuSocketError>(code));
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(strlen(text), 0u) << code;
        if (code <= 9 && code >= 0) {
            EXPECT_TRUE(texts.insert(text).second) << "duplicate text for " << code << ": " << text;
        }
    }
    // Codes outside the enumeration share one text, which no real code uses.
    EXPECT_EQ(texts.count(zuSocketErrorText(static_cast<zuSocketError>(1000))), 0u);
    EXPECT_STREQ(zuSocketErrorText(zuSOCKET_ERR_TIMED_OUT), "Timed out");
}

// Bytes peeked on one connection never come out of the next one, after Close or a replacing Connect.
TEST_P(FaultTest, PushbackDoesNotOutliveConnection)
{
    for (bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "Close, then Connect" : "Connect over the old connection");
        ScriptedPeer first;
        first.Send("old").WaitForClientClose();
        ScriptedPeer second;
        second.Send("new").WaitForClientClose();
        ASSERT_TRUE(first.Start());
        ASSERT_TRUE(second.Start());

        std::unique_ptr<zuSocketClient> client = ConnectTo(first.port());
        char buf[3] = {};
        client->Peek(buf, 3);
        ASSERT_EQ(client->LastCount(), 3u);
        if (closeFirst)
            client->Close();
        zuIPV4address target = Loopback(second.port());
        ASSERT_TRUE(client->Connect(target, true));
        client->SetFlags(zuSOCKET_FLAG_WAITALL);
        client->Read(buf, 3);
        ASSERT_EQ(client->LastCount(), 3u);
        EXPECT_EQ(std::string(buf, 3), "new");
    }
}

// A socket filled by an accept starts without bytes pushed back before.
TEST_P(FaultTest, AcceptStartsWithEmptyPushback)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    ASSERT_TRUE(server && server->IsOk());
    zuSocketBase socket;
    socket.Unread("stale", 5);
    ASSERT_TRUE(socket.IsData());

    std::unique_ptr<zuSocketClient> client = ConnectTo(port);
    ASSERT_TRUE(client->IsConnected());
    ASSERT_TRUE(server->AcceptWith(socket, true));
    client->Write("fresh", 5);
    socket.SetTimeout(5);
    socket.SetFlags(zuSOCKET_FLAG_WAITALL);
    char buf[5] = {};
    socket.Read(buf, 5);
    ASSERT_EQ(socket.LastCount(), 5u);
    EXPECT_EQ(std::string(buf, 5), "fresh");
}

SOCKET_MODES(FaultTest);

namespace {

class TransferFaultTest : public ModeTest {};

// Sends one urgent (out-of-band) byte from a raw descriptor.
bool SendUrgent(int fd)
{
    return send(fd, "!", 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

}  // namespace

// Urgent data from the peer is not loss: later waits, writes and reads go on, with the normal bytes intact.
TEST_P(TransferFaultTest, UrgentByteIsNotLoss)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    zutest::RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    std::unique_ptr<zuSocketBase> accepted(server->Accept(true));
    ASSERT_TRUE(accepted);
    accepted->SetTimeout(2);

    ASSERT_TRUE(raw.Send("ab"));
    ASSERT_TRUE(SendUrgent(raw.fd()));
    ASSERT_TRUE(raw.Send("cd"));
    // The OS counts readable bytes only up to the urgent mark.
    ASSERT_TRUE(WaitReadable(*accepted, 2));
    Pump(50);

    for (int i = 0; i < 3; ++i) {
        accepted->Write("reply", 5);
        EXPECT_EQ(accepted->LastCount(), 5u) << "write " << i;
        EXPECT_FALSE(accepted->Error()) << "write " << i;
    }
    EXPECT_TRUE(accepted->IsConnected());
    EXPECT_TRUE(accepted->WaitForWrite(1, 0));
    EXPECT_FALSE(accepted->WaitForLost(0, 100));
    std::string got;
    char buf[8];
    for (int i = 0; i < 10 && got.size() < 4; ++i) {
        accepted->Read(buf, sizeof(buf));
        got.append(buf, accepted->LastCount());
    }
    EXPECT_EQ(got, "abcd");
    EXPECT_EQ(raw.ReadSome(), "replyreplyreply");
}

// A peer that sends a request and shuts its sending side gets the whole reply: its close is the end of the
// input, not loss, and writing goes on.
TEST_P(TransferFaultTest, HalfCloseIsEndOfInputNotLoss)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    zutest::RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    std::unique_ptr<zuSocketBase> accepted(server->Accept(true));
    ASSERT_TRUE(accepted);
    accepted->SetTimeout(5);
    EventRecorder handler;
    accepted->SetEventHandler(handler, 3);
    accepted->SetNotify(zuSOCKET_INPUT_FLAG | zuSOCKET_LOST_FLAG);
    accepted->Notify(true);

    ASSERT_TRUE(raw.Send("request"));
    ASSERT_TRUE(raw.ShutdownWrite());
    ASSERT_TRUE(WaitPeerClosed(*accepted));
    Pump(50);

    std::string request;
    char buf[16];
    for (int i = 0; i < 10; ++i) {
        accepted->Read(buf, sizeof(buf));
        if (accepted->LastCount() == 0)
            break;
        request.append(buf, accepted->LastCount());
    }
    EXPECT_EQ(request, "request");
    EXPECT_TRUE(accepted->Error()) << "the read after the request finds the end";
    EXPECT_EQ(accepted->LastError(), zuSOCKET_ERR_NONE);
    EXPECT_TRUE(accepted->WaitForRead(0, 0)) << "the end stays readable";

    accepted->SetFlags(zuSOCKET_FLAG_WAITALL);
    accepted->Write("response", 8);
    EXPECT_EQ(accepted->LastCount(), 8u);
    EXPECT_FALSE(accepted->Error());
    EXPECT_EQ(accepted->LastError(), zuSOCKET_ERR_NONE);
    accepted->Close();
    EXPECT_EQ(raw.ReadAll(), "response");
    Pump(20);
    EXPECT_EQ(handler.Count(zuSOCKET_LOST), 0);
}

// A write after the peer reset the connection fails with the OS reason and the socket is lost.
TEST_P(TransferFaultTest, WriteAfterResetIsLoss)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    zutest::RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    std::unique_ptr<zuSocketBase> accepted(server->Accept(true));
    ASSERT_TRUE(accepted);
    accepted->SetTimeout(2);
    struct linger hard = {1, 0};
    setsockopt(raw.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    raw.Close();
    for (int i = 0; i < 20 && !accepted->Error(); ++i) {
        accepted->Write("x", 1);
        Pump(5);
    }
    EXPECT_TRUE(accepted->Error());
    EXPECT_EQ(accepted->LastError(), zuSOCKET_ERR_IO);
    EXPECT_TRUE(accepted->LastOSError() == ECONNRESET || accepted->LastOSError() == EPIPE) << accepted->LastOSError();
    EXPECT_TRUE(accepted->WaitForLost(0, 0));
    EXPECT_FALSE(accepted->IsConnected());
}

// After a refused connect, reads, writes and waits fail at once with the connect's error, whatever the timeout.
TEST_P(TransferFaultTest, TransfersAfterFailedConnectFailAtOnce)
{
    ClosedPort closed;
    zuIPV4address target = Loopback(closed.port());
    const zuSocketFlags flags[] = {zuSOCKET_FLAG_NONE, zuSOCKET_FLAG_WAITALL, zuSOCKET_FLAG_BLOCK};
    for (zuSocketFlags f : flags) {
        SCOPED_TRACE(f);
        zuSocketClient client(f);
        client.SetTimeout(30);
        EXPECT_FALSE(client.Connect(target, true));
        const long long start = NowMs();
        char buf[4];
        client.Read(buf, sizeof(buf));
        EXPECT_TRUE(client.Error());
        client.Write("abcd", 4);
        EXPECT_TRUE(client.Error());
        EXPECT_FALSE(client.WaitForRead(-1, 0));
        EXPECT_FALSE(client.WaitForWrite(-1, 0));
        EXPECT_LT(NowMs() - start, 1000);
        EXPECT_TRUE(client.LastError() == zuSOCKET_ERR_IO || client.LastError() == zuSOCKET_ERR_INVALID_SOCKET)
            << client.LastError();
    }
}

// A wait that ran out is told from the end of the stream by zuSOCKET_ERR_TIMED_OUT, also for Write and waits.
TEST_P(TransferFaultTest, TimeoutIsNotEndOfStream)
{
    ScriptedPeer peer;
    peer.WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    client->SetTimeout(0);
    char buf[4];
    client->Read(buf, sizeof(buf));
    EXPECT_TRUE(client->Error());
    EXPECT_EQ(client->LastError(), zuSOCKET_ERR_TIMED_OUT);
    EXPECT_FALSE(client->WaitForRead(0, 50));
    EXPECT_EQ(client->LastError(), zuSOCKET_ERR_TIMED_OUT);
    EXPECT_TRUE(client->IsConnected());
}

// Negative timeouts count as 0, and the largest ones neither overflow nor turn into short waits.
TEST_P(TransferFaultTest, NegativeAndHugeTimeouts)
{
    ScriptedPeer peer;
    peer.WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    const zuSocketFlags flags[] = {zuSOCKET_FLAG_NONE, zuSOCKET_FLAG_BLOCK, zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_BLOCK};
    for (zuSocketFlags f : flags) {
        SCOPED_TRACE(f);
        std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), f);
        ASSERT_TRUE(client->IsConnected());
        for (long seconds : {-1L, -1000L, std::numeric_limits<long>::min()}) {
            client->SetTimeout(seconds);
            EXPECT_EQ(Inspect::EndpointLimitMs(*client), 0);
            const long long start = NowMs();
            char buf[4];
            client->Read(buf, sizeof(buf));
            EXPECT_TRUE(client->Error());
            EXPECT_EQ(client->LastError(), zuSOCKET_ERR_TIMED_OUT);
            EXPECT_LT(NowMs() - start, 1000);
        }
        client->SetTimeout(std::numeric_limits<long>::max());
        EXPECT_GT(Inspect::EndpointLimitMs(*client), 1000LL * 3600 * 24 * 365);
        const long long start = NowMs();
        EXPECT_FALSE(client->WaitForRead(0, 30));
        EXPECT_FALSE(client->WaitForRead(-2, 30));
        EXPECT_FALSE(client->WaitForRead(std::numeric_limits<long>::min(), std::numeric_limits<long>::min()));
        EXPECT_LT(NowMs() - start, 1000);
        EXPECT_TRUE(client->WaitForWrite(std::numeric_limits<long>::max(), std::numeric_limits<long>::max()));
        peer.Stop();
        break;
    }
}

SOCKET_MODES(TransferFaultTest);

namespace {

class ThreadFaultTest : public ModeTest {};

double ThreadCpuMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

}  // namespace

// A zero-length wait sees data that is already there, though the loop has not turned since it came.
TEST_P(ThreadFaultTest, ZeroWaitSeesWaitingData)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    Pump(20);
    p.client->Write("0123456789", 10);
    ASSERT_TRUE(WaitReadable(*p.accepted, 10));
    EXPECT_TRUE(p.accepted->IsData());
    EXPECT_TRUE(p.accepted->WaitForRead(0, 0));
    char buf[10];
    p.accepted->Read(buf, sizeof(buf));
    EXPECT_EQ(p.accepted->LastCount(), 10u);
}

// A socket used on a worker thread (while the main thread runs the loop) sees its data and sleeps in its
// waits instead of spinning.
TEST_P(ThreadFaultTest, WorkerThreadSocketPollsItself)
{
    zuSocketClient mainSide;  // the layer starts on the main thread
    ScriptedPeer peer;
    peer.Send("abcd").Sleep(1500).Send("more").WaitForClientClose();
    ASSERT_TRUE(peer.Start());

    std::atomic<bool> done{false};
    std::string got;
    unsigned int later = 0;
    double cpuMs = -1, wallMs = -1;
    zuSocketError idleError = zuSOCKET_ERR_NONE;
    bool idleResult = true;
    std::thread worker([&] {
        zuSocketClient client;
        client.SetTimeout(5);
        zuIPV4address target = Loopback(peer.port());
        if (client.Connect(target, true)) {
            char buf[4];
            client.SetFlags(zuSOCKET_FLAG_WAITALL);
            client.Read(buf, 4);
            got.assign(buf, client.LastCount());
            const double cpu0 = ThreadCpuMs();
            const long long t0 = NowMs();
            idleResult = client.WaitForRead(0, 500);
            idleError = client.LastError();
            wallMs = (double)(NowMs() - t0);
            cpuMs = ThreadCpuMs() - cpu0;
            client.Read(buf, 4);
            later = client.LastCount();
        }
        done = true;
    });
    const bool finished = PumpUntil([&] { return done.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(got, "abcd");
    EXPECT_FALSE(idleResult);
    EXPECT_EQ(idleError, zuSOCKET_ERR_TIMED_OUT);
    EXPECT_GE(wallMs, 450);
    EXPECT_LT(cpuMs, 150) << "the worker's wait spins";
    EXPECT_EQ(later, 4u);
}

SOCKET_MODES(ThreadFaultTest);

namespace {

class ListenQueueTest : public PollTest {};

// Starts `n` non-blocking connects to the port and counts those the OS completes within `ms`
// (nothing is accepted meanwhile). The descriptors are closed before returning.
int CompletedConnects(unsigned short port, int n, int ms)
{
    std::vector<int> fds;
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    for (int i = 0; i < n; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        fds.push_back(fd);
    }
    const long long end = NowMs() + ms;
    int done = 0;
    std::vector<bool> counted(fds.size(), false);
    while (NowMs() < end && done < (int)fds.size()) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (counted[i])
                continue;
            pollfd p = {fds[i], POLLOUT, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
                int err = 0;
                socklen_t len = sizeof(err);
                getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &err, &len);
                counted[i] = true;
                if (err == 0)
                    ++done;
            }
        }
        usleep(5000);
    }
    for (int fd : fds)
        close(fd);
    return done;
}

}  // namespace

// A burst of clients fits the default listen queue; a small queue drops most of it until it is set larger.
TEST_F(ListenQueueTest, DefaultQueueTakesBurstsAndCanBeSet)
{
    const int burst = 100;
    {
        zuIPV4address local = Loopback(0);
        zuSocketServer server(local);
        ASSERT_TRUE(server.IsOk());
        EXPECT_EQ(CompletedConnects(LocalPort(server), burst, 1000), burst);
    }
    zuIPV4address local = Loopback(0);
    zuSocketServer small(local, zuSOCKET_FLAG_NONE, 2);
    ASSERT_TRUE(small.IsOk());
    const unsigned short port = LocalPort(small);
    EXPECT_LE(CompletedConnects(port, 20, 300), 5);
    // Drain what the small queue held (and the resets of the closed clients).
    for (int i = 0; i < 10; ++i) {
        std::unique_ptr<zuSocketBase> s(small.Accept(false));
        if (!s)
            break;
    }
    ASSERT_TRUE(small.SetListenQueue(0));
    EXPECT_EQ(CompletedConnects(port, burst, 1000), burst);
    zuIPV4address taken = Loopback(port);
    zuSocketServer never(taken);
    EXPECT_FALSE(never.IsOk());
    EXPECT_FALSE(never.SetListenQueue(10));
}

namespace {

class DestroyFaultTest : public LoopTest {};

struct CountedClient : public zuSocketClient {
    explicit CountedClient(int* deaths) : m_deaths(deaths) {}
    ~CountedClient() override { ++*m_deaths; }
    int* m_deaths;
};

}  // namespace

// With an application object whose loop never runs, destroyed sockets go at once instead of piling up.
TEST_F(DestroyFaultTest, DestroyWithoutRunningLoopDeletesAtOnce)
{
    ScriptedPeer peer;
    peer.SetConnections(50);
    ASSERT_TRUE(peer.Start());
    zuIPV4address target = Loopback(peer.port());
    int deaths = 0;
    for (int i = 0; i < 50; ++i) {
        CountedClient* client = new CountedClient(&deaths);
        client->SetTimeout(5);
        EXPECT_TRUE(client->Connect(target, true));
        client->Destroy();
        EXPECT_EQ(deaths, i + 1);
    }
    EXPECT_FALSE(m_app->GetTraits()->IsDeletePending(nullptr));

    // With an event still queued for dispatch, the deletion waits for the loop.
    EventRecorder handler;
    CountedClient* late = new CountedClient(&deaths);
    zuSocketEvent pending(1);
    pending.SetEventObject(late);
    handler.AddPendingEvent(pending);
    late->Destroy();
    EXPECT_EQ(deaths, 50);
    EXPECT_TRUE(zuAppTraits::IsDeletePending(late));
    EXPECT_TRUE(PumpUntil([&] { return deaths == 51; }));
}

namespace {

class DescriptorFaultTest : public ModeTest {};

// Lowers the descriptor limit and takes every descriptor left, while it lives.
class DescriptorFamine {
public:
    DescriptorFamine()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
        struct rlimit low = m_saved;
        low.rlim_cur = (rlim_t)probe + 16;
        close(probe);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int i = 0; i < 64; ++i) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            m_fds.push_back(fd);
        }
    }
    ~DescriptorFamine()
    {
        Release();
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    void Release()
    {
        for (int fd : m_fds)
            close(fd);
        m_fds.clear();
    }

private:
    struct rlimit m_saved;
    std::vector<int> m_fds;
};

}  // namespace

// Out of descriptors, a failed accept reports EMFILE, and neither a waiting accept nor WaitForAccept spins
// on the client it cannot take; once descriptors are free the client is accepted.
TEST_P(DescriptorFaultTest, AcceptOutOfDescriptorsBacksOff)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    ASSERT_TRUE(server && server->IsOk());
    server->SetTimeout(1);
    zutest::RawClient raw;
    ASSERT_TRUE(raw.Connect(port));
    ASSERT_TRUE(server->WaitForAccept(2, 0));

    // Sanitizer checks of an object's type need a free descriptor the first
    // time they meet a type; let them meet the sockets' before the famine.
    (new zuSocketBase())->Destroy();
    {
        std::unique_ptr<zuSocketBase> none(server->Accept(false));
        EXPECT_TRUE(none) << "the waiting client";
        ASSERT_TRUE(raw.Connect(port));
        ASSERT_TRUE(server->WaitForAccept(2, 0));
    }

    int failures = 0;
    {
        DescriptorFamine famine;
        std::unique_ptr<zuSocketBase> none(server->Accept(false));
        ASSERT_FALSE(none);
        EXPECT_EQ(server->LastError(), zuSOCKET_ERR_IO);
        EXPECT_EQ(server->LastOSError(), EMFILE) << strerror(server->LastOSError());

        const long long start = NowMs();
        while (NowMs() - start < 500) {
            if (server->WaitForAccept(0, 100)) {
                std::unique_ptr<zuSocketBase> s(server->Accept(false));
                EXPECT_FALSE(s);
                ++failures;
            }
            std::unique_ptr<zuSocketBase> waited(server->Accept(true));
            EXPECT_FALSE(waited);
            ++failures;
        }
        EXPECT_LE(failures, 20) << "the accept loop spins";
    }
    EXPECT_TRUE(server->WaitForAccept(2, 0));
    std::unique_ptr<zuSocketBase> accepted(server->Accept(true));
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->IsConnected());
}

SOCKET_MODES(DescriptorFaultTest);
