#include <zu/http.h>

#include <zu/base/log.h>

#include <gtest/gtest.h>

#include "http_test_util.h"
#include "peers/scripted_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using httptest::OkResponse;
using httptest::Prepare;
using httptest::ParseRequest;
using httptest::ReadStream;
using httptest::Request;
using httptest::TableOrder;
using zutest::ScriptedPeer;

// zuHTTP with its protected parts reachable.
class ProbeHTTP : public zuHTTP {
 public:
  using zuHTTP::BuildRequest;
  using zuHTTP::GenerateAuthString;
  bool NotifyEnabled() const { return m_notifyEnabled; }
  int NotifyFlags() const { return m_notifyFlags; }
  bool HeadersFromResponse() const { return m_headersFromResponse; }
  size_t HeaderCount() const { return m_headers.size(); }
  zuString HostText() const { return m_hostHeader; }
  int Cork() {
    int value = -1;
    int length = sizeof(value);
    if (!GetOption(IPPROTO_TCP, TCP_CORK, &value, &length)) return -1;
    return value;
  }
};


std::string Lines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out;
  for (const auto& h : headers) out += h.first + ": " + h.second + "\r\n";
  return out;
}

// A GET goes out as the request line with the path exactly as given, "Host" (with the port) and "User-Agent" in table order, and the empty line.
TEST(HttpRequest, GetBytesOnTheWire) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(OkResponse("hi")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/a%20b/c?q=1"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadStream(*stream), "hi");
  EXPECT_TRUE(stream->Eof());
  EXPECT_TRUE(peer.WaitDone(5000));

  std::vector<std::pair<std::string, std::string>> headers;
  for (const std::string& name : TableOrder({"Host", "User-Agent"}))
    headers.emplace_back(name, name == "Host" ? "127.0.0.1:" + std::to_string(peer.port()) : "Zuvelle 2.x");
  EXPECT_EQ(peer.Received(), "GET /a%20b/c?q=1 HTTP/1.0\r\n" + Lines(headers) + "\r\n");
  EXPECT_EQ(http.GetResponse(), 200);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_NONE);
}

// Every request carries "Host": the host text given to Connect (or an address's original text), with ":port" unless it is 80,
// also on a reused object; a "Host" the caller set holds for that request only; an absolute target names the origin instead.
TEST(HttpRequest, HostHeader) {
  ScriptedPeer peer;
  peer.SetConnections(6);
  peer.ExpectHttpRequest().Send(OkResponse("")).Close();
  ASSERT_TRUE(peer.Start());
  const std::string hostPort = "127.0.0.1:" + std::to_string(peer.port());

  zuHTTP http;
  Prepare(http, peer.port());
  for (int i = 0; i < 2; ++i) std::unique_ptr<zuInputStream>(http.GetInputStream("/")).reset();
  http.SetHeader("Host", "vhost.example");
  std::unique_ptr<zuInputStream>(http.GetInputStream("/")).reset();
  std::unique_ptr<zuInputStream>(http.GetInputStream("http://origin.example:8080/x")).reset();
  std::unique_ptr<zuInputStream>(http.GetInputStream("http://u:p@origin.example/x")).reset();

  zuIPV4address address = httptest::Loopback(peer.port());
  ASSERT_TRUE(http.Connect(address, false));
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
  const char* expected[] = {hostPort.c_str(), hostPort.c_str(), "vhost.example", "origin.example:8080",
                            "origin.example", hostPort.c_str()};
  for (size_t i = 0; i < std::size(expected); ++i) {
    bool found = false;
    EXPECT_EQ(ParseRequest(peer.Received(i)).Header("Host", &found), expected[i]) << "request " << i;
    EXPECT_TRUE(found) << "request " << i;
  }
}

