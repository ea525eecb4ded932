/*
 * Plays the server side of socket conversations for tests on a background thread, once for TCP and
 * once for UDP. Start() binds a loopback socket, makes a wake pipe and launches the thread, which
 * handles its connections or datagrams in order, records what arrives and notes failures as text.
 * The test's thread and the peer thread share the results under one mutex, and a condition
 * variable announces each change. Every blocking point goes through one poll helper that also
 * watches the wake pipe, so Stop() can end a wait early. Configuration is read by the thread
 * without the lock, so it has to be complete before Start().
 */
#include "peers/scripted_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zutest {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor of the peer thread, so every early exit closes it.
class FdGuard {
 public:
  explicit FdGuard(int fd) : m_fd(fd) {}
  ~FdGuard() { Reset(); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return m_fd; }
  // Sets the descriptor to -1 after closing, so the destructor does not close the number again; by
  // then the kernel may have given it to another socket. Close() and Reset() steps rely on this to
  // close before RunScript() returns.
  void Reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

// Closes a member descriptor and marks it closed, which makes repeated Stop() calls harmless.
void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

std::string ErrnoText(int err) { return std::string(std::strerror(err)); }

// Clamps a passed deadline to 0, because poll() takes a negative timeout as "wait forever". With
// 0, poll() still reports what is ready at that moment.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// kReady means poll() reported some event on the descriptor, including an error or hang-up; the
// recv() or send() that follows finds out which.
enum class Wait { kReady, kTimeout, kStopped, kError };

// Waits for `events` on `fd` (or only for the deadline when fd is -1) while
// watching the wake pipe, which becomes readable when the peer is stopped.
Wait WaitFor(int fd, short events, int wakeFd, Clock::time_point deadline) {
  for (;;) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, events, 0}};
    int count = fd >= 0 ? 2 : 1;
    int r = ::poll(fds, count, RemainingMs(deadline));
    if (r < 0) {
      // A signal only restarts the wait. The remaining time is computed again from the fixed
      // deadline, so interruptions do not lengthen it.
      if (errno == EINTR) continue;
      return Wait::kError;
    }
    // The wake pipe is checked before the socket, so a stop wins even when data is ready at the
    // same time and a busy client cannot delay it.
    if (fds[0].revents != 0) return Wait::kStopped;
    if (r == 0) return Wait::kTimeout;
    if (count == 2 && fds[1].revents != 0) return Wait::kReady;
    if (Clock::now() >= deadline) return Wait::kTimeout;
  }
}

// Writes the outputs only on success, so on failure the caller's members stay -1 and Wake() and
// CloseFd() skip them. Non-blocking mode keeps Wake() from ever hanging on a full pipe.
bool MakePipe(int* readFd, int* writeFd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  *readFd = fds[0];
  *writeFd = fds[1];
  return true;
}

// The byte is never read back, so the pipe stays readable and every later wait of the thread also
// returns kStopped. A negative descriptor means the peer was not started.
void Wake(int writeFd) {
  if (writeFd < 0) return;
  char byte = 1;
  // A full pipe is already readable, which is all the waiters need.
  ssize_t r = ::write(writeFd, &byte, 1);
  (void)r;
}

