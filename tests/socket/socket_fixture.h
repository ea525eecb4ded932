#ifndef ZU_TESTS_SOCKET_FIXTURE_H
#define ZU_TESTS_SOCKET_FIXTURE_H

// Shared set-up of the socket-layer tests.
//
// Every behaviour that involves waiting runs in two modes:
//   Poll: no application object; the core runs its built-in table and every
//         wait polls its endpoint in slices of at most 50 ms.
//   Loop: a zuAppConsole exists before the layer starts, so the layer runs
//         the main loop's table; waits on the main thread call zuYield and
//         socket events reach handlers through AddPendingEvent.
// The layer picks its table when it starts, so each test stops it in SetUp,
// creates the application object (Loop), and only then makes sockets.

#include <zu/base/app.h>
#include <zu/base/event.h>
#include <zu/base/evtloop.h>
#include <zu/base/log.h>
#include <zu/net.h>

#include "core/gaddress.h"
#include "core/gsockcore.h"
#include "peers/scripted_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace sockettest {

enum class Mode { kPoll, kLoop };

struct ModeName {
    std::string operator()(const ::testing::TestParamInfo<Mode>& info) const
    {
        return info.param == Mode::kPoll ? "Poll" : "Loop";
    }
};

inline void PrintTo(Mode mode, std::ostream* os)
{
    *os << (mode == Mode::kPoll ? "Poll" : "Loop");
}

#define SOCKET_MODES(suite) \
    INSTANTIATE_TEST_SUITE_P(Modes, suite, ::testing::Values(Mode::kPoll, Mode::kLoop), ModeName())

// Stops the socket layer however often it was started.
void StopLayer();

// Milliseconds since some fixed point; only differences matter.
long long NowMs();

// Runs loop steps (zuYield: pending events, watched sockets, deferred
// deletes) for about `ms` milliseconds. Works in both modes.
void Pump(int ms);

// Runs loop steps until `done` holds, at most `ms` milliseconds; true when it holds.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);

// An IPv4 address of the given host and port.
zuIPV4address Address(const char* host, unsigned short port);
inline zuIPV4address Loopback(unsigned short port) { return Address("127.0.0.1", port); }

// The port of a socket's local address, 0 when it has none.
unsigned short LocalPort(const zuSocketBase& socket);

// Reads the protected state of any socket.
struct Inspect : public zuSocketBase {
    static GSocketEndpoint* Endpoint(const zuSocketBase& s) { return s.*(&Inspect::m_socket); }
    static long TimeoutSecs(const zuSocketBase& s) { return s.*(&Inspect::m_timeoutSecs); }
    static bool NotifyEnabled(const zuSocketBase& s) { return s.*(&Inspect::m_notifyEnabled); }
    static int NotifyFlags(const zuSocketBase& s) { return s.*(&Inspect::m_notifyFlags); }
    static int EventId(const zuSocketBase& s) { return s.*(&Inspect::m_eventId); }
    static zuEvtHandler* Handler(const zuSocketBase& s) { return s.*(&Inspect::m_eventHandler); }
    static bool ConnectPending(const zuSocketBase& s) { return s.*(&Inspect::m_connectPending); }
    // The endpoint's wait limit in milliseconds; -1 without endpoint.
    static long long EndpointLimitMs(const zuSocketBase& s);
    // The OS descriptor of the endpoint; -1 when there is none.
    static int Descriptor(const zuSocketBase& s);
    // Bytes waiting in the OS receive buffer.
    static int Readable(const zuSocketBase& s);
};

// Resets the socket's connection (its peer sees a reset, not a close); the
// socket keeps a harmless descriptor in its place until it is closed.
void ResetConnection(zuSocketBase& socket);

// Waits (without running the loop) until the OS has `bytes` bytes for the
// socket to read, at most `ms` milliseconds.
bool WaitReadable(const zuSocketBase& socket, int bytes, int ms = 5000);
// Waits (without running the loop or reading) until the socket's peer has
// ended its sending side, at most `ms` milliseconds.
bool WaitPeerClosed(const zuSocketBase& socket, int ms = 5000);