// The "Host" text recorded for port 80, given or defaulted, has no port.
TEST(HttpRequest, HostHeaderWithoutDefaultPort) {
  ProbeHTTP byPort, byDefault, byAddress;
  ASSERT_TRUE(byPort.Connect(zuString("127.0.0.1"), 80));
  ASSERT_TRUE(byDefault.Connect(zuString("127.0.0.1")));
  zuIPV4address at80 = httptest::Loopback(80);
  ASSERT_TRUE(byAddress.Connect(at80, true));
  EXPECT_EQ(byPort.HostText(), "127.0.0.1");
  EXPECT_EQ(byDefault.HostText(), "127.0.0.1");
  EXPECT_EQ(byAddress.HostText(), "127.0.0.1");
}

struct AuthCase {
  const char* name;
  const char* user;
  const char* password;
  const char* expected;  // null: no header
};
// Test output names the case instead of dumping its bytes.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class HttpAuth : public ::testing::TestWithParam<AuthCase> {};

// Credentials go out as "Basic " and the RFC 4648 Base64 of user ":" password; none at all when both are empty.
TEST_P(HttpAuth, AuthorizationHeader) {
  const AuthCase& c = GetParam();
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(OkResponse("")).Close();
  ASSERT_TRUE(peer.Start());
  ProbeHTTP http;
  Prepare(http, peer.port());
  http.SetUser(c.user);
  http.SetPassword(c.password);

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));

  bool found = false;
  const std::string value = ParseRequest(peer.Received()).Header("Authorization", &found);
  if (c.expected) {
    EXPECT_TRUE(found);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(http.GenerateAuthString(c.user, c.password), c.expected);
  } else {
    EXPECT_FALSE(found);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, HttpAuth,
    ::testing::Values(AuthCase{"OneByteLeftPadsTwice", "user", "pw", "Basic dXNlcjpwdw=="},
                      AuthCase{"TwoBytesLeftPadsOnce", "ab", "cd", "Basic YWI6Y2Q="},
                      AuthCase{"WholeGroups", "a", "b", "Basic YTpi"},
                      AuthCase{"RfcExample", "Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
                      AuthCase{"UserOnly", "user", "", "Basic dXNlcjo="},
                      AuthCase{"PasswordOnly", "", "secret", "Basic OnNlY3JldA=="},
                      AuthCase{"HighBytes", "\xff\xfe", "", "Basic //46"},
                      AuthCase{"NoCredentials", "", "", nullptr}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return std::string(info.param.name); });

// A POST carries "Content-Length" and the body after the empty line; the body is sent once, so the next request is a GET.
TEST(HttpRequest, PostThenGet) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.ExpectHttpRequest().Send(OkResponse("done")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  http.SetPostBuffer("abc");

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/form"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadStream(*stream), "done");
  stream.reset();
  stream.reset(http.GetInputStream("/form"));
  ASSERT_TRUE(stream);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));

  const Request post = ParseRequest(peer.Received(0));
  EXPECT_EQ(post.line, "POST /form HTTP/1.0");
  EXPECT_EQ(post.Header("Content-Length"), "3");
  EXPECT_EQ(post.body, "abc");
  const Request get = ParseRequest(peer.Received(1));
  EXPECT_EQ(get.line, "GET /form HTTP/1.0");
  bool found = true;
  get.Header("Content-Length", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(get.body, "");
}

