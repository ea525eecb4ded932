// Shared pieces of the line-reader, registry and HTTP suites: connecting a
// client to a scripted peer, reading a stream to its end, and taking apart
// the request bytes a peer received.
#pragma once

#include <gtest/gtest.h>

#include <zu/base/stream.h>
#include <zu/hashmap.h>
#include <zu/http.h>
#include <zu/sckaddr.h>
#include <zu/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace httptest {

// Every wait of a client in these suites is bounded by this (seconds).
constexpr long kClientTimeout = 5;

inline zuIPV4address Loopback(unsigned short port) {
  zuIPV4address address;
  address.Hostname("127.0.0.1");
  address.Service(port);
  return address;
}

// A zuHTTP recorded for 127.0.0.1:port, with bounded waits.
inline void Prepare(zuHTTP& http, unsigned short port) {
  http.SetTimeout(kClientTimeout);
  ASSERT_TRUE(http.Connect(zuString("127.0.0.1"), port));
}

// A client socket connected to 127.0.0.1:port, or null.
inline std::unique_ptr<zuSocketClient> ConnectClient(unsigned short port) {
  std::unique_ptr<zuSocketClient> client(new zuSocketClient);
  client->SetTimeout(kClientTimeout);
  zuIPV4address address = Loopback(port);
  if (!client->Connect(address, true)) return nullptr;
  return client;
}

// Reads the stream in blocks of `block` bytes until it delivers nothing more
// (at most `maxBlocks` reads); the stream's state then tells why it stopped.
inline std::string ReadStream(zuInputStream& stream, size_t block = 4096, size_t maxBlocks = 100000) {
  std::string out;
  std::vector<char> buffer(block);
  for (size_t i = 0; i < maxBlocks; ++i) {
    stream.Read(buffer.data(), buffer.size());
    out.append(buffer.data(), stream.LastRead());
    if (stream.LastRead() == 0 || !stream.IsOk()) break;
  }
  return out;
}

// One request as received: the request line and the header lines (without
// their CR LF) and whatever followed the empty line.
struct Request {
  std::string line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool complete = false;  // the empty line was there

  // The value of the header named exactly `name`, or "" (found tells).
  std::string Header(const std::string& name, bool* found = nullptr) const {
    for (const auto& h : headers)
      if (h.first == name) {
        if (found) *found = true;
        return h.second;
      }
    if (found) *found = false;
    return "";
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    return names;
  }
};

inline Request ParseRequest(const std::string& bytes) {
  Request request;
  size_t pos = 0;
  bool first = true;
  while (pos < bytes.size()) {
    const size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) break;
    const std::string line = bytes.substr(pos, end - pos);
    pos = end + 2;
    if (first) {
      request.line = line;
      first = false;
      continue;
    }
    if (line.empty()) {
      request.complete = true;
      request.body = bytes.substr(pos);
      return request;
    }
    const size_t colon = line.find(": ");
    if (colon == std::string::npos)
      request.headers.emplace_back(line, "");
    else
      request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return request;
}

// The order in which a header table of zuHTTP (a map made with size hint
// 100) lists these names when they were added in the order given.
inline std::vector<std::string> TableOrder(const std::vector<std::string>& namesAdded) {
  zuStringToStringHashMap table(100);
  for (const auto& name : namesAdded) table[zuString(name)] = zuString("x");
  std::vector<std::string> order;
  for (zuStringToStringHashMap::const_iterator it = table.begin(); it != table.end(); ++it)
    order.push_back(it->first.ToStdString());
  return order;
}

// "HTTP/1.0 200 OK" with a Content-Length header and the body.
inline std::string OkResponse(const std::string& body, const std::string& extraHeaders = "") {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
         body;
}

}  // namespace httptest
