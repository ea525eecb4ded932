/*
 * Measures message round trips on loopback in two settings, framed ping-pong and an event-driven
 * echo server, each in a zunet and a plain-socket form. In ping-pong one client works in lockstep
 * with the thread of FrameEchoPeer. In an echo run the server occupies the calling thread while a
 * helper thread runs EchoClients, which opens the connections, starts one thread per active
 * connection and is followed by the signal that stops the server. The two sides share an atomic
 * count of accepted connections, which the clients wait on before opening more and before the
 * timed exchange.
 */
#include "bench_sockets.h"
#include "loopback.h"

#include <zu/base/app.h>
#include <zu/base/event.h>
#include <zu/sckaddr.h>
#include <zu/socket.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const unsigned long kHeaderSignature = 0xFEEDDEADUL;
const unsigned long kTrailerSignature = 0xDEADFEEDUL;
// Eight bytes stand before the payload and eight after it: a 3-byte payload makes a 19-byte frame
// whose trailer starts at 11.
const size_t kFrameOverhead = 16;
// Sizes the peer's buffer and limits the length it accepts from the wire. A larger ping-pong
// payload makes the peer drop the connection, and the client's round fails.
const size_t kMaxPayload = 1 << 20;
const long kStepTimeoutSeconds = 30;
// Echo clients give up sooner: a server that dropped a message would
// otherwise hold the run for the full step limit.
const long kEchoTimeoutSeconds = 5;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Closes with a reset, so that thousands of benchmark connections leave no
// TIME_WAIT entries behind.
void CloseAbortive(int fd) {
  // Linger on with a time of 0 makes close discard unsent data and send a reset, so use it only
  // when nothing more has to be delivered.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  ::close(fd);
}

// Writes the low 32 bits in little-endian order whatever the host's order or the width of long:
// 0xFEEDDEAD becomes AD DE ED FE.
void Put32(unsigned char* out, unsigned long v) {
  for (int i = 0; i < 4; ++i) out[i] = (unsigned char)((v >> (8 * i)) & 0xff);
}

// Widens each byte before shifting, so a high top byte cannot overflow a signed int.
unsigned long Get32(const unsigned char* in) {
  return (unsigned long)in[0] | ((unsigned long)in[1] << 8) | ((unsigned long)in[2] << 16) |
         ((unsigned long)in[3] << 24);
}

// Payload bytes that differ from round to round, so that a stale answer
// cannot pass.
void FillPayload(unsigned char* p, size_t size, unsigned round) {
  // Round 0 starts 1, 8, 15 and round 1 starts 14, 21, 28. Values wrap at 256, so a payload comes
  // back only after 256 rounds.
  for (size_t i = 0; i < size; ++i) p[i] = (unsigned char)(i * 7 + round * 13 + 1);
}

}  // namespace

// Destroying a std::thread that is still joinable ends the process, so the thread is joined first.
FrameEchoPeer::~FrameEchoPeer() { Stop(); }

bool FrameEchoPeer::Start(std::string& error) {
  m_listen = ListenLoopback(m_port, 16, false);
  if (m_listen < 0) {
    error = "frame echo peer: cannot listen on 127.0.0.1";
    return false;
  }
  // Cleared before the thread starts, so that a peer stopped earlier can be started again.
  m_stop = false;
  m_thread = std::thread([this] { Serve(); });
  return true;
}

// The thread uses m_listen until it is joined, so the descriptor is closed only afterwards. A
// second call does nothing more. The join can wait for a connected client, because the flag is not
// looked at while one is served.
void FrameEchoPeer::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

