/*
 * Runs timed HTTP GETs with zunet, libcurl and a bare socket, and reduces each run to a BenchRun.
 * Received pieces go to a BodyCheck in arrival order, so its offset serves both as the place to
 * compare and as the byte count. A run succeeds only if no piece differed and the count equals the
 * expected length. The first failure ends the run through BenchFailed and drops the figures
 * gathered so far. Receive buffers allocated here are made before the clock starts, while creating
 * the client objects is part of the measured time.
 */
#include "bench_clients.h"
#include "loopback.h"

#include <zu/http.h>
#include <zu/url.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Must stay a long: curl_easy_setopt is variadic and reads its numeric options as long, so an int
// passed there could be misread.
const long kStepTimeoutSeconds = 30;
// Bytes compared at each edge of a piece in the cheap check.
const size_t kEdge = 16;

// A steady clock keeps intervals right even if the system time is changed during a run.
double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A mismatch is reported ahead of a wrong length. The offset is where the differing piece began,
// not the exact byte: a bad byte at 70000 in a piece starting at 65536 is reported as 65536.
std::string BodyError(const char* client, const BodyCheck& check, unsigned long long expected) {
  if (!check.Ok())
    return std::string(client) + ": body differs from the file near offset " + std::to_string(check.BadOffset());
  return std::string(client) + ": " + std::to_string(check.Bytes()) + " of " + std::to_string(expected) +
         " body bytes";
}

// One raw GET: sends the request and receives until the server closes,
// feeding the body to `check`. False on failure (why in `error`).
bool RawGet(unsigned short port, const std::string& request, char* buf, size_t block, BodyCheck& check,
            std::string& error) {
  int fd = ConnectLoopback(port, kStepTimeoutSeconds);
  if (fd < 0) {
    error = "raw connect failed";
    return false;
  }
  // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
  // would end the process. A partial send counts as failure and is not resumed.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
    ::close(fd);
    error = "raw send failed";
    return false;
  }
  std::string head;
  bool inBody = false;
  for (;;) {
    ssize_t n = ::recv(fd, buf, block, 0);
    if (n < 0) {
      ::close(fd);
      error = "raw recv failed";
      return false;
    }
    // Zero is the server's orderly close, which marks the end of the body. Content-Length is not
    // read, so a truncated body also ends here and is caught by the caller's length comparison.
    if (n == 0) break;
    if (inBody) {
      check.Feed(buf, (size_t)n);
      continue;
    }
    // The head may arrive in several pieces. Searching the accumulated text finds the blank line
    // even when its four bytes are split between two receives.
    head.append(buf, (size_t)n);
    size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) {
      // The limit applies only while the blank line has not been found, so body bytes received
      // together with a complete head do not count against it.
      if (head.size() > 65536) {
        ::close(fd);
        error = "raw: no end of head";
        return false;
      }
      continue;
    }
    // Twelve characters cover the version and the status code. A head shorter than that compares
    // unequal and is refused too.
    if (head.compare(0, 12, "HTTP/1.1 200") != 0 && head.compare(0, 12, "HTTP/1.0 200") != 0) {
      ::close(fd);
      error = "raw: unexpected status: " + head.substr(0, head.find("\r\n"));
      return false;
    }
    inBody = true;
    // The piece that completes the head may already carry body bytes. With the blank line at 100
    // and 300 bytes held, the body starts at 104 and 196 bytes are fed; if nothing follows, Feed
    // ignores the zero length.
    check.Feed(head.data() + end + 4, head.size() - end - 4);
  }
  ::close(fd);
  if (!inBody) {
    error = "raw: no response head";
    return false;
  }
  return true;
}

// Returns the full count even after a mismatch, because any other value makes libcurl abort with a
// write error. The mismatch stays in the BodyCheck for the caller to test after the transfer.
size_t CheckBytes(char* data, size_t size, size_t nmemb, void* userdata) {
  static_cast<BodyCheck*>(userdata)->Feed(data, size * nmemb);
  return size * nmemb;
}

