#include <zu/http.h>

#include <gtest/gtest.h>

#include "http_test_util.h"
#include "peers/scripted_peer.h"
#include "peers/interpose/syscall_counter.h"

#include <memory>
#include <string>

using httptest::OkResponse;
using httptest::ParseRequest;
using httptest::Prepare;
using httptest::ReadStream;
using httptest::Request;
using zutest::ScriptedPeer;

namespace {

// The OS descriptor of a socket object's endpoint; -1 without one.
struct Endpoint : zuSocketBase {
  static int Descriptor(const zuSocketBase& s) {
    GSocket* e = s.*(&Endpoint::m_socket);
    return e ? e->descriptor : -1;
  }
};

// A response head of many lines that the peer sends in one piece.
std::string LongHead(const std::string& body) {
  std::string head = "HTTP/1.0 200 OK\r\n";
  for (int i = 0; i < 12; ++i) head += "X-Line-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// A request that fits one segment goes out in one send without TCP_CORK,
// and a response head that arrives in one piece is read with one recv;
// the bytes and the headers are what they always were.
TEST(HttpSend, SmallRequestOneSendHeadOneRecv) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {{"GET", ""}, {"small POST", std::string(200, 'p')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.ExpectHttpRequest().Send(LongHead("hello")).Close();
    ASSERT_TRUE(peer.Start());
    zuHTTP http;
    Prepare(http, peer.port());
    if (!c.body.empty()) http.SetPostBuffer(c.body);
    syscall_counter::Reset();
    std::unique_ptr<zuInputStream> stream(http.GetInputStream("/small"));
    ASSERT_TRUE(stream);
    const syscall_counter::Counts counts = syscall_counter::For(Endpoint::Descriptor(http));
    EXPECT_EQ(counts.sends, 1);
    EXPECT_EQ(counts.corks, 0);
    EXPECT_EQ(counts.recvs, 1);
    EXPECT_EQ(http.GetHeader("X-Line-11"), "value 11");
    EXPECT_EQ(ReadStream(*stream), "hello");
    stream.reset();
    EXPECT_TRUE(peer.WaitDone(5000));
    const Request request = ParseRequest(peer.Received());
    EXPECT_EQ(request.line, c.body.empty() ? "GET /small HTTP/1.0" : "POST /small HTTP/1.0");
    EXPECT_EQ(request.Header("User-Agent"), "Zuvelle 2.x");
    EXPECT_EQ(request.body, c.body);
  }
}

// A request longer than one segment is written at once under TCP_CORK,
// which is set and cleared once, and arrives whole.
TEST(HttpSend, LongRequestWrittenUnderCork) {
  const std::string body(20000, 'q');
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(OkResponse("ok")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  http.SetHeader("X-Long", std::string(1000, 'h'));
  http.SetPostBuffer(body);
  syscall_counter::Reset();
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/long"));
  ASSERT_TRUE(stream);
  const syscall_counter::Counts counts = syscall_counter::For(Endpoint::Descriptor(http));
  EXPECT_EQ(counts.corks, 2);
  EXPECT_GE(counts.sends, 1);
  EXPECT_LE(counts.sends, 2);
  EXPECT_EQ(ReadStream(*stream), "ok");
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
  const Request request = ParseRequest(peer.Received());
  EXPECT_EQ(request.line, "POST /long HTTP/1.0");
  EXPECT_EQ(request.Header("X-Long"), std::string(1000, 'h'));
  EXPECT_EQ(request.Header("Content-Length"), "20000");
  EXPECT_TRUE(request.body == body);
}