// `bytes` as a C-style literal body for messages, cut after 200 bytes.
std::string Printable(const std::string& bytes) {
  const std::size_t kMax = 200;
  std::string out;
  // Iterating as unsigned char matters: with a signed char, byte 0xff would be negative, miss the
  // c >= 0x7f test and be sign-extended when formatted. Here it becomes \xff, and a tab becomes
  // \x09.
  for (unsigned char c : bytes.substr(0, kMax)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  // The limit counts input bytes, not output characters: 200 bytes that all need \x escapes give
  // 800 characters before the dots.
  if (bytes.size() > kMax) out += "...";
  return out;
}

// Folds ASCII letters by hand, so the result does not depend on the locale.
bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Strips spaces and tabs only. A string of nothing else, or an empty one, gives an empty string.
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Content-Length of an HTTP head (request line and header lines through the
// empty line); 0 when the head has none or its value is not a number.
std::size_t ContentLengthOf(const std::string& head) {
  // Starts at the line end of the request line, so that line is not searched for a header. For
  // "GET / HTTP/1.0\r\nContent-Length: 5\r\n\r\n" pos is 14, the first header line spans 16 to 33,
  // and the result is 5.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    // An empty line (end == start) closes the head; stopping there keeps body text from being
    // taken for a header.
    if (end == std::string::npos || end == start) break;
    std::string line = head.substr(start, end - start);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos && EqualsNoCase(Trim(line.substr(0, colon)), "content-length")) {
      std::string value = Trim(line.substr(colon + 1));
      char* stop = nullptr;
      unsigned long long n = std::strtoull(value.c_str(), &stop, 10);
      // The whole value has to be consumed by the conversion, so "12abc" counts as no number and
      // gives 0. The first matching header decides; later ones are not looked at.
      if (!value.empty() && stop && *stop == '\0') return static_cast<std::size_t>(n);
      return 0;
    }
    pos = end;
  }
  return 0;
}

}  // namespace

// Every builder call ends here. It returns the script itself, so calls chain, and steps run in the
// order they were added.
PeerScript& PeerScript::Add(Step step) {
  m_steps.push_back(std::move(step));
  return *this;
}

PeerScript& PeerScript::Send(const std::string& bytes) { return Add({Kind::kSend, bytes, 0, 0}); }

PeerScript& PeerScript::SendSlowly(const std::string& bytes, std::size_t chunk, int delayMs) {
  // A chunk of 0 becomes 1, because RunScript() advances by this count and would otherwise loop
  // forever without sending.
  return Add({Kind::kSendSlowly, bytes, chunk == 0 ? 1 : chunk, delayMs});
}

PeerScript& PeerScript::Sleep(int ms) { return Add({Kind::kSleep, std::string(), 0, ms}); }

PeerScript& PeerScript::ExpectBytes(std::size_t n) { return Add({Kind::kExpectBytes, std::string(), n, 0}); }

PeerScript& PeerScript::ExpectUntil(const std::string& terminator) {
  return Add({Kind::kExpectUntil, terminator, 0, 0});
}

PeerScript& PeerScript::ExpectHttpRequest() { return Add({Kind::kExpectHttpRequest, std::string(), 0, 0}); }

PeerScript& PeerScript::ReadUntilClose() { return Add({Kind::kReadUntilClose, std::string(), 0, 0}); }

PeerScript& PeerScript::ShutdownWrite() { return Add({Kind::kShutdownWrite, std::string(), 0, 0}); }

PeerScript& PeerScript::Close() { return Add({Kind::kClose, std::string(), 0, 0}); }

PeerScript& PeerScript::Reset() { return Add({Kind::kReset, std::string(), 0, 0}); }

PeerScript& PeerScript::WaitForClientClose() { return Add({Kind::kWaitForClientClose, std::string(), 0, 0}); }

ScriptedPeer::ScriptedPeer() = default;

ScriptedPeer::~ScriptedPeer() { Stop(); }

void ScriptedPeer::SetConnections(std::size_t n) { m_connections = n; }

// A negative limit becomes 0, in which case only what is already there when a wait begins can
// satisfy it.
void ScriptedPeer::SetTimeout(int ms) { m_timeoutMs = ms < 0 ? 0 : ms; }

// Merely calling this creates an empty script that replaces the default, and a connection with an
// empty script is drained and closed at once. The returned reference stays valid while scripts for
// other connections are added, since map elements do not move.
PeerScript& ScriptedPeer::Script(std::size_t index) { return m_scripts[index]; }

