// One private nginx for the benchmark: a single foreground process (no
// master, no daemon) serving a document root on 127.0.0.1 with sendfile on
// and no access log, with its configuration, pid file and error log in a
// directory of the caller's. Stopped by Stop() or the destructor, and by the
// kernel's parent-death signal if the benchmark dies first.
#pragma once

#include <string>
#include <sys/types.h>

class NginxProcess {
 public:
  // workDir: an existing directory for the configuration and logs; docroot:
  // the directory served.
  NginxProcess(const std::string& workDir, const std::string& docroot);
  ~NginxProcess();
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  // Before Start(): serve HTTPS with the certificate and key (PEM files)
  // and `lines` of TLS settings (e.g. "ssl_protocols TLSv1.3;").
  void EnableTLS(const std::string& cert, const std::string& key, const std::string& lines);

  // Picks a free loopback port, writes the configuration and starts nginx;
  // waits up to 10 s until it accepts connections. Tries 3 ports when one
  // turns out to be taken. False with Message() set on failure.
  bool Start();
  // SIGTERM to the nginx process, SIGKILL after 5 s, then reaps it. Safe to
  // call again.
  void Stop();

  unsigned short Port() const { return m_port; }
  // Why Start failed, with the tail of nginx's error log.
  const std::string& Message() const { return m_message; }
  // The executable found (empty before Start).
  const std::string& Executable() const { return m_exe; }

 private:
  enum class Outcome { kUp, kPortTaken, kFailed };
  bool WriteConfig(unsigned short port);
  Outcome LaunchOnce(unsigned short port);
  std::string LogTail() const;

  std::string m_dir;
  std::string m_docroot;
  std::string m_exe;
  std::string m_message;
  std::string m_tls;  // the TLS lines of the server block; empty: plain HTTP
  pid_t m_pid = -1;
  unsigned short m_port = 0;
};
