/*
 * Keeps one non-blocking socket and turns its calls into bounded waits. Connect, Send and the
 * reads each fix a deadline at the start, and PollUntil waits for whatever time is left, so
 * retries do not extend the limit. The eof, reset and timed-out flags describe the latest
 * ReadSome, also when ReadAll made the call.
 */
#include "peers/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zutest {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0 because poll takes a negative timeout as a wait without end.
  return left < 0 ? 0 : static_cast<int>(left);
}

// 1 ready, 0 timed out, -1 error.
int PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    // A signal only restarts the wait, with the remaining time computed afresh.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // An error or hang-up on the socket also counts as ready; the socket call that follows reports
    // which it was.
    return r == 0 ? 0 : 1;
  }
}

}  // namespace

RawClient::~RawClient() { Close(); }

bool RawClient::Connect(unsigned short port, int timeoutMs) {
  Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS ||
        PollUntil(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(timeoutMs)) != 1) {
      ::close(fd);
      return false;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A socket becomes writable when connecting has failed as well, so SO_ERROR decides whether
    // the connection stands.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return false;
    }
  }
  // Stored only on success, so after a failed Connect the object is simply unconnected.
  m_fd = fd;
  return true;
}

bool RawClient::Send(const std::string& bytes, int timeoutMs) {
  if (m_fd < 0) return false;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      // The kernel may take only part: if 60000 of 100000 bytes go out, the next round sends the
      // last 40000 from offset 60000.
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (PollUntil(m_fd, POLLOUT, deadline) != 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string RawClient::ReadSome(int timeoutMs) {
  // Cleared first, so no flag survives from an earlier read, even when there is no connection.
  m_eof = m_reset = m_timedOut = false;
  if (m_fd < 0) return std::string();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int w = PollUntil(m_fd, POLLIN, deadline);
    if (w == 0) {
      m_timedOut = true;
      return std::string();
    }
    if (w < 0) return std::string();
    char buf[65536];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    if (n == 0) {
      m_eof = true;
      return std::string();
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    if (errno == ECONNRESET) m_reset = true;
    return std::string();
  }
}

std::string RawClient::ReadAll(int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string all;
  for (;;) {
    // Each part gets only what is left: with 5000 ms in all and 1200 used, the next read waits at
    // most 3800.
    std::string part = ReadSome(RemainingMs(deadline));
    if (part.empty()) return all;
    all += part;
  }
}

bool RawClient::ShutdownWrite() { return m_fd >= 0 && ::shutdown(m_fd, SHUT_WR) == 0; }

void RawClient::Close() {
  if (m_fd >= 0) ::close(m_fd);
  // Makes a repeated Close harmless, and keeps the destructor from closing a number that may since
  // belong to another socket.
  m_fd = -1;
}

unsigned short RawClient::LocalPort() const {
  if (m_fd < 0) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

}  // namespace zutest