bool ScriptedPeer::Listen() {
  // A second call keeps the existing socket, so the port a test has already read remains the right
  // one when Start() calls this again.
  if (m_listenFd >= 0) return true;
  // Non-blocking, because a client may vanish between poll() and accept4(); a blocking accept
  // would then wait past the deadline and ignore Stop().
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    AddError("listen: socket() failed: " + ErrnoText(errno));
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname() below overwrites addr with the chosen
  // one.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The message is built before close(), which may change errno.
    AddError("listen: bind/listen on 127.0.0.1:0 failed: " + ErrnoText(errno));
    ::close(fd);
    return false;
  }
  m_listenFd = fd;
  m_port = ntohs(addr.sin_port);
  return true;
}

bool ScriptedPeer::Start() {
  // m_started is not cleared by Stop(), so a peer object runs once. A Start() that failed leaves
  // it false and may be tried again.
  if (m_started) return false;
  if (!Listen()) return false;
  if (!MakePipe(&m_wakeRead, &m_wakeWrite)) {
    AddError("start: pipe() failed: " + ErrnoText(errno));
    return false;
  }
  m_started = true;
  m_thread = std::thread(&ScriptedPeer::Run, this);
  return true;
}

void ScriptedPeer::Stop() {
  {
    // The flag is set before the wake-up, so once the thread sees kStopped, Stopping() already
    // returns true and the run is counted as interrupted.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  Wake(m_wakeWrite);
  // The thread has to be gone before the descriptors are closed. It still polls them, and a closed
  // number could be reused by an unrelated file.
  if (m_thread.joinable()) m_thread.join();
  CloseFd(&m_listenFd);
  CloseFd(&m_wakeRead);
  CloseFd(&m_wakeWrite);
}

bool ScriptedPeer::WaitDone(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_started) return false;
  // Waits for m_ended but returns m_done, so the result is false both on a timeout and when Stop()
  // cut the run short. A script that failed still counts as done, so tests need to check Errors()
  // too.
  m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; });
  return m_done;
}

bool ScriptedPeer::WaitReceived(std::size_t bytes, int ms, std::size_t index) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    // A connection not yet accepted has no entry and just keeps the wait going. With bytes == 0
    // this waits for the accept alone.
    return index < m_received.size() && m_received[index].size() >= bytes;
  });
}

std::string ScriptedPeer::Received(std::size_t index) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return index < m_received.size() ? m_received[index] : std::string();
}

std::size_t ScriptedPeer::Accepted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received.size();
}

unsigned short ScriptedPeer::ClientPort(std::size_t index) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return index < m_clientPorts.size() ? m_clientPorts[index] : 0;
}

std::vector<std::string> ScriptedPeer::Errors() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_errors;
}

bool ScriptedPeer::Done() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_done;
}

// Takes m_mutex, which is not recursive, so callers must not hold it. The thread therefore reports
// errors outside its locked sections.
void ScriptedPeer::AddError(const std::string& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_errors.push_back(message);
  m_changed.notify_all();
}

void ScriptedPeer::Record(std::size_t index, const char* data, std::size_t n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // AcceptNext() creates the entry before the script runs, so bytes of an accepted connection find
  // their place here.
  if (index < m_received.size()) m_received[index].append(data, n);
  m_changed.notify_all();
}

bool ScriptedPeer::Stopping() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stop;
}

void ScriptedPeer::Run() {
  bool interrupted = false;
  for (std::size_t i = 0; i < m_connections; ++i) {
    int fd = -1;
    if (!AcceptNext(i, &fd)) {
      // AcceptNext() fails both on a stop and on an error such as a timeout; only the stop makes
      // the run interrupted. Either way no further connection is tried.
      interrupted = Stopping();
      break;
    }
    auto it = m_scripts.find(i);
    // The cast to the base class gives both branches the same type, so the script is passed by
    // reference and not copied.
    if (!RunScript(i, fd, it != m_scripts.end() ? it->second : static_cast<const PeerScript&>(*this))) {
      interrupted = true;
      break;
    }
  }
  // The socket is closed and both flags are set under one lock, so whoever sees m_ended also sees
  // the final m_done and a peer that no longer listens.
  std::lock_guard<std::mutex> lock(m_mutex);
  // Refuse late or surplus clients instead of leaving them in the backlog.
  if (m_listenFd >= 0) {
    ::close(m_listenFd);
    m_listenFd = -1;
  }
  m_done = !interrupted;
  m_ended = true;
  m_changed.notify_all();
}

