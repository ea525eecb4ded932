// The timed HTTP clients of the benchmark: zunet (through zuURL and through
// zuHTTP), libcurl and plain sockets, each downloading one large file or
// making many small requests, every request a new connection to 127.0.0.1.
// Each function bounds its waits (30 s per transfer step) and checks every
// body it receives: its length, and its bytes against the file's pattern
// (BodyCheck).
#pragma once

#include <cstddef>
#include <string>

struct BenchRun {
  bool ok = false;
  unsigned long long bytes = 0;  // body bytes received, all requests together
  unsigned requests = 0;         // requests (or round trips) completed
  double seconds = 0;
  std::string error;             // what went wrong when !ok
};

BenchRun BenchFailed(const std::string& why);

// The served files: `size` bytes of `data` repeated from offset 0.
struct BodyPattern {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

// Follows one body as its pieces arrive. Cheap mode compares the first and
// the last 16 bytes of every piece with the pattern at that body offset, so
// a lost, repeated, reordered or foreign piece shows at its edges for a
// cost that does not grow with the piece; full mode compares every byte.
class BodyCheck {
 public:
  BodyCheck(const BodyPattern& pattern, bool full) : m_pattern(pattern), m_full(full) {}
  void Feed(const void* data, size_t n);
  bool Ok() const { return m_ok; }
  unsigned long long Bytes() const { return m_offset; }
  // Offset of the first piece that differed (meaningful when !Ok()).
  unsigned long long BadOffset() const { return m_badOffset; }

 private:
  BodyPattern m_pattern;
  bool m_full;
  bool m_ok = true;
  unsigned long long m_offset = 0;
  unsigned long long m_badOffset = 0;
};

// Whether data (n bytes) equals the pattern from body offset `offset` on.
bool MatchesPattern(const void* data, size_t n, unsigned long long offset, const BodyPattern& p);

// GET url through a zuURL input stream read in blocks of `block` bytes until
// end of stream; full selects the every-byte check (for the untimed run).
BenchRun UrlDownload(const std::string& url, size_t block, unsigned long long expected, const BodyPattern& p,
                     bool full);
// The same through a zuHTTP object connected to 127.0.0.1:port.
BenchRun HttpDownload(unsigned short port, const std::string& path, size_t block, unsigned long long expected,
                      const BodyPattern& p);
// GET url with a libcurl easy handle; bufferSize 0 keeps libcurl's default
// receive buffer.
BenchRun CurlDownload(const std::string& url, unsigned long long expected, const BodyPattern& p, long bufferSize);
// GET path with a plain socket: connect, one send, recv in blocks of
// `block` bytes until the server closes.
BenchRun RawDownload(unsigned short port, const std::string& path, size_t block, unsigned long long expected,
                     const BodyPattern& p);

// `count` sequential GETs, each on a new connection, each body `expected`
// bytes long and compared in full.
// zuURL: one URL object, GetInputStream per request, body read, stream
// deleted.
BenchRun UrlRequests(const std::string& url, unsigned count, size_t expected, const BodyPattern& p);
// zuHTTP: one object connected once, GetInputStream per request.
BenchRun HttpRequests(unsigned short port, const std::string& path, unsigned count, size_t expected,
                      const BodyPattern& p);
// libcurl: one easy handle, HTTP/1.0, connection reuse forbidden.
BenchRun CurlRequests(const std::string& url, unsigned count, size_t expected, const BodyPattern& p);
// Plain sockets: connect, send, recv until closed, close.
BenchRun RawRequests(unsigned short port, const std::string& path, unsigned count, size_t expected,
                     const BodyPattern& p);
