/*
 * Starts and stops the socket layer around tests and supplies connected sockets, raw descriptor
 * access, log capture and event recording. Each fixture runs ResetGlobals both before and after a
 * test, so a layer left running by one test is shut down before the next. MakePair joins two
 * library sockets through Listen and ConnectTo, while RawListener, RawRead and RawSeesEof work on
 * plain descriptors. The polling loops take their deadlines from NowMs, which uses a steady clock,
 * so changes of the system time don't disturb them.
 */
#include "socket_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace sockettest {

namespace {

std::mutex g_logMutex;
// Guarded by g_logMutex and null while no capture lives. The constructor overwrites it
// unconditionally, so captures must not overlap.
std::vector<LogCapture::Message>* g_log = nullptr;

// Binds a fresh TCP socket to 127.0.0.1 with an OS-chosen port.
int BindLoopback(unsigned short* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    // The zero port in sin asks the kernel to choose one; getsockname then writes the chosen port
    // back into sin.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(sin.sin_port);
    return fd;
}

void ResetGlobals()
{
    // Pending events are delivered before the layer is stopped, so their handlers don't run after
    // the shutdown.
    zuEvtHandler::ProcessPendingEvents();
    StopLayer();
}

}  // namespace

void StopLayer()
{
    // One Shutdown may not end the layer, so it is repeated until IsInitialized is false. The
    // bound of 1000 keeps a layer that stays up from hanging the tests.
    for (int i = 0; i < 1000 && zuSocketBase::IsInitialized(); ++i)
        zuSocketBase::Shutdown();
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Pump(int ms)
{
    const long long end = NowMs() + ms;
    // Yields at least once even when ms is 0, which the Pump(0) calls in TearDown rely on.
    do {
        zuYield();
    } while (NowMs() < end);
}

bool PumpUntil(const std::function<bool()>& done, int ms)
{
    const long long end = NowMs() + ms;
    // The condition is tested before the clock, so one that already holds returns true without a
    // yield, and one met during the last yield still counts.
    while (!done()) {
        if (NowMs() > end)
            return false;
        zuYield();
    }
    return true;
}

zuIPV4address Address(const char* host, unsigned short port)
{
    zuIPV4address a;
    EXPECT_TRUE(a.Hostname(host)) << host;
    EXPECT_TRUE(a.Service(port));
    return a;
}

unsigned short LocalPort(const zuSocketBase& socket)
{
    zuIPV4address local;
    if (!socket.GetLocal(local))
        return 0;
    return local.Service();
}

long long Inspect::EndpointLimitMs(const zuSocketBase& s)
{
    GSocketEndpoint* e = Endpoint(s);
    if (!e)
        return -1;
    return e->TimeoutMillis();
}

int Inspect::Descriptor(const zuSocketBase& s)
{
    GSocketEndpoint* e = Endpoint(s);
    return e ? e->descriptor : -1;
}

int Inspect::Readable(const zuSocketBase& s)
{
    int fd = Descriptor(s);
    int n = 0;
    // FIONREAD reports the bytes waiting in the kernel without consuming them. A missing
    // descriptor gives 0, so WaitReadable then runs to its deadline.
    if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

void ResetConnection(zuSocketBase& socket)
{
    const int fd = Inspect::Descriptor(socket);
    ASSERT_GE(fd, 0);
    // Linger on with zero seconds makes the final close reset the connection instead of ending it
    // in order.
    struct linger hard = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    // dup2 closes the socket's last reference at once, and the number stays
    // taken, so the socket never closes a descriptor that is not its own.
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    dup2(null, fd);
    close(null);
}

bool WaitReadable(const zuSocketBase& socket, int bytes, int ms)
{
    const long long end = NowMs() + ms;
    while (Inspect::Readable(socket) < bytes) {
        if (NowMs() > end)
            return false;
        // Sleeps instead of calling zuYield, so waiting here doesn't deliver queued events on the
        // calling thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool WaitPeerClosed(const zuSocketBase& socket, int ms)
{
    // POLLRDHUP reports the peer's close even while unread data is still buffered, and nothing is
    // consumed.
    pollfd p = {Inspect::Descriptor(socket), POLLRDHUP, 0};
    return p.fd >= 0 && poll(&p, 1, ms) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
}

std::unique_ptr<zuSocketServer> Listen(unsigned short* port, zuSocketFlags flags)
{
    zuIPV4address local = Loopback(0);
    std::unique_ptr<zuSocketServer> server(new zuSocketServer(local, flags));
    EXPECT_TRUE(server->IsOk());
    server->SetTimeout(5);
    *port = LocalPort(*server);
    EXPECT_NE(*port, 0);
    return server;
}

std::unique_ptr<zuSocketClient> ConnectTo(unsigned short port, zuSocketFlags flags)
{
    std::unique_ptr<zuSocketClient> client(new zuSocketClient(flags));
    client->SetTimeout(5);
    zuIPV4address peer = Loopback(port);
    EXPECT_TRUE(client->Connect(peer, true)) << "connect to port " << port;
    return client;
}

Pair MakePair(zuSocketFlags serverFlags, zuSocketFlags clientFlags)
{
    Pair p;
    unsigned short port = 0;
    p.server = Listen(&port, serverFlags);
    // Returns with client and accepted still null, so callers must check the pair before using it.
    if (!p.server->IsOk())
        return p;
    // Connecting before Accept works on one thread because the kernel completes the handshake for
    // a listening socket on its own.
    p.client = ConnectTo(port, clientFlags);
    p.accepted.reset(p.server->Accept(true));
    EXPECT_NE(p.accepted, nullptr);
    if (p.accepted)
        p.accepted->SetTimeout(5);
    return p;
}

ClosedPort::ClosedPort()
{
    // The socket is bound but never listens, so connections to the port are refused while the
    // descriptor keeps the number reserved.
    m_fd = BindLoopback(&m_port);
    EXPECT_GE(m_fd, 0);
}

ClosedPort::~ClosedPort()
{
    if (m_fd >= 0)
        close(m_fd);
}

RawListener::RawListener()
{
    m_fd = BindLoopback(&m_port);
    EXPECT_GE(m_fd, 0);
    if (m_fd >= 0) {
        EXPECT_EQ(listen(m_fd, 16), 0);
    }
}

RawListener::~RawListener()
{
    if (m_fd >= 0)
        close(m_fd);
}

int RawListener::Accept(int ms, unsigned short* clientPort, std::string* clientHost)
{
    pollfd p = {m_fd, POLLIN, 0};
    // A timeout and a failed accept both give -1 and leave the optional outputs untouched. The
    // caller must close a returned descriptor.
    if (poll(&p, 1, ms) != 1)
        return -1;
    sockaddr_in from = {};
    socklen_t len = sizeof(from);
    int fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
        if (clientPort)
            *clientPort = ntohs(from.sin_port);
        if (clientHost) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
            *clientHost = text;
        }
    }
    return fd;
}

std::string RawRead(int fd, size_t n, int ms)
{
    std::string out;
    const long long end = NowMs() + ms;
    while (out.size() < n) {
        long long left = end - NowMs();
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)left) != 1)
            break;
        char buf[4096];
        // Never takes more than the bytes still wanted: for n = 5000 the first call asks for 4096,
        // and after a full read the next asks for 904. A timeout, end of stream or error returns
        // what has arrived so far.
        ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
        if (r <= 0)
            break;
        out.append(buf, (size_t)r);
    }
    return out;
}