bool ScriptedPeer::AcceptNext(std::size_t index, int* fd) {
  // One deadline covers all rounds of the loop, so aborted connection attempts do not extend the
  // wait.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
  for (;;) {
    Wait w = WaitFor(m_listenFd, POLLIN, m_wakeRead, deadline);
    if (w == Wait::kStopped) return false;
    if (w == Wait::kTimeout) {
      AddError("connection " + std::to_string(index) + ": no client connected within " +
               std::to_string(m_timeoutMs) + " ms");
      return false;
    }
    if (w == Wait::kError) {
      AddError("connection " + std::to_string(index) + ": poll failed: " + ErrnoText(errno));
      return false;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int c = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      // These mean that no usable connection was there after all, for example a client that gave
      // up while queued; the loop waits for the next one.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      AddError("connection " + std::to_string(index) + ": accept failed: " + ErrnoText(errno));
      return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The entry is added at accept time, even if no byte ever arrives, because Accepted() is the
    // size of this vector.
    m_received.resize(index + 1);
    m_clientPorts.resize(index + 1, 0);
    m_clientPorts[index] = ntohs(addr.sin_port);
    m_changed.notify_all();
    *fd = c;
    return true;
  }
}

bool ScriptedPeer::RunScript(std::size_t index, int rawFd, const PeerScript& script) {
  // The guard owns the socket from here on, so every return below closes it.
  FdGuard fd(rawFd);
  std::string pending;  // received but not yet consumed by a step
  bool eof = false;
  bool reset = false;
  std::size_t stepNo = 0;
  std::string stepName;

  // stepNo and stepName are captured by reference, so the message names the step running at the
  // time of the failure. Step numbers start at 0.
  auto fail = [&](const std::string& what) {
    AddError("connection " + std::to_string(index) + ", step " + std::to_string(stepNo) + " " + stepName +
             ": " + what);
  };

  // Reads what is available, waiting up to the deadline for something.
  // False when nothing was read: on end of stream or reset (states that the
  // caller reports, as only it knows whether they were expected), on timeout,
  // and with *quit set when stopped or after recording an I/O error.
  auto readSome = [&](Clock::time_point deadline, bool* quit) -> bool {
    *quit = false;
    // Once the stream has ended it stays ended: a later read step can only use what is left in
    // pending and otherwise fails without waiting.
    if (eof || reset) return false;
    Wait w = WaitFor(fd.get(), POLLIN, m_wakeRead, deadline);
    if (w == Wait::kStopped) {
      *quit = true;
      return false;
    }
    if (w == Wait::kTimeout) return false;
    if (w == Wait::kError) {
      fail("poll failed: " + ErrnoText(errno));
      *quit = true;
      return false;
    }
    char buf[65536];
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      // Incoming bytes go to two places: the permanent record that tests read, and pending, from
      // which steps remove what they consume.
      Record(index, buf, static_cast<std::size_t>(n));
      pending.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      eof = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      // Nothing was read, but true makes readUntil() try again; its unchanged deadline still
      // bounds the loop.
      return true;
    } else if (errno == ECONNRESET) {
      reset = true;
    } else {
      fail("recv failed: " + ErrnoText(errno));
      *quit = true;
    }
    return false;
  };

  // Reads until `have()` holds. False when it cannot, with the reason
  // recorded (nothing is recorded for a stop).
  auto readUntil = [&](auto have, const char* wanted) -> bool {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    while (!have()) {
      bool quit = false;
      // have() is asked again after a failed read because the end of stream may be just what the
      // step wants, as in ReadUntilClose(), where readSome() returns false on success.
      if (readSome(deadline, &quit) || have()) continue;
      if (quit) return false;
      if (eof) {
        fail(std::string("client closed before ") + wanted + " (" + std::to_string(pending.size()) +
             " unconsumed bytes: \"" + Printable(pending) + "\")");
      } else if (reset) {
        fail(std::string("connection reset before ") + wanted);
      } else {
        fail(std::string("timed out after ") + std::to_string(m_timeoutMs) + " ms waiting for " + wanted + " (" +
             std::to_string(pending.size()) + " unconsumed bytes: \"" + Printable(pending) + "\")");
      }
      return false;
    }
    return true;
  };

  // Sends first and polls only when the socket takes no more. The deadline covers the whole
  // buffer, so a client that reads a little now and then does not restart it. A stop returns false
  // without recording an error.
  auto sendAll = [&](const char* data, std::size_t size) -> bool {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    std::size_t off = 0;
    while (off < size) {
      // Continues at off after a partial send. MSG_NOSIGNAL turns a write to a closed connection
      // into an EPIPE error; otherwise SIGPIPE could end the whole test process.
      ssize_t n = ::send(fd.get(), data + off, size - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        fail("send failed after " + std::to_string(off) + " of " + std::to_string(size) +
             " bytes: " + ErrnoText(errno));
        return false;
      }
      Wait w = WaitFor(fd.get(), POLLOUT, m_wakeRead, deadline);
      if (w == Wait::kStopped) return false;
      if (w != Wait::kReady) {
        fail("timed out after " + std::to_string(m_timeoutMs) + " ms sending (client does not read; " +
             std::to_string(off) + " of " + std::to_string(size) + " bytes sent)");
        return false;
      }
    }
    return true;
  };

  auto pause = [&](int ms) -> bool {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    // With no socket to watch, reaching the deadline is the normal outcome, and only a stop counts
    // as failure.
    return WaitFor(-1, 0, m_wakeRead, deadline) != Wait::kStopped;
  };

  // Reads what has already arrived so that closing sends FIN, not RST.
  auto drain = [&] {
    char buf[65536];
    // Bounded at 1024 reads of 64 KiB, 64 MiB in all, so a client that never stops sending cannot
    // keep the peer here.
    for (int rounds = 0; rounds < 1024 && !eof && !reset; ++rounds) {
      ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        Record(index, buf, static_cast<std::size_t>(n));
        pending.append(buf, static_cast<std::size_t>(n));
      } else {
        break;
      }
    }
  };

  const std::vector<PeerScript::Step>& steps = script.m_steps;
  for (stepNo = 0; stepNo < steps.size(); ++stepNo) {
    const PeerScript::Step& step = steps[stepNo];
    bool ok = true;
    bool ends = false;
    switch (step.kind) {
      case PeerScript::Kind::kSend:
        stepName = "Send(" + std::to_string(step.bytes.size()) + " bytes)";
        ok = sendAll(step.bytes.data(), step.bytes.size());
        break;
      case PeerScript::Kind::kSendSlowly: {
        stepName = "SendSlowly(" + std::to_string(step.bytes.size()) + " bytes)";
        int one = 1;
        // Without this, Nagle's algorithm could hold back a small piece while earlier data is
        // unacknowledged and merge it with the next.
        if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
          fail("setting TCP_NODELAY failed: " + ErrnoText(errno));
          ok = false;
          break;
        }
        // For 10 bytes in chunks of 4, off runs 0, 4, 8 and the pieces are 4, 4 and 2 bytes, with
        // a pause after the first two. Each piece gets its own send timeout.
        for (std::size_t off = 0; ok && off < step.bytes.size(); off += step.count) {
          std::size_t n = std::min(step.count, step.bytes.size() - off);
          ok = sendAll(step.bytes.data() + off, n);
          if (ok && off + n < step.bytes.size()) ok = pause(step.ms);
        }
        break;
      }
      case PeerScript::Kind::kSleep:
        stepName = "Sleep(" + std::to_string(step.ms) + ")";
        ok = pause(step.ms);
        break;
      case PeerScript::Kind::kExpectBytes: {
        stepName = "ExpectBytes(" + std::to_string(step.count) + ")";
        std::size_t n = step.count;
        // The temporary string behind c_str() lives until the full expression ends, so the text
        // stays valid throughout the call.
        ok = readUntil([&] { return pending.size() >= n; }, (std::to_string(n) + " bytes").c_str());
        // Only the n bytes are consumed. If "abcdef" arrived for a count of 3, "def" stays for the
        // next step.
        if (ok) pending.erase(0, n);
        break;
      }
      case PeerScript::Kind::kExpectUntil: {
        stepName = "ExpectUntil(\"" + Printable(step.bytes) + "\")";
        const std::string& term = step.bytes;
        ok = readUntil([&] { return pending.find(term) != std::string::npos; }, "the terminator");
        // Consumes through the first occurrence: with "abc\r\ndef" and "\r\n" five bytes go and
        // "def" remains.
        if (ok) pending.erase(0, pending.find(term) + term.size());
        break;
      }
      case PeerScript::Kind::kExpectHttpRequest: {
        stepName = "ExpectHttpRequest()";
        ok = readUntil([&] { return pending.find("\r\n\r\n") != std::string::npos; },
                       "the end of the request head");
        if (!ok) break;
        // The 4 is the length of the empty-line marker. For "POST / HTTP/1.0\r\nContent-Length:
        // 5\r\n\r\nhello" the marker is at 34, so headLen is 38 and total is 43. Part of the body
        // may already be in pending, which is why the second wait compares the total size.
        std::size_t headLen = pending.find("\r\n\r\n") + 4;
        std::size_t total = headLen + ContentLengthOf(pending.substr(0, headLen));
        ok = readUntil([&] { return pending.size() >= total; }, "the request body");
        if (ok) pending.erase(0, total);
        break;
      }
      case PeerScript::Kind::kReadUntilClose: {
        stepName = "ReadUntilClose()";
        // Finished by either ending, so that a reset gets its own message below instead of the
        // general one.
        ok = readUntil([&] { return eof || reset; }, "the end of stream");
        if (ok && reset) {
          fail("connection reset instead of an orderly close");
          ok = false;
        }
        // Drops only the unconsumed copy; the bytes stay available through Received().
        pending.clear();
        break;
      }
      case PeerScript::Kind::kWaitForClientClose:
        stepName = "WaitForClientClose()";
        ok = readUntil([&] { return eof || reset; }, "the client to close");
        pending.clear();
        break;
      case PeerScript::Kind::kShutdownWrite:
        stepName = "ShutdownWrite()";
        if (::shutdown(fd.get(), SHUT_WR) != 0) {
          fail("shutdown failed: " + ErrnoText(errno));
          ok = false;
        }
        break;
      case PeerScript::Kind::kClose:
        stepName = "Close()";
        // Draining has to come before the close, since closing with unread input makes the kernel
        // send a reset.
        drain();
        fd.Reset();
        ends = true;
        break;
      case PeerScript::Kind::kReset: {
        stepName = "Reset()";
        linger lg{};
        // Lingering switched on with a time of 0 makes close() drop unsent data and send RST.
        // Input is not drained first, as no orderly end is wanted.
        lg.l_onoff = 1;
        lg.l_linger = 0;
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
          fail("setting SO_LINGER failed: " + ErrnoText(errno));
        }
        fd.Reset();
        ends = true;
        break;
      }
    }
    // A failed step ends only this connection: the result is true unless the peer is being
    // stopped, so Run() goes on to the next client.
    if (!ok) return !Stopping();
    if (ends) {
      if (stepNo + 1 < steps.size()) {
        // With five steps and a Close() at index 2, the count is 5 - 2 - 1 = 2.
        fail(std::to_string(steps.size() - stepNo - 1) + " step(s) after it are not run");
      }
      return true;
    }
  }
  // The script ran out without closing. After the drain, the guard closes the socket on return,
  // just as a Close() step would.
  drain();
  return true;
}

