// The socket benchmarks without HTTP, all on 127.0.0.1:
//  - framed ping-pong: a client sends a framed message (WriteMsg's frame:
//    8-byte header, payload, 8-byte trailer) and waits for the same frame
//    back from FrameEchoPeer; zunet's WriteMsg/ReadMsg with default socket
//    options on the main thread of an application, against plain
//    send/recv of the same bytes with TCP_NODELAY;
//  - an event-driven echo server on the main thread: zunet's socket events
//    on the main loop, against a minimal level-triggered epoll server, with
//    some connections open and a few of them exchanging messages.
// Every exchange is checked byte for byte; every wait is bounded.
#pragma once

#include "bench_clients.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// Answers each whole frame it receives with the same bytes in one send,
// with TCP_NODELAY; serves one connection at a time on a thread of its own.
class FrameEchoPeer {
 public:
  FrameEchoPeer() = default;
  ~FrameEchoPeer();
  FrameEchoPeer(const FrameEchoPeer&) = delete;
  FrameEchoPeer& operator=(const FrameEchoPeer&) = delete;

  // Listens on a free loopback port and starts the thread; false with
  // `error` set on failure.
  bool Start(std::string& error);
  void Stop();
  unsigned short Port() const { return m_port; }

 private:
  void Serve();

  int m_listen = -1;
  unsigned short m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Round trips of a `size`-byte payload until maxRounds or maxSeconds,
// whichever comes first; BenchRun.requests counts the round trips.
// zunet: a zuSocketClient with default flags and options, WriteMsg and
// ReadMsg; to be called on the main thread of a running application object.
BenchRun ZunetPingPong(unsigned short port, size_t size, unsigned maxRounds, double maxSeconds);
// Plain blocking socket with TCP_NODELAY: the whole frame in one send, recv
// until the whole answer is in.
BenchRun RawPingPong(unsigned short port, size_t size, unsigned maxRounds, double maxSeconds);

enum class EchoServer { kZunet, kRawEpoll };

// Runs an echo server of the given kind on the calling (main) thread and,
// from other threads, opens `connections` client connections of which
// `active` (spread over them) send `messageSize`-byte messages and wait for
// each echo for `seconds`. BenchRun.requests counts the round trips of all
// active connections together.
BenchRun EchoServerRun(EchoServer kind, unsigned connections, unsigned active, size_t messageSize,
                       double seconds);
