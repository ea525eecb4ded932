// A fake FTP server on 127.0.0.1 for the FTP client's unit tests.
//
// Unlike the ScriptedPeer, whose steps are fixed in advance, the FtpPeer
// answers each command line as it arrives: a handler per command verb
// decides what to send, and can open, feed, drain or close a data
// connection in passive (PASV) or active (PORT) mode. Defaults make an
// obliging server (login accepted, files served from SetFile, uploads kept,
// listings from SetListing); tests replace the handlers they need to
// misbehave. Every command line received is kept per connection.
//
// Every wait is bounded by the timeout (default 5000 ms); a client that
// does not do its part makes an entry in Errors() instead of a hang.
// Uses plain POSIX sockets only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zutest {

class FtpPeer;

// One control connection, as the handlers see it (on the peer's thread).
class FtpSession {
 public:
  // Sends raw bytes on the control connection (add "\r\n" yourself).
  void Send(const std::string& bytes);
  // Opens a passive listener on 127.0.0.1 (replacing an earlier one) and
  // returns its port.
  unsigned short ListenData();
  // "227 Entering Passive Mode (127,0,0,1,p1,p2)." for the port.
  static std::string PasvReply(unsigned short port);
  // The data connection: accepts on the passive listener, or connects to
  // the address of the last PORT command. False on failure (recorded).
  bool OpenData();
  // In active mode: connects to the PORT address from sourceHost (such as
  // "127.0.0.2") and returns the descriptor, which the caller closes; -1 on
  // failure. The session's own data connection is not touched.
  int ConnectFrom(const std::string& sourceHost);
  bool SendData(const std::string& bytes);
  // Reads the data connection until the client closes it.
  std::string ReceiveData();
  void CloseData();
  // Closes the data connection with a reset.
  void ResetData();
  // Closes the control connection; the session ends after the handler.
  void CloseControl();
  void Sleep(int ms);
  // Waits until the client has sent another command line and returns it
  // without handling it ("" when none came in time).
  std::string NextCommand();

  // The host and port of the last PORT command.
  std::string portHost;
  unsigned short portPort = 0;
  // The control connection's descriptor (for tests that need it).
  int controlFd = -1;

 private:
  friend class FtpPeer;
  FtpSession(FtpPeer& peer, std::size_t index) : m_peer(peer), m_index(index) {}
  bool ReadLine(std::string* line);

  FtpPeer& m_peer;
  std::size_t m_index;
  int m_listenFd = -1;
  int m_dataFd = -1;
  bool m_closed = false;
  std::string m_input;
};

class FtpPeer {
 public:
  // The argument is the text after the verb and one blank ("" for none).
  using Handler = std::function<void(FtpSession&, const std::string& argument)>;

  FtpPeer();
  ~FtpPeer();
  FtpPeer(const FtpPeer&) = delete;
  FtpPeer& operator=(const FtpPeer&) = delete;

  // Before Start(): the bytes sent on connecting (default "220 fake ready\r\n").
  void SetGreeting(const std::string& bytes) { m_greeting = bytes; }
  // Before Start(): the handler of a verb (upper case), replacing the default.
  void On(const std::string& verb, Handler handler) { m_handlers[verb] = std::move(handler); }
  // Before Start(): the verb is answered with these bytes and nothing else.
  void Answer(const std::string& verb, const std::string& bytes);
  // Before Start(): a file served by RETR and sized by SIZE.
  void SetFile(const std::string& name, const std::string& bytes) { m_files[name] = bytes; }
  // Before Start(): the lines (CR LF added) of every LIST and NLST.
  void SetListing(const std::vector<std::string>& lines);
  void SetConnections(std::size_t n) { m_connections = n; }
  void SetTimeout(int ms) { m_timeoutMs = ms; }

  bool Start();
  // Interrupts waits, closes every socket and joins the thread.
  void Stop();
  // Waits until every connection has ended.
  bool WaitDone(int ms);

  unsigned short port() const { return m_port; }
  // The command lines (without CR LF) of connection `index` so far.
  std::vector<std::string> Commands(std::size_t index = 0) const;
  // Waits up to `ms` until connection `index` has received `count` lines.
  bool WaitCommands(std::size_t count, int ms, std::size_t index = 0);
  // The commands joined by "|", for compact expectations.
  std::string CommandText(std::size_t index = 0) const;
  // The bytes of the last upload of `name`.
  std::string Upload(const std::string& name) const;
  std::vector<std::string> Errors() const;

 private:
  friend class FtpSession;
  void Run();
  void Serve(std::size_t index, int fd);
  void Dispatch(FtpSession& session, const std::string& verb, const std::string& argument);
  void AddError(const std::string& message);
  bool Stopping() const;
  // Waits for fd to become readable (or writable); false on timeout or stop.
  bool WaitFd(int fd, bool write) const;

  std::string m_greeting = "220 fake ready\r\n";
  std::map<std::string, Handler> m_handlers;
  std::map<std::string, std::string> m_files;
  std::string m_listing;
  std::size_t m_connections = 1;
  int m_timeoutMs = 5000;

  int m_listenFd = -1;
  unsigned short m_port = 0;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::vector<std::string>> m_commands;
  std::map<std::string, std::string> m_uploads;
  std::vector<std::string> m_errors;
  bool m_ended = false;
  bool m_stop = false;
};

}  // namespace zutest
