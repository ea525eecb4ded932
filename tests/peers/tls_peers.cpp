/*
 * Provides certificates made with the openssl command, settings that turn the nginx fixture into a
 * TLS server, and a scripted TLS server that serves a single connection. TestCA creates its CA in
 * the constructor and later signs requests with it. TlsPeer collects steps through chained calls;
 * Start() then listens on a loopback port and a thread plays them in order against the first
 * client. The script must be complete before Start(), as the thread reads it without a lock, while
 * received data and errors are shared under a mutex.
 */
#include "peers/tls_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace zutest {

namespace {

// Limits the wait for a client and each single wait for data, not the whole script: a client that
// sends something every 4 s never exceeds it.
const int kWaitMs = 5000;

// Quotes for the shell, so a path with spaces stays one word. `text` must not contain a single
// quote, which would end the quoting.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Peeking leaves the error queue as it is. OpenSSL has no text for some codes, hence the second
// null check.
std::string SslReason() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : "unknown";
}

}  // namespace

TestCA::TestCA() {
  if (!m_scratch.ok()) return;
  m_dir = m_scratch.path();
  m_ca = {m_dir + "/ca.crt", m_dir + "/ca.key"};
  // "-nodes" leaves the key unencrypted, so no command stops to ask for a passphrase. Issue() and
  // SelfSigned() do nothing when m_ok is false.
  m_ok = Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "
             "'/CN=zunet test CA' -keyout " + Quote(m_ca.key) + " -out " + Quote(m_ca.cert) +
             " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

// The redirection truncates the log, so it holds the output of the latest command only; whoever
// needs that output must read it before the next Run().
bool TestCA::Run(const std::string& command) {
  const std::string log = m_dir + "/openssl.log";
  if (std::system((command + " >" + Quote(log) + " 2>&1").c_str()) == 0) return true;
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ADD_FAILURE() << "openssl failed: " << command << "\n" << text;
  return false;
}

// OpenSSL looks up a CA in a directory by the hash of its subject: for the hash 5ed36f99 it opens
// 5ed36f99.0. The directory is returned even after a failure, which is recorded separately.
std::string TestCA::caPath() {
  const std::string dir = m_dir + "/capath";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!Run("openssl x509 -in " + Quote(m_ca.cert) + " -noout -subject_hash")) return dir;
  // Run leaves the command's output in the log.
  std::ifstream in(m_dir + "/openssl.log");
  // Extraction stops at whitespace, so the newline after the hash does not get into the file name.
  std::string hash;
  in >> hash;
  std::filesystem::copy_file(m_ca.cert, dir + "/" + hash + ".0", std::filesystem::copy_options::overwrite_existing,
                             ec);
  // copy_file has overwritten ec, but a directory that could not be created makes the copy fail
  // too and is reported here.
  if (ec) ADD_FAILURE() << "cannot copy the CA certificate into " << dir;
  return dir;
}

bool TestCA::MakeRequest(const std::string& stem, const std::string& hostName, std::string* ext) {
  *ext = m_scratch / (stem + ".ext");
  return m_scratch.Write(stem + ".ext", "subjectAltName=DNS:" + hostName + ",IP:127.0.0.1\n"
                         "basicConstraints=critical,CA:FALSE\n"
                         "keyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=serverAuth\n") &&
         Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj " +
             Quote("/CN=" + hostName) + " -keyout " + Quote(m_dir + "/" + stem + ".key") + " -out " +
             Quote(m_dir + "/" + stem + ".csr"));
}

// The paths are returned even when a step failed, so they do not prove that the files exist.
// Reusing a stem overwrites the earlier key and certificate, and the stem "ca" would overwrite
// those of the CA itself.
CertFiles TestCA::Issue(const std::string& stem, const std::string& hostName, int days) {
  CertFiles files{m_dir + "/" + stem + ".crt", m_dir + "/" + stem + ".key"};
  std::string ext;
  if (!m_ok || !MakeRequest(stem, hostName, &ext)) return files;
  // A negative count gives a certificate whose end lies in the past.
  Run("openssl x509 -req -in " + Quote(m_dir + "/" + stem + ".csr") + " -CA " + Quote(m_ca.cert) + " -CAkey " +
      Quote(m_ca.key) + " -CAcreateserial -days " + std::to_string(days) + " -extfile " + Quote(ext) + " -out " +
      Quote(files.cert));
  return files;
}

// Signed with its own key, so it does not chain to the CA. The extensions equal those of Issue(),
// which leaves trust as the thing a client can object to.
CertFiles TestCA::SelfSigned(const std::string& stem, const std::string& hostName) {
  CertFiles files{m_dir + "/" + stem + ".crt", m_dir + "/" + stem + ".key"};
  std::string ext;
  if (!m_ok || !MakeRequest(stem, hostName, &ext)) return files;
  Run("openssl x509 -req -in " + Quote(m_dir + "/" + stem + ".csr") + " -signkey " + Quote(files.key) +
      " -days 30 -extfile " + Quote(ext) + " -out " + Quote(files.cert));
  return files;
}

