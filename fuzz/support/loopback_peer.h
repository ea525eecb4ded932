// The peer side of the fuzz targets: a TCP listener on 127.0.0.1 whose
// thread answers each connection with the bytes of the current input, so
// that the library reads them through a real socket and its real classes.
#pragma once

#include <zu/socket.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zufuzz {

// Every wait of a client in the targets is bounded by this (seconds); a
// peer that always closes after its answer never lets it run out.
constexpr long kClientTimeout = 5;

// Every target links this file, whose LLVMFuzzerInitialize sends nothing
// of the library's logs to standard error: a warning per malformed input
// would cost more than the input itself.

// A hash of the input, from which the targets take their options (buffer
// sizes, read modes), so that seeds stay plain peer answers.
std::uint64_t Hash(const std::uint8_t* data, std::size_t size);

class LoopbackPeer {
 public:
  // Listens on 127.0.0.1, port 0, and starts the thread; aborts the process
  // when the listener cannot be made.
  LoopbackPeer();
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  unsigned short port() const { return m_port; }

  // The answer for the next connection: the thread sends all of it, shuts
  // its side for writing, reads until the client closes and closes.
  // SetBytes(data, size), then Expect().
  void SetAnswer(const std::uint8_t* data, std::size_t size);
  // The answer for every connection from now on, without expecting one
  // (for peers that a client may reach any number of times, or never).
  void SetBytes(const std::uint8_t* data, std::size_t size);
  // One more connection is due: WaitServed waits for it too.
  void Expect();
  // Waits until the connection for the current answer is over; aborts when
  // that takes longer than the client's timeout allows (a hang is a fault).
  void WaitServed();

 private:
  void Run();
  void Serve(int fd, const std::string& answer);

  int m_listener = -1;
  unsigned short m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_answer;
  std::uint64_t m_wanted = 0;  // connections expected so far
  std::uint64_t m_served = 0;  // connections finished so far
  bool m_stop = false;
  std::thread m_thread;
};

// The peer of the targets, made on first use and kept for the process.
LoopbackPeer& Peer();

// A client socket connected to the peer with the targets' timeout; aborts
// when the connect fails.
std::unique_ptr<zuSocketClient> ConnectClient(const LoopbackPeer& peer);

// Aborts with message when cond is false: the fuzzer reports it as a crash
// and keeps the input.
#define ZU_FUZZ_CHECK(cond, message)                                        \
  do {                                                                      \
    if (!(cond)) ::zufuzz::Fail(__FILE__, __LINE__, #cond, message);        \
  } while (0)
[[noreturn]] void Fail(const char* file, int line, const char* cond, const char* message);

}  // namespace zufuzz
