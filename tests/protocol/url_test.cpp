// zuURL in direct mode: set-up and its error codes, the registry lookup,
// what GetInputStream passes to the protocol object (credentials, path,
// query, fragment), connection failures, and copies.
#include "peers/scripted_peer.h"
#include "peers/servers.h"
#include "protocol/url_test_util.h"

#include <zu/base/module.h>

#include <iterator>
#include <memory>
#include <set>

// A protocol that records what the URL asks of it and answers every open
// with a stream over the path it was given. It connects for real (through
// zuProtocol::Connect), so a scheme that needs a server reaches a peer.
class zuTestRecordingProtocol : public zuProtocol {
  ZU_DECLARE_DYNAMIC_CLASS(zuTestRecordingProtocol)
 public:
  using zuProtocol::Connect;
  bool Connect(zuSockAddress& address, bool wait) override {
    urltest::ProtocolCalls().push_back("connect");
    return zuProtocol::Connect(address, wait);
  }
  bool Abort() override { return true; }
  zuInputStream* GetInputStream(const zuString& path) override {
    urltest::ProtocolCalls().push_back("open=" + path.ToStdString());
    return new zuMemoryInputStream(path.data(), path.Len());
  }
  zuProtocolError GetError() override { return zuPROTO_ERR_NONE; }
  void SetUser(const zuString& user) override { urltest::ProtocolCalls().push_back("user=" + user.ToStdString()); }
  void SetPassword(const zuString& password) override {
    urltest::ProtocolCalls().push_back("password=" + password.ToStdString());
  }
};

ZU_IMPLEMENT_DYNAMIC_CLASS(zuTestRecordingProtocol, zuProtocol)

namespace {

// "zutest-rec" needs no server (like "file"); "zutest-conn" needs one and
// names its default port by a service name.
zuProtoInfo g_recordingScheme("zutest-rec", nullptr, false, CLASSINFO(zuTestRecordingProtocol));
zuProtoInfo g_connectingScheme("zutest-conn", "discard", true, CLASSINFO(zuTestRecordingProtocol));

}  // namespace

std::vector<std::string>& urltest::ProtocolCalls() {
  static std::vector<std::string> calls;
  return calls;
}

namespace {

using urltest::Ok;
using urltest::ProtocolCalls;
using urltest::ReadAll;
using urltest::RequestHeader;
using urltest::RequestLine;
using zutest::ScriptedPeer;
using Calls = std::vector<std::string>;

class UrlDirectTest : public urltest::UrlTest {};

// Fetches `url` from a peer that answers one request with `body`; returns
// what the peer received ("" and a test failure when the fetch failed).
std::string FetchFromPeer(zuURL& url, ScriptedPeer& peer, const std::string& body = "hi") {
  urltest::ShortTimeout(url);
  std::unique_ptr<zuInputStream> in(url.GetInputStream());
  EXPECT_NE(in, nullptr) << "error " << url.GetError();
  if (!in) return "";
  EXPECT_EQ(ReadAll(*in), body);
  in.reset();
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
  return peer.Received();
}

// The class records: "zuURL" derives from "zuURI" and is not creatable;
// "zuURLModule" is a creatable module, so the module mechanism finds it.
TEST_F(UrlDirectTest, ClassRecords) {
  const zuClassInfo* url = zuClassInfo::FindClass("zuURL");
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url->GetBaseClassName1(), "zuURI");
  EXPECT_FALSE(url->IsDynamic());
  EXPECT_EQ(zuURL("http://h/").GetClassInfo(), url);

  const zuClassInfo* module = zuClassInfo::FindClass("zuURLModule");
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->GetBaseClassName1(), "zuModule");
  ASSERT_TRUE(module->IsDynamic());
  std::unique_ptr<zuObject> made(module->CreateObject());
  EXPECT_NE(zuDynamicCast(made.get(), zuURLModule), nullptr);
}

