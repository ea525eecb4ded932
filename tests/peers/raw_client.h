// A bare TCP client over POSIX sockets with bounded waits, for talking to
// peers and servers from a test without the library under test.
#pragma once

#include <string>

namespace zutest {

// One connection to 127.0.0.1. Every call waits at most its timeout; the
// descriptor is closed by Close() or the destructor.
class RawClient {
 public:
  RawClient() = default;
  ~RawClient();

  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to 127.0.0.1:port, waiting up to `timeoutMs`. True when
  // connected; a previous connection is closed first.
  bool Connect(unsigned short port, int timeoutMs = 5000);
  // Sends all of `bytes` (no SIGPIPE). False on error or when the peer does
  // not take them within `timeoutMs`.
  bool Send(const std::string& bytes, int timeoutMs = 5000);
  // One read: waits up to `timeoutMs` for data and returns what one recv
  // gives; "" on end of stream (eof()), reset (reset()), timeout
  // (timedOut()) or error.
  std::string ReadSome(int timeoutMs = 5000);
  // Reads until the peer ends the stream or resets it, or `timeoutMs` has
  // passed in all (timedOut()); returns everything read.
  std::string ReadAll(int timeoutMs = 5000);
  // Ends the sending side.
  bool ShutdownWrite();
  void Close();

  int fd() const { return m_fd; }
  // The local port of the connection; 0 when not connected.
  unsigned short LocalPort() const;
  // State of the last read.
  bool eof() const { return m_eof; }
  bool reset() const { return m_reset; }
  bool timedOut() const { return m_timedOut; }

 private:
  int m_fd = -1;
  bool m_eof = false;
  bool m_reset = false;
  bool m_timedOut = false;
};

}  // namespace zutest
