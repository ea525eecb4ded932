// The raw response head kept beside the header table, and the bound on a
// request as a whole (SetMaxTime) on zuHTTP and zuURL.

#include <zu/base/datetime.h>
#include <zu/http.h>
#include <zu/url.h>

#include <gtest/gtest.h>

#include "http_test_util.h"
#include "peers/scripted_peer.h"

#include <memory>
#include <string>

namespace {

using httptest::ReadStream;
using zutest::ScriptedPeer;

void Prepare(zuHTTP& http, unsigned short port) {
  http.SetTimeout(httptest::kClientTimeout);
  ASSERT_TRUE(http.Connect(zuString("127.0.0.1"), port));
}

// A peer that sends `head` at once and then `slow` in pieces of `chunk` bytes every 300 ms, and a client for it bounded to one second.
void StartTrickle(ScriptedPeer& peer, zuHTTP& http, const std::string& head, const std::string& slow, size_t chunk) {
  peer.SetTimeout(10000);
  peer.ExpectHttpRequest().Send(head).SendSlowly(slow, chunk, 300).Close();
  ASSERT_TRUE(peer.Start());
  Prepare(http, peer.port());
  http.SetMaxTime(1);
}

// GetRawHeaders keeps the header lines as received: order, repeated names, letter case, spacing and lines without ':'.
TEST(HttpRawHeaders, KeptExactlyAsReceived) {
  const std::string head =
      "Set-Cookie: a=1\r\nX-Spaced:   padded value  \r\nset-cookie: b=2\r\nNoColon\r\nSet-Cookie: c=3\r\n";
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.1 200 OK\r\n" + head + "Content-Length: 2\r\n\r\nok").Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(http.GetRawHeaders().str(), head + "Content-Length: 2\r\n");
  EXPECT_EQ(ReadStream(*stream), "ok");
}

// A new request empties the raw head; an answer without a status line has none.
TEST(HttpRawHeaders, EmptiedByTheNextRequest) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.Script(0).ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nX-First: 1\r\n\r\n").Close();
  peer.Script(1).ExpectHttpRequest().Send("no status line here\r\nbody").Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  std::unique_ptr<zuInputStream> first(http.GetInputStream("/1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(http.GetRawHeaders().str(), "X-First: 1\r\n");
  first.reset();
  std::unique_ptr<zuInputStream> second(http.GetInputStream("/2"));
  ASSERT_TRUE(second);
  EXPECT_EQ(http.GetRawHeaders().str(), "");
}

// A bound that is met leaves a request alone and gives the caller's timeout back once the stream is deleted.
TEST(HttpMaxTime, MetBoundChangesNothing) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello").Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  EXPECT_EQ(http.GetMaxTime(), 0);
  http.SetMaxTime(5);
  EXPECT_EQ(http.GetMaxTime(), 5);
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadStream(*stream), "hello");
  EXPECT_TRUE(stream->Eof());
  stream.reset();
  EXPECT_FALSE(http.MaxTimeExceeded());
  http.SetMaxTime(-3);
  EXPECT_EQ(http.GetMaxTime(), 0);
}

// A body trickling in pieces that each come well within the timeout is cut at the bound, not after the timeout.
TEST(HttpMaxTime, TrickledBodyStopsAtTheBound) {
  ScriptedPeer peer;
  zuHTTP http;
  StartTrickle(peer, http, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", std::string(100, 'x'), 1);
  const long long start = zuGetMonotonicMillis();
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  const std::string body = ReadStream(*stream, 64 * 1024);
  const long long took = zuGetMonotonicMillis() - start;
  EXPECT_LT(body.size(), 100u);
  EXPECT_FALSE(stream->Eof());
  EXPECT_EQ(stream->GetLastError(), zuSTREAM_READ_ERROR);
  EXPECT_TRUE(http.MaxTimeExceeded());
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 2500);
  stream.reset();
  peer.Stop();
}

// A response head that does not come in time fails the request with zuPROTO_ERR_NETWORK and MaxTimeExceeded.
TEST(HttpMaxTime, LateHeadFailsTheRequest) {
  ScriptedPeer peer;
  zuHTTP http;
  StartTrickle(peer, http, "HTTP/1.0 200 OK\r\n", "X-A: 1\r\nX-B: 2\r\nX-C: 3\r\nX-D: 4\r\n\r\n", 4);
  const long long start = zuGetMonotonicMillis();
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  const long long took = zuGetMonotonicMillis() - start;
  EXPECT_FALSE(stream);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_NETWORK);
  EXPECT_TRUE(http.MaxTimeExceeded());
  EXPECT_LT(took, 2500);
  peer.Stop();
}

// zuURL hands its bound to the HTTP client at every request; copies keep it.
TEST(UrlMaxTime, PassedToTheProtocol) {
  ScriptedPeer peer;
  peer.SetTimeout(10000);
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\n\r\n").Sleep(4000).Close();
  ASSERT_TRUE(peer.Start());
  zuURL url(zuString("http://127.0.0.1:" + std::to_string(peer.port()) + "/slow"));
  ASSERT_TRUE(url.IsOk());
  url.GetProtocol().SetTimeout(httptest::kClientTimeout);
  url.SetMaxTime(1);
  EXPECT_EQ(zuURL(url).GetMaxTime(), 1);
  const long long start = zuGetMonotonicMillis();
  std::unique_ptr<zuInputStream> stream(url.GetInputStream());
  ASSERT_TRUE(stream);
  ReadStream(*stream);
  EXPECT_LT(zuGetMonotonicMillis() - start, 2500);
  zuHTTP* http = zuDynamicCast(&url.GetProtocol(), zuHTTP);
  ASSERT_TRUE(http);
  EXPECT_EQ(http->GetMaxTime(), 1);
  EXPECT_TRUE(http->MaxTimeExceeded());
  stream.reset();
  peer.Stop();
}

}  // namespace