// The "http" record is linked into the registry wherever zuURL is, with
// service "80", a server required and zuHTTP as its class.
TEST_F(UrlDirectTest, HttpRecordIsRegistered) {
  bool listed = false;
  int records = 0;
  for (const zuProtoInfo* info = zuURL::ms_protocols; info && records < 1000; info = info->m_next, ++records)
    listed |= info == &zuHTTP::g_proto_zuHTTP;
  EXPECT_TRUE(listed);
  EXPECT_EQ(zuHTTP::g_proto_zuHTTP.m_name, "http");
  EXPECT_EQ(zuHTTP::g_proto_zuHTTP.m_service, "80");
  EXPECT_TRUE(zuHTTP::g_proto_zuHTTP.m_needsHost);
  EXPECT_EQ(zuHTTP::g_proto_zuHTTP.m_classInfo, CLASSINFO(zuHTTP));
}

// The error set-up leaves for each kind of text (a port that is not a
// decimal number from 1 to 65535 is a syntax error), and that the URL text
// is kept as given in direct mode.
TEST_F(UrlDirectTest, SetUpErrors) {
  struct Case {
    const char* text;
    zuURLError error;
  } cases[] = {
      {"", zuURL_ERR_SYNTAX},
      {"no-scheme/path", zuURL_ERR_SYNTAX},
      {"//host/path", zuURL_ERR_SYNTAX},
      {"nosuch://host/x", zuURL_ERR_NO_PROTOCOL},
      {"HTTP://host/x", zuURL_ERR_NO_PROTOCOL},  // scheme letter case matters
      {"http:/just/a/path", zuURL_ERR_SYNTAX},    // needs a server
      {"http:", zuURL_ERR_SYNTAX},
      {"http://host/x", zuURL_ERR_NONE},
      {"zutest-rec:/a", zuURL_ERR_NONE},  // needs no server
      {"zutest-conn:/a", zuURL_ERR_SYNTAX},
      {"http://host:65535/x", zuURL_ERR_NONE},
      {"http://host:1/x", zuURL_ERR_NONE},
      {"http://host:104479/x", zuURL_ERR_SYNTAX},  // would wrap to 38943
      {"http://host:65536/x", zuURL_ERR_SYNTAX},
      {"http://host:0/x", zuURL_ERR_SYNTAX},
      {"http://host:8080abc/x", zuURL_ERR_SYNTAX},
      {"http://host:-80/x", zuURL_ERR_SYNTAX},
      {"http://host:+80/x", zuURL_ERR_SYNTAX},
      {"http://host:http/x", zuURL_ERR_SYNTAX},
      {"http://host:0000080/x", zuURL_ERR_SYNTAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zuURL url(c.text);
    EXPECT_EQ(url.GetError(), c.error);
    EXPECT_EQ(url.IsOk(), c.error == zuURL_ERR_NONE);
    EXPECT_EQ(url.GetURL(), c.text);
  }
}

// A URL with a bad port opens nothing: GetInputStream fails with
// zuURL_ERR_SYNTAX before anything is connected, directly and by proxy.
TEST_F(UrlDirectTest, BadPortOpensNothing) {
  ScriptedPeer peer;
  ASSERT_TRUE(peer.Start());
  const unsigned wrapped = 65536u + peer.port();  // the peer's port modulo 65536
  for (bool viaProxy : {false, true}) {
    SCOPED_TRACE(viaProxy ? "proxy" : "direct");
    if (viaProxy) zuURL::SetDefaultProxy(HostPort(peer.port()));
    for (const std::string& port : {std::to_string(wrapped), std::to_string(peer.port()) + "abc"}) {
      zuURL url("http://127.0.0.1:" + port + "/x");
      EXPECT_EQ(url.GetError(), zuURL_ERR_SYNTAX);
      urltest::ShortTimeout(url);
      EXPECT_EQ(url.GetInputStream(), nullptr);
      EXPECT_EQ(url.GetError(), zuURL_ERR_SYNTAX);
    }
  }
  peer.Stop();
  EXPECT_EQ(peer.Accepted(), 0u);
}

// Every URL error code has its own non-empty text; reserved and unknown values share one.
TEST(UrlErrorText, DistinctPerCode) {
  const zuURLError codes[] = {zuURL_ERR_NONE,    zuURL_ERR_SYNTAX,  zuURL_ERR_NO_PROTOCOL, zuURL_ERR_NO_HOST,
                              zuURL_ERR_CONNECT, zuURL_ERR_PROTOCOL, (zuURLError)4};
  std::set<std::string> texts;
  for (zuURLError code : codes) {
    const char* text = zuURLErrorText(code);
    ASSERT_NE(text, nullptr);
    EXPECT_STRNE(text, "");
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(codes));
  EXPECT_STREQ(zuURLErrorText((zuURLError)4), zuURLErrorText((zuURLError)99));
}

// A stream from a URL that is destroyed first (a temporary URL, or one with a
// private proxy) is detached: its reads fail with a read error, nothing
// dangles, and deleting it afterwards is safe.
TEST_F(UrlDirectTest, StreamOutlivesItsURL) {
  for (bool privateProxy : {false, true}) {
    SCOPED_TRACE(privateProxy ? "private proxy" : "direct");
    ScriptedPeer peer;
    peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nsome").WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuInputStream> in;
    if (privateProxy) {
      zuURL url("http://example.org/x");
      url.SetProxy(HostPort(peer.port()));
      urltest::ShortTimeout(url);
      in.reset(url.GetInputStream());
    } else {
      in.reset(zuURL(Origin(peer.port()) + "/x").GetInputStream());
    }
    ASSERT_NE(in, nullptr);
    char buffer[16];
    in->Read(buffer, sizeof(buffer));
    EXPECT_EQ(in->LastRead(), 0u);
    EXPECT_EQ(in->GetLastError(), zuSTREAM_READ_ERROR);
    in.reset();
    EXPECT_TRUE(peer.WaitDone(5000));
  }
}

// Without a protocol object (no scheme, or a scheme no record serves)
// GetInputStream returns null with zuURL_ERR_NO_PROTOCOL.
TEST_F(UrlDirectTest, NoProtocolObjectOpensNothing) {
  for (const char* text : {"nosuch://127.0.0.1/x", "no-scheme"}) {
    SCOPED_TRACE(text);
    zuURL url(text);
    EXPECT_EQ(url.GetInputStream(), nullptr);
    EXPECT_EQ(url.GetError(), zuURL_ERR_NO_PROTOCOL);
  }
}

// An "http" URL without a server: zuURL_ERR_SYNTAX, yet the zuHTTP was made,
// so GetInputStream gets as far as resolving and fails with NO_HOST.
TEST_F(UrlDirectTest, HttpWithoutServerFailsOnTheHost) {
  zuURL url("http:/path");
  EXPECT_EQ(url.GetError(), zuURL_ERR_SYNTAX);
  EXPECT_NE(urltest::AsHTTP(url.GetProtocol()), nullptr);
  EXPECT_EQ(url.GetInputStream(), nullptr);
  EXPECT_EQ(url.GetError(), zuURL_ERR_NO_HOST);
}

// The record's service becomes the port when the URL names none (also for an
// empty port text); a port the URL names is kept.
TEST_F(UrlDirectTest, DefaultPort) {
  struct Case {
    const char* text;
    const char* port;
  } cases[] = {
      {"http://127.0.0.1/x", "80"},
      {"http://127.0.0.1", "80"},
      {"http://127.0.0.1:/x", "80"},
      {"http://127.0.0.1:8080/x", "8080"},
      {"zutest-conn://127.0.0.1/x", "discard"},
      {"zutest-rec:/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zuURL url(c.text);
    EXPECT_TRUE(url.IsOk());
    EXPECT_EQ(url.GetPort(), c.port);
  }
  zuURL http("http://127.0.0.1/x");
  EXPECT_NE(urltest::AsHTTP(http.GetProtocol()), nullptr);
}

// The request line the server sees: path ("/" when empty), then "?" query
// and "#" fragment when present, as written in the URL except that a space,
// control bytes and bytes from 0x80 are percent-encoded (existing escapes
// stay); the "Host" header is the server text with the port.
TEST_F(UrlDirectTest, RequestCarriesPathQueryAndFragment) {
  struct Case {
    const char* suffix;
    const char* target;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/p", "/p"},
      {"/p?q#f", "/p?q#f"},
      {"/p?q", "/p?q"},
      {"/p#f", "/p#f"},
      {"/p?#", "/p?#"},
      {"?q=1&r=2", "/?q=1&r=2"},
      {"/a%20b/c%2Fd", "/a%20b/c%2Fd"},
      {"/dir/file.txt?x=%41#top", "/dir/file.txt?x=%41#top"},
      {"/a b?q=1 2", "/a%20b?q=1%202"},
      {"/a\r\nInjected: 1", "/a%0D%0AInjected:%201"},
      {"/a?q=\n", "/a?q=%0A"},
      {"/a#\r", "/a#%0D"},
      {"/a\tb\x7f", "/a%09b%7F"},
      {"/caf\xc3\xa9", "/caf%C3%A9"},
      {"/a%20b?x=%41&y=~!$'()*+,;=:@/", "/a%20b?x=%41&y=~!$'()*+,;=:@/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    ScriptedPeer peer;
    peer.ExpectHttpRequest().Send(Ok("hi")).Close();
    ASSERT_TRUE(peer.Start());
    zuURL url(Origin(peer.port()) + c.suffix);
    ASSERT_TRUE(url.IsOk());
    std::string received = FetchFromPeer(url, peer);
    EXPECT_EQ(RequestLine(received), std::string("GET ") + c.target + " HTTP/1.0");
    EXPECT_EQ(RequestHeader(received, "Host"), HostPort(peer.port()));
  }
}

// User information reaches the HTTP request as Basic credentials: split at
// the first ':' (so a second ':' belongs to the password), not unescaped,
// and no Authorization header without user information.
TEST_F(UrlDirectTest, UserInfoBecomesBasicCredentials) {
  struct Case {
    const char* userinfo;
    std::optional<std::string> authorization;
  } cases[] = {
      {"", std::nullopt},
      {"u:p@", "Basic dTpw"},
      {"u@", "Basic dTo="},
      {"u:p:q@", "Basic dTpwOnE="},
      {"%41:b@", "Basic QTpi"},
      {"us%40r:p%3Aw@", "Basic dXNAcjpwOnc="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userinfo);
    ScriptedPeer peer;
    peer.ExpectHttpRequest().Send(Ok("hi")).Close();
    ASSERT_TRUE(peer.Start());
    zuURL url("http://" + std::string(c.userinfo) + HostPort(peer.port()) + "/x");
    ASSERT_TRUE(url.IsOk());
    std::string received = FetchFromPeer(url, peer);
    EXPECT_EQ(RequestHeader(received, "Authorization"), c.authorization);
  }
}

// The calls a direct-mode protocol object gets: credentials before the open
// (none without user information, so the protocol keeps its defaults; only
// the user without ':'), and no connect for a scheme that needs no server.
TEST_F(UrlDirectTest, CredentialsPassedToTheProtocol) {
  struct Case {
    const char* text;
    Calls calls;
  } cases[] = {
      {"zutest-rec://h/x", {"open=/x"}},
      {"zutest-rec://u@h/x", {"user=u", "open=/x"}},
      {"zutest-rec://u:p@h/x", {"user=u", "password=p", "open=/x"}},
      {"zutest-rec://u:@h/x", {"user=u", "password=", "open=/x"}},
      {"zutest-rec://u:p:q@h/x", {"user=u", "password=p:q", "open=/x"}},
      {"zutest-rec://%75%3A:p%40@h/x", {"user=u:", "password=p@", "open=/x"}},
      {"zutest-rec://%zz%4:p%@h/x", {"user=%zz%4", "password=p%", "open=/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProtocolCalls().clear();
    zuURL url(c.text);
    ASSERT_TRUE(url.IsOk());
    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ProtocolCalls(), c.calls);
  }
}

// A scheme without a server: nothing is connected and the path argument is
// path, query and fragment ("/" for an empty path).
TEST_F(UrlDirectTest, SchemeWithoutServerOpensThePath) {
  struct Case {
    const char* text;
    const char* opened;
  } cases[] = {
      {"zutest-rec:", "/"},
      {"zutest-rec:relative/p", "relative/p"},
      {"zutest-rec:/abs/p?q#f", "/abs/p?q#f"},
      {"zutest-rec:///etc/hosts", "/etc/hosts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProtocolCalls().clear();
    zuURL url(c.text);
    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadAll(*in), c.opened);
    EXPECT_EQ(ProtocolCalls(), Calls{std::string("open=") + c.opened});
  }
}

// A scheme with a server: the protocol object is connected to server and
// port before it is asked for the path.
TEST_F(UrlDirectTest, SchemeWithServerConnectsFirst) {
  ScriptedPeer peer;
  peer.WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  {
    zuURL url("zutest-conn://127.0.0.1:" + std::to_string(peer.port()) + "/p?q");
    urltest::ShortTimeout(url);
    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    ASSERT_NE(in, nullptr) << url.GetError();
    EXPECT_EQ(ProtocolCalls(), (Calls{"connect", "open=/p?q"}));
    EXPECT_TRUE(url.GetProtocol().IsConnected());
  }
  // Destroying the URL releases its protocol object, which closes the socket.
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Accepted(), 1u);
}

// Connection failures: a name that does not resolve gives NO_HOST; a refused
// connection gives CONNECT where the protocol connects in Connect, and for
// HTTP (which connects inside its GetInputStream) PROTOCOL, with the zuHTTP
// reporting zuPROTO_ERR_CONNECT.
TEST_F(UrlDirectTest, ConnectionFailures) {
  unsigned short closed = zutest::FindFreeTcpPort();
  ASSERT_NE(closed, 0);
  std::string port = std::to_string(closed);
  struct Case {
    std::string text;
    zuURLError error;
  } cases[] = {
      // Rejected by the resolver itself, without a name-server query.
      {"http://999.999.999.999/x", zuURL_ERR_NO_HOST},
      {"zutest-conn://999.999.999.999/x", zuURL_ERR_NO_HOST},
      {"zutest-conn://127.0.0.1:" + port + "/x", zuURL_ERR_CONNECT},
      {"http://127.0.0.1:" + port + "/x", zuURL_ERR_PROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zuURL url(c.text);
    ASSERT_TRUE(url.IsOk());
    urltest::ShortTimeout(url);
    EXPECT_EQ(url.GetInputStream(), nullptr);
    EXPECT_EQ(url.GetError(), c.error);
  }
  zuURL http("http://127.0.0.1:" + port + "/x");
  EXPECT_EQ(http.GetInputStream(), nullptr);
  EXPECT_EQ(http.GetProtocol().GetError(), zuPROTO_ERR_CONNECT);
}

// A status outside 1xx-3xx: no stream, zuURL_ERR_PROTOCOL, and the zuHTTP
// tells zuPROTO_ERR_NO_FILE with the status code.
TEST_F(UrlDirectTest, MissingResourceIsAProtocolError) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n").Close();
  ASSERT_TRUE(peer.Start());
  zuURL url(Origin(peer.port()) + "/missing");
  urltest::ShortTimeout(url);
  EXPECT_EQ(url.GetInputStream(), nullptr);
  EXPECT_EQ(url.GetError(), zuURL_ERR_PROTOCOL);
  EXPECT_EQ(url.GetProtocol().GetError(), zuPROTO_ERR_NO_FILE);
  ASSERT_NE(urltest::AsHTTP(url.GetProtocol()), nullptr);
  EXPECT_EQ(urltest::AsHTTP(url.GetProtocol())->GetResponse(), 404);
  EXPECT_TRUE(peer.WaitDone(5000));
}

// A URL whose path holds CR LF (header injection) is refused by the HTTP
// client before it connects: zuURL_ERR_PROTOCOL, zuPROTO_ERR_PROTOCOL, and
// Decoded credentials holding CR, LF or NUL are refused before anything is connected.
TEST_F(UrlDirectTest, LineBreakInDecodedCredentialsIsRefused) {
  ScriptedPeer peer;
  ASSERT_TRUE(peer.Start());
  for (const char* userinfo : {"u%0D%0AX:p@", "u:p%0A@", "u%00@"}) {
    SCOPED_TRACE(userinfo);
    zuURL url("http://" + std::string(userinfo) + HostPort(peer.port()) + "/x");
    ASSERT_TRUE(url.IsOk());
    urltest::ShortTimeout(url);
    EXPECT_EQ(url.GetInputStream(), nullptr);
    EXPECT_EQ(url.GetError(), zuURL_ERR_SYNTAX);
  }
  peer.Stop();
  EXPECT_EQ(peer.Accepted(), 0u);
}

// Each GetInputStream in direct mode makes a new connection and request.
TEST_F(UrlDirectTest, EveryOpenIsANewRequest) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.ExpectHttpRequest().Send(Ok("hi")).Close();
  ASSERT_TRUE(peer.Start());
  zuURL url(Origin(peer.port()) + "/again");
  urltest::ShortTimeout(url);
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    ASSERT_NE(in, nullptr) << "open " << i;
    EXPECT_EQ(ReadAll(*in), "hi");
  }
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Accepted(), 2u);
  EXPECT_EQ(RequestLine(peer.Received(1)), "GET /again HTTP/1.0");
}

