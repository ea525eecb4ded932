// zuHTTP objects used again after an answer, streams that are still out when
// another request is made or when their zuHTTP goes away, bodies cut by a
// reset, interim answers and conflicting lengths. Every server here is a ScriptedPeer on 127.0.0.1.
#include <zu/http.h>

#include <gtest/gtest.h>

#include "http_test_util.h"
#include "peers/scripted_peer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using httptest::OkResponse;
using httptest::Prepare;
using httptest::ParseRequest;
using httptest::ReadStream;
using httptest::Request;
using zutest::ScriptedPeer;


// A POST refused with 405 (whose headers are not read), then a GET on the same object: the GET has no "Content-Length"
// and no body; a "Content-Length" the caller set for the GET goes out.
TEST(HttpReuse, GetAfterRefusedPostHasNoLength) {
  ScriptedPeer peer;
  peer.SetConnections(3);
  // The status line leaves alone, so nothing of this answer is left over in the client.
  peer.Script(0).ExpectHttpRequest().Send("HTTP/1.0 405 Not Allowed\r\n").Sleep(100).Send("Content-Length: 0\r\n\r\n").Close();
  peer.Script(1).ExpectHttpRequest().Send(OkResponse("got")).Close();
  peer.Script(2).ExpectHttpRequest().Send(OkResponse("")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  http.SetPostBuffer("abc");
  EXPECT_EQ(http.GetInputStream("/form"), nullptr);
  EXPECT_EQ(http.GetResponse(), 405);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_NO_FILE);

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/page"));
  ASSERT_TRUE(stream) << http.GetError();
  EXPECT_EQ(ReadStream(*stream), "got");
  stream.reset();

  http.SetHeader("Content-Length", "0");
  stream.reset(http.GetInputStream("/explicit"));
  ASSERT_TRUE(stream);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Errors(), std::vector<std::string>{});

  const Request post = ParseRequest(peer.Received(0));
  EXPECT_EQ(post.line, "POST /form HTTP/1.0");
  EXPECT_EQ(post.Header("Content-Length"), "3");
  const Request get = ParseRequest(peer.Received(1));
  EXPECT_EQ(get.line, "GET /page HTTP/1.0");
  bool found = true;
  get.Header("Content-Length", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(get.body, "");
  EXPECT_EQ(ParseRequest(peer.Received(2)).Header("Content-Length"), "0");
}

// Credentials and "Host" that one request added do not stay behind after an error answer: the next request through the
// same object (a shared proxy) carries its own "Host" and no "Authorization" once the credentials are cleared.
TEST(HttpReuse, RequestDefaultsDoNotOutliveAnErrorAnswer) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.Script(0).ExpectHttpRequest().Send("HTTP/1.0 404 Not Found\r\n").Sleep(100).Send("\r\n").Close();
  peer.Script(1).ExpectHttpRequest().Send(OkResponse("")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  http.SetUser("first");
  http.SetPassword("secret");
  EXPECT_EQ(http.GetInputStream("http://one.example/x"), nullptr);
  http.SetUser("");
  http.SetPassword("");
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("http://two.example:81/y"));
  ASSERT_TRUE(stream);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));

  const Request first = ParseRequest(peer.Received(0));
  EXPECT_EQ(first.Header("Host"), "one.example");
  EXPECT_NE(first.Header("Authorization"), "");
  const Request second = ParseRequest(peer.Received(1));
  EXPECT_EQ(second.Header("Host"), "two.example:81");
  bool found = true;
  second.Header("Authorization", &found);
  EXPECT_FALSE(found);
}

// Bytes of an answer left unread (the body of a 404, taken in by the line reader's peek) never reach the next
// request's answer on the same object.
TEST(HttpReuse, LeftoverBytesOfAnErrorAnswerAreNotTheNextAnswer) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.Script(0).ExpectHttpRequest()
      .Send("HTTP/1.0 404 Not Found\r\nContent-Length: 30\r\n\r\nHTTP/1.0 200 OK\r\n\r\nstale body")
      .Close();
  peer.Script(1).ExpectHttpRequest().Send(OkResponse("fresh", "X-Second: 1\r\n")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  EXPECT_EQ(http.GetInputStream("/missing"), nullptr);
  EXPECT_EQ(http.GetResponse(), 404);
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/present"));
  ASSERT_TRUE(stream) << http.GetError();
  EXPECT_EQ(http.GetResponse(), 200);
  EXPECT_EQ(http.GetHeader("X-Second"), "1");
  EXPECT_EQ(ReadStream(*stream), "fresh");
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
}

