// The timed clients of the benchmark: zunet, libcurl and plain sockets, each
// downloading one large file or making many small requests, every request a
// new connection to 127.0.0.1. Each function bounds its waits (30 s per
// transfer step) and checks what it received.
#pragma once

#include <cstddef>
#include <string>

struct BenchRun {
  bool ok = false;
  unsigned long long bytes = 0;  // body bytes received, all requests together
  unsigned requests = 0;         // requests completed
  double seconds = 0;
  std::string error;             // what went wrong when !ok
};

// The expected body of the large file: `pattern` repeated (patternSize
// bytes, a divisor-free cycle is fine).
struct BodyPattern {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

// GET url through a zuURL input stream read in blocks of `block` bytes until
// end of stream; expects `expected` body bytes. With a pattern, every block
// is compared with it (for an untimed check run).
BenchRun ZunetDownload(const std::string& url, size_t block, unsigned long long expected,
                       const BodyPattern* verify);
// GET url with a libcurl easy handle whose write callback only counts.
// bufferSize 0 keeps libcurl's default receive buffer.
BenchRun CurlDownload(const std::string& url, unsigned long long expected, long bufferSize);
// GET path with a plain socket: connect, one send, recv in blocks of
// `block` bytes until the server closes.
BenchRun RawDownload(unsigned short port, const std::string& path, size_t block, unsigned long long expected);

// `count` sequential GETs of path, each on a new connection, each body
// `expected` bytes long.
// zunet: one zuHTTP connected once, GetInputStream per request, body read,
// stream deleted.
BenchRun ZunetRequests(unsigned short port, const std::string& path, unsigned count, size_t expected);
// libcurl: one easy handle, HTTP/1.0, connection reuse forbidden.
BenchRun CurlRequests(const std::string& url, unsigned count, size_t expected);
// Plain sockets: connect, send, recv until closed, close.
BenchRun RawRequests(unsigned short port, const std::string& path, unsigned count, size_t expected);