bool RawSeesEof(int fd, int ms)
{
    const long long end = NowMs() + ms;
    for (;;) {
        long long left = end - NowMs();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)left) != 1)
            return false;
        char buf[4096];
        // Data before the end is discarded. Only an orderly end counts: a reset makes recv fail
        // and gives false.
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r == 0)
            return true;
        if (r < 0)
            return false;
    }
}

LogCapture::LogCapture()
{
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        // The vector exists before the hook is installed, so the first message already has a place
        // to go.
        g_log = new std::vector<Message>;
    }
    m_wasQuiet = zuLog::GetQuiet();
    zuLog::SetQuiet(true);
    m_previous = zuSetLogHook(&LogCapture::Hook);
}

LogCapture::~LogCapture()
{
    // Unhooks before freeing the vector. A Hook call still under way on another thread then finds
    // either the live vector or null, both under the lock.
    zuSetLogHook(m_previous);
    zuLog::SetQuiet(m_wasQuiet);
    std::lock_guard<std::mutex> lock(g_logMutex);
    delete g_log;
    g_log = nullptr;
}

void LogCapture::Hook(int level, const char* mask, const char* message)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log)
        g_log->push_back(Message{level, mask ? mask : "", message ? message : ""});
}

std::vector<LogCapture::Message> LogCapture::Messages() const
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Returns a copy made under the lock, so callers can walk it while other threads log.
    return g_log ? *g_log : std::vector<Message>();
}

