/*
 * Launches nginx and tinyproxy as child processes on loopback ports and takes them down again. A
 * fixture's Start() finds the binary and gives Launch() an argument list and a WriteConfig()
 * callback; LaunchOnce() then forks, executes the server and polls until it is reachable, has
 * exited or has used up its time. Settings collect in strings until WriteConfig() joins them, so
 * they have to be added before Start(). A running child is held in a process-wide registry until
 * it is reaped, which lets an exit handler finish what no destructor did.
 */
#include "peers/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace zutest {

namespace {

using Clock = std::chrono::steady_clock;

// Children still running and their directories, so that a fixture that is
// never destroyed (leaked, or skipped by exit()) leaves nothing behind.
class ChildRegistry {
 public:
  static ChildRegistry& Get() {
    // Never destroyed: the exit handler below may run after static
    // destructors of other translation units.
    static ChildRegistry* registry = new ChildRegistry;
    // Later calls skip the registration, so the handler runs once. KillAll() calls Get() as well,
    // which by then only hands back the pointer.
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&ChildRegistry::KillAll); });
    return *registry;
  }
  void Add(pid_t pid, const std::string& dir) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_children[pid] = dir;
  }
  void Remove(pid_t pid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_children.erase(pid);
  }

 private:
  // A negative pid addresses the whole process group, so helpers of the server die too; the second
  // kill covers a child that leads no group. The blocking waitpid makes sure the server is gone
  // before its directory is removed.
  static void KillAll() {
    ChildRegistry& r = Get();
    std::lock_guard<std::mutex> lock(r.m_mutex);
    for (const auto& child : r.m_children) {
      ::kill(-child.first, SIGKILL);
      ::kill(child.first, SIGKILL);
      int status = 0;
      ::waitpid(child.first, &status, 0);
      // With an error_code a failed removal is reported through ec and does not throw out of the
      // exit handler.
      std::error_code ec;
      if (!child.second.empty()) std::filesystem::remove_all(child.second, ec);
    }
    r.m_children.clear();
  }

  std::mutex m_mutex;
  std::map<pid_t, std::string> m_children;
};

// Gives "" for an unreadable file as well as for an empty one. LaunchOnce() relies on this while
// the pid file does not exist yet: atol("") is 0, which matches no child.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Quote(const std::string& path) { return "\"" + path + "\""; }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string TempBase() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? std::string(t) : std::string("/tmp");
}

