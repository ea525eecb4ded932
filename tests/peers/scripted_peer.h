// Scripted loopback peers for the socket and protocol tests.
//
// A ScriptedPeer is a TCP server on 127.0.0.1 with a kernel-chosen port. The
// test writes the peer's side of a conversation as a list of steps before
// Start(); a background thread then accepts the client connections one after
// another and plays the steps on each. Everything the peer receives is kept
// per connection, and every wait is bounded, so a misbehaving client makes a
// test fail with a message instead of hanging it.
//
// Uses plain POSIX sockets only; it does not depend on the library under test.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zutest {

// The steps of one side of a conversation. Each builder call appends one step
// and returns the script, so steps chain. Steps that wait (the Expect*, Read*
// and Wait* steps, and sending while the client does not read) give up after
// the peer's timeout, record an error and end the connection.
class PeerScript {
 public:
  // Sends `bytes` in one call (the kernel may still split them).
  PeerScript& Send(const std::string& bytes);
  // Sends `bytes` in pieces of `chunk` bytes with TCP_NODELAY set, sleeping
  // `delayMs` milliseconds after every piece but the last, so the pieces
  // leave as separate segments and a client sees them in separate reads.
  PeerScript& SendSlowly(const std::string& bytes, std::size_t chunk, int delayMs);
  // Pauses `ms` milliseconds (cut short only by Stop()).
  PeerScript& Sleep(int ms);
  // Reads exactly `n` bytes. Fails when the client closes first.
  PeerScript& ExpectBytes(std::size_t n);
  // Reads until `terminator` appears in the not yet consumed input and
  // consumes through its end. Fails when the client closes first.
  PeerScript& ExpectUntil(const std::string& terminator);
  // Reads one HTTP request: the head through the empty line "\r\n\r\n", then
  // as many body bytes as its Content-Length header (any letter case) gives,
  // none when it has no such header.
  PeerScript& ExpectHttpRequest();
  // Reads until the client ends its sending side (orderly end of stream).
  // A reset from the client is recorded as an error.
  PeerScript& ReadUntilClose();
  // Ends the peer's sending side (the client reads end of stream); the peer
  // can still read.
  PeerScript& ShutdownWrite();
  // Closes the connection normally. Input that has already arrived is read
  // and recorded first, so that the close is a FIN and not a reset. Ends the
  // connection: steps after it are not run (an error is recorded if any).
  PeerScript& Close();
  // Closes the connection with SO_LINGER 0 so that the client sees a reset.
  // Ends the connection like Close().
  PeerScript& Reset();
  // Waits until the client closes or resets the connection; bytes that
  // arrive meanwhile are recorded.
  PeerScript& WaitForClientClose();

  std::size_t size() const { return m_steps.size(); }

 private:
  friend class ScriptedPeer;

  enum class Kind {
    kSend, kSendSlowly, kSleep, kExpectBytes, kExpectUntil, kExpectHttpRequest,
    kReadUntilClose, kShutdownWrite, kClose, kReset, kWaitForClientClose
  };
  struct Step {
    Kind kind;
    std::string bytes;
    std::size_t count = 0;
    int ms = 0;
  };
  PeerScript& Add(Step step);

  std::vector<Step> m_steps;
};

// The TCP peer. Publicly a PeerScript: the steps added through it form the
// default script, run on every connection that has no script of its own.
//
// Typical use:
//   ScriptedPeer peer;
//   peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\n\r\nhi").Close();
//   ASSERT_TRUE(peer.Start());
//   ... client talks to 127.0.0.1:peer.port() ...
//   EXPECT_TRUE(peer.WaitDone(5000));
//   EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
//   EXPECT_EQ(peer.Received(), "GET / HTTP/1.0\r\n...");
//
// Configuration calls and script building happen before Start() on the
// test's thread; the accessors below may be called from any thread at any
// time. A connection that reaches the end of its script without Close() or
// Reset() is closed as by Close(). After the last connection the listening
// socket is closed, so further connection attempts are refused.
class ScriptedPeer : public PeerScript {
 public:
  ScriptedPeer();
  // Stop()s the peer.
  ~ScriptedPeer();

  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Number of connections to accept, one after another (default 1).
  void SetConnections(std::size_t n);
  // Limit in milliseconds of every waiting step and of waiting for each
  // connection to arrive (default 5000). A connection that does not arrive in
  // time is recorded as an error and ends the whole run.
  void SetTimeout(int ms);
  // The script of connection `index` (0-based), replacing the default script
  // for that connection. Created empty on first call.
  PeerScript& Script(std::size_t index);