// A "Content-Length" the caller set in other letter case stays as it is and no second one is added.
TEST(HttpRequest, CallersContentLengthKept) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(OkResponse("")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  http.SetHeader("content-length", "3");
  http.SetPostBuffer("xyz");

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
  const Request post = ParseRequest(peer.Received());
  EXPECT_EQ(post.Header("content-length"), "3");
  bool found = true;
  post.Header("Content-Length", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(post.body, "xyz");
}

// A POST body far larger than the socket buffers goes out whole.
TEST(HttpRequest, LargePostBodySentWhole) {
  const std::string body(8 * 1024 * 1024 + 7, 'b');
  ScriptedPeer peer;
  peer.SetTimeout(20000);
  peer.ExpectHttpRequest().Send(OkResponse("ok")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  http.SetPostBuffer(body);

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/upload"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadStream(*stream), "ok");
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(20000));
  const Request post = ParseRequest(peer.Received());
  EXPECT_EQ(post.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(post.body.size(), body.size());
  EXPECT_TRUE(post.body == body);
}

// Response headers: values trimmed, a line without colon is a name with an empty value, lookups ignore letter case.
TEST(HttpResponse, HeaderParsing) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest()
      .Send("HTTP/1.0 200 OK\r\n"
            "X-Spaced:   padded value \t \r\n"
            "X-Tight:v\r\n"
            "X-Colons: a:b: c\r\n"
            "NoColonLine\r\n"
            "Content-Type: text/plain\r\n"
            "x-case: lower\r\n"
            "X-Case: upper\r\n"
            "Content-Length: 0\r\n"
            "\r\n")
      .Close();
  ASSERT_TRUE(peer.Start());
  ProbeHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(http.GetHeader("X-Spaced"), "padded value");
  EXPECT_EQ(http.GetHeader("x-tight"), "v");
  EXPECT_EQ(http.GetHeader("X-COLONS"), "a:b: c");
  EXPECT_EQ(http.GetHeader("NoColonLine"), "");
  EXPECT_EQ(http.GetHeader("nocolonline"), "");
  EXPECT_EQ(http.GetContentType(), "text/plain");
  EXPECT_EQ(http.GetHeader("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(http.GetHeader("Missing"), "");
  EXPECT_EQ(http.HeaderCount(), 8u) << "names that differ in case are separate entries";
  EXPECT_TRUE(http.HeadersFromResponse());
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
}

// The next request carries only what was set for it and what every request adds ("Host", "User-Agent"): no response headers.
TEST(HttpResponse, HeadersNotResent) {
  ScriptedPeer peer;
  peer.SetConnections(3);
  peer.ExpectHttpRequest().Send(OkResponse("", "X-Resp: 1\r\nSet-Cookie: a=b\r\n")).Close();
  ASSERT_TRUE(peer.Start());
  ProbeHTTP http;
  Prepare(http, peer.port());
  http.SetHeader("X-Mine", "first");

  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
    ASSERT_TRUE(stream);
  }
  http.SetHeader("X-New", "v");
  EXPECT_EQ(http.GetHeader("X-Resp"), "") << "the first SetHeader after a response empties the table";
  EXPECT_EQ(http.GetHeader("X-New"), "v");
  EXPECT_EQ(http.HeaderCount(), 1u);
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));

  EXPECT_EQ(ParseRequest(peer.Received(0)).Names(), TableOrder({"X-Mine", "Host", "User-Agent"}));
  EXPECT_EQ(ParseRequest(peer.Received(1)).Names(), TableOrder({"Host", "User-Agent"}));
  EXPECT_EQ(ParseRequest(peer.Received(2)).Names(), TableOrder({"X-New", "Host", "User-Agent"}));
}

struct StatusCase {
  const char* name;
  std::string statusLine;
  bool stream;
  int response;
  zuProtocolError error;
};
// Test output names the case instead of dumping its bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class HttpStatus : public ::testing::TestWithParam<StatusCase> {};

