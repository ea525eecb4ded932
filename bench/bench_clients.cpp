#include "bench_clients.h"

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

const long kStepTimeoutSeconds = 30;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

BenchRun Failed(const std::string& why) {
  BenchRun r;
  r.error = why;
  return r;
}

// Whether buf (n bytes) equals the pattern from body offset `offset` on.
bool MatchesPattern(const unsigned char* buf, size_t n, unsigned long long offset, const BodyPattern& p) {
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

// A plain blocking socket connected to 127.0.0.1:port with send and
// receive limits; -1 on failure.
int ConnectLoopback(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{kStepTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One raw GET: sends the request and receives until the server closes.
// Returns the body length, or -1 on failure (why in `error`).
long long RawGet(unsigned short port, const std::string& request, char* buf, size_t block, std::string& error) {
  int fd = ConnectLoopback(port);
  if (fd < 0) {
    error = "raw connect failed";
    return -1;
  }
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
    ::close(fd);
    error = "raw send failed";
    return -1;
  }
  // The head is looked for in the first bytes only; nginx sends it in one
  // piece ahead of the body.
  std::string head;
  long long headLength = -1;
  unsigned long long total = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buf, block, 0);
    if (n < 0) {
      ::close(fd);
      error = "raw recv failed";
      return -1;
    }
    if (n == 0) break;
    if (headLength < 0) {
      head.append(buf, (size_t)n);
      size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) {
        if (head.compare(0, 12, "HTTP/1.1 200") != 0 && head.compare(0, 12, "HTTP/1.0 200") != 0) {
          ::close(fd);
          error = "raw: unexpected status: " + head.substr(0, head.find("\r\n"));
          return -1;
        }
        headLength = (long long)end + 4;
      } else if (head.size() > 65536) {
        ::close(fd);
        error = "raw: no end of head";
        return -1;
      }
    }
    total += (unsigned long long)n;
  }
  ::close(fd);
  if (headLength < 0) {
    error = "raw: no response head";
    return -1;
  }
  return (long long)(total - (unsigned long long)headLength);
}

size_t CountBytes(char*, size_t size, size_t nmemb, void* userdata) {
  *static_cast<unsigned long long*>(userdata) += size * nmemb;
  return size * nmemb;
}

// Options common to both libcurl runs; no proxy whatever the environment says.
void SetCommonCurlOptions(CURL* curl, unsigned long long* counter) {
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, counter);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kStepTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStepTimeoutSeconds);
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::string CurlFailure(CURL* curl, CURLcode code, unsigned long long got, unsigned long long expected) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return "libcurl: " + std::string(curl_easy_strerror(code)) + ", status " + std::to_string(status) + ", " +
         std::to_string(got) + " of " + std::to_string(expected) + " bytes";
}

std::string ZunetStreamFailure(zuInputStream* s, unsigned long long got, unsigned long long expected) {
  return "zunet: stream state " + std::to_string((int)s->GetLastError()) + " after " + std::to_string(got) +
         " of " + std::to_string(expected) + " bytes";
}

}  // namespace

BenchRun ZunetDownload(const std::string& url, size_t block, unsigned long long expected,
                       const BodyPattern* verify) {
  std::vector<unsigned char> buf(block);
  const auto start = std::chrono::steady_clock::now();
  zuURL u(url);
  if (!u.IsOk()) return Failed("zunet: bad URL, error " + std::to_string((int)u.GetError()));
  u.GetProtocol().SetTimeout(kStepTimeoutSeconds);
  std::unique_ptr<zuInputStream> s(u.GetInputStream());
  if (!s)
    return Failed("zunet: no stream, URL error " + std::to_string((int)u.GetError()) + ", protocol error " +
                  std::to_string((int)u.GetProtocol().GetError()));
  BenchRun r;
  for (;;) {
    s->Read(buf.data(), block);
    size_t n = s->LastRead();
    if (verify && n > 0 && !MatchesPattern(buf.data(), n, r.bytes, *verify))
      return Failed("zunet: body differs from the file near offset " + std::to_string(r.bytes));
    r.bytes += n;
    if (n == 0 || !s->IsOk()) break;
  }
  if (r.bytes != expected || !s->Eof()) return Failed(ZunetStreamFailure(s.get(), r.bytes, expected));
  s.reset();
  r.seconds = Since(start);
  r.requests = 1;
  r.ok = true;
  return r;
}