// Options common to every libcurl run; no proxy whatever the environment says.
void SetCommonCurlOptions(CURL* curl, BodyCheck* check) {
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CheckBytes);
  // The handle keeps this raw pointer, so the BodyCheck must stay at the same address for as long
  // as transfers run.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, check);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kStepTimeoutSeconds);
  // Together with the next option this fails a transfer that stays under 1 byte per second for 30
  // seconds. It bounds a stall without limiting the total time of a large download.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStepTimeoutSeconds);
}

// Lets unique_ptr release the easy handle on every early return.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The code may be CURLE_OK when only the status was wrong, so both are printed. Status 0 means no
// response was received.
std::string CurlFailure(CURL* curl, CURLcode code) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return "libcurl: " + std::string(curl_easy_strerror(code)) + ", status " + std::to_string(status);
}

// Reads a zunet body stream to its end into `check`; an empty string when
// the stream ended cleanly after `expected` matching bytes.
std::string ReadZunetBody(zuInputStream* s, unsigned char* buf, size_t block, unsigned long long expected,
                          BodyCheck& check) {
  for (;;) {
    s->Read(buf, block);
    size_t n = s->LastRead();
    // Feeding comes before the exit test, so bytes delivered together with the end or an error are
    // still checked and counted.
    check.Feed(buf, n);
    if (n == 0 || !s->IsOk()) break;
  }
  if (!check.Ok() || check.Bytes() != expected) return BodyError("zunet", check, expected);
  // A body of the right length still fails the run if the stream stopped in a state other than end
  // of stream.
  if (!s->Eof())
    return "zunet: stream state " + std::to_string((int)s->GetLastError()) + " after " +
           std::to_string(check.Bytes()) + " bytes";
  return "";
}

// A completed single transfer timed from `start`.
BenchRun OneTransfer(std::chrono::steady_clock::time_point start, const BodyCheck& check) {
  BenchRun r;
  // The clock is read here, so whatever the caller wants timed, such as deleting the stream, must
  // happen before this call.
  r.seconds = Since(start);
  r.bytes = check.Bytes();
  r.requests = 1;
  r.ok = true;
  return r;
}

}  // namespace

// The counters keep their zero defaults and ok stays false, so a failed run never shows partial
// figures.
BenchRun BenchFailed(const std::string& why) {
  BenchRun r;
  r.error = why;
  return r;
}

// Compares in runs that stop at the end of the pattern. With a pattern of 10 bytes, offset 7 and n
// 8, it compares 3 bytes at position 7, then 5 at position 0. The pattern size must be nonzero
// whenever n is.
bool MatchesPattern(const void* data, size_t n, unsigned long long offset, const BodyPattern& p) {
  const unsigned char* buf = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < n) {
    size_t at = (size_t)((offset + done) % p.size);
    size_t step = p.size - at;
    if (step > n - done) step = n - done;
    if (memcmp(buf + done, p.data + at, step) != 0) return false;
    done += step;
  }
  return true;
}

void BodyCheck::Feed(const void* data, size_t n) {
  if (n == 0) return;
  const unsigned char* b = static_cast<const unsigned char*>(data);
  bool good;
  // Up to 32 bytes the two 16-byte edges would meet or overlap, so the piece is compared whole. A
  // cheap check of 100 bytes at offset 1000 covers 1000 to 1015 and 1084 to 1099.
  if (m_full || n <= 2 * kEdge)
    good = MatchesPattern(b, n, m_offset, m_pattern);
  else
    good = MatchesPattern(b, kEdge, m_offset, m_pattern) &&
           MatchesPattern(b + n - kEdge, kEdge, m_offset + n - kEdge, m_pattern);
  // Only the first differing piece sets the offset; later ones leave it alone.
  if (!good && m_ok) {
    m_ok = false;
    m_badOffset = m_offset;
  }
  // Advances after a mismatch as well, so the byte count stays true and later pieces are compared
  // at their own place.
  m_offset += n;
}