// Status lines: codes 2xx-3xx give a stream, other three-digit codes null with zuPROTO_ERR_NO_FILE; anything but exactly
// three digits (or a NUL in the line) is zuPROTO_ERR_PROTOCOL; GetResponse gives the code.
TEST_P(HttpStatus, Outcome) {
  const StatusCase& c = GetParam();
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(c.statusLine + "\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n\r\nbody").Close();
  ASSERT_TRUE(peer.Start());
  ProbeHTTP http;
  Prepare(http, peer.port());
  http.SetFlags(zuSOCKET_FLAG_NOWAIT);
  http.Notify(true);

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  EXPECT_EQ(stream != nullptr, c.stream);
  EXPECT_EQ(http.GetResponse(), c.response);
  EXPECT_EQ(http.GetError(), c.error);
  if (stream) {
    EXPECT_EQ(http.GetHeader("Location"), "/elsewhere");
    EXPECT_EQ(ReadStream(*stream), "body");
    EXPECT_EQ(http.GetFlags(), zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_BLOCK);
  } else {
    EXPECT_EQ(http.GetHeader("Location"), "") << "the headers of a refused answer are not read";
    EXPECT_EQ(http.GetFlags(), zuSOCKET_FLAG_NOWAIT) << "the caller's flags are restored";
    EXPECT_TRUE(http.NotifyEnabled());
  }
  EXPECT_EQ(http.NotifyFlags(), zuSOCKET_LOST_FLAG);
  stream.reset();
  http.Close();
  EXPECT_TRUE(peer.WaitDone(5000));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HttpStatus,
    ::testing::Values(StatusCase{"Ok", "HTTP/1.0 200 OK", true, 200, zuPROTO_ERR_NONE},
                      StatusCase{"Moved", "HTTP/1.0 301 Moved Permanently", true, 301, zuPROTO_ERR_NONE},
                      StatusCase{"NotFound", "HTTP/1.0 404 Not Found", false, 404, zuPROTO_ERR_NO_FILE},
                      StatusCase{"ServerError", "HTTP/1.1 500 Oops", false, 500, zuPROTO_ERR_NO_FILE},
                      StatusCase{"RepeatedSpaces", "HTTP/1.0   204   No Content", true, 204, zuPROTO_ERR_NONE},
                      StatusCase{"NoCode", "HTTP/1.0", false, 0, zuPROTO_ERR_PROTOCOL},
                      StatusCase{"CodeNotNumeric", "HTTP/1.0 abc OK", false, 0, zuPROTO_ERR_PROTOCOL},
                      StatusCase{"CodeWithLetters", "HTTP/1.0 2xx Fine", false, 0, zuPROTO_ERR_PROTOCOL},
                      StatusCase{"TwoDigits", "HTTP/1.0 20 OK", false, 0, zuPROTO_ERR_PROTOCOL},
                      StatusCase{"FourDigits", "HTTP/1.0 2000 OK", false, 0, zuPROTO_ERR_PROTOCOL},
                      StatusCase{"TwentyOneDigits", "HTTP/1.0 200000000000000000000 OK", false, 0,
                                 zuPROTO_ERR_PROTOCOL},
                      StatusCase{"SignedCode", "HTTP/1.0 +20 OK", false, 0, zuPROTO_ERR_PROTOCOL},
                      StatusCase{"NulInStatusLine", std::string("HTTP/1.0 200 O\0K", 16), false, 0,
                                 zuPROTO_ERR_PROTOCOL},
                      StatusCase{"HttpNotFirst", "XHTTP/1.0 302 Found", true, 302, zuPROTO_ERR_NONE}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// An answer without an "HTTP/" line: a stream over the rest with "Content-Length" "-1" and "Content-Type" "none/none", ending in end of stream.
TEST(HttpResponse, NoStatusLine) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("just text\r\nrest of the body").Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  http.SetHeader("X-Mine", "v");

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_NONE);
  EXPECT_EQ(http.GetHeader("Content-Length"), "-1");
  EXPECT_EQ(http.GetContentType(), "none/none");
  EXPECT_EQ(http.GetHeader("X-Mine"), "v") << "the request headers set by the caller stay beside them";
  EXPECT_EQ(stream->GetSize(), (size_t)-1);
  EXPECT_EQ(stream->GetLength(), zuInvalidOffset);
  EXPECT_EQ(ReadStream(*stream), "rest of the body");
  EXPECT_TRUE(stream->Eof());
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
}

// The response head stays readable: the status line as received and the header table.
TEST(HttpResponse, StatusLineAndHeaderTable) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.1 200 Fine Thanks\r\nX-One: 1\r\nX-Two: 2\r\n\r\n").Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  EXPECT_EQ(http.GetStatusLine(), "");
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(http.GetStatusLine(), "HTTP/1.1 200 Fine Thanks");
  std::map<std::string, std::string> seen;
  for (zuStringToStringHashMap::const_iterator it = http.GetHeaders().begin(); it != http.GetHeaders().end(); ++it)
    seen[it->first.str()] = it->second.str();
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"X-One", "1"}, {"X-Two", "2"}}));
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
}

