// Shared pieces of the zuURL suites: a fixture that gives every test a clean
// process-wide proxy state, stream readers and the test protocols' call log.
#pragma once

#include <gtest/gtest.h>

#include <zu/base/stream.h>
#include <zu/http.h>
#include <zu/url.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace urltest {

// Calls seen by the test protocols registered in url_test.cpp, in order:
// "user=<text>", "password=<text>", "connect", "open=<path>".
std::vector<std::string>& ProtocolCalls();

// Resets the default proxy, the "HTTP_PROXY" flag and the environment
// variables the URL class reads, before and after each test (the variables'
// original values are put back afterwards).
class UrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("HTTP_PROXY", &m_httpProxy);
    Save("REQUEST_METHOD", &m_requestMethod);
    ResetState();
  }
  void TearDown() override {
    ResetState();
    Restore("HTTP_PROXY", m_httpProxy);
    Restore("REQUEST_METHOD", m_requestMethod);
  }

  static void ResetState() {
    zuURL::SetDefaultProxy("");
    zuURL::ms_useDefaultProxy = false;
    unsetenv("HTTP_PROXY");
    unsetenv("REQUEST_METHOD");
    ProtocolCalls().clear();
  }

  // "127.0.0.1:<port>", the text a proxy setting takes.
  static std::string HostPort(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }
  static std::string Origin(unsigned short port) { return "http://" + HostPort(port); }

 private:
  static void Save(const char* name, std::optional<std::string>* slot) {
    const char* value = std::getenv(name);
    if (value) *slot = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  std::optional<std::string> m_httpProxy;
  std::optional<std::string> m_requestMethod;
};

// Reads a stream to its end (or error) in pieces of `chunk` bytes, at most
// `maxBytes` in all; the stream's last state is left for the caller.
inline std::string ReadAll(zuInputStream& in, std::size_t maxBytes = 1 << 20, std::size_t chunk = 4096) {
  std::string out;
  std::vector<char> buffer(chunk);
  while (out.size() < maxBytes) {
    in.Read(buffer.data(), buffer.size());
    std::size_t got = in.LastRead();
    out.append(buffer.data(), got);
    if (got == 0 || !in.IsOk()) break;
  }
  return out;
}

// 64-bit FNV-1a, continued from `hash`.
inline std::uint64_t Fnv1a(const void* data, std::size_t n, std::uint64_t hash = 14695981039346656037ull) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    hash ^= p[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

// A 200 response with a length and the body.
inline std::string Ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The request line of a recorded request ("" when there is none).
inline std::string RequestLine(const std::string& received) {
  std::size_t end = received.find("\r\n");
  return end == std::string::npos ? std::string() : received.substr(0, end);
}

// The value of header `name` in a recorded request head; nullopt when the
// request has no such header.
inline std::optional<std::string> RequestHeader(const std::string& received, const std::string& name) {
  std::size_t headEnd = received.find("\r\n\r\n");
  std::string head = received.substr(0, headEnd);
  std::string key = "\r\n" + name + ": ";
  std::size_t at = head.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t from = at + key.size();
  std::size_t to = head.find("\r\n", from);
  return head.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

inline zuHTTP* AsHTTP(zuProtocol& protocol) { return zuDynamicCast(&protocol, zuHTTP); }

// Gives the URL's protocol object (the proxy in proxy mode) a short socket
// timeout, so a silent peer fails the test quickly.
inline void ShortTimeout(zuURL& url) {
  if (url.GetError() != zuURL_ERR_NO_PROTOCOL) url.GetProtocol().SetTimeout(10);
}

}  // namespace urltest