BenchRun CurlDownload(const std::string& url, unsigned long long expected, long bufferSize) {
  unsigned long long got = 0;
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Failed("libcurl: no easy handle");
  SetCommonCurlOptions(curl.get(), &got);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  if (bufferSize > 0) curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, bufferSize);
  CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK || status != 200 || got != expected) return Failed(CurlFailure(curl.get(), code, got, expected));
  curl.reset();
  BenchRun r;
  r.seconds = Since(start);
  r.bytes = got;
  r.requests = 1;
  r.ok = true;
  return r;
}

BenchRun RawDownload(unsigned short port, const std::string& path, size_t block, unsigned long long expected) {
  std::vector<char> buf(block);
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  long long body = RawGet(port, request, buf.data(), block, error);
  if (body < 0) return Failed(error);
  if ((unsigned long long)body != expected)
    return Failed("raw: " + std::to_string(body) + " of " + std::to_string(expected) + " bytes");
  BenchRun r;
  r.seconds = Since(start);
  r.bytes = (unsigned long long)body;
  r.requests = 1;
  r.ok = true;
  return r;
}

BenchRun ZunetRequests(unsigned short port, const std::string& path, unsigned count, size_t expected) {
  char buf[64 * 1024];
  const auto start = std::chrono::steady_clock::now();
  zuHTTP http;
  http.SetTimeout(kStepTimeoutSeconds);
  if (!http.Connect(zuString("127.0.0.1"), port)) return Failed("zunet: Connect failed");
  const zuString zpath(path);
  BenchRun r;
  for (unsigned i = 0; i < count; ++i) {
    std::unique_ptr<zuInputStream> s(http.GetInputStream(zpath));
    if (!s)
      return Failed("zunet: request " + std::to_string(i) + ": no stream, protocol error " +
                    std::to_string((int)http.GetError()) + ", status " + std::to_string(http.GetResponse()));
    size_t got = 0;
    for (int reads = 0; reads < 64; ++reads) {
      s->Read(buf, sizeof(buf));
      got += s->LastRead();
      if (s->LastRead() == 0 || !s->IsOk()) break;
    }
    if (got != expected || !s->Eof()) return Failed(ZunetStreamFailure(s.get(), got, expected));
    r.bytes += got;
    ++r.requests;
  }
  r.seconds = Since(start);
  r.ok = true;
  return r;
}

BenchRun CurlRequests(const std::string& url, unsigned count, size_t expected) {
  unsigned long long got = 0;
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Failed("libcurl: no easy handle");
  SetCommonCurlOptions(curl.get(), &got);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kStepTimeoutSeconds);
  BenchRun r;
  for (unsigned i = 0; i < count; ++i) {
    got = 0;
    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200 || got != expected)
      return Failed("request " + std::to_string(i) + ": " + CurlFailure(curl.get(), code, got, expected));
    r.bytes += got;
    ++r.requests;
  }
  curl.reset();
  r.seconds = Since(start);
  r.ok = true;
  return r;
}

BenchRun RawRequests(unsigned short port, const std::string& path, unsigned count, size_t expected) {
  char buf[64 * 1024];
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  BenchRun r;
  for (unsigned i = 0; i < count; ++i) {
    std::string error;
    long long body = RawGet(port, request, buf, sizeof(buf), error);
    if (body < 0) return Failed("request " + std::to_string(i) + ": " + error);
    if ((size_t)body != expected)
      return Failed("raw: request " + std::to_string(i) + ": " + std::to_string(body) + " of " +
                    std::to_string(expected) + " bytes");
    r.bytes += (unsigned long long)body;
    ++r.requests;
  }
  r.seconds = Since(start);
  r.ok = true;
  return r;
}