  // Binds 127.0.0.1:0 and listens, so that port() is known before Start().
  // Called by Start() when not called before. False (and an entry in
  // Errors()) on failure.
  bool Listen();
  // Listens if needed and starts the thread that runs the scripts. False
  // when listening fails or the peer was started before.
  bool Start();
  // Ends the run: interrupts any wait, closes the sockets and joins the
  // thread; returns promptly. Safe to call more than once. What was
  // received and the errors stay readable. Interrupting a script is not an
  // error; WaitDone() tells whether the scripts finished.
  void Stop();
  // Waits up to `ms` milliseconds until the scripts of all connections have
  // ended (completed or ended by an error). True when they have.
  bool WaitDone(int ms);
  // Waits up to `ms` milliseconds until connection `index` has received at
  // least `bytes` bytes. True when it has.
  bool WaitReceived(std::size_t bytes, int ms, std::size_t index = 0);

  // The port the peer listens on; 0 before Listen().
  unsigned short port() const { return m_port; }
  // Bytes received on connection `index` so far ("" for one not accepted).
  std::string Received(std::size_t index = 0) const;
  // Number of connections accepted so far.
  std::size_t Accepted() const;
  // The client's port of connection `index`, 0 for one not accepted.
  unsigned short ClientPort(std::size_t index = 0) const;
  // Failure messages so far, in order; empty when all went to plan.
  std::vector<std::string> Errors() const;
  // True when the scripts of all connections have ended.
  bool Done() const;

 private:
  void Run();
  bool AcceptNext(std::size_t index, int* fd);
  // False when Stop() interrupted the script.
  bool RunScript(std::size_t index, int fd, const PeerScript& script);
  void AddError(const std::string& message);
  void Record(std::size_t index, const char* data, std::size_t n);
  bool Stopping() const;

  std::size_t m_connections = 1;
  int m_timeoutMs = 5000;
  std::map<std::size_t, PeerScript> m_scripts;

  int m_listenFd = -1;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  unsigned short m_port = 0;
  bool m_started = false;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_received;
  std::vector<unsigned short> m_clientPorts;
  std::vector<std::string> m_errors;
  bool m_ended = false;  // the thread has left Run()
  bool m_done = false;   // ... and was not interrupted by Stop()
  bool m_stop = false;
};

// One datagram as ScriptedUdpPeer received it.
struct Datagram {
  std::string bytes;
  std::string senderHost;  // dotted address of the sender
  unsigned short senderPort = 0;
};

// A UDP peer bound to 127.0.0.1 with a kernel-chosen port. Its thread
// receives a given number of datagrams (default 1), records each with its
// sender and, when a reply was set, answers each one with the reply bytes.
// Waiting for a datagram is bounded by the timeout (default 5000 ms); a
// datagram that does not come is recorded as an error and ends the run.
class ScriptedUdpPeer {
 public:
  ScriptedUdpPeer();
  // Stop()s the peer.
  ~ScriptedUdpPeer();

  ScriptedUdpPeer(const ScriptedUdpPeer&) = delete;
  ScriptedUdpPeer& operator=(const ScriptedUdpPeer&) = delete;

  // Before Start(): the answer sent to the sender of every datagram (may be
  // empty, which sends an empty datagram). Without it the peer only listens.
  void SetReply(const std::string& bytes);
  void SetDatagrams(std::size_t n);
  void SetTimeout(int ms);

  // Binds and starts the thread. False (and an entry in Errors()) on failure.
  bool Start();
  // Interrupts the thread and joins it; bounded; safe to call again.
  void Stop();
  // Waits up to `ms` milliseconds until all datagrams were handled or the
  // run ended by an error. True when it ended.
  bool WaitDone(int ms);

  unsigned short port() const { return m_port; }
  std::vector<Datagram> Received() const;
  std::vector<std::string> Errors() const;

 private:
  void Run();
  void AddError(const std::string& message);

  bool m_hasReply = false;
  std::string m_reply;
  std::size_t m_datagrams = 1;
  int m_timeoutMs = 5000;

  int m_fd = -1;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  unsigned short m_port = 0;
  bool m_started = false;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Datagram> m_received;
  std::vector<std::string> m_errors;
  bool m_ended = false;
  bool m_done = false;
};

}  // namespace zutest