BenchRun UrlDownload(const std::string& url, size_t block, unsigned long long expected, const BodyPattern& p,
                     bool full) {
  std::vector<unsigned char> buf(block);
  const auto start = std::chrono::steady_clock::now();
  zuURL u(url);
  if (!u.IsOk()) return BenchFailed("zuURL: bad URL, error " + std::to_string((int)u.GetError()));
  u.GetProtocol().SetTimeout(kStepTimeoutSeconds);
  std::unique_ptr<zuInputStream> s(u.GetInputStream());
  if (!s)
    return BenchFailed("zuURL: no stream, URL error " + std::to_string((int)u.GetError()) + ", protocol error " +
                       std::to_string((int)u.GetProtocol().GetError()));
  BodyCheck check(p, full);
  std::string error = ReadZunetBody(s.get(), buf.data(), block, expected, check);
  if (!error.empty()) return BenchFailed(error);
  // Deleting the stream before OneTransfer reads the clock puts its cost inside the measured time.
  s.reset();
  return OneTransfer(start, check);
}

BenchRun HttpDownload(unsigned short port, const std::string& path, size_t block, unsigned long long expected,
                      const BodyPattern& p) {
  std::vector<unsigned char> buf(block);
  const auto start = std::chrono::steady_clock::now();
  zuHTTP http;
  http.SetTimeout(kStepTimeoutSeconds);
  if (!http.Connect(zuString("127.0.0.1"), port)) return BenchFailed("zuHTTP: Connect failed");
  std::unique_ptr<zuInputStream> s(http.GetInputStream(zuString(path)));
  if (!s)
    return BenchFailed("zuHTTP: no stream, protocol error " + std::to_string((int)http.GetError()) + ", status " +
                       std::to_string(http.GetResponse()));
  BodyCheck check(p, false);
  std::string error = ReadZunetBody(s.get(), buf.data(), block, expected, check);
  if (!error.empty()) return BenchFailed(error);
  // As in UrlDownload, the stream goes before the clock is read; the zuHTTP object itself is
  // destroyed after the timing.
  s.reset();
  return OneTransfer(start, check);
}

BenchRun CurlDownload(const std::string& url, unsigned long long expected, const BodyPattern& p, long bufferSize) {
  BodyCheck check(p, false);
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return BenchFailed("libcurl: no easy handle");
  SetCommonCurlOptions(curl.get(), &check);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  if (bufferSize > 0) curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, bufferSize);
  CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error such as 404 still gives CURLE_OK with these options, so the status needs its own
  // test. The handle must still be alive here, since CurlFailure queries it.
  if (code != CURLE_OK || status != 200) return BenchFailed(CurlFailure(curl.get(), code));
  if (!check.Ok() || check.Bytes() != expected) return BenchFailed(BodyError("libcurl", check, expected));
  curl.reset();
  return OneTransfer(start, check);
}

BenchRun RawDownload(unsigned short port, const std::string& path, size_t block, unsigned long long expected,
                     const BodyPattern& p) {
  std::vector<char> buf(block);
  // HTTP/1.0 without keep-alive has the server close after the body, which is the end RawGet waits
  // for. It also rules out chunked coding, which RawGet would take for body bytes.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  BodyCheck check(p, false);
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  if (!RawGet(port, request, buf.data(), block, check, error)) return BenchFailed(error);
  // RawGet judges only the transport and the head, so the body's content and length are tested
  // here.
  if (!check.Ok() || check.Bytes() != expected) return BenchFailed(BodyError("raw", check, expected));
  return OneTransfer(start, check);
}

BenchRun UrlRequests(const std::string& url, unsigned count, size_t expected, const BodyPattern& p) {
  unsigned char buf[64 * 1024];
  const auto start = std::chrono::steady_clock::now();
  zuURL u(url);
  if (!u.IsOk()) return BenchFailed("zuURL: bad URL, error " + std::to_string((int)u.GetError()));
  u.GetProtocol().SetTimeout(kStepTimeoutSeconds);
  BenchRun r;
  for (unsigned i = 0; i < count; ++i) {
    // The stream lives for one pass, so it is deleted before the next request starts and the last
    // deletion still falls inside the timing.
    std::unique_ptr<zuInputStream> s(u.GetInputStream());
    if (!s)
      return BenchFailed("zuURL: request " + std::to_string(i) + ": no stream, URL error " +
                         std::to_string((int)u.GetError()) + ", protocol error " +
                         std::to_string((int)u.GetProtocol().GetError()));
    // A new check per request restarts the offset at 0, since each body begins at the start of the
    // pattern.
    BodyCheck check(p, true);
    std::string error = ReadZunetBody(s.get(), buf, sizeof(buf), expected, check);
    if (!error.empty()) return BenchFailed("request " + std::to_string(i) + ": " + error);
    r.bytes += check.Bytes();
    ++r.requests;
  }
  r.seconds = Since(start);
  r.ok = true;
  return r;
}