// Takes effect only before Start(), when the configuration is written. Listen parameters set
// earlier are replaced, not extended.
void EnableTLS(NginxServer& nginx, const CertFiles& cert) {
  nginx.SetListenParameters("ssl");
  nginx.AddConfig("ssl_certificate \"" + cert.cert + "\";\n"
                  "ssl_certificate_key \"" + cert.key + "\";\n"
                  "ssl_protocols TLSv1.2 TLSv1.3;");
}

// The host is free to choose, so a test can use a name the certificate does or does not cover; it
// has to resolve to 127.0.0.1. The port is 0 unless nginx is running.
std::string HttpsUrl(const NginxServer& nginx, const std::string& path, const std::string& host) {
  return "https://" + host + ":" + std::to_string(nginx.port()) + path;
}

TlsPeer::TlsPeer(const CertFiles& cert) : m_cert(cert) {}

// The thread uses the listening socket, so it is joined before the close. m_stop is seen between
// steps and within about 50 ms while waiting for data; the wait for a client and a running sleep
// are not cut short.
TlsPeer::~TlsPeer() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listenFd >= 0) ::close(m_listenFd);
}

// Like the other builders, this only records a step; fields its kind does not use stay empty or 0.
TlsPeer& TlsPeer::Send(const std::string& bytes) {
  m_steps.push_back({Step::kSend, bytes, 0, 0});
  return *this;
}
// `first` counts encrypted bytes, not those of `bytes`: 3 cuts inside the 5-byte header of the
// first TLS record, and the rest follows `ms` later.
TlsPeer& TlsPeer::SendSplit(const std::string& bytes, std::size_t first, int ms) {
  m_steps.push_back({Step::kSendSplit, bytes, first, ms});
  return *this;
}
TlsPeer& TlsPeer::Sleep(int ms) {
  m_steps.push_back({Step::kSleep, "", 0, ms});
  return *this;
}
// Counts decrypted bytes from this step on, not those that earlier steps received.
TlsPeer& TlsPeer::Expect(std::size_t n) {
  m_steps.push_back({Step::kExpect, "", n, 0});
  return *this;
}
// Searches everything received so far, so a terminator that came in during an earlier step ends
// this one at once.
TlsPeer& TlsPeer::ExpectUntil(const std::string& terminator) {
  m_steps.push_back({Step::kExpectUntil, terminator, 0, 0});
  return *this;
}
// Ends the script, as do CloseAbruptly() and WaitForClientClose(): steps added after one of them
// are not played.
TlsPeer& TlsPeer::CloseNotify() {
  m_steps.push_back({Step::kCloseNotify, "", 0, 0});
  return *this;
}
TlsPeer& TlsPeer::CloseAbruptly() {
  m_steps.push_back({Step::kCloseAbruptly, "", 0, 0});
  return *this;
}
TlsPeer& TlsPeer::WaitForClientClose() {
  m_steps.push_back({Step::kWaitClose, "", 0, 0});
  return *this;
}

bool TlsPeer::Start() {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listenFd, 4) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "TlsPeer: cannot listen";
    return false;
  }
  // The socket already listens, so a client may connect as soon as Start() returns, even if the
  // thread has not reached accept yet.
  m_port = ntohs(addr.sin_port);
  m_thread = std::thread([this] { Run(); });
  return true;
}

// True means that the script has ended, not that it succeeded; Errors() tells which. With `ms` 0
// it only reports the current state.
bool TlsPeer::WaitDone(int ms) {
  for (int waited = 0; waited < ms && !m_done; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return m_done;
}

std::string TlsPeer::Received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

std::vector<std::string> TlsPeer::Errors() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_errors;
}

void TlsPeer::AddError(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_errors.push_back(text);
}