void FrameEchoPeer::Serve() {
  std::vector<unsigned char> buf(kMaxPayload + kFrameOverhead);
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // The 100 ms limit lets the loop notice m_stop when no client connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    SetNoDelay(c);
    SetSocketTimeouts(c, kStepTimeoutSeconds);
    for (;;) {
      // The signature is read only once all 8 header bytes are in. A client closing its end fails
      // RecvAll, which is the normal way out of this loop.
      if (!RecvAll(c, buf.data(), 8) || Get32(buf.data()) != kHeaderSignature) break;
      const unsigned long length = Get32(buf.data() + 4);
      // Must precede the next receive, which would otherwise write past the buffer.
      if (length > kMaxPayload) break;
      const size_t frame = kFrameOverhead + length;
      // With a length of 100 the frame is 116 bytes and 108 are still to come. The trailer is sent
      // back without being examined.
      if (!RecvAll(c, buf.data() + 8, frame - 8) || !SendAll(c, buf.data(), frame)) break;
    }
    ::close(c);
  }
}

BenchRun ZunetPingPong(unsigned short port, size_t size, unsigned maxRounds, double maxSeconds) {
  zuIPV4address address;
  if (!address.Hostname(zuString("127.0.0.1")) || !address.Service(port))
    return BenchFailed("zunet: cannot make the peer's address");
  zuSocketClient client;
  client.SetTimeout(kStepTimeoutSeconds);
  if (!client.Connect(address, true)) return BenchFailed("zunet: connect failed");
  // The spare byte keeps data() a usable pointer when the payload size is 0.
  std::vector<unsigned char> out(size + 1), in(size + 1);
  BenchRun r;
  const auto start = Clock::now();
  // The time is tested between rounds only, so the last one may run past maxSeconds. The measured
  // seconds include that overrun.
  while (r.requests < maxRounds && Since(start) < maxSeconds) {
    FillPayload(out.data(), size, r.requests);
    client.WriteMsg(out.data(), (unsigned)size);
    // The byte count is tested as well as the error flag, so a short transfer fails the round.
    if (client.Error() || client.LastCount() != size)
      return BenchFailed("zunet: WriteMsg failed in round " + std::to_string(r.requests));
    client.ReadMsg(in.data(), (unsigned)size);
    if (client.Error() || client.LastCount() != size || memcmp(in.data(), out.data(), size) != 0)
      return BenchFailed("zunet: ReadMsg failed or gave other bytes in round " + std::to_string(r.requests));
    r.bytes += size;
    ++r.requests;
  }
  r.seconds = Since(start);
  r.ok = true;
  return r;
}

BenchRun RawPingPong(unsigned short port, size_t size, unsigned maxRounds, double maxSeconds) {
  int fd = ConnectLoopback(port, kStepTimeoutSeconds);
  if (fd < 0) return BenchFailed("raw: connect failed");
  SetNoDelay(fd);
  const size_t frame = size + kFrameOverhead;
  std::vector<unsigned char> out(frame), in(frame);
  // Header and trailer are written once, as only the payload changes per round. For size 4 the
  // signature is at 0, the length at 4, the payload at 8, the trailer signature at 12 and a zero
  // word at 16.
  Put32(out.data(), kHeaderSignature);
  Put32(out.data() + 4, (unsigned long)size);
  Put32(out.data() + 8 + size, kTrailerSignature);
  Put32(out.data() + 12 + size, 0);
  BenchRun r;
  const auto start = Clock::now();
  while (r.requests < maxRounds && Since(start) < maxSeconds) {
    FillPayload(out.data() + 8, size, r.requests);
    // Compares the whole frame, so a damaged header or trailer fails the round too.
    if (!SendAll(fd, out.data(), frame) || !RecvAll(fd, in.data(), frame) ||
        memcmp(in.data(), out.data(), frame) != 0) {
      ::close(fd);
      return BenchFailed("raw: exchange failed or gave other bytes in round " + std::to_string(r.requests));
    }
    r.bytes += size;
    ++r.requests;
  }
  r.seconds = Since(start);
  ::close(fd);
  r.ok = true;
  return r;
}

namespace {

// The zunet echo server: socket events on the main loop, each connection
// non-blocking, every input answered with the bytes read.
class ZunetEchoHandler : public zuEvtHandler {
 public:
  // OnSocket does not read these ids; it tells the server from its clients by the socket pointer.
  enum { kServerId = 1, kClientId = 2 };