// Assigning a text or a zuURI sets the URL up anew (a new protocol object
// for the new scheme, the error of the new text); SetURL returns the error;
// the zuURI constructor takes the URI's text.
TEST_F(UrlDirectTest, AssignmentSetsUpAnew) {
  zuURL url("http://127.0.0.1/a");
  ASSERT_TRUE(url.IsOk());
  EXPECT_EQ(url.SetURL("nosuch://x/"), zuURL_ERR_NO_PROTOCOL);
  EXPECT_EQ(url.GetURL(), "nosuch://x/");
  EXPECT_EQ(url.SetURL("zutest-rec:/b"), zuURL_ERR_NONE);
  EXPECT_EQ(zuDynamicCast(&url.GetProtocol(), zuTestRecordingProtocol) != nullptr, true);

  url = zuString("http://127.0.0.1/c");
  EXPECT_TRUE(url.IsOk());
  EXPECT_NE(urltest::AsHTTP(url.GetProtocol()), nullptr);
  EXPECT_EQ(url.GetPath(), "/c");

  zuURI uri("zutest-rec:/from-uri?q");
  url = uri;
  EXPECT_TRUE(url.IsOk());
  EXPECT_EQ(url.GetURL(), uri.BuildURI());

  zuURL fromUri(uri);
  EXPECT_TRUE(fromUri.IsOk());
  EXPECT_EQ(fromUri.GetURL(), "zutest-rec:/from-uri?q");
  std::unique_ptr<zuInputStream> in(fromUri.GetInputStream());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ReadAll(*in), "/from-uri?q");
}