// Without a length, a server that stops sending mid-body gives a read error when the wait runs out, not end of stream.
TEST(HttpBody, StalledBodyWithoutLengthIsAnError) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\n\r\npartial").Sleep(2500).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  http.SetTimeout(1);
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadStream(*stream), "partial");
  EXPECT_EQ(stream->GetLastError(), zuSTREAM_READ_ERROR);
  EXPECT_EQ(http.LastError(), zuSOCKET_ERR_TIMED_OUT);
  stream.reset();
  peer.Stop();
}

// After an answer without an "HTTP/" line, the placeholder "Content-Length" "-1" is never sent: the next POST carries its own length.
TEST(HttpResponse, NoStatusLinePlaceholdersNotResent) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.Script(0).ExpectHttpRequest().Send("just text\r\n").Close();
  peer.Script(1).ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> first(http.GetInputStream("/"));
  ASSERT_TRUE(first);
  first.reset();
  http.SetPostBuffer("abc");
  std::unique_ptr<zuInputStream> second(http.GetInputStream("/post"));
  ASSERT_TRUE(second);
  EXPECT_EQ(ReadStream(*second), "ok");
  second.reset();
  ASSERT_TRUE(peer.WaitDone(5000));
  Request request = ParseRequest(peer.Received(1));
  EXPECT_EQ(request.line, "POST /post HTTP/1.0");
  int lengths = 0;
  for (const auto& header : request.headers) {
    EXPECT_NE(header.second, "-1") << header.first;
    EXPECT_NE(header.second, "none/none") << header.first;
    if (header.first == "Content-Length") {
      ++lengths;
      EXPECT_EQ(header.second, "3");
    }
  }
  EXPECT_EQ(lengths, 1);
  EXPECT_EQ(request.body, "abc");
}

struct LimitCase {
  const char* name;
  std::string head;  // status line and header lines, without the final empty line
  bool accepted;
};
// Test output names the case instead of dumping its bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class HttpHeaderLimits : public ::testing::TestWithParam<LimitCase> {};

// Long header lines are read whole; a line over 64 KiB (NUL bytes counted), a header block over 1 MiB, more than
// kMaxHeaderLines lines (interim answers included) or a NUL in a line fails with zuPROTO_ERR_PROTOCOL.
TEST_P(HttpHeaderLimits, Outcome) {
  const LimitCase& c = GetParam();
  ScriptedPeer peer;
  peer.SetTimeout(10000);
  // The client stops reading a refused answer, so the peer may not get rid of all of it.
  peer.ExpectHttpRequest().Send(c.head + "\r\nok").WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  EXPECT_EQ(stream != nullptr, c.accepted);
  EXPECT_EQ(http.GetError(), c.accepted ? zuPROTO_ERR_NONE : zuPROTO_ERR_PROTOCOL);
  if (stream) {
    EXPECT_EQ(http.GetHeader("X-Big").size(), 10000u);
  }
  stream.reset();
  http.Close();
  EXPECT_TRUE(peer.WaitDone(10000));
}