// Probes with a non-blocking connect, so one call waits 200 ms at most and the caller's own
// deadline stays meaningful.
bool Accepts(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 1) {
      // A socket also becomes writable when its connect has failed; only SO_ERROR tells the two
      // outcomes apart.
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

// Waits up to `ms` for the child to exit; true (and the status) once reaped.
bool Reap(pid_t pid, int ms, int* status) {
  // The deadline is checked after waitpid, so even with `ms` 0 the child is looked at once.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // not our child any more
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Status 127 comes from LaunchOnce()'s child when execve failed, 126 when the test process was
// already gone; a server may use the same numbers itself.
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

unsigned short FindFreeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, which makes bind pick a port; getsockname then overwrites addr with the
  // real one.
  socklen_t len = sizeof addr;
  unsigned short port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    // The port is stored in network byte order: unconverted, 8080 would read as 36895 on a
    // little-endian machine.
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

ServerProcess::ServerProcess(const std::string& name) : m_name(name) {
  std::string templ = TempBase() + "/zu-" + name + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy. If it fails,
  // m_dir stays empty, which Start() checks and reports.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) != nullptr) m_dir = buf.data();
}

// The server has to be stopped first, since it could still write into the directory while that is
// being removed.
ServerProcess::~ServerProcess() {
  Stop();
  if (!m_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

std::string ServerProcess::FindExecutable(const std::string& preferred, const std::string& file) {
  if (!preferred.empty() && ::access(preferred.c_str(), X_OK) == 0) return preferred;
  // PATH entries keep their precedence. The fixed directories follow because an ordinary user's
  // PATH often lacks the sbin ones. Empty PATH entries, which would mean the current directory,
  // are skipped.
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    std::string d;
    while (std::getline(ss, d, ':')) {
      if (!d.empty()) dirs.push_back(d);
    }
  }
  for (const char* d : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) dirs.push_back(d);
  for (const std::string& d : dirs) {
    std::string candidate = d + "/" + file;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

std::string ServerProcess::LogText() const {
  std::string text;
  for (const std::string& f : m_logFiles) {
    std::string body = ReadFile(f);
    // The end of a log holds the reason for a failed start. Of 10000 bytes, those from offset 6000
    // on are kept behind "...". LaunchOnce() searches this shortened text for m_portTakenText.
    if (body.size() > 4000) body = "..." + body.substr(body.size() - 4000);
    text += "--- " + f + " ---\n" + body;
    if (!body.empty() && body.back() != '\n') text += '\n';
  }
  return text;
}

// ADD_FAILURE records the failure without leaving the function, so a caller can still clean up
// afterwards, as LaunchOnce() does with Stop().
bool ServerProcess::Fail(const std::string& what) const {
  ADD_FAILURE() << m_name << ": " << what << "\n" << LogText();
  return false;
}

bool ServerProcess::WriteTextFile(const std::string& path, const std::string& text) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write error that shows up only then, such as a full disk,
  // still reaches the returned state. A failed open also ends in false.
  out.close();
  return static_cast<bool>(out);
}

// One attempt on one port. kUp leaves the child running and registered; kPortTaken is returned
// without a recorded failure, because Launch() may try again. The old pid file goes first, since
// its content decides whether the server is up.
ServerProcess::LaunchResult ServerProcess::LaunchOnce(const std::vector<std::string>& argv,
                                                      const std::string& pidFile, const std::string& logFile,
                                                      unsigned short port) {
  ::unlink(pidFile.c_str());
  // Text left from an earlier attempt could contain m_portTakenText and make an unrelated failure
  // look like a taken port.
  for (const std::string& f : m_logFiles) {
    int r = ::truncate(f.c_str(), 0);  // absent before the first attempt
    (void)r;
  }

  // Everything the child needs is prepared here: between fork and exec only
  // async-signal-safe calls are allowed, as other test threads may hold locks.
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which outlives the fork; execve needs the null
  // pointer at the end.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // dup2 does not copy the close-on-exec flag, so descriptors 0, 1 and 2 survive the exec while
  // these originals do not.
  int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    Fail("cannot open " + logFile + " or /dev/null");
    return LaunchResult::kFailed;
  }
  rlimit lim{};
  // Upper bound for the closing loop in the child: a soft limit of 1024 gives 1024, while an
  // unlimited or larger one gives 65536, which keeps the loop short.
  int maxFd = (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536)
                  ? static_cast<int>(lim.rlim_cur)
                  : 65536;
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call sends no death signal any more. The child then has
    // a new parent, which this comparison detects.
    if (::getppid() != parent) ::_exit(126);
    // Blocked signals and an ignored SIGPIPE are inherited through exec. With SIGTERM still
    // blocked, Stop() would have to wait its full 5 s and then use SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // Test sockets must not live on in the server and keep connections open.
    if (::close_range(3, ~0U, 0) != 0) {
      // Reached when close_range fails, for instance on a kernel that does not have it.
      for (int fd = 3; fd < maxFd; ++fd) ::close(fd);
    }
    ::execve(args[0], args.data(), environ);
    // Descriptor 2 is the log file by now, so this text appears in LogText(). The child leaves
    // with _exit because exit would run the inherited KillAll() and kill the other servers of the
    // test.
    const char msg[] = "exec failed\n";
    ssize_t w = ::write(2, msg, sizeof msg - 1);
    (void)w;
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  if (pid < 0) {
    Fail(std::string("fork failed: ") + std::strerror(errno));
    return LaunchResult::kFailed;
  }
  ::setpgid(pid, pid);
  // Parent and child both set the process group, so it exists whichever of them runs first, and
  // -pid can be signalled from here on.
  ChildRegistry::Get().Add(pid, m_dir);
  m_pid = pid;
  m_port = port;

  Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // The child is reaped at this point and its pid may be reused, so both the registry and
      // m_pid must forget it before anything else can signal it.
      ChildRegistry::Get().Remove(pid);
      m_pid = -1;
      // An empty marker has to be excluded, because find("") succeeds in every text.
      if (!m_portTakenText.empty() && LogText().find(m_portTakenText) != std::string::npos) return LaunchResult::kPortTaken;
      Fail(DescribeStatus(status) + " before it accepted connections on port " + std::to_string(port));
      return LaunchResult::kFailed;
    }
    // The pid file is written after the listening socket is bound, so a
    // connection accepted after it appears is the server's, not a stranger's.
    std::string pidText = ReadFile(pidFile);
    // atol stops at the newline, so "4711\n" compares as 4711. An empty or half-written file
    // normally does not match and is read again 20 ms later. The port is probed only once the pid
    // fits.
    if (std::atol(pidText.c_str()) == static_cast<long>(pid) && Accepts(port)) {
      m_running = true;
      return LaunchResult::kUp;
    }
    if (Clock::now() >= deadline) {
      // Reported before Stop(), so the quoted log shows the state at the timeout and not the
      // shutdown messages.
      Fail("did not accept connections on port " + std::to_string(port) + " within 10 s");
      Stop();
      return LaunchResult::kFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ServerProcess::Stop() {
  m_running = false;
  // Makes a repeated call do nothing. It also keeps the "no child" value away from kill, where
  // -m_pid would be 1, the init process.
  if (m_pid <= 0) return;
  // The child is not reaped before the signals, so its pid and process group
  // cannot have been reused by an unrelated process.
  ::kill(-m_pid, SIGTERM);
  int status = 0;
  if (!Reap(m_pid, 5000, &status)) {
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    // Bounded as well, so a child stuck in the kernel cannot hang the test.
    Reap(m_pid, 5000, &status);
  }
  ChildRegistry::Get().Remove(m_pid);
  m_pid = -1;
}

NginxServer::NginxServer() : ServerProcess("nginx") {
  // Without a directory m_docroot stays empty, which makes WriteFile() return false.
  if (m_dir.empty()) return;
  m_docroot = m_dir + "/html";
  std::error_code ec;
  std::filesystem::create_directories(m_docroot, ec);
  m_logFiles = {m_dir + "/error.log", m_dir + "/nginx.out"};
  // The system's text for EADDRINUSE, which nginx logs when its bind fails.
  m_portTakenText = "Address already in use";
}

NginxServer::~NginxServer() = default;

void NginxServer::SetDocroot(const std::string& dir) { m_docroot = dir; }

// The newline keeps separately added pieces apart, even when one ends in a comment.
void NginxServer::AddConfig(const std::string& lines) { m_extra += lines + "\n"; }

void NginxServer::AddNoLengthFile(const std::string& uri, const std::string& body) {
  if (m_dir.empty()) {
    Fail("cannot create a temporary directory under " + TempBase());
    return;
  }
  std::string dir = m_dir + "/nolength";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Files are named by a counter (nolength/0, nolength/1), so the characters in `uri` never affect
  // the path on disk.
  std::string file = dir + "/" + std::to_string(m_noLengthFiles++);
  if (!WriteTextFile(file, body)) Fail("cannot write " + file);
  // The SSI filter may change the body, so nginx cannot announce its length;
  // to an HTTP/1.0 client it then sends neither Content-Length nor chunks and
  // ends the body by closing the connection.
  m_extra += "location = " + Quote(uri) + " { ssi on; ssi_types *; default_type application/octet-stream; alias " +
             Quote(file) + "; }\n";
}

bool NginxServer::WriteFile(const std::string& relativePath, const std::string& bytes) {
  // `relativePath` must not begin with '/': joining an absolute path would replace the document
  // root. An error while creating directories is not looked at here, as the write then fails and
  // gives false.
  if (m_docroot.empty()) return false;
  std::filesystem::path path = std::filesystem::path(m_docroot) / relativePath;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return WriteTextFile(path.string(), bytes);
}

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

// The port is not known until Launch() picks one, so a placeholder is stored, and WriteConfig()
// fills it in on each attempt.
void NginxServer::AddVirtualHost(const std::string& name, const std::string& docroot) {
  m_virtualHosts += "  server {\n"
                    "    listen 127.0.0.1:@PORT@;\n"
                    "    server_name " + name + ";\n"
                    "    root " + Quote(docroot) + ";\n"
                    "  }\n";
}

// Called once per attempt. It builds the text from members it leaves unchanged, so a retry differs
// only in the port.
bool NginxServer::WriteConfig(unsigned short port) {
  const std::string& d = m_dir;
  std::string conf;
  // As root nginx would switch to the unprivileged default user, which
  // cannot read the private directory.
  if (::geteuid() == 0) conf += "user root root;\n";
  // With daemon and master process off, the forked process is itself the server, and the pid it
  // writes is the one LaunchOnce() waits for. The default server block comes before the virtual
  // hosts because nginx falls back to the first one for unknown host names.
  conf += "worker_processes 1;\n"
          "daemon off;\n"
          "master_process off;\n"
          "error_log " + Quote(d + "/error.log") + " info;\n"
          "pid " + Quote(d + "/nginx.pid") + ";\n"
          "events { worker_connections 256; }\n"
          "http {\n"
          "  access_log off;\n"
          "  sendfile on;\n"
          "  default_type application/octet-stream;\n"
          "  types { text/html html htm; text/plain txt; }\n"
          "  client_body_temp_path " + Quote(d + "/client_body_temp") + ";\n"
          "  proxy_temp_path " + Quote(d + "/proxy_temp") + ";\n"
          "  fastcgi_temp_path " + Quote(d + "/fastcgi_temp") + ";\n"
          "  uwsgi_temp_path " + Quote(d + "/uwsgi_temp") + ";\n"
          "  scgi_temp_path " + Quote(d + "/scgi_temp") + ";\n"
          "  server {\n"
          "    listen 127.0.0.1:" + std::to_string(port) +
          (m_listenParameters.empty() ? "" : " " + m_listenParameters) + ";\n"
          "    server_name 127.0.0.1;\n"
          "    root " + Quote(m_docroot) + ";\n" +
          m_extra +
          "  }\n" +
          ReplaceAll(m_virtualHosts, "@PORT@", std::to_string(port)) +
          "}\n";
  return WriteTextFile(d + "/nginx.conf", conf);
}

bool NginxServer::Start() {
  if (running()) return true;
  if (m_dir.empty()) return Fail("cannot create a temporary directory under " + TempBase());
  std::string exe = FindExecutable("/usr/sbin/nginx", "nginx");
  if (exe.empty()) return Fail("executable not found; install the Debian package \"nginx\"");
  // "-e" sends messages from before the configuration is read to the same error.log, where
  // LogText() finds them.
  return Launch({exe, "-p", m_dir + "/", "-c", m_dir + "/nginx.conf", "-e", m_dir + "/error.log"},
                m_dir + "/nginx.pid", m_dir + "/nginx.out", [this](unsigned short p) { return WriteConfig(p); });
}

TinyproxyServer::TinyproxyServer() : ServerProcess("tinyproxy") {
  if (m_dir.empty()) return;
  m_logFiles = {m_dir + "/tinyproxy.log", m_dir + "/tinyproxy.out"};
  // Its only words on stderr when the port is in use.
  m_portTakenText = "Could not create listening sockets";
}

TinyproxyServer::~TinyproxyServer() = default;

void TinyproxyServer::AddConfig(const std::string& lines) { m_extra += lines + "\n"; }

bool TinyproxyServer::WriteConfig(unsigned short port) {
  std::string conf;
  // Without a user tinyproxy warns and keeps running as root; naming root
  // keeps it from looking for an unprivileged account.
  if (::geteuid() == 0) conf += "User root\nGroup root\n";
  // The log and pid paths must agree with m_logFiles and with the pid file named in Start().
  conf += "Port " + std::to_string(port) + "\n"
          "Listen 127.0.0.1\n"
          "Allow 127.0.0.1\n"
          "Timeout 30\n"
          "MaxClients 64\n"
          "Syslog Off\n"
          "LogLevel Info\n"
          "LogFile " + Quote(m_dir + "/tinyproxy.log") + "\n"
          "PidFile " + Quote(m_dir + "/tinyproxy.pid") + "\n" +
          m_extra;
  return WriteTextFile(m_dir + "/tinyproxy.conf", conf);
}

bool TinyproxyServer::Start() {
  if (running()) return true;
  if (m_dir.empty()) return Fail("cannot create a temporary directory under " + TempBase());
  std::string exe = FindExecutable("/usr/bin/tinyproxy", "tinyproxy");
  if (exe.empty()) return Fail("executable not found; install the Debian package \"tinyproxy-bin\"");
  // "-d" keeps tinyproxy in the foreground; if it detached, the watched child would exit and the
  // start would count as failed.
  return Launch({exe, "-d", "-c", m_dir + "/tinyproxy.conf"}, m_dir + "/tinyproxy.pid",
                m_dir + "/tinyproxy.out", [this](unsigned short p) { return WriteConfig(p); });
}

}  // namespace zutest