// While a stream is out, another request on the same object is refused with zuPROTO_ERR_STREAMING and sends nothing;
// the first stream still reads its own body, and once it is deleted the next request works.
TEST(HttpReuse, SecondRequestWhileStreamIsOutIsRefused) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.Script(0).ExpectHttpRequest().Send(OkResponse("first body")).WaitForClientClose();
  peer.Script(1).ExpectHttpRequest().Send(OkResponse("second")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> first(http.GetInputStream("/one"));
  ASSERT_TRUE(first);
  EXPECT_EQ(http.GetInputStream("/two"), nullptr);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_STREAMING);
  EXPECT_EQ(ReadStream(*first), "first body");
  EXPECT_TRUE(first->Eof());
  first.reset();

  std::unique_ptr<zuInputStream> second(http.GetInputStream("/two"));
  ASSERT_TRUE(second);
  EXPECT_EQ(ReadStream(*second), "second");
  second.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Accepted(), 2u);
  EXPECT_EQ(ParseRequest(peer.Received(0)).line, "GET /one HTTP/1.0");
  EXPECT_EQ(ParseRequest(peer.Received(1)).line, "GET /two HTTP/1.0");
}

// A stream whose zuHTTP was destroyed is detached: its reads fail with a read error and deleting it is safe.
TEST(HttpLifetime, StreamOutlivesItsClient) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nsome").WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<zuHTTP> http(new zuHTTP);
  Prepare(*http, peer.port());
  std::unique_ptr<zuInputStream> stream(http->GetInputStream("/"));
  ASSERT_TRUE(stream);
  http.reset();

  char buffer[16];
  stream->Read(buffer, sizeof(buffer));
  EXPECT_EQ(stream->LastRead(), 0u);
  EXPECT_EQ(stream->GetLastError(), zuSTREAM_READ_ERROR);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000)) << "the connection was closed with the client";
}

// Without a length, a reset in the middle of the body is a read error, not the end of the body; an orderly close is.
TEST(HttpBody, ResetWithoutLengthIsAReadError) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "orderly close");
    ScriptedPeer peer;
    peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\n\r\npartial").Sleep(100);
    if (reset)
      peer.Reset();
    else
      peer.Close();
    ASSERT_TRUE(peer.Start());
    zuHTTP http;
    Prepare(http, peer.port());
    std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(ReadStream(*stream), "partial");
    EXPECT_EQ(stream->GetLastError(), reset ? zuSTREAM_READ_ERROR : zuSTREAM_EOF);
    stream.reset();
    EXPECT_TRUE(peer.WaitDone(5000));
  }
}

// 1xx answers before the final one are read past: their heads are dropped and the final status, headers and body count.
TEST(HttpResponse, InterimAnswersAreReadPast) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest()
      .Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-Interim: 1\r\n\r\n")
      .Sleep(50)
      .Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody")
      .Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream) << http.GetError();
  EXPECT_EQ(http.GetResponse(), 200);
  EXPECT_EQ(http.GetStatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(http.GetHeader("X-Interim"), "");
  EXPECT_EQ(ReadStream(*stream), "body");
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
}

struct HeadCase {
  const char* name;
  std::string response;
  zuProtocolError error;
};

class HttpHead : public ::testing::TestWithParam<HeadCase> {};

// Answers whose head cannot be trusted fail with zuPROTO_ERR_PROTOCOL; equal repeated lengths are accepted.
TEST_P(HttpHead, Outcome) {
  const HeadCase& c = GetParam();
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(c.response).WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  EXPECT_EQ(stream != nullptr, c.error == zuPROTO_ERR_NONE);
  EXPECT_EQ(http.GetError(), c.error);
  if (stream) {
    EXPECT_EQ(ReadStream(*stream), "body");
  }
  stream.reset();
  http.Close();
  EXPECT_TRUE(peer.WaitDone(5000));
}

INSTANTIATE_TEST_SUITE_P(
    Heads, HttpHead,
    ::testing::Values(
        HeadCase{"ConflictingLengths", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nContent-Length: 6\r\n\r\nbody", zuPROTO_ERR_PROTOCOL},
        HeadCase{"ConflictingLengthsOtherCase", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\ncontent-length: 6\r\n\r\nbody",
                 zuPROTO_ERR_PROTOCOL},
        HeadCase{"EqualLengths", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nCONTENT-LENGTH:  4\r\n\r\nbody", zuPROTO_ERR_NONE},
        HeadCase{"SwitchingProtocols", "HTTP/1.1 101 Switching Protocols\r\n\r\nbody", zuPROTO_ERR_PROTOCOL},
        HeadCase{"InterimThenRawData", "HTTP/1.1 100 Continue\r\n\r\nbody\r\n", zuPROTO_ERR_PROTOCOL},
        HeadCase{"InterimThenBadCode", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 20x OK\r\n\r\nbody", zuPROTO_ERR_PROTOCOL}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

}  // namespace