std::string HeaderBlock(size_t lines, size_t valueSize) {
  std::string out = "HTTP/1.0 200 OK\r\n";
  for (size_t i = 0; i < lines; ++i) out += "X-H" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HttpHeaderLimits,
    ::testing::Values(
        LimitCase{"TenThousandByteLine", "HTTP/1.0 200 OK\r\nX-Big: " + std::string(10000, 'a') + "\r\n", true},
        LimitCase{"SeventyKiBLine", "HTTP/1.0 200 OK\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n", false},
        LimitCase{"SeventyKiBStatusLine", "HTTP/1.0 200 " + std::string(70 * 1024, 'a') + "\r\n", false},
        LimitCase{"TwoMiBBlock", HeaderBlock(2048, 1024), false},
        LimitCase{"JustUnderOneMiB", "HTTP/1.0 200 OK\r\nX-Big: " + std::string(10000, 'a') + "\r\n" +
                                         HeaderBlock(900, 1024).substr(17), true},
        LimitCase{"SeventyKiBOfNulBytes", "HTTP/1.0 200 OK\r\nX-Big: a" + std::string(70 * 1024, '\0') + "\r\n", false},
        LimitCase{"NulInHeaderLine", "HTTP/1.0 200 OK\r\nX-Big: " + std::string(10000, 'a') + "\r\nX-N: a" +
                                         std::string(1, '\0') + "b\r\n", false},
        LimitCase{"ThousandLines", "HTTP/1.0 200 OK\r\nX-Big: " + std::string(10000, 'a') + "\r\n" +
                                       HeaderBlock(999, 1).substr(17), true},
        LimitCase{"ThousandAndOneLines", "HTTP/1.0 200 OK\r\nX-Big: " + std::string(10000, 'a') + "\r\n" +
                                             HeaderBlock(1000, 1).substr(17), false},
        LimitCase{"EndlessInterimAnswers", [] {
                    std::string head;
                    for (int i = 0; i < 2000; ++i) head += "HTTP/1.1 100 Continue\r\n\r\n";
                    return head + "HTTP/1.0 200 OK\r\nX-Big: " + std::string(10000, 'a') + "\r\n";
                  }(), false}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// Status and header lines whose CR and LF arrive in separate segments are read correctly.
TEST(HttpResponse, CrLfSplitAcrossSegments) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().SendSlowly("HTTP/1.0 200 OK\r\nX-A: 1\r\nContent-Length: 3\r\n\r\nxyz", 1, 2).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(http.GetHeader("X-A"), "1");
  EXPECT_EQ(ReadStream(*stream), "xyz");
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
}

// A server that closes in the middle of the body: a short read with the read error.
TEST(HttpBody, ServerClosesMidBody) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc").Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  char buffer[10];
  stream->Read(buffer, sizeof(buffer));
  EXPECT_EQ(stream->LastRead(), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(stream->GetLastError(), zuSTREAM_READ_ERROR);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
}

// A server that keeps the connection open after the body: reads end at the length at once and never deliver bytes after it.
TEST(HttpBody, ConnectionKeptOpenAfterBody) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(OkResponse("hello") + "EXTRA BYTES").Sleep(3000).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  http.SetTimeout(20);

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  char buffer[100];
  stream->Read(buffer, sizeof(buffer));
  EXPECT_EQ(stream->LastRead(), 5u);
  EXPECT_EQ(std::string(buffer, stream->LastRead()), "hello");
  EXPECT_TRUE(stream->Eof());
  stream->Read(buffer, sizeof(buffer));
  EXPECT_EQ(stream->LastRead(), 0u);
  EXPECT_TRUE(stream->Eof());
  EXPECT_FALSE(peer.Done()) << "the reads waited for the server to close";
  stream.reset();
  peer.Stop();
}

// "Content-Length: 0" is an empty body: the first read gives end of stream.
TEST(HttpBody, ZeroLength) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(OkResponse("") + "not body").Sleep(3000).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  http.SetTimeout(20);

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetSize(), 0u);
  EXPECT_EQ(stream->GetLength(), 0);
  char buffer[16];
  stream->Read(buffer, sizeof(buffer));
  EXPECT_EQ(stream->LastRead(), 0u);
  EXPECT_TRUE(stream->Eof());
  EXPECT_FALSE(peer.Done());
  stream.reset();
  peer.Stop();
}

// Without "Content-Length" the body runs to the end of the connection, which is end of stream, not a read error.
TEST(HttpBody, NoLengthReadsToClose) {
  const std::string body(200000, 'z');
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetSize(), (size_t)-1);
  EXPECT_EQ(ReadStream(*stream, 65536), body);
  EXPECT_TRUE(stream->Eof());
  EXPECT_NE(stream->GetLastError(), zuSTREAM_READ_ERROR);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
}

struct LengthCase {
  const char* name;
  const char* value;
  unsigned long long parsed;
};
// Test output names the case instead of dumping its bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class HttpContentLength : public ::testing::TestWithParam<LengthCase> {};

