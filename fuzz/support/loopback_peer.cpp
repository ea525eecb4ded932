/*
 * Serves fixed bytes to the library's client code over a real loopback connection. A target stores
 * the answer and announces one connection through SetAnswer, runs its client, closes it and then
 * calls WaitServed. Meanwhile a background thread accepts that connection, sends the bytes,
 * half-closes and drains whatever the client sends until it closes. The answer, the two connection
 * counters and the stop flag are shared between the threads under one mutex.
 */
#include "support/loopback_peer.h"

#include <zu/base/log.h>
#include <zu/sckaddr.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zufuzz {

namespace {

void IgnoreLog(int, const char*, const char*) {}

// How long the peer waits for the client to close after its answer; the
// client ends every conversation well within its own timeout.
constexpr int kDrainMillis = (kClientTimeout + 2) * 1000;

}  // namespace

void Fail(const char* file, int line, const char* cond, const char* message) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, cond, message);
  std::abort();
}

// Created on first use and never deleted, so the thread serves all inputs and no destructor joins
// it at exit.
LoopbackPeer& Peer() {
  static LoopbackPeer* peer = new LoopbackPeer;
  return *peer;
}

// Depends on the input alone, so a saved input replays with the same options. The last step folds
// high bits into the low ones, which callers pick options from.
std::uint64_t Hash(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h ^ (h >> 29);
}

LoopbackPeer::LoopbackPeer() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back, so parallel
  // fuzzing processes don't collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("fuzz peer: listener on 127.0.0.1");
    std::abort();
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { Run(); });
}

LoopbackPeer::~LoopbackPeer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  ::shutdown(m_listener, SHUT_RDWR);
  // Joined before the close, so that the thread cannot poll a descriptor number that has been
  // reused.
  m_thread.join();
  ::close(m_listener);
}

void LoopbackPeer::SetAnswer(const std::uint8_t* data, std::size_t size) {
  SetBytes(data, size);
  Expect();
}

void LoopbackPeer::SetBytes(const std::uint8_t* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answer.assign(reinterpret_cast<const char*>(data), size);
}

// Each call promises exactly one connection; WaitServed fails if it never comes.
void LoopbackPeer::Expect() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_wanted;
}

void LoopbackPeer::WaitServed() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Three seconds longer than the drain limit, so a connection drained up to that limit can still
  // be counted.
  const auto limit = std::chrono::milliseconds(kDrainMillis + 3000);
  if (!m_changed.wait_for(lock, limit, [this] { return m_served == m_wanted; }))
    Fail(__FILE__, __LINE__, "m_served == m_wanted", "the peer's connection did not end in time");
}

void LoopbackPeer::Run() {
  for (;;) {
    pollfd p{m_listener, POLLIN, 0};
    // The timeout makes the thread look at m_stop at least every 200 ms while idle.
    const int ready = ::poll(&p, 1, 200);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop) return;
    }
    if (ready <= 0) continue;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The answer was set before the client connected. Its copy is gone
    // before the connection counts as served, so that the peer allocates
    // nothing that outlives the input (libFuzzer's leak detection compares
    // the allocations and frees of each input).
    {
      std::string answer;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        answer = m_answer;
      }
      Serve(fd, answer);
    }
    ::close(fd);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_served;
    }
    m_changed.notify_all();
  }
}

void LoopbackPeer::Serve(int fd, const std::string& answer) {
  // The client may stop reading (and close) at any point of the answer; a
  // failed send just ends the answer.
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // One deadline for the whole drain, so a client that keeps sending cannot extend it. Reading
  // until the client closes matters because closing with unread data can reset the connection and
  // lose answer bytes still in transit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMillis);
  char buffer[16384];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
}

// Call after SetAnswer: the peer copies the answer as soon as it accepts.
std::unique_ptr<zuSocketClient> ConnectClient(const LoopbackPeer& peer) {
  std::unique_ptr<zuSocketClient> client(new zuSocketClient);
  client->SetTimeout(kClientTimeout);
  zuIPV4address address;
  address.Hostname("127.0.0.1");
  address.Service(peer.port());
  if (!client->Connect(address, true)) Fail(__FILE__, __LINE__, "Connect", "cannot connect to the fuzz peer");
  return client;
}

}  // namespace zufuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zuSetLogHook(zufuzz::IgnoreLog);
  zuLog::SetQuiet(true);
  return 0;
}
