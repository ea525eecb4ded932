// Real FTP servers from the system's packages, run as private child
// processes on free loopback ports for one test (see servers.h for the
// shared machinery: private directory, process group, clean stop).
//
// Needs the Debian packages "vsftpd" (/usr/sbin/vsftpd) and
// "python3-pyftpdlib" (run by /usr/bin/python3).
#pragma once

#include "peers/servers.h"

#include <string>

namespace zutest {

// Shared by the two servers: the served directory, dir()/root.
class FtpServerProcess : public ServerProcess {
 public:
  virtual ~FtpServerProcess();
  // Writes the configuration, starts the server and waits until it accepts.
  // False (with a gtest failure) when it is missing or does not come up.
  virtual bool Start() = 0;
  const std::string& root() const { return m_root; }
  // Writes `bytes` to `relativePath` under the root, creating directories.
  bool WriteFile(const std::string& relativePath, const std::string& bytes);
  // The bytes of a file under the root ("" when it cannot be read).
  std::string ReadFile(const std::string& relativePath) const;
  bool Exists(const std::string& relativePath) const;
  // The login that the server accepts.
  virtual std::string user() const = 0;
  virtual std::string password() const = 0;

 protected:
  explicit FtpServerProcess(const std::string& name);

  std::string m_root;
};

// vsftpd serving root() to anonymous users with uploads, directory
// creation, renames and deletions allowed, in the foreground, without
// privilege separation (it runs as the user who starts it: a sandbox that
// runs as root cannot switch to an unprivileged account). Only anonymous
// logins are accepted ("anonymous" or "ftp", no password asked); every
// other user gets 530. Passive data ports are chosen by the OS.
class VsftpdServer : public FtpServerProcess {
 public:
  VsftpdServer();
  ~VsftpdServer() override;
  bool Start() override;
  std::string user() const override { return "anonymous"; }
  std::string password() const override { return ""; }

 private:
  bool WriteConfig(unsigned short port);
};

// pyftpdlib serving root() to the user "zu" with password "secret" (all
// rights) and to anonymous users (read only).
class PyftpdlibServer : public FtpServerProcess {
 public:
  PyftpdlibServer();
  ~PyftpdlibServer() override;
  bool Start() override;
  std::string user() const override { return "zu"; }
  std::string password() const override { return "secret"; }

 private:
  bool WriteScript(unsigned short port);
};

}  // namespace zutest