// "Content-Length" values: 64-bit decimal numbers; anything else (negative, garbage, overflow) is no length.
TEST_P(HttpContentLength, Parse) {
  EXPECT_EQ(zuHTTPStream::ParseContentLength(GetParam().value), GetParam().parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HttpContentLength,
    ::testing::Values(LengthCase{"Zero", "0", 0}, LengthCase{"Small", "1234", 1234},
                      LengthCase{"LeadingZeros", "007", 7},
                      LengthCase{"AboveFourGiB", "5000000000", 5000000000ull},
                      LengthCase{"Largest", "18446744073709551614", 18446744073709551614ull},
                      LengthCase{"AllBitsSet", "18446744073709551615", zuHTTPStream::kUnknownLength},
                      LengthCase{"Overflow", "18446744073709551616", zuHTTPStream::kUnknownLength},
                      LengthCase{"MinusOne", "-1", zuHTTPStream::kUnknownLength},
                      LengthCase{"Plus", "+5", zuHTTPStream::kUnknownLength},
                      LengthCase{"Garbage", "12abc", zuHTTPStream::kUnknownLength},
                      LengthCase{"InnerSpace", "1 2", zuHTTPStream::kUnknownLength},
                      LengthCase{"Empty", "", zuHTTPStream::kUnknownLength}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// A length above 4 GiB is reported whole by GetSize and GetLength.
TEST(HttpBody, LengthAboveFourGiB) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 5000000000\r\n\r\nfirst bytes").Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/big"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetSize(), (size_t)5000000000ull);
  EXPECT_EQ(stream->GetLength(), 5000000000ll);
  char buffer[11];
  stream->Read(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, stream->LastRead()), "first bytes");
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
}

struct InjectionCase {
  const char* name;
  std::string path;
  std::string headerName;
  std::string headerValue;
};
// Test output names the case instead of dumping its bytes.
void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.name; }

class HttpInjection : public ::testing::TestWithParam<InjectionCase> {};

// A space or control byte in the path, or CR, LF or NUL in a header, is refused with zuPROTO_ERR_PROTOCOL before anything
// is connected or sent.
TEST_P(HttpInjection, RefusedBeforeSending) {
  const InjectionCase& c = GetParam();
  ScriptedPeer peer;
  peer.SetTimeout(300);
  peer.ExpectHttpRequest();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  if (!c.headerName.empty()) http.SetHeader(c.headerName, c.headerValue);

  std::unique_ptr<zuInputStream> stream(http.GetInputStream(c.path));
  EXPECT_FALSE(stream);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_PROTOCOL);
  EXPECT_FALSE(peer.WaitReceived(1, 300));
  peer.Stop();
  EXPECT_EQ(peer.Accepted(), 0u);
  EXPECT_EQ(peer.Received(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpInjection,
    ::testing::Values(InjectionCase{"CrLfInPath", "/a\r\nX-Evil: 1", "", ""},
                      InjectionCase{"LfInPath", "/a\nb", "", ""},
                      InjectionCase{"CrInPath", "/a\rb", "", ""},
                      InjectionCase{"NulInPath", std::string("/a\0b", 4), "", ""},
                      InjectionCase{"SpaceInPath", "/a b", "", ""},
                      InjectionCase{"SpaceInQuery", "/a?q=1 2", "", ""},
                      InjectionCase{"TabInPath", "/a\tb", "", ""},
                      InjectionCase{"ControlInPath", "/a\x01", "", ""},
                      InjectionCase{"DelInPath", "/a\x7f", "", ""},
                      InjectionCase{"CrLfInValue", "/", "X-Test", "v\r\nX-Evil: 1"},
                      InjectionCase{"LfInName", "/", "X\nY", "v"},
                      InjectionCase{"NulInValue", "/", "X-Test", std::string("a\0b", 3)}),
    [](const ::testing::TestParamInfo<InjectionCase>& info) { return std::string(info.param.name); });

// Connect failures: no server recorded, nothing listening, a host that cannot be resolved.
TEST(HttpConnect, Failures) {
  zuHTTP http;
  http.SetTimeout(httptest::kClientTimeout);
  EXPECT_EQ(http.GetInputStream("/"), nullptr);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_CONNECT);

  ScriptedPeer closed;
  ASSERT_TRUE(closed.Listen());
  const unsigned short port = closed.port();
  closed.Stop();
  ASSERT_TRUE(http.Connect(zuString("127.0.0.1"), port));
  EXPECT_EQ(http.GetInputStream("/"), nullptr);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_CONNECT);

  EXPECT_FALSE(http.Connect(zuString(""), 80));
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_NETWORK);
  EXPECT_EQ(http.GetInputStream("/"), nullptr);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_CONNECT) << "no server is recorded after a failed Connect";
}