  // One buffer serves all connections, which works because each input is read and answered before
  // the handler returns to the loop.
  explicit ZunetEchoHandler(zuSocketServer& server) : m_server(server), m_buf(64 * 1024) {}
  // Deletes the clients still in the set. Lost ones were erased from it in OnSocket, so none is
  // released twice.
  ~ZunetEchoHandler() override {
    for (zuSocketBase* c : m_clients) delete c;
  }

  void OnSocket(zuSocketEvent& event) {
    zuSocketBase* s = event.GetSocket();
    switch (event.GetSocketEvent()) {
      case zuSOCKET_CONNECTION:
        if (s != &m_server) break;
        // One event may stand for several waiting connections, so accept until none is left.
        while (zuSocketBase* c = m_server.Accept(false)) {
          c->SetEventHandler(*this, kClientId);
          c->SetNotify(zuSOCKET_INPUT_FLAG | zuSOCKET_LOST_FLAG);
          c->SetFlags(zuSOCKET_FLAG_NOWAIT);
          c->Notify(true);
          m_clients.insert(c);
          // Counted last, so the client side sees a connection as accepted only after it is
          // registered here.
          ++accepted;
        }
        break;
      case zuSOCKET_INPUT: {
        if (!m_clients.count(s)) break;
        s->Read(m_buf.data(), (unsigned)m_buf.size());
        const unsigned n = s->LastCount();
        if (n == 0) break;
        s->Write(m_buf.data(), n);
        // The rest of a short write is not retried. Recording it lets the run fail with the cause
        // known.
        if (s->LastCount() != n) SetError("zunet echo: a write moved " + std::to_string(s->LastCount()) + " of " +
                                          std::to_string(n) + " bytes");
        break;
      }
      case zuSOCKET_LOST:
        // The erase succeeds once per socket, so a repeated loss event cannot destroy it again.
        if (m_clients.erase(s)) s->Destroy();
        break;
      default:
        break;
    }
  }

  // Keeps the first error, as later ones are often its consequences.
  void SetError(const std::string& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (error.empty()) error = e;
  }
  std::string Error() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return error;
  }

  std::atomic<unsigned> accepted{0};

  ZU_DECLARE_EVENT_TABLE()

 private:
  zuSocketServer& m_server;
  std::unordered_set<zuSocketBase*> m_clients;
  std::vector<unsigned char> m_buf;
  std::mutex m_mutex;
  std::string error;
};

ZU_BEGIN_EVENT_TABLE(ZunetEchoHandler, zuEvtHandler)
ZU_EVT_CUSTOM(zuEVT_SOCKET, -1, ZunetEchoHandler::OnSocket)
ZU_END_EVENT_TABLE()

// The benchmark's own minimal server: level-triggered epoll, accept, and
// each readable connection's bytes sent straight back. Runs until `stopFd`
// becomes readable.
std::string RunRawEpollServer(int listenFd, int stopFd, std::atomic<unsigned>& accepted) {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return "raw epoll: epoll_create1 failed";
  // Holds every accepted descriptor until the server ends. A finished connection is only removed
  // from epoll, so its number is not reused meanwhile and each is closed exactly once.
  std::vector<int> open;
  auto add = [&](int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  std::string error;
  if (!add(listenFd) || !add(stopFd)) error = "raw epoll: epoll_ctl failed";
  std::vector<unsigned char> buf(64 * 1024);
  epoll_event events[256];
  // A failed registration skips the loop but still reaches the cleanup below.
  bool stop = !error.empty();
  while (!stop) {
    // Waits without a limit, so the run ends only when stopFd becomes readable or the wait fails.
    int n = ::epoll_wait(ep, events, 256, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "raw epoll: epoll_wait failed";
      break;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == stopFd) {
        stop = true;
      } else if (fd == listenFd) {
        // Takes all waiting connections until accept4 fails. The listening socket must be
        // non-blocking, or the last call would hang the server.
        for (;;) {
          int c = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          if (!add(c)) {
            ::close(c);
            continue;
          }
          open.push_back(c);
          ++accepted;
        }
      } else {
        // One receive per event is enough: level-triggered epoll reports the socket again if more
        // than 64 KiB was waiting.
        ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
        if (r > 0) {
          if (::send(fd, buf.data(), (size_t)r, MSG_NOSIGNAL) != r && error.empty())
            error = "raw epoll: a send moved fewer bytes than read";
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        }
      }
    }
  }
  for (int c : open) ::close(c);
  ::close(ep);
  return error;
}

