/*
 * Runs vsftpd and a Python script on pyftpdlib as child processes that serve one directory, which
 * tests fill and inspect through plain file access instead of FTP. The base constructor makes that
 * directory inside the private one, and each server's constructor adds its log files and the text
 * that marks a taken port. Start then finds the executable and hands Launch a command line, a pid
 * file, an output file and a callback that writes the configuration for a given port. An empty
 * m_dir makes the constructors stop early and Start report a failure.
 */
#include "peers/ftp_servers.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zutest {

namespace {

// Serves both the shell command and the Python script, since each takes a single-quoted string
// literally. The text must hold no single quote, which would end the string early; in Python a
// backslash would also count.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace

FtpServerProcess::FtpServerProcess(const std::string& name) : ServerProcess(name) {
  // Leaves m_root empty, which WriteFile checks before it touches the disk.
  if (m_dir.empty()) return;
  m_root = m_dir + "/root";
  std::error_code ec;
  std::filesystem::create_directories(m_root, ec);
}

FtpServerProcess::~FtpServerProcess() = default;

bool FtpServerProcess::WriteFile(const std::string& relativePath, const std::string& bytes) {
  if (m_root.empty()) return false;
  std::filesystem::path path = std::filesystem::path(m_root) / relativePath;
  std::error_code ec;
  // Makes the missing parents, so "a/b/c.txt" first creates a/b under the root. An error here is
  // not returned by itself; the result is that of the write below.
  std::filesystem::create_directories(path.parent_path(), ec);
  return WriteTextFile(path.string(), bytes);
}

std::string FtpServerProcess::ReadFile(const std::string& relativePath) const {
  std::ifstream in(m_root + "/" + relativePath, std::ios::binary);
  // An unreadable file and an empty one both give "", so a test that must tell them apart needs
  // Exists too.
  if (!in) return std::string();
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool FtpServerProcess::Exists(const std::string& relativePath) const {
  std::error_code ec;
  // The error_code overload turns a failed lookup into false instead of an exception.
  return std::filesystem::exists(m_root + "/" + relativePath, ec);
}

VsftpdServer::VsftpdServer() : FtpServerProcess("vsftpd") {
  if (m_dir.empty()) return;
  std::error_code ec;
  // WriteConfig names this directory as secure_chroot_dir, so it has to exist before the server
  // starts.
  std::filesystem::create_directories(m_dir + "/empty", ec);
  m_logFiles = {m_dir + "/vsftpd.log", m_dir + "/vsftpd.out"};
  m_portTakenText = "could not bind listening";
}

VsftpdServer::~VsftpdServer() = default;

bool VsftpdServer::WriteConfig(unsigned short port) {
  // The anonymous user's files land straight in m_root, where ReadFile and Exists look for them.
  // The umask of 022 takes write permission from group and others, so a file opened with mode 0666
  // ends up as 0644. Both log settings name the same file, the first entry of m_logFiles.
  const std::string conf =
      "listen=YES\n"
      "listen_ipv6=NO\n"
      "listen_address=127.0.0.1\n"
      "listen_port=" + std::to_string(port) + "\n"
      "background=NO\n"
      // Without privilege separation and sandboxing vsftpd runs as the
      // user who started it, which is what a test needs.
      "run_as_launching_user=YES\n"
      "seccomp_sandbox=NO\n"
      "isolate=NO\n"
      "isolate_network=NO\n"
      "anonymous_enable=YES\n"
      "no_anon_password=YES\n"
      "anon_root=" + m_root + "\n"
      "local_enable=NO\n"
      "write_enable=YES\n"
      "anon_upload_enable=YES\n"
      "anon_mkdir_write_enable=YES\n"
      "anon_other_write_enable=YES\n"
      "anon_umask=022\n"
      "allow_writeable_chroot=YES\n"
      "secure_chroot_dir=" + m_dir + "/empty\n"
      "pasv_enable=YES\n"
      "pasv_address=127.0.0.1\n"
      "port_enable=YES\n"
      "connect_from_port_20=NO\n"
      "max_per_ip=0\n"
      "max_clients=0\n"
      "xferlog_enable=YES\n"
      "dual_log_enable=NO\n"
      "vsftpd_log_file=" + m_dir + "/vsftpd.log\n"
      "xferlog_file=" + m_dir + "/vsftpd.log\n";
  return WriteTextFile(m_dir + "/vsftpd.conf", conf);
}

bool VsftpdServer::Start() {
  // A second Start on a running server changes nothing and keeps its port.
  if (running()) return true;
  if (m_dir.empty()) return Fail("cannot create a temporary directory");
  std::string exe = FindExecutable("/usr/sbin/vsftpd", "vsftpd");
  if (exe.empty()) return Fail("executable not found; install the Debian package \"vsftpd\"");
  // vsftpd has no pid file in the foreground; the shell writes its own pid
  // and becomes vsftpd. vsftpd writes its start-up errors to descriptor 0,
  // which goes to the log here.
  const std::string script = "echo $$ > " + Quote(m_dir + "/vsftpd.pid") + "; exec " + Quote(exe) + " " +
                             Quote(m_dir + "/vsftpd.conf") + " 0>&1";
  // The port is known only inside the callback, so the configuration is written there and not
  // before the call.
  return Launch({"/bin/sh", "-c", script}, m_dir + "/vsftpd.pid", m_dir + "/vsftpd.out",
                [this](unsigned short p) { return WriteConfig(p); });
}

PyftpdlibServer::PyftpdlibServer() : FtpServerProcess("pyftpdlib") {
  if (m_dir.empty()) return;
  m_logFiles = {m_dir + "/pyftpdlib.out"};
  m_portTakenText = "Address already in use";
}

PyftpdlibServer::~PyftpdlibServer() = default;

bool PyftpdlibServer::WriteScript(unsigned short port) {
  // The pid is written after FTPServer has been constructed, which binds the port. If the port is
  // taken, Python stops with an exception before that point and no pid is written. The anonymous
  // user gets no perm argument and so keeps pyftpdlib's read-only default.
  const std::string script =
      "import logging, os\n"
      "from pyftpdlib.authorizers import DummyAuthorizer\n"
      "from pyftpdlib.handlers import FTPHandler\n"
      "from pyftpdlib.servers import FTPServer\n"
      "logging.basicConfig(level=logging.INFO)\n"
      "authorizer = DummyAuthorizer()\n"
      "authorizer.add_user('zu', 'secret', " + Quote(m_root) + ", perm='elradfmwMT')\n"
      "authorizer.add_anonymous(" + Quote(m_root) + ")\n"
      "class Handler(FTPHandler):\n"
      "    pass\n"
      "Handler.authorizer = authorizer\n"
      "Handler.banner = 'pyftpdlib ready'\n"
      "server = FTPServer(('127.0.0.1', " + std::to_string(port) + "), Handler)\n"
      "with open(" + Quote(m_dir + "/pyftpdlib.pid") + ", 'w') as f:\n"
      "    f.write(str(os.getpid()))\n"
      "server.serve_forever()\n";
  return WriteTextFile(m_dir + "/server.py", script);
}

bool PyftpdlibServer::Start() {
  if (running()) return true;
  if (m_dir.empty()) return Fail("cannot create a temporary directory");
  std::string exe = FindExecutable("/usr/bin/python3", "python3");
  if (exe.empty()) return Fail("python3 not found; install the Debian package \"python3-pyftpdlib\"");
  // With -u Python does not buffer its output, so messages reach the output file as they are
  // printed.
  return Launch({exe, "-u", m_dir + "/server.py"}, m_dir + "/pyftpdlib.pid", m_dir + "/pyftpdlib.out",
                [this](unsigned short p) { return WriteScript(p); });
}

}  // namespace zutest