// A status line that cannot be read (the server closes at once) is zuPROTO_ERR_NETWORK.
TEST(HttpResponse, NoAnswer) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  EXPECT_EQ(http.GetInputStream("/"), nullptr);
  EXPECT_EQ(http.GetError(), zuPROTO_ERR_NETWORK);
  EXPECT_TRUE(peer.WaitDone(5000));
}

// Deleting the stream closes the connection; the request went out uncorked.
TEST(HttpBody, DeletingStreamCloses) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(OkResponse("0123456789")).WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  ProbeHTTP http;
  Prepare(http, peer.port());

  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(http.Cork(), 0);
  EXPECT_TRUE(http.IsConnected());
  stream.reset();
  EXPECT_FALSE(http.IsConnected());
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_TRUE(peer.Errors().empty());
}

std::mutex g_logMutex;
std::vector<std::string> g_log;

void CollectLog(int, const char*, const char* message) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.push_back(message);
}

// With request tracing on, the header lines are traced but the Authorization value never is.
TEST(HttpTrace, AuthorizationNotTraced) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(OkResponse("")).Close();
  ASSERT_TRUE(peer.Start());
  zuHTTP http;
  Prepare(http, peer.port());
  http.SetUser("alice");
  http.SetPassword("s3cret-password");
  const std::string encoded = ProbeHTTP().GenerateAuthString("alice", "s3cret-password").ToStdString().substr(6);

  g_log.clear();
  zuLogHook previous = zuSetLogHook(CollectLog);
  const bool quiet = zuLog::GetQuiet();
  zuLog::SetQuiet(true);
  const bool wasTraced = zuLog::IsAllowedTraceMask("zuSocket");
  zuLog::AddTraceMask("zuSocket");
  std::unique_ptr<zuInputStream> stream(http.GetInputStream("/secret"));
  if (!wasTraced) zuLog::RemoveTraceMask("zuSocket");
  zuLog::SetQuiet(quiet);
  zuSetLogHook(previous);
  ASSERT_TRUE(stream);
  stream.reset();
  EXPECT_TRUE(peer.WaitDone(5000));

  std::lock_guard<std::mutex> lock(g_logMutex);
  bool sawRequest = false, sawAuthorization = false;
  for (const std::string& message : g_log) {
    EXPECT_EQ(message.find(encoded), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    sawRequest |= message.find("GET /secret") != std::string::npos;
    sawAuthorization |= message.find("Authorization") != std::string::npos;
  }
  EXPECT_TRUE(sawRequest);
  EXPECT_TRUE(sawAuthorization);
  EXPECT_NE(peer.Received().find("Authorization: Basic " + encoded), std::string::npos);
}

// BuildRequest refuses a request kind it does not know and sends nothing.
TEST(HttpRequest, UnknownKind) {
  ProbeHTTP http;
  http.SetHeader("X-Keep", "1");
  EXPECT_FALSE(http.BuildRequest("/", static_cast<zuHTTP::zuHTTP_Req>(7)));
  EXPECT_EQ(http.GetHeader("X-Keep"), "1");
  EXPECT_EQ(http.GetHeader("User-Agent"), "");
}

}  // namespace
