/*
 * Plays an FTP server on the loopback address, in a thread of its own. Start opens the listening
 * socket and launches Run, which accepts a set number of connections one after the other and hands
 * each to Serve. Serve splits each command line into verb and argument, and Dispatch calls the
 * handler stored for the verb, which replies and moves data through FtpSession. Commands, uploads,
 * errors and the stop and end flags are shared with the test thread under m_mutex; handlers, files
 * and the listing are read without it, so they must be in place before Start.
 */
#include "peers/ftp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zutest {

namespace {

using Clock = std::chrono::steady_clock;

// Binds with port 0, so the kernel picks a free port, which getsockname then reads back. On
// failure the result is -1 and *port is left as it was.
int ListenLoopback(unsigned short* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// The -1 makes a second call do nothing, so a descriptor number that has been reused is not closed
// by mistake.
void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

// ---- FtpSession ----

void FtpSession::Send(const std::string& bytes) {
  // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns a
  // connection closed by the client into an error return; a SIGPIPE would end the whole test
  // process.
  size_t done = 0;
  while (done < bytes.size() && controlFd >= 0) {
    if (!m_peer.WaitFd(controlFd, true)) {
      m_peer.AddError("control send timed out");
      return;
    }
    ssize_t n = ::send(controlFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      m_peer.AddError("control send failed");
      return;
    }
    done += static_cast<size_t>(n);
  }
}

unsigned short FtpSession::ListenData() {
  CloseFd(&m_listenFd);
  unsigned short port = 0;
  m_listenFd = ListenLoopback(&port);
  if (m_listenFd < 0) m_peer.AddError("cannot listen for data");
  // Forgets an earlier PORT, so the next OpenData cannot fall back to its address.
  portPort = 0;
  return port;
}

std::string FtpSession::PasvReply(unsigned short port) {
  // The port travels as two decimal bytes, high byte first: 50000 becomes 195,80, since 195 * 256
  // + 80 = 50000.
  return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff) +
         ").\r\n";
}

bool FtpSession::OpenData() {
  CloseFd(&m_dataFd);
  // An open listener means passive mode: one client connection is accepted and the listener
  // closed, so each passive transfer needs a new ListenData. Without a listener the peer connects
  // to the address from PORT.
  if (m_listenFd >= 0) {
    if (!m_peer.WaitFd(m_listenFd, false)) {
      m_peer.AddError("no data connection arrived");
      return false;
    }
    m_dataFd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    CloseFd(&m_listenFd);
    if (m_dataFd < 0) m_peer.AddError("data accept failed");
    return m_dataFd >= 0;
  }
  if (portPort == 0) {
    m_peer.AddError("data connection wanted without PASV or PORT");
    return false;
  }
  m_dataFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(portPort);
  ::inet_pton(AF_INET, portHost.c_str(), &addr.sin_addr);
  if (::connect(m_dataFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    m_peer.AddError("active data connect failed");
    CloseFd(&m_dataFd);
    return false;
  }
  return true;
}

// Connects to the client's PORT address from a chosen local address. The descriptor belongs to the
// caller, who must close it; m_dataFd is not touched.
int FtpSession::ConnectFrom(const std::string& sourceHost) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, sourceHost.c_str(), &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(portPort);
  ::inet_pton(AF_INET, portHost.c_str(), &addr.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    m_peer.AddError("connect from " + sourceHost + " failed");
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool FtpSession::SendData(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (m_dataFd < 0 || !m_peer.WaitFd(m_dataFd, true)) {
      m_peer.AddError("data send timed out");
      return false;
    }
    ssize_t n = ::send(m_dataFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;  // the client closed it: for the tests to judge
    done += static_cast<size_t>(n);
  }
  return true;
}

// The client marks the end of its data by closing the connection. After a timeout the bytes
// received so far are still returned, with an error recorded.
std::string FtpSession::ReceiveData() {
  std::string out;
  char buffer[65536];
  while (m_dataFd >= 0) {
    if (!m_peer.WaitFd(m_dataFd, false)) {
      m_peer.AddError("data receive timed out");
      break;
    }
    ssize_t n = ::recv(m_dataFd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

void FtpSession::CloseData() { CloseFd(&m_dataFd); }

void FtpSession::ResetData() {
  if (m_dataFd < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send a reset, so the client sees a
  // broken connection, not a normal end of file.
  linger l{1, 0};
  ::setsockopt(m_dataFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  CloseFd(&m_dataFd);
}

void FtpSession::CloseControl() {
  CloseFd(&controlFd);
  // Ends the command loop in Serve once the running handler returns.
  m_closed = true;
}

void FtpSession::Sleep(int ms) {
  // Sleeps in short slices so that Stop does not have to wait out a long delay.
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end && !m_peer.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool FtpSession::ReadLine(std::string* line) {
  for (;;) {
    // Bytes after the first CRLF stay in m_input, so commands that arrive together, such as "TYPE
    // I\r\nPASV\r\n", come out one per call. The socket is read only when no full line is
    // buffered.
    size_t lf = m_input.find("\r\n");
    if (lf != std::string::npos) {
      *line = m_input.substr(0, lf);
      m_input.erase(0, lf + 2);
      return true;
    }
    if (controlFd < 0 || !m_peer.WaitFd(controlFd, false)) return false;
    char buffer[4096];
    ssize_t n = ::recv(controlFd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    m_input.append(buffer, static_cast<size_t>(n));
  }
}

// Lets a handler take the next command itself, for example in the middle of a transfer. The
// command is recorded as in Serve but not dispatched, so the handler has to answer it. An empty
// result means no line came, or an empty one.
std::string FtpSession::NextCommand() {
  std::string line;
  if (!ReadLine(&line)) return std::string();
  std::lock_guard<std::mutex> lock(m_peer.m_mutex);
  m_peer.m_commands[m_index].push_back(line);
  m_peer.m_changed.notify_all();
  return line;
}

// ---- FtpPeer ----

FtpPeer::FtpPeer() {
  // An obliging server; tests replace what they need.
  Answer("USER", "331 Password required.\r\n");
  Answer("PASS", "230 Logged in.\r\n");
  Answer("TYPE", "200 Type set.\r\n");
  Answer("CWD", "250 Directory changed.\r\n");
  Answer("MKD", "257 Created.\r\n");
  Answer("RMD", "250 Removed.\r\n");
  Answer("DELE", "250 Deleted.\r\n");
  Answer("RNFR", "350 Ready for RNTO.\r\n");
  Answer("RNTO", "250 Renamed.\r\n");
  Answer("PWD", "257 \"/\" is the current directory.\r\n");
  Answer("ABOR", "225 No transfer to abort.\r\n");
  On("QUIT", [](FtpSession& s, const std::string&) {
    // The reply has to go out first, because Send does nothing once the control connection is
    // closed.
    s.Send("221 Goodbye.\r\n");
    s.CloseControl();
  });
  On("PASV", [](FtpSession& s, const std::string&) { s.Send(FtpSession::PasvReply(s.ListenData())); });
  On("PORT", [](FtpSession& s, const std::string& arg) {
    int n[6] = {0};
    if (std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) {
      s.Send("501 Bad PORT.\r\n");
      return;
    }
    s.portHost = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                 std::to_string(n[3]);
    s.portPort = static_cast<unsigned short>(n[4] * 256 + n[5]);
    s.Send("200 PORT ok.\r\n");
  });
  On("RETR", [this](FtpSession& s, const std::string& arg) {
    auto it = m_files.find(arg);
    if (it == m_files.end()) {
      s.Send("550 No such file.\r\n");
      return;
    }
    s.Send("150 Opening data connection.\r\n");
    if (!s.OpenData()) return;
    s.SendData(it->second);
    // Closing the data connection is what tells the client that the file is complete, so it comes
    // before the 226 reply.
    s.CloseData();
    s.Send("226 Transfer complete.\r\n");
  });
  On("STOR", [this](FtpSession& s, const std::string& arg) {
    s.Send("150 Ready to receive.\r\n");
    if (!s.OpenData()) return;
    std::string bytes = s.ReceiveData();
    s.CloseData();
    {
      // Stored before the 226 reply, so a client that has seen the reply can count on Upload
      // finding the bytes.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_uploads[arg] = bytes;
    }
    s.Send("226 Transfer complete.\r\n");
  });
  Handler list = [this](FtpSession& s, const std::string&) {
    s.Send("150 Here comes the listing.\r\n");
    if (!s.OpenData()) return;
    s.SendData(m_listing);
    s.CloseData();
    s.Send("226 Directory send OK.\r\n");
  };
  On("LIST", list);
  On("NLST", list);
  On("SIZE", [this](FtpSession& s, const std::string& arg) {
    auto it = m_files.find(arg);
    if (it == m_files.end())
      s.Send("550 Could not get file size.\r\n");
    else
      s.Send("213 " + std::to_string(it->second.size()) + "\r\n");
  });
}

FtpPeer::~FtpPeer() { Stop(); }

void FtpPeer::Answer(const std::string& verb, const std::string& bytes) {
  // The handler keeps its own copy of the bytes and sends them unchanged, so they must include the
  // line ends.
  On(verb, [bytes](FtpSession& s, const std::string&) { s.Send(bytes); });
}

void FtpPeer::SetListing(const std::vector<std::string>& lines) {
  m_listing.clear();
  for (const std::string& l : lines) m_listing += l + "\r\n";
}

bool FtpPeer::Start() {
  m_listenFd = ListenLoopback(&m_port);
  if (m_listenFd < 0) return false;
  // One command list per expected connection, made before the thread starts because Serve indexes
  // it directly.
  m_commands.assign(m_connections, {});
  m_thread = std::thread([this] { Run(); });
  return true;
}

void FtpPeer::Stop() {
  {
    // The lock is released before the join: the peer thread takes it in Stopping, and holding it
    // here would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  if (m_thread.joinable()) m_thread.join();
  CloseFd(&m_listenFd);
}

bool FtpPeer::WaitDone(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // True also when Run gave up early, for example because a connection did not arrive; Errors
  // tells the difference.
  return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; });
}

bool FtpPeer::Stopping() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stop;
}

bool FtpPeer::WaitFd(int fd, bool write) const {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
  while (!Stopping()) {
    pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    // Polls in 20 ms slices to notice Stop soon. The time limit applies to each wait, not to a
    // whole transfer.
    int r = ::poll(&p, 1, 20);
    // A hangup or socket error also counts as ready; the send, recv or accept that follows then
    // reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
  }
  return false;
}

void FtpPeer::AddError(const std::string& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Stop makes pending waits fail, so messages that come after it are dropped as mere results of
  // stopping.
  if (!m_stop) m_errors.push_back(message);
}

std::vector<std::string> FtpPeer::Commands(std::size_t index) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return index < m_commands.size() ? m_commands[index] : std::vector<std::string>();
}

bool FtpPeer::WaitCommands(std::size_t count, int ms, std::size_t index) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return index < m_commands.size() && m_commands[index].size() >= count; });
}

std::string FtpPeer::CommandText(std::size_t index) const {
  std::string out;
  // Joins the commands with bars, as in "USER a|PASS b". Commands does the locking; taking the
  // mutex here as well would deadlock.
  for (const std::string& c : Commands(index)) out += (out.empty() ? "" : "|") + c;
  return out;
}

std::string FtpPeer::Upload(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_uploads.find(name);
  // An upload of zero bytes and a missing one both give an empty string.
  return it == m_uploads.end() ? std::string() : it->second;
}

std::vector<std::string> FtpPeer::Errors() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_errors;
}

void FtpPeer::Run() {
  for (std::size_t i = 0; i < m_connections; ++i) {
    if (!WaitFd(m_listenFd, false)) {
      AddError("connection " + std::to_string(i) + " did not arrive");
      break;
    }
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      AddError("accept failed");
      break;
    }
    // Returns only when this conversation is over; a client that connects meanwhile waits in the
    // listen queue.
    Serve(i, fd);
  }
  CloseFd(&m_listenFd);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ended = true;
  m_changed.notify_all();
}

void FtpPeer::Serve(std::size_t index, int fd) {
  FtpSession session(*this, index);
  session.controlFd = fd;
  session.Send(m_greeting);
  std::string line;
  // m_closed is tested first, so commands still buffered after CloseControl are not run.
  while (!session.m_closed && session.ReadLine(&line)) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Recorded before the handler runs, so WaitCommands can return while that handler is still
      // at work.
      m_commands[index].push_back(line);
      m_changed.notify_all();
    }
    std::string verb = line.substr(0, line.find(' '));
    // Handlers are looked up in upper case, so "retr" finds "RETR"; the recorded line keeps the
    // client's spelling.
    for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Everything after the first space is the argument: "RETR a b" gives "a b", and "PWD" gives an
    // empty string.
    std::string argument = line.size() > verb.size() ? line.substr(verb.size() + 1) : std::string();
    Dispatch(session, verb, argument);
  }
  // A handler may have returned with a data socket or listener still open, so they are closed here
  // with the control connection.
  CloseFd(&session.m_dataFd);
  CloseFd(&session.m_listenFd);
  CloseFd(&session.controlFd);
}

void FtpPeer::Dispatch(FtpSession& session, const std::string& verb, const std::string& argument) {
  auto it = m_handlers.find(verb);
  if (it == m_handlers.end()) {
    session.Send("502 Command not implemented.\r\n");
    return;
  }
  it->second(session, argument);
}

}  // namespace zutest