BenchRun HttpRequests(unsigned short port, const std::string& path, unsigned count, size_t expected,
                      const BodyPattern& p) {
  unsigned char buf[64 * 1024];
  const auto start = std::chrono::steady_clock::now();
  zuHTTP http;
  http.SetTimeout(kStepTimeoutSeconds);
  if (!http.Connect(zuString("127.0.0.1"), port)) return BenchFailed("zuHTTP: Connect failed");
  // Converted once, so the loop does not time a string conversion per request.
  const zuString zpath(path);
  BenchRun r;
  for (unsigned i = 0; i < count; ++i) {
    std::unique_ptr<zuInputStream> s(http.GetInputStream(zpath));
    if (!s)
      return BenchFailed("zuHTTP: request " + std::to_string(i) + ": no stream, protocol error " +
                         std::to_string((int)http.GetError()) + ", status " + std::to_string(http.GetResponse()));
    BodyCheck check(p, true);
    std::string error = ReadZunetBody(s.get(), buf, sizeof(buf), expected, check);
    if (!error.empty()) return BenchFailed("request " + std::to_string(i) + ": " + error);
    r.bytes += check.Bytes();
    ++r.requests;
  }
  r.seconds = Since(start);
  r.ok = true;
  return r;
}

BenchRun CurlRequests(const std::string& url, unsigned count, size_t expected, const BodyPattern& p) {
  BodyCheck check(p, true);
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return BenchFailed("libcurl: no easy handle");
  SetCommonCurlOptions(curl.get(), &check);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
  // Closes each connection after its transfer, while the next option stops libcurl from picking up
  // one already open. Every request therefore pays for its own connect.
  curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FRESH_CONNECT, 1L);
  // Caps the whole request, which suits small bodies. CurlDownload sets no such cap, because a
  // large file may take longer while still progressing.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kStepTimeoutSeconds);
  BenchRun r;
  for (unsigned i = 0; i < count; ++i) {
    // Assigned in place because the handle holds this object's address. Without the reset, a
    // second 1000-byte body would be compared from offset 1000 and counted as 2000 bytes.
    check = BodyCheck(p, true);
    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200)
      return BenchFailed("request " + std::to_string(i) + ": " + CurlFailure(curl.get(), code));
    if (!check.Ok() || check.Bytes() != expected)
      return BenchFailed("request " + std::to_string(i) + ": " + BodyError("libcurl", check, expected));
    r.bytes += check.Bytes();
    ++r.requests;
  }
  curl.reset();
  r.seconds = Since(start);
  r.ok = true;
  return r;
}

BenchRun RawRequests(unsigned short port, const std::string& path, unsigned count, size_t expected,
                     const BodyPattern& p) {
  char buf[64 * 1024];
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  BenchRun r;
  for (unsigned i = 0; i < count; ++i) {
    BodyCheck check(p, true);
    std::string error;
    // RawGet opens and closes its own socket, so each pass measures a whole connection.
    if (!RawGet(port, request, buf, sizeof(buf), check, error))
      return BenchFailed("request " + std::to_string(i) + ": " + error);
    if (!check.Ok() || check.Bytes() != expected)
      return BenchFailed("request " + std::to_string(i) + ": " + BodyError("raw", check, expected));
    r.bytes += check.Bytes();
    ++r.requests;
  }
  r.seconds = Since(start);
  r.ok = true;
  return r;
}
