// Shared pieces of the FTP suites: a client logged in to a fake or real
// server, and reading a stream to its end.
#pragma once

#include <gtest/gtest.h>

#include <zu/base/stream.h>
#include <zu/ftp.h>
#include <zu/sckaddr.h>

#include <memory>
#include <string>
#include <vector>

namespace ftptest {

// Every wait of a client in these suites is bounded by this (seconds).
constexpr unsigned int kClientTimeout = 5;

inline zuIPV4address Loopback(unsigned short port) {
  zuIPV4address address;
  address.Hostname("127.0.0.1");
  address.Service(port);
  return address;
}

// zuFTP with its protected parts reachable.
class ProbeFTP : public zuFTP {
 public:
  using zuFTP::AcceptIfActive;
  using zuFTP::CheckResult;
  using zuFTP::DoSimpleCommand;
  using zuFTP::GetPort;
  using zuFTP::GetPortCmdArgument;
  using zuFTP::GetResult;
  bool ControlBroken() const { return m_controlBroken; }
  bool TransferOpen() const { return m_transferOpen; }
  TransferMode Mode() const { return m_transferMode; }
  const zuString& Password() const { return m_password; }
  const zuString& UserName() const { return m_userName; }
};

// A client with short timeouts, logged in as user/password at 127.0.0.1:port.
inline std::unique_ptr<ProbeFTP> Login(unsigned short port, const std::string& user = "bob",
                                       const std::string& password = "secret", bool expectOk = true) {
  std::unique_ptr<ProbeFTP> ftp(new ProbeFTP);
  ftp->SetDefaultTimeout(kClientTimeout);
  ftp->SetUser(user);
  ftp->SetPassword(password);
  zuIPV4address address = Loopback(port);
  const bool ok = ftp->Connect(address, true);
  if (expectOk) {
    EXPECT_TRUE(ok) << "login failed: " << ftp->GetLastResult().str();
  }
  return ftp;
}

// Reads the stream in blocks until it delivers nothing more.
inline std::string ReadStream(zuInputStream& stream, size_t block = 65536) {
  std::string out;
  std::vector<char> buffer(block);
  for (int i = 0; i < 1000000; ++i) {
    stream.Read(buffer.data(), buffer.size());
    out.append(buffer.data(), stream.LastRead());
    if (stream.LastRead() == 0 || !stream.IsOk()) break;
  }
  return out;
}

// Deterministic bytes of every value, for byte-for-byte comparisons.
inline std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  unsigned int x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 16);
  }
  return bytes;
}

}  // namespace ftptest
