// TLS for the tests: a private certificate authority made at test time with
// the openssl command, nginx serving HTTPS with its certificates, and a
// scripted TLS server.
//
// Needs the Debian packages "openssl" (the command) and "libssl-dev".
#pragma once

#include "peers/scratch_dir.h"
#include "peers/servers.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zutest {

struct CertFiles {
  std::string cert;  // PEM certificate
  std::string key;   // PEM private key
};

// A CA (key and self-signed certificate) in a private temporary directory,
// removed at the end, and certificates issued by it. Failures are reported
// as gtest failures; ok() tells whether the CA exists.
class TestCA {
 public:
  TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  bool ok() const { return m_ok; }
  const std::string& dir() const { return m_dir; }
  // The CA certificate, to be trusted by clients (caFile).
  const std::string& caFile() const { return m_ca.cert; }
  // A folder holding the CA certificate under its subject hash (caPath).
  std::string caPath();

  // A server certificate for `hostName` (a DNS name; 127.0.0.1 is always
  // added as an IP address), valid for `days` from now; -1 gives one that
  // expired a day ago (the openssl command takes nothing lower). `stem`
  // names the files.
  CertFiles Issue(const std::string& stem, const std::string& hostName, int days = 30);
  // A self-signed certificate for `hostName` that no CA vouches for.
  CertFiles SelfSigned(const std::string& stem, const std::string& hostName);

 private:
  bool Run(const std::string& command);
  bool MakeRequest(const std::string& stem, const std::string& hostName, std::string* ext);

  ScratchDir m_scratch{"zu_tlsca"};
  std::string m_dir;
  CertFiles m_ca;
  bool m_ok = false;
};

// Before nginx.Start(): the server speaks HTTPS (TLS 1.2 and 1.3) with the
// certificate; nginx.url() then still says "http://", see HttpsUrl.
void EnableTLS(NginxServer& nginx, const CertFiles& cert);
// "https://<host>:<port><path>" for an nginx with TLS.
std::string HttpsUrl(const NginxServer& nginx, const std::string& path, const std::string& host = "localhost");

// A TLS server on 127.0.0.1 (kernel-chosen port) for one connection: its
// thread accepts, completes the handshake with the certificate and plays the
// steps. Every wait is bounded (5 s); failures are collected in Errors().
class TlsPeer {
 public:
  explicit TlsPeer(const CertFiles& cert);
  // Stops the thread.
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  // Script steps, before Start().
  // One TLS write (one record for up to 16 KiB).
  TlsPeer& Send(const std::string& bytes);
  // Only the first `bytes` bytes of the next Send's record go out now (the
  // rest after `ms` milliseconds), so the client has an incomplete record.
  TlsPeer& SendSplit(const std::string& bytes, std::size_t first, int ms);
  TlsPeer& Sleep(int ms);
  // Reads until `n` bytes of plaintext have come.
  TlsPeer& Expect(std::size_t n);
  // Reads until `terminator` has come (e.g. the end of an HTTP head).
  TlsPeer& ExpectUntil(const std::string& terminator);
  // close_notify, then the TCP close.
  TlsPeer& CloseNotify();
  // The TCP close without close_notify.
  TlsPeer& CloseAbruptly();
  // Waits (bounded) until the client closes; notes whether it sent close_notify.
  TlsPeer& WaitForClientClose();

  // Listens and starts the thread. False on failure.
  bool Start();
  unsigned short port() const { return m_port; }
  // Waits up to `ms` for the script to end.
  bool WaitDone(int ms);
  std::string Received() const;
  std::vector<std::string> Errors() const;
  bool ClientSentCloseNotify() const { return m_clientCloseNotify; }

 private:
  struct Step {
    enum Kind { kSend, kSendSplit, kSleep, kExpect, kExpectUntil, kCloseNotify, kCloseAbruptly, kWaitClose } kind;
    std::string bytes;
    std::size_t count = 0;
    int ms = 0;
  };
  void Run();
  void AddError(const std::string& text);

  CertFiles m_cert;
  std::vector<Step> m_steps;
  int m_listenFd = -1;
  unsigned short m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_clientCloseNotify{false};
  mutable std::mutex m_mutex;
  std::string m_received;
  std::vector<std::string> m_errors;
};

}  // namespace zutest