ScriptedUdpPeer::ScriptedUdpPeer() = default;

ScriptedUdpPeer::~ScriptedUdpPeer() { Stop(); }

void ScriptedUdpPeer::SetReply(const std::string& bytes) {
  // A separate flag is needed because an empty reply is a valid one and sends an empty datagram.
  m_hasReply = true;
  m_reply = bytes;
}

void ScriptedUdpPeer::SetDatagrams(std::size_t n) { m_datagrams = n; }

void ScriptedUdpPeer::SetTimeout(int ms) { m_timeoutMs = ms < 0 ? 0 : ms; }

bool ScriptedUdpPeer::Start() {
  if (m_started) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    AddError("socket() failed: " + ErrnoText(errno));
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    AddError("bind on 127.0.0.1:0 failed: " + ErrnoText(errno));
    ::close(fd);
    return false;
  }
  if (!MakePipe(&m_wakeRead, &m_wakeWrite)) {
    AddError("pipe() failed: " + ErrnoText(errno));
    ::close(fd);
    return false;
  }
  // The members are set only once socket and pipe both exist; the failure paths above close the
  // local descriptor themselves.
  m_fd = fd;
  m_port = ntohs(addr.sin_port);
  m_started = true;
  m_thread = std::thread(&ScriptedUdpPeer::Run, this);
  return true;
}