// A copy has its own protocol object of the same class, so the source can
// go first and the copy still opens; copy assignment and self-assignment
// behave the same; a copy of a failed URL keeps the error.
TEST_F(UrlDirectTest, CopiesOwnTheirProtocolObject) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.ExpectHttpRequest().Send(Ok("hi")).Close();
  ASSERT_TRUE(peer.Start());

  auto source = std::make_unique<zuURL>(Origin(peer.port()) + "/copied");
  zuURL copy(*source);
  zuURL assigned("zutest-rec:/x");
  assigned = *source;
  EXPECT_NE(&copy.GetProtocol(), &source->GetProtocol());
  EXPECT_NE(&assigned.GetProtocol(), &source->GetProtocol());
  EXPECT_EQ(copy.GetProtocol().GetClassInfo(), CLASSINFO(zuHTTP));
  EXPECT_EQ(copy.GetURL(), source->GetURL());
  EXPECT_EQ(copy.GetError(), zuURL_ERR_NONE);
  source.reset();

  zuURL& alias = assigned;
  assigned = alias;
  for (zuURL* url : {&copy, &assigned}) {
    urltest::ShortTimeout(*url);
    std::unique_ptr<zuInputStream> in(url->GetInputStream());
    ASSERT_NE(in, nullptr) << url->GetError();
    EXPECT_EQ(ReadAll(*in), "hi");
  }
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(RequestLine(peer.Received(0)), "GET /copied HTTP/1.0");
  EXPECT_EQ(RequestLine(peer.Received(1)), "GET /copied HTTP/1.0");

  zuURL failed("nosuch://x/");
  zuURL failedCopy(failed);
  EXPECT_EQ(failedCopy.GetError(), zuURL_ERR_NO_PROTOCOL);
  EXPECT_EQ(failedCopy.GetInputStream(), nullptr);

  zuURL noServer("http:/x");
  zuURL noServerCopy(noServer);
  EXPECT_EQ(noServerCopy.GetError(), zuURL_ERR_SYNTAX);
  EXPECT_EQ(noServerCopy.GetInputStream(), nullptr);
  EXPECT_EQ(noServerCopy.GetError(), zuURL_ERR_NO_HOST);
}

}  // namespace
