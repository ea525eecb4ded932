/*
 * Runs one nginx as a child process on a loopback port, with its configuration, logs and temporary
 * files in a private directory. Start finds the program and a free port, and LaunchOnce writes the
 * configuration, forks and polls until the server accepts connections, exits or runs out of time.
 * A port lost to another process leads to a new attempt, other failures end the start with a
 * reason in m_message. TLS settings must be given before Start, because they are only read when
 * the configuration is written. m_pid is positive while there is a child to stop and reap, which
 * Stop does, at the latest from the destructor.
 */
#include "nginx_process.h"
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Quoted, a path with spaces or semicolons stays one nginx parameter.
std::string Quote(const std::string& path) { return "\"" + path + "\""; }

// A file that cannot be opened gives an empty string, so LogTail works before nginx has created
// its log.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

NginxProcess::NginxProcess(const std::string& workDir, const std::string& docroot)
    : m_dir(workDir), m_docroot(docroot) {}

NginxProcess::~NginxProcess() { Stop(); }

// `lines` is inserted as it stands, so each directive needs its own semicolon. A filled m_tls also
// adds "ssl" to the listen line.
void NginxProcess::EnableTLS(const std::string& cert, const std::string& key, const std::string& lines) {
  m_tls = "    ssl_certificate " + Quote(cert) + ";\n    ssl_certificate_key " + Quote(key) + ";\n    " + lines + "\n";
}

bool NginxProcess::WriteConfig(unsigned short port) {
  const std::string& d = m_dir;
  std::string conf;
  // As root nginx would switch to an unprivileged user that cannot read the
  // private directory.
  if (::geteuid() == 0) conf += "user root root;\n";
  // With daemon and master process off, the forked process is itself the server, so m_pid is the
  // right target for waitpid and signals.
  conf += "worker_processes 1;\n"
          "daemon off;\n"
          "master_process off;\n"
          "error_log " + Quote(d + "/error.log") + " warn;\n"
          "pid " + Quote(d + "/nginx.pid") + ";\n"
          "events { worker_connections 1024; }\n"
          "http {\n"
          "  access_log off;\n"
          "  sendfile on;\n"
          "  keepalive_timeout 0;\n"
          "  default_type application/octet-stream;\n"
          "  types { }\n"
          "  client_body_temp_path " + Quote(d + "/client_body_temp") + ";\n"
          "  proxy_temp_path " + Quote(d + "/proxy_temp") + ";\n"
          "  fastcgi_temp_path " + Quote(d + "/fastcgi_temp") + ";\n"
          "  uwsgi_temp_path " + Quote(d + "/uwsgi_temp") + ";\n"
          "  scgi_temp_path " + Quote(d + "/scgi_temp") + ";\n"
          "  server {\n"
          "    listen 127.0.0.1:" + std::to_string(port) + " backlog=1024" + (m_tls.empty() ? "" : " ssl") + ";\n"
          "    server_name localhost;\n"
          "    root " + Quote(m_docroot) + ";\n" +
          m_tls +
          "  }\n"
          "}\n";
  std::ofstream out(d + "/nginx.conf", std::ios::trunc);
  out << conf;
  // Closed before the state is tested, so a failed flush counts as a failed write.
  out.close();
  return static_cast<bool>(out);
}

std::string NginxProcess::LogTail() const {
  std::string log = ReadFile(m_dir + "/error.log") + ReadFile(m_dir + "/nginx.out");
  return log.size() > 2000 ? log.substr(log.size() - 2000) : log;
}

NginxProcess::Outcome NginxProcess::LaunchOnce(unsigned short port) {
  if (!WriteConfig(port)) {
    m_message = "cannot write " + m_dir + "/nginx.conf";
    return Outcome::kFailed;
  }
  const std::string out = m_dir + "/nginx.out";
  std::vector<std::string> args = {m_exe, "-p", m_dir + "/", "-c", m_dir + "/nginx.conf",
                                   "-e", m_dir + "/error.log"};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change or go away before execv.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    m_message = "fork failed";
    return Outcome::kFailed;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  m_pid = pid;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      m_pid = -1;
      std::string log = LogTail();
      // FindFreePort only knows that the port was free a moment before; this outcome makes Start
      // choose another one.
      if (log.find("Address already in use") != std::string::npos) return Outcome::kPortTaken;
      m_message = "nginx exited at start:\n" + log;
      return Outcome::kFailed;
    }
    if (Accepts(port)) {
      m_port = port;
      return Outcome::kUp;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The message is built before Stop, so it shows the log as it was at the timeout.
  m_message = "nginx did not accept connections within 10 s:\n" + LogTail();
  Stop();
  return Outcome::kFailed;
}

bool NginxProcess::Start() {
  // A second call while a child is held changes nothing.
  if (m_pid > 0) return true;
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) {
      m_exe = candidate;
      break;
    }
  }
  if (m_exe.empty()) {
    m_message = "nginx not found (install the Debian package nginx-light)";
    return false;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    unsigned short port = FindFreePort();
    if (port == 0) {
      m_message = "no free loopback port";
      return false;
    }
    Outcome r = LaunchOnce(port);
    if (r == Outcome::kUp) return true;
    if (r == Outcome::kFailed) return false;
  }
  m_message = "every port tried was taken";
  return false;
}

void NginxProcess::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // 0 means still running. After 5 seconds SIGKILL follows, and then a blocking wait is fine
  // because that signal cannot be ignored.
  while (::waitpid(m_pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Makes a later Stop do nothing, so a reused process number is not signalled.
  m_pid = -1;
  m_port = 0;
}