void ScriptedUdpPeer::Stop() {
  // There is no stop flag here: the thread learns of the stop from the wake pipe alone. If the run
  // had already ended, m_done keeps its value.
  Wake(m_wakeWrite);
  if (m_thread.joinable()) m_thread.join();
  CloseFd(&m_fd);
  CloseFd(&m_wakeRead);
  CloseFd(&m_wakeWrite);
}

bool ScriptedUdpPeer::WaitDone(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_started) return false;
  m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; });
  return m_done;
}

std::vector<Datagram> ScriptedUdpPeer::Received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

std::vector<std::string> ScriptedUdpPeer::Errors() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_errors;
}

void ScriptedUdpPeer::AddError(const std::string& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_errors.push_back(message);
  m_changed.notify_all();
}

void ScriptedUdpPeer::Run() {
  bool interrupted = false;
  // Handles datagram `i`; false when the run ends here.
  auto receiveOne = [&](std::size_t i) -> bool {
    // Each datagram gets a fresh deadline, so the limit applies to the gap between datagrams and
    // not to the whole run.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    for (;;) {
      Wait w = WaitFor(m_fd, POLLIN, m_wakeRead, deadline);
      if (w == Wait::kStopped) {
        interrupted = true;
        return false;
      }
      if (w != Wait::kReady) {
        AddError("datagram " + std::to_string(i) + ": none arrived within " + std::to_string(m_timeoutMs) + " ms");
        return false;
      }
      // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut.
      char buf[65536];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Only a negative result is a failure; 0 is an empty datagram, which is recorded and
      // answered like any other.
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        AddError("datagram " + std::to_string(i) + ": recvfrom failed: " + ErrnoText(errno));
        return false;
      }
      char host[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
      {
        // The lock is limited to this block because AddError() below takes the same mutex.
        // Recording comes before the reply, so a client that has its answer can rely on the
        // datagram being in Received().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back({std::string(buf, static_cast<std::size_t>(n)), host, ntohs(from.sin_port)});
        m_changed.notify_all();
      }
      if (m_hasReply && ::sendto(m_fd, m_reply.data(), m_reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                 len) != static_cast<ssize_t>(m_reply.size())) {
        AddError("datagram " + std::to_string(i) + ": sending the reply failed: " + ErrnoText(errno));
        return false;
      }
      return true;
    }
  };
  // The work is done in the condition: the loop ends after m_datagrams datagrams or at the first
  // one that fails or is interrupted.
  for (std::size_t i = 0; i < m_datagrams && receiveOne(i); ++i) {
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_done = !interrupted;
  m_ended = true;
  m_changed.notify_all();
}

}  // namespace zutest
