// Real servers from the system's packages, run as private child processes on
// free loopback ports for the duration of one test.
//
// Each fixture makes its own temporary directory (configuration, logs, pid
// file, scratch space), starts the server in the foreground in a process group
// of its own and stops it again: in Stop(), in the destructor, at process exit
// for fixtures that were never destroyed, and through the kernel's
// parent-death signal if the test process dies. Start it from the thread that
// keeps running for the test (normally the test's own thread): the
// parent-death signal follows the thread that started the server.
//
// Needs the Debian packages "nginx" (for /usr/sbin/nginx) and "tinyproxy-bin"
// (for /usr/bin/tinyproxy). A missing binary or a server that does not come
// up is reported as a gtest failure (ADD_FAILURE) that quotes the server's
// log, and Start() returns false.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zutest {

// A port on 127.0.0.1 that was free a moment ago (bound with port 0, read
// back, closed again); 0 on failure. Another process may take it before it is
// used, so callers that bind it should be ready to retry.
unsigned short FindFreeTcpPort();

// Shared machinery of the fixtures below: the temporary directory and one
// child process. Not used on its own.
class ServerProcess {
 public:
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The private directory; "" when it could not be made.
  const std::string& dir() const { return m_dir; }
  // The port the server listens on; 0 while it is not running.
  unsigned short port() const { return m_running ? m_port : 0; }
  bool running() const { return m_running; }
  // The server's log and whatever it wrote to stdout/stderr, for messages.
  std::string LogText() const;
  // Stops the server: SIGTERM to its process group, SIGKILL when it has not
  // exited within 5 s, then reaps it. Removes the private directory only in
  // the destructor, so logs stay readable after Stop(). Safe to call again.
  void Stop();

 protected:
  // `name` names the server in messages and the temporary directory.
  explicit ServerProcess(const std::string& name);
  ~ServerProcess();

  // Finds an executable: `preferred` if it is executable, else `file` in
  // PATH, /usr/sbin, /usr/bin, /usr/local/sbin; "" when there is none.
  static std::string FindExecutable(const std::string& preferred, const std::string& file);
  // Picks a free port, asks `writeConfig(port)` for the configuration file,
  // runs `argv` and waits up to 10 s until the server has written `pidFile`
  // with its pid and accepts connections on the port. Retries with another
  // port (3 attempts in all) when the port was taken meanwhile. Reports
  // failures through ADD_FAILURE.
  template <typename WriteConfig>
  bool Launch(const std::vector<std::string>& argv, const std::string& pidFile, const std::string& logFile,
              WriteConfig writeConfig) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      unsigned short port = FindFreeTcpPort();
      if (port == 0 || !writeConfig(port)) return Fail("cannot prepare the configuration");
      LaunchResult r = LaunchOnce(argv, pidFile, logFile, port);
      if (r == LaunchResult::kUp) return true;
      if (r != LaunchResult::kPortTaken) return false;
    }
    return Fail("the port was taken by another process on every attempt");
  }
  // ADD_FAILUREs "<name>: <what>" with the log text; returns false.
  bool Fail(const std::string& what) const;
  bool WriteTextFile(const std::string& path, const std::string& text) const;

  std::string m_name;
  std::string m_dir;
  std::vector<std::string> m_logFiles;
  // Text in LogText() that tells a failed start was a port already in use.
  std::string m_portTakenText;

 private:
  enum class LaunchResult { kUp, kPortTaken, kFailed };
  LaunchResult LaunchOnce(const std::vector<std::string>& argv, const std::string& pidFile,
                          const std::string& logFile, unsigned short port);

  pid_t m_pid = -1;
  unsigned short m_port = 0;
  bool m_running = false;
};

// nginx serving a document root on 127.0.0.1:port() with HTTP/1.x, a single
// process (no master, no daemon), no access log, sendfile on, and all its
// files in dir(). Its server_name is 127.0.0.1, which absolute redirects use
// when a request has no Host header (add "absolute_redirect off;" through
// AddConfig for relative Location values). Responses to HTTP/1.0 requests
// close the connection after the body.
//
// Typical use:
//   NginxServer nginx;
//   nginx.WriteFile("small.txt", "hello\n");
//   nginx.AddConfig("location = /moved { return 301 /small.txt; }");
//   nginx.AddNoLengthFile("/nolen", "body without a length\n");
//   ASSERT_TRUE(nginx.Start());
//   ... fetch nginx.url("/small.txt") ...
class NginxServer : public ServerProcess {
 public:
  // Makes the private directory and the default document root dir()/html.
  NginxServer();
  ~NginxServer();

  // Before Start(): serve `dir` instead of the default document root.
  void SetDocroot(const std::string& dir);
  // Before Start(): raw configuration text placed inside the server block,
  // e.g. a location block.
  void AddConfig(const std::string& lines);
  // Before Start(): makes GET `uri` (exact match) answer 200 with `body`
  // and without a Content-Length header, closing the connection after the
  // body for HTTP/1.0 clients. The body goes through nginx's SSI filter,
  // which drops the length; it must not contain the sequence "<!--#".
  void AddNoLengthFile(const std::string& uri, const std::string& body);
  // Writes `bytes` to the file `relativePath` under the document root,
  // creating directories. True on success.
  bool WriteFile(const std::string& relativePath, const std::string& bytes);
  // Before Start(): a name-based virtual host on the same port, serving
  // `docroot` to requests whose "Host" names `name` (nginx ignores the port
  // in "Host"); other requests get the default server above.
  void AddVirtualHost(const std::string& name, const std::string& docroot);
  // Before Start(): parameters after the address in the default server's
  // "listen" line, e.g. "ssl" (see EnableTLS in peers/tls_peers.h).
  void SetListenParameters(const std::string& parameters) { m_listenParameters = parameters; }

  // Writes the configuration, starts nginx and waits until it serves.
  // False (with a gtest failure) when nginx is missing or does not come up.
  bool Start();

  const std::string& docroot() const { return m_docroot; }
  // "http://127.0.0.1:<port><path>"; `path` should begin with '/'.
  std::string url(const std::string& path) const;

 private:
  bool WriteConfig(unsigned short port);

  std::string m_docroot;
  std::string m_extra;
  std::string m_virtualHosts;
  std::string m_listenParameters;
  int m_noLengthFiles = 0;
};

// tinyproxy as a forward HTTP proxy on 127.0.0.1:port(), accepting clients
// from 127.0.0.1 only, in the foreground, logging to dir()/tinyproxy.log.
class TinyproxyServer : public ServerProcess {
 public:
  TinyproxyServer();
  ~TinyproxyServer();

  // Before Start(): extra configuration lines (tinyproxy.conf syntax).
  void AddConfig(const std::string& lines);
  // Writes the configuration, starts tinyproxy and waits until it accepts.
  // False (with a gtest failure) when it is missing or does not come up.
  bool Start();

 private:
  bool WriteConfig(unsigned short port);

  std::string m_extra;
};

}  // namespace zutest