int LogCapture::Count(int level, const std::string& text) const
{
    int n = 0;
    // Messages takes the lock itself. Holding it here as well would deadlock, as std::mutex is not
    // recursive.
    for (const Message& m : Messages())
        if (m.level == level && m.text.find(text) != std::string::npos)
            ++n;
    return n;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log)
        g_log->clear();
}

ZU_BEGIN_EVENT_TABLE(EventRecorder, zuEvtHandler)
ZU_EVT_SOCKET(-1, EventRecorder::OnSocket)
ZU_END_EVENT_TABLE()

int EventRecorder::Count(zuSocketNotify kind) const
{
    int n = 0;
    for (const Seen& s : seen)
        if (s.kind == kind)
            ++n;
    return n;
}

void EventRecorder::OnSocket(zuSocketEvent& event)
{
    // Recorded before the callback runs, so onEvent already finds the current event in seen.
    seen.push_back(Seen{event.GetId(), event.GetSocketEvent(), event.GetSocket(), event.GetClientData()});
    if (onEvent)
        onEvent(event);
}

void ModeTest::SetUp()
{
    ResetGlobals();
    ASSERT_EQ(zuAppConsole::GetInstance(), nullptr) << "an application object survived an earlier test";
    // The application object is created before Initialize, and the assertions below check that the
    // notification table matches the mode.
    if (Looping())
        m_app.reset(new zuAppConsole);
    ASSERT_TRUE(zuSocketBase::Initialize());
    GSocketGUIFunctionsTable* table = GSocket_GetNotificationTable();
    ASSERT_NE(table, nullptr);
    if (Looping()) {
        ASSERT_EQ(table, zuAppTraits::GetLoopSocketTable());
    }
    ASSERT_EQ(table->HostDetectsEvents(), Looping());
}

void ModeTest::TearDown()
{
    // One last yield while the application object still exists; it is destroyed before the layer
    // is stopped.
    Pump(0);
    m_app.reset();
    ResetGlobals();
}

void PollTest::SetUp()
{
    // Leaves the layer stopped and creates no application object, so a test begins with neither.
    ResetGlobals();
    ASSERT_EQ(zuAppConsole::GetInstance(), nullptr) << "an application object survived an earlier test";
}

void PollTest::TearDown()
{
    ResetGlobals();
}

void LoopTest::SetUp()
{
    ResetGlobals();
    ASSERT_EQ(zuAppConsole::GetInstance(), nullptr) << "an application object survived an earlier test";
    m_app.reset(new zuAppConsole);
    ASSERT_TRUE(zuSocketBase::Initialize());
    ASSERT_EQ(GSocket_GetNotificationTable(), zuAppTraits::GetLoopSocketTable());
}

void LoopTest::TearDown()
{
    Pump(0);
    m_app.reset();
    ResetGlobals();
}

// The length field is independent of the payload, so a test can claim 10 bytes and send fewer. A
// 3-byte payload makes 4 + 4 + 3 + 4 + 4 = 19 bytes.
std::string Frame(const std::string& payload, unsigned long length, unsigned long headerSig, unsigned long trailerSig,
                  unsigned long trailerLen)
{
    std::string out;
    auto put = [&out](unsigned long v) {
        // Writes the low 32 bits, lowest byte first, whatever the width of unsigned long:
        // 0xFEEDDEAD becomes AD DE ED FE.
        for (int i = 0; i < 4; ++i)
            out.push_back((char)((v >> (8 * i)) & 0xff));
    };
    put(headerSig);
    put(length);
    out += payload;
    put(trailerSig);
    put(trailerLen);
    return out;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep the digit index within 0 to 15: 0xAD gives 10 and 13, "AD". A signed
    // char could shift to a negative index.
    for (unsigned char c : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace sockettest