// The peer's TLS runs over memory buffers, so that it decides exactly which
// ciphertext bytes leave when (an incomplete record, a close without
// close_notify).
void TlsPeer::Run() {
  // Sets the flag on every way out. Being declared first it is destroyed last, so once WaitDone()
  // gives true the connection is closed.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = true; }
  } done{m_done};

  pollfd lp{m_listenFd, POLLIN, 0};
  if (::poll(&lp, 1, kWaitMs) != 1) return AddError("no client connected");
  int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return AddError("accept failed");
  // Closes the connection on every return. SSL_free sends no close_notify, so for CloseAbruptly()
  // this bare close is all the client sees.
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } sock{fd};

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), m_cert.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), m_cert.key.c_str(), SSL_FILETYPE_PEM) != 1)
    return AddError("cannot load the certificate: " + SslReason());
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // An empty buffer must mean "try again later". Read as an end of data, it would make OpenSSL
  // fail where drive() expects SSL_ERROR_WANT_READ.
  BIO_set_mem_eof_return(in, -1);
  // ssl owns both BIOs from here on and frees them.
  SSL_set_bio(ssl.get(), in, out);
  SSL_set_accept_state(ssl.get());

  auto sendAll = [&](const char* data, std::size_t n) {
    while (n > 0) {
      // A send may take only part of the data. MSG_NOSIGNAL turns a closed connection into an
      // error instead of a SIGPIPE that would end the test process.
      ssize_t w = ::send(sock.fd, data, n, MSG_NOSIGNAL);
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };
  auto drain = [&](std::size_t first = 0, int ms = 0) {
    char* data = nullptr;
    // data points into the BIO's own buffer, so the reset has to wait until everything is sent.
    long n = BIO_get_mem_data(out, &data);
    bool ok = true;
    if (n > 0) {
      // With n = 100 and first = 10, 10 bytes go out, then 90 after the pause. A first of 0, or of
      // 100 and more, sends all at once.
      std::size_t cut = first > 0 && first < static_cast<std::size_t>(n) ? first : static_cast<std::size_t>(n);
      ok = sendAll(data, cut);
      if (ok && cut < static_cast<std::size_t>(n)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ok = sendAll(data + cut, static_cast<std::size_t>(n) - cut);
      }
    }
    (void)BIO_reset(out);
    return ok;
  };
  // Feeds ciphertext from the socket; false on the end, an error or no data in time.
  bool eof = false;
  auto feed = [&]() {
    pollfd p{sock.fd, POLLIN, 0};
    // Waits in slices of 50 ms so that m_stop is noticed soon.
    for (int waited = 0; waited < kWaitMs && !m_stop; waited += 50) {
      if (::poll(&p, 1, 50) == 1) {
        char buf[16384];
        ssize_t r = ::recv(sock.fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          // A connection error such as a reset counts as the end too; kWaitClose uses this to tell
          // a closed connection from a silent one.
          eof = true;
          return false;
        }
        BIO_write(in, buf, static_cast<int>(r));
        return true;
      }
    }
    return false;
  };
  // Runs an OpenSSL call until it completes, moving ciphertext both ways.
  auto drive = [&](auto op) {
    for (;;) {
      // Pending output is sent before the result is examined: the client may be waiting for it
      // before it answers, and a failed handshake's alert still gets out.
      int r = op();
      drain();
      if (r > 0) return r;
      int err = SSL_get_error(ssl.get(), r);
      // Callers see a positive count for data, 0 for the client's close_notify and -1 for anything
      // else.
      if (err != SSL_ERROR_WANT_READ) return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      if (!feed()) return -1;
    }
  };

  if (drive([&] { return SSL_do_handshake(ssl.get()); }) <= 0)
    return AddError("handshake failed: " + SslReason());

  for (const Step& step : m_steps) {
    if (m_stop) return;
    switch (step.kind) {
      case Step::kSend:
      case Step::kSendSplit:
        if (SSL_write(ssl.get(), step.bytes.data(), static_cast<int>(step.bytes.size())) <= 0)
          return AddError("write failed");
        if (!drain(step.kind == Step::kSendSplit ? step.count : 0, step.ms)) return AddError("send failed");
        break;
      case Step::kSleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
        break;
      case Step::kExpect: {
        // May take more than asked for: with a count of 10 and a read of 64 bytes the step ends
        // with all 64 recorded.
        std::size_t got = 0;
        char buf[4096];
        while (got < step.count) {
          int n = drive([&] { return SSL_read(ssl.get(), buf, sizeof buf); });
          if (n <= 0) return AddError("the client's data did not come");
          got += static_cast<std::size_t>(n);
          std::lock_guard<std::mutex> lock(m_mutex);
          m_received.append(buf, static_cast<std::size_t>(n));
        }
        break;
      }
      case Step::kExpectUntil: {
        char buf[4096];
        for (;;) {
          {
            // The whole text is searched again after each read, so a terminator split over two
            // reads is found. The lock is released before drive(), which may wait for seconds.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_received.find(step.bytes) != std::string::npos) break;
          }
          int n = drive([&] { return SSL_read(ssl.get(), buf, sizeof buf); });
          if (n <= 0) return AddError("the client's data did not come");
          std::lock_guard<std::mutex> lock(m_mutex);
          m_received.append(buf, static_cast<std::size_t>(n));
        }
        break;
      }
      case Step::kCloseNotify:
        // Only puts the alert into the outgoing buffer; drain() sends it. The client's own
        // close_notify is not awaited.
        SSL_shutdown(ssl.get());
        drain();
        return;
      case Step::kCloseAbruptly:
        return;
      case Step::kWaitClose: {
        char buf[4096];
        // Data that still arrives is dropped, not added to m_received. The limit ends the step
        // even if the client never stops sending.
        for (int i = 0; i < 100000; ++i) {
          int n = drive([&] { return SSL_read(ssl.get(), buf, sizeof buf); });
          if (n > 0) continue;
          if (n == 0) m_clientCloseNotify = true;
          break;
        }
        // Either a close_notify or a plain end of the connection will do; m_clientCloseNotify
        // records whether it was the former.
        if (!m_clientCloseNotify && !eof) AddError("the client did not close");
        return;
      }
    }
  }
}

}  // namespace zutest