// The clients' side of one echo run: opens the connections (no faster than
// the server accepts them), runs the active ones for `seconds`, closes
// everything. Returns the round trips, or fills `error`.
struct EchoClients {
  EchoClients(unsigned conns, unsigned act, size_t size, double secs)
      : connections(conns), active(act), messageSize(size), seconds(secs) {}
  // The caller must set the port and the accepted pointer before Run, which dereferences the
  // pointer without a test.
  unsigned short port = 0;
  unsigned connections;
  unsigned active;
  size_t messageSize;
  double seconds;
  std::atomic<unsigned>* accepted = nullptr;

  std::string error;
  unsigned long long rounds = 0;
  double elapsed = 0;

  void Run() {
    std::vector<int> fds;
    fds.reserve(connections);
    // One deadline covers both waits below, so setup as a whole is bounded and not each
    // connection.
    const auto setupDeadline = Clock::now() + std::chrono::seconds(kStepTimeoutSeconds);
    for (unsigned i = 0; i < connections && error.empty(); ++i) {
      int fd = ConnectLoopback(port, kEchoTimeoutSeconds);
      if (fd < 0) {
        error = "echo clients: connection " + std::to_string(i) + " failed";
        break;
      }
      fds.push_back(fd);
      // A short listen queue must not overflow: wait for the server to catch up.
      while (fds.size() > accepted->load() + 3) {
        // At most three connections may be open but not yet accepted: with 10 open this waits
        // until the count reaches 7. The break leaves only this inner loop; the outer one ends on
        // its error test.
        if (Clock::now() > setupDeadline) {
          error = "echo clients: the server stopped accepting";
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    // Lets the server finish accepting, so that the timed phase measures echoes alone.
    while (error.empty() && accepted->load() < fds.size()) {
      if (Clock::now() > setupDeadline) error = "echo clients: not every connection was accepted";
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (error.empty()) RunActive(fds);
    for (int fd : fds) CloseAbortive(fd);
  }

  void RunActive(const std::vector<int>& fds) {
    std::atomic<bool> go{false};
    // Each thread writes only its own slot in these vectors, and they are read after the joins, so
    // no lock is needed.
    std::vector<unsigned long long> counts(active, 0);
    std::vector<double> ends(active, 0);
    std::vector<std::string> errors(active);
    std::vector<std::thread> threads;
    Clock::time_point start;
    for (unsigned k = 0; k < active; ++k) {
      // Spreads the active connections evenly: 4 of 100 use indexes 0, 25, 50 and 75. They are
      // distinct because active never exceeds the connection count, and the cast keeps the product
      // from wrapping in 32 bits.
      const int fd = fds[(size_t)k * fds.size() / active];
      SetNoDelay(fd);
      // k and fd are copied because they change with each pass. What is captured by reference
      // outlives the threads, which are joined below.
      threads.emplace_back([&, k, fd] {
        std::vector<unsigned char> out(messageSize), in(messageSize);
        while (!go.load()) std::this_thread::yield();
        unsigned round = 0;
        while (Since(start) < seconds) {
          // Adding k gives neighbouring connections different payloads in the same round, so an
          // echo sent to the wrong one is noticed.
          FillPayload(out.data(), messageSize, round + k);
          if (!SendAll(fd, out.data(), messageSize) || !RecvAll(fd, in.data(), messageSize) ||
              memcmp(in.data(), out.data(), messageSize) != 0) {
            errors[k] = "echo clients: connection " + std::to_string(k) + ": no echo or other bytes in round " +
                        std::to_string(round);
            break;
          }
          ++round;
        }
        counts[k] = round;
        ends[k] = Since(start);
      });
    }
    // Must be set before go: the threads read start only after seeing the flag, and the atomic
    // store makes this write visible to them.
    start = Clock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    for (unsigned k = 0; k < active; ++k) {
      if (!errors[k].empty() && error.empty()) error = errors[k];
      rounds += counts[k];
      // The slowest thread sets the elapsed time. Ends of 2.00 and 2.03 seconds give 2.03, so
      // rounds finished late do not inflate the rate.
      if (ends[k] > elapsed) elapsed = ends[k];
    }
  }
};

}  // namespace

BenchRun EchoServerRun(EchoServer kind, unsigned connections, unsigned active, size_t messageSize,
                       double seconds) {
  // Zero active connections would leave nothing to measure, and more than are open would put two
  // threads on one socket.
  if (active == 0 || active > connections) return BenchFailed("echo: bad connection counts");
  EchoClients clients(connections, active, messageSize, seconds);
  std::string serverError;

  if (kind == EchoServer::kZunet) {
    zuAppConsole* app = zuAppConsole::GetInstance();
    if (!app) return BenchFailed("zunet echo: no application object");
    zuIPV4address local;
    local.Hostname(zuString("127.0.0.1"));
    // Port 0 lets the system pick a free port; the real one is read back through GetLocal for the
    // clients.
    local.Service((unsigned short)0);
    zuSocketServer server(local);
    if (!server.IsOk()) return BenchFailed("zunet echo: cannot listen");
    zuIPV4address bound;
    server.GetLocal(bound);
    // Declared after the server, so it is destroyed first and its clients are deleted while the
    // server still exists.
    ZunetEchoHandler handler(server);
    server.SetEventHandler(handler, ZunetEchoHandler::kServerId);
    server.SetNotify(zuSOCKET_CONNECTION_FLAG);
    server.Notify(true);
    clients.port = bound.Service();
    clients.accepted = &handler.accepted;
    // The main loop needs the calling thread, so the clients run on another one, which ends the
    // loop once their sockets are closed.
    std::thread t([&] {
      clients.Run();
      app->ExitMainLoop();
    });
    app->MainLoop();
    t.join();
    // Turns events off while the handler still exists.
    server.Notify(false);
    serverError = handler.Error();
  } else {
    unsigned short port = 0;
    int listenFd = ListenLoopback(port, 1024, true);
    if (listenFd < 0) return BenchFailed("raw epoll: cannot listen");
    // The server never reads this counter, so it stays readable once written and a stop signal
    // sent between two waits is not lost.
    int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
      ::close(listenFd);
      return BenchFailed("raw epoll: no eventfd");
    }
    std::atomic<unsigned> accepted{0};
    clients.port = port;
    clients.accepted = &accepted;
    std::thread t([&] {
      clients.Run();
      const uint64_t one = 1;
      if (::write(stopFd, &one, sizeof(one)) != sizeof(one)) clients.error = "raw epoll: cannot stop the server";
    });
    serverError = RunRawEpollServer(listenFd, stopFd, accepted);
    // Joined before the descriptors are closed, since the thread writes to stopFd, and before its
    // results are read.
    t.join();
    ::close(stopFd);
    ::close(listenFd);
  }

  // Client errors take precedence over the server's; both are read only after the helper thread
  // has ended.
  if (!clients.error.empty()) return BenchFailed(clients.error);
  if (!serverError.empty()) return BenchFailed(serverError);
  if (clients.elapsed <= 0 || clients.rounds == 0) return BenchFailed("echo: no round trip completed");
  BenchRun r;
  r.ok = true;
  r.requests = (unsigned)clients.rounds;
  // Counts each payload once per round trip, not once per direction: 1000 rounds of 64 bytes give
  // 64000.
  r.bytes = clients.rounds * messageSize;
  r.seconds = clients.elapsed;
  return r;
}