// A connected pair of library sockets over loopback: a client and the
// server's accepted end, with a 5-second timeout on every socket.
struct Pair {
    std::unique_ptr<zuSocketServer> server;
    std::unique_ptr<zuSocketClient> client;
    std::unique_ptr<zuSocketBase> accepted;
    bool ok() const { return server && client && accepted && client->IsConnected(); }
};
Pair MakePair(zuSocketFlags serverFlags = zuSOCKET_FLAG_NONE, zuSocketFlags clientFlags = zuSOCKET_FLAG_NONE);

// A listening server on 127.0.0.1 with an OS-chosen port and a 5 s timeout.
std::unique_ptr<zuSocketServer> Listen(unsigned short* port, zuSocketFlags flags = zuSOCKET_FLAG_NONE);

// A client connected (waiting) to the scripted peer, with a 5 s timeout.
std::unique_ptr<zuSocketClient> ConnectTo(unsigned short port, zuSocketFlags flags = zuSOCKET_FLAG_NONE);

// A port of 127.0.0.1 that refuses connections for as long as the object
// lives: a socket bound to it that does not listen.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    unsigned short port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A raw listening socket on 127.0.0.1 (POSIX calls only) to watch what a
// library client does on the wire.
class RawListener {
public:
    RawListener();
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;
    unsigned short port() const { return m_port; }
    // The next connection, waiting up to `ms`; -1 when none came. The caller closes it.
    int Accept(int ms = 5000, unsigned short* clientPort = nullptr, std::string* clientHost = nullptr);

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// Reads from a raw descriptor until `n` bytes came, the peer closed or `ms`
// passed.
std::string RawRead(int fd, size_t n, int ms = 5000);
// Whether the raw descriptor's peer has ended the stream within `ms` (data
// that arrives first is skipped).
bool RawSeesEof(int fd, int ms = 5000);

// Collects what the library logs while it lives; restores the previous hook
// and keeps standard error quiet meanwhile.
class LogCapture {
public:
    struct Message {
        int level;
        std::string mask;
        std::string text;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Message> Messages() const;
    // Number of messages of the level whose text contains `text`.
    int Count(int level, const std::string& text) const;
    void Clear();

private:
    static void Hook(int level, const char* mask, const char* message);
    zuLogHook m_previous;
    bool m_wasQuiet;
};

// Switches a trace mask on while it lives.
class TraceMask {
public:
    explicit TraceMask(const char* mask) : m_mask(mask) { zuLog::AddTraceMask(mask); }
    ~TraceMask() { zuLog::RemoveTraceMask(m_mask); }
    TraceMask(const TraceMask&) = delete;
    TraceMask& operator=(const TraceMask&) = delete;

private:
    const char* m_mask;
};

// Records the socket events it receives.
class EventRecorder : public zuEvtHandler {
public:
    struct Seen {
        int id;
        zuSocketNotify kind;
        zuSocketBase* socket;
        void* clientData;
    };
    std::vector<Seen> seen;
    // Called after recording, from the event's dispatch.
    std::function<void(zuSocketEvent&)> onEvent;

    int Count(zuSocketNotify kind) const;
    void OnSocket(zuSocketEvent& event);

    ZU_DECLARE_EVENT_TABLE()
};

// Base of the tests that run in both modes.
class ModeTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override;
    void TearDown() override;
    bool Looping() const { return GetParam() == Mode::kLoop; }

    std::unique_ptr<zuAppConsole> m_app;
};

// Base of the tests that need no application object.
class PollTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Base of the tests that run under the main loop only.
class LoopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<zuAppConsole> m_app;
};

// A frame of the message format, built by hand: header signature, length,
// payload, trailer signature, trailer length.
std::string Frame(const std::string& payload, unsigned long length, unsigned long headerSig = 0xFEEDDEADUL,
                  unsigned long trailerSig = 0xDEADFEEDUL, unsigned long trailerLen = 0);
inline std::string Frame(const std::string& payload) { return Frame(payload, payload.size()); }

// Bytes as text for messages: "AD DE ED FE ...".
std::string Hex(const std::string& bytes);

}  // namespace sockettest

#endif
