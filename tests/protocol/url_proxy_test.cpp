// zuURL through HTTP proxies: the default proxy (set by the application or
// read from "HTTP_PROXY" after zuURLModule started), private proxies set
// with SetProxy, going back to direct mode, credentials on the shared
// proxy, and copies of URLs that use a proxy. Every proxy here is a
// ScriptedPeer on 127.0.0.1; origin servers named in the URLs
// ("example.org") are never resolved or contacted in proxy mode.
#include "peers/scripted_peer.h"
#include "peers/servers.h"
#include "protocol/url_test_util.h"

#include <cstdlib>
#include <iterator>
#include <memory>

namespace {

using urltest::AsHTTP;
using urltest::Ok;
using urltest::ReadAll;
using urltest::RequestHeader;
using urltest::RequestLine;
using zutest::ScriptedPeer;

class UrlProxyTest : public urltest::UrlTest {
 protected:
  // A proxy peer answering `connections` requests with Ok(body).
  static void ServeRequests(ScriptedPeer& peer, std::size_t connections, const std::string& body = "hi") {
    peer.SetConnections(connections);
    peer.ExpectHttpRequest().Send(Ok(body)).Close();
  }

  // Opens the URL and reads the body; a failure is reported with the error.
  static void Fetch(zuURL& url, const std::string& body = "hi") {
    urltest::ShortTimeout(url);
    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    ASSERT_NE(in, nullptr) << "error " << url.GetError() << ", protocol error " << url.GetProtocol().GetError();
    EXPECT_EQ(ReadAll(*in), body);
  }

  static bool UsesDefaultProxy(zuURL& url) {
    return zuURL::ms_proxyDefault && &url.GetProtocol() == zuURL::ms_proxyDefault;
  }
};

// With a default proxy set from "host:port", URLs set up afterwards use it
// as their protocol object; the text sent ahead of the path is scheme ":"
// and, for schemes with a server, "//", the server and the URL's port when
// it is not the scheme's default, without user information, and GetURL()
// returns that text. "Host" names the origin server (the proxy's own host
// only for a URL without a server).
TEST_F(UrlProxyTest, DefaultProxyRewritesTheRequest) {
  struct Case {
    const char* text;
    const char* urlText;
    const char* target;
    const char* host;  // null: the proxy's own host text
  } cases[] = {
      {"http://example.org:8080/p?q#f", "http://example.org:8080", "http://example.org:8080/p?q#f",
       "example.org:8080"},
      {"http://example.org", "http://example.org", "http://example.org/", "example.org"},
      {"http://example.org:80/", "http://example.org", "http://example.org/", "example.org"},
      {"http://u:pw@example.org:81/a%20b", "http://example.org:81", "http://example.org:81/a%20b", "example.org:81"},
      {"zutest-conn://example.org:99/x", "zutest-conn://example.org:99", "zutest-conn://example.org:99/x",
       "example.org:99"},
      {"zutest-conn://example.org:9/x", "zutest-conn://example.org", "zutest-conn://example.org/x", "example.org"},
      {"zutest-rec:/local/file", "zutest-rec:", "zutest-rec:/local/file", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedPeer proxy;
    ServeRequests(proxy, 1);
    ASSERT_TRUE(proxy.Start());
    zuURL::SetDefaultProxy(HostPort(proxy.port()));
    ASSERT_NE(zuURL::ms_proxyDefault, nullptr);

    zuURL url(c.text);
    EXPECT_TRUE(url.IsOk());
    EXPECT_EQ(url.GetURL(), c.urlText);
    EXPECT_TRUE(UsesDefaultProxy(url));
    Fetch(url);
    EXPECT_TRUE(proxy.WaitDone(5000));
    EXPECT_EQ(proxy.Errors(), std::vector<std::string>{});
    EXPECT_EQ(RequestLine(proxy.Received()), std::string("GET ") + c.target + " HTTP/1.0");
    EXPECT_EQ(RequestHeader(proxy.Received(), "Host"), std::string(c.host ? c.host : HostPort(proxy.port()).c_str()));
  }
}

// The default proxy applies to URLs set up after it exists: an older URL
// stays direct, and clearing the proxy makes new URLs direct again.
TEST_F(UrlProxyTest, DefaultProxyAppliesToLaterURLs) {
  zuURL before("http://127.0.0.1/x");
  zuURL::SetDefaultProxy("127.0.0.1:3128");
  ASSERT_NE(zuURL::ms_proxyDefault, nullptr);
  EXPECT_FALSE(UsesDefaultProxy(before));
  EXPECT_EQ(before.GetURL(), "http://127.0.0.1/x");
  {
    zuURL during("http://127.0.0.1/x");
    EXPECT_TRUE(UsesDefaultProxy(during));
  }
  zuURL::SetDefaultProxy("");
  EXPECT_EQ(zuURL::ms_proxyDefault, nullptr);
  zuURL after("http://127.0.0.1/x");
  EXPECT_EQ(after.GetURL(), "http://127.0.0.1/x");
  EXPECT_NE(AsHTTP(after.GetProtocol()), nullptr);
}

// SetDefaultProxy ignores a text without ':', whose host does not resolve,
// or whose port is not a decimal number from 1 to 65535 (a service name
// among them): no proxy is made, and an existing one keeps its object and
// its address.
TEST_F(UrlProxyTest, BadDefaultProxyTextsChangeNothing) {
  const char* bad[] = {"127.0.0.1",          "999.999.999.999:80", "127.0.0.1:no-such-service", "127.0.0.1:http",
                       "127.0.0.1:",         "127.0.0.1:0",        "127.0.0.1:65536",           "127.0.0.1:104479",
                       "127.0.0.1:8080abc",  "127.0.0.1:+80",      "127.0.0.1:-1",              "ftp://127.0.0.1:3128",
                       "http://127.0.0.1:",  "http://127.0.0.1:3128//"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    zuURL::SetDefaultProxy(text);
    EXPECT_EQ(zuURL::ms_proxyDefault, nullptr);
  }

  ScriptedPeer proxy;
  ServeRequests(proxy, 1);
  ASSERT_TRUE(proxy.Start());
  zuURL::SetDefaultProxy(HostPort(proxy.port()));
  zuHTTP* existing = zuURL::ms_proxyDefault;
  ASSERT_NE(existing, nullptr);
  for (const char* text : bad) zuURL::SetDefaultProxy(text);
  EXPECT_EQ(zuURL::ms_proxyDefault, existing);

  zuURL url("http://example.org/still");
  Fetch(url);
  EXPECT_TRUE(proxy.WaitDone(5000));
  EXPECT_EQ(RequestLine(proxy.Received()), "GET http://example.org/still HTTP/1.0");
}

// SetDefaultProxy with a second address moves the existing proxy object:
// a URL that already uses it sends its next request to the new address.
TEST_F(UrlProxyTest, MovingTheDefaultProxy) {
  ScriptedPeer first, second;
  ServeRequests(first, 1);
  ServeRequests(second, 1);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());

  zuURL::SetDefaultProxy(HostPort(first.port()));
  zuHTTP* proxy = zuURL::ms_proxyDefault;
  zuURL url("http://example.org/moved");
  Fetch(url);
  EXPECT_TRUE(first.WaitDone(5000));

  zuURL::SetDefaultProxy(HostPort(second.port()));
  EXPECT_EQ(zuURL::ms_proxyDefault, proxy);
  EXPECT_TRUE(UsesDefaultProxy(url));
  Fetch(url);
  EXPECT_TRUE(second.WaitDone(5000));
  EXPECT_EQ(first.Accepted(), 1u);
  EXPECT_EQ(RequestLine(second.Received()), "GET http://example.org/moved HTTP/1.0");
}

// zuURLModule arms the lookup when "HTTP_PROXY" exists; the first URL set
// up afterwards reads the value and makes the default proxy, which the
// module's stop deletes.
TEST_F(UrlProxyTest, ModuleReadsHttpProxy) {
  ScriptedPeer proxy;
  ServeRequests(proxy, 1);
  ASSERT_TRUE(proxy.Start());
  setenv("HTTP_PROXY", HostPort(proxy.port()).c_str(), 1);

  zuURLModule module;
  ASSERT_TRUE(module.OnInit());
  EXPECT_TRUE(zuURL::ms_useDefaultProxy);
  EXPECT_EQ(zuURL::ms_proxyDefault, nullptr);
  {
    zuURL url("http://example.org/env");
    ASSERT_NE(zuURL::ms_proxyDefault, nullptr);
    EXPECT_TRUE(UsesDefaultProxy(url));
    EXPECT_EQ(url.GetURL(), "http://example.org");
    Fetch(url);
  }
  EXPECT_TRUE(proxy.WaitDone(5000));
  EXPECT_EQ(RequestLine(proxy.Received()), "GET http://example.org/env HTTP/1.0");

  module.OnExit();
  EXPECT_EQ(zuURL::ms_proxyDefault, nullptr);
}

// The usual forms of a proxy setting name the same proxy: "host:port",
// "http://host:port" and "http://host:port/", from "HTTP_PROXY" and from
// SetDefaultProxy.
TEST_F(UrlProxyTest, HttpProxyForms) {
  for (const char* form : {"%s", "http://%s", "http://%s/", "HTTP://%s"}) {
    for (bool fromEnvironment : {true, false}) {
      SCOPED_TRACE(std::string(form) + (fromEnvironment ? " from HTTP_PROXY" : " from SetDefaultProxy"));
      ResetState();
      ScriptedPeer proxy;
      ServeRequests(proxy, 1);
      ASSERT_TRUE(proxy.Start());
      const std::string text = zuString::Format(form, HostPort(proxy.port()).c_str()).ToStdString();
      zuURLModule module;
      if (fromEnvironment) {
        setenv("HTTP_PROXY", text.c_str(), 1);
        ASSERT_TRUE(module.OnInit());
      } else {
        zuURL::SetDefaultProxy(text);
      }
      {
        zuURL url("http://example.org/form");
        ASSERT_TRUE(UsesDefaultProxy(url));
        Fetch(url);
      }
      EXPECT_TRUE(proxy.WaitDone(5000));
      EXPECT_EQ(RequestLine(proxy.Received()), "GET http://example.org/form HTTP/1.0");
      module.OnExit();
    }
  }
}

// Two URLs in turn through the default proxy: what the first answer left
// unread (the body of a 404) never becomes the second URL's answer.
TEST_F(UrlProxyTest, NoLeftoversBetweenURLsOnTheDefaultProxy) {
  ScriptedPeer proxy;
  proxy.SetConnections(2);
  proxy.Script(0).ExpectHttpRequest()
      .Send("HTTP/1.0 404 Not Found\r\nContent-Length: 24\r\n\r\nHTTP/1.0 200 OK\r\n\r\nstale")
      .Close();
  proxy.Script(1).ExpectHttpRequest().Send(Ok("fresh")).Close();
  ASSERT_TRUE(proxy.Start());
  zuURL::SetDefaultProxy(HostPort(proxy.port()));

  zuURL missing("http://example.org/missing");
  urltest::ShortTimeout(missing);
  EXPECT_EQ(missing.GetInputStream(), nullptr);
  EXPECT_EQ(missing.GetError(), zuURL_ERR_PROTOCOL);
  zuURL present("http://example.net/present");
  ASSERT_TRUE(UsesDefaultProxy(present));
  Fetch(present, "fresh");
  EXPECT_TRUE(proxy.WaitDone(5000));
  EXPECT_EQ(RequestHeader(proxy.Received(1), "Host"), std::string("example.net"));
}

// The "HTTP_PROXY" values that give no proxy: the first URL clears
// ms_useDefaultProxy, so a later, valid value is not read any more; without
// the variable the module does not arm the lookup at all.
TEST_F(UrlProxyTest, HttpProxyValuesWithoutAProxy) {
  for (const char* value : {"https://127.0.0.1:3128", "", "127.0.0.1", "999.999.999.999:3128", "127.0.0.1:99999"}) {
    SCOPED_TRACE(value);
    ResetState();
    setenv("HTTP_PROXY", value, 1);
    zuURLModule module;
    ASSERT_TRUE(module.OnInit());
    EXPECT_TRUE(zuURL::ms_useDefaultProxy);

    zuURL url("http://127.0.0.1/x");
    EXPECT_EQ(zuURL::ms_proxyDefault, nullptr);
    EXPECT_FALSE(zuURL::ms_useDefaultProxy);
    EXPECT_EQ(url.GetURL(), "http://127.0.0.1/x");

    setenv("HTTP_PROXY", "127.0.0.1:3128", 1);
    zuURL later("http://127.0.0.1/x");
    EXPECT_EQ(zuURL::ms_proxyDefault, nullptr);
    module.OnExit();
  }

  ResetState();
  zuURLModule module;
  ASSERT_TRUE(module.OnInit());
  EXPECT_FALSE(zuURL::ms_useDefaultProxy);
  module.OnExit();
}

// Under CGI ("REQUEST_METHOD" set) "HTTP_PROXY" may come from a client's
// "Proxy:" header: the module does not arm the lookup and a URL does not
// read it even when the flag is set; an explicit SetDefaultProxy still works.
TEST_F(UrlProxyTest, CgiIgnoresHttpProxy) {
  setenv("REQUEST_METHOD", "GET", 1);
  setenv("HTTP_PROXY", "127.0.0.1:3128", 1);

  zuURLModule module;
  ASSERT_TRUE(module.OnInit());
  EXPECT_FALSE(zuURL::ms_useDefaultProxy);

  zuURL::ms_useDefaultProxy = true;
  zuURL direct("http://127.0.0.1/x");
  EXPECT_EQ(zuURL::ms_proxyDefault, nullptr);
  EXPECT_FALSE(zuURL::ms_useDefaultProxy);
  EXPECT_EQ(direct.GetURL(), "http://127.0.0.1/x");

  ScriptedPeer proxy;
  ServeRequests(proxy, 1);
  ASSERT_TRUE(proxy.Start());
  zuURL::SetDefaultProxy(HostPort(proxy.port()));
  {
    zuURL url("http://example.org/cgi");
    EXPECT_TRUE(UsesDefaultProxy(url));
    Fetch(url);
  }
  EXPECT_TRUE(proxy.WaitDone(5000));
  EXPECT_EQ(RequestLine(proxy.Received()), "GET http://example.org/cgi HTTP/1.0");
  module.OnExit();
}

// SetProxy gives one URL a private proxy, also over a default proxy: the URL
// text is rewritten and the request goes to the private proxy only; a
// second SetProxy replaces it; a text without ':' changes nothing.
TEST_F(UrlProxyTest, PrivateProxy) {
  ScriptedPeer shared, own, replacement;
  shared.SetTimeout(1000);
  ServeRequests(own, 1);
  ServeRequests(replacement, 1);
  ASSERT_TRUE(shared.Start());
  ASSERT_TRUE(own.Start());
  ASSERT_TRUE(replacement.Start());
  zuURL::SetDefaultProxy(HostPort(shared.port()));

  zuURL url("http://example.org:8080/private?x");
  ASSERT_TRUE(UsesDefaultProxy(url));
  url.SetProxy(HostPort(own.port()));
  EXPECT_TRUE(url.IsOk());
  EXPECT_FALSE(UsesDefaultProxy(url));
  EXPECT_NE(AsHTTP(url.GetProtocol()), nullptr);
  EXPECT_EQ(url.GetURL(), "http://example.org:8080");
  Fetch(url);
  EXPECT_TRUE(own.WaitDone(5000));
  EXPECT_EQ(RequestLine(own.Received()), "GET http://example.org:8080/private?x HTTP/1.0");

  zuProtocol* before = &url.GetProtocol();
  url.SetProxy("no-colon");
  EXPECT_EQ(&url.GetProtocol(), before);

  url.SetProxy(HostPort(replacement.port()));
  Fetch(url);
  EXPECT_TRUE(replacement.WaitDone(5000));
  EXPECT_EQ(RequestLine(replacement.Received()), "GET http://example.org:8080/private?x HTTP/1.0");

  shared.Stop();
  EXPECT_EQ(shared.Accepted(), 0u);
  EXPECT_NE(zuURL::ms_proxyDefault, nullptr);
}

// SetProxy("") turns proxying off, whether the URL had a private proxy or
// the default one: the original URL text comes back, the URL gets a zuHTTP
// of its own (the default proxy stays and is not the URL's), and the next
// request goes straight to the server in origin form.
TEST_F(UrlProxyTest, EmptySetProxyGoesDirect) {
  for (bool privateProxy : {true, false}) {
    SCOPED_TRACE(privateProxy ? "private proxy" : "default proxy");
    ResetState();
    ScriptedPeer origin;
    ServeRequests(origin, 1);
    ASSERT_TRUE(origin.Start());
    zuURL::SetDefaultProxy("127.0.0.1:3128");
    zuHTTP* defaultProxy = zuURL::ms_proxyDefault;
    ASSERT_NE(defaultProxy, nullptr);

    const std::string text = Origin(origin.port()) + "/direct?q#f";
    zuURL url(text);
    if (privateProxy) url.SetProxy("127.0.0.1:3129");
    EXPECT_EQ(url.GetURL(), Origin(origin.port()));

    url.SetProxy("");
    EXPECT_TRUE(url.IsOk());
    EXPECT_EQ(url.GetURL(), text);
    EXPECT_EQ(zuURL::ms_proxyDefault, defaultProxy);
    EXPECT_NE(&url.GetProtocol(), defaultProxy);
    EXPECT_NE(AsHTTP(url.GetProtocol()), nullptr);
    Fetch(url);
    EXPECT_TRUE(origin.WaitDone(5000));
    EXPECT_EQ(RequestLine(origin.Received()), "GET /direct?q#f HTTP/1.0");
  }
}

// Going direct runs a fresh set-up: a URL whose scheme needs a server it
// does not name is a syntax error again, and opening it fails on the host.
TEST_F(UrlProxyTest, EmptySetProxyKeepsSetUpErrors) {
  zuURL url("http:/no-server");
  EXPECT_EQ(url.GetError(), zuURL_ERR_SYNTAX);
  url.SetProxy("127.0.0.1:3128");
  url.SetProxy("");
  EXPECT_EQ(url.GetError(), zuURL_ERR_SYNTAX);
  EXPECT_EQ(url.GetInputStream(), nullptr);
  EXPECT_EQ(url.GetError(), zuURL_ERR_NO_HOST);
}

// Credentials that one URL gives the shared default proxy do not reach the
// request of another URL: each request carries exactly its own URL's
// credentials (an empty password for a user without ':'), or none.
TEST_F(UrlProxyTest, CredentialsStayWithTheirURL) {
  struct Case {
    const char* text;
    std::optional<std::string> authorization;
  } cases[] = {
      {"http://user:pw@example.org/a", "Basic dXNlcjpwdw=="},
      {"http://example.org/b", std::nullopt},
      {"http://user:pw@example.org/c", "Basic dXNlcjpwdw=="},
      {"http://bob@example.org/d", "Basic Ym9iOg=="},
      {"http://alice:secret@example.org/e", "Basic YWxpY2U6c2VjcmV0"},
      {"http://example.org/f", std::nullopt},
  };
  ScriptedPeer proxy;
  ServeRequests(proxy, std::size(cases));
  ASSERT_TRUE(proxy.Start());
  zuURL::SetDefaultProxy(HostPort(proxy.port()));

  std::vector<std::unique_ptr<zuURL>> urls;
  for (const Case& c : cases) urls.push_back(std::make_unique<zuURL>(c.text));
  for (auto& url : urls) Fetch(*url);
  ASSERT_TRUE(proxy.WaitDone(5000));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(RequestHeader(proxy.Received(i), "Authorization"), cases[i].authorization);
  }
}

// A copy of a URL on the default proxy refers to the same proxy and
// releases nothing of it; a copy of a URL with a private proxy gets its own
// proxy to the same address, so either can be destroyed or sent direct
// without affecting the other.
TEST_F(UrlProxyTest, CopiesOfProxiedURLs) {
  ScriptedPeer shared, own;
  ServeRequests(shared, 1);
  ServeRequests(own, 2);
  ASSERT_TRUE(shared.Start());
  ASSERT_TRUE(own.Start());
  zuURL::SetDefaultProxy(HostPort(shared.port()));

  {
    zuURL source("http://example.org/shared");
    zuURL copy(source);
    EXPECT_TRUE(UsesDefaultProxy(copy));
    EXPECT_EQ(copy.GetURL(), "http://example.org");
  }
  ASSERT_NE(zuURL::ms_proxyDefault, nullptr);
  zuURL later("http://example.org/shared");
  Fetch(later);
  EXPECT_TRUE(shared.WaitDone(5000));

  auto source = std::make_unique<zuURL>("http://example.org/own");
  source->SetProxy(HostPort(own.port()));
  zuURL copy(*source);
  zuURL assigned("zutest-rec:/x");
  assigned = *source;
  EXPECT_NE(&copy.GetProtocol(), &source->GetProtocol());
  EXPECT_NE(&assigned.GetProtocol(), &source->GetProtocol());
  EXPECT_FALSE(UsesDefaultProxy(copy));
  EXPECT_EQ(copy.GetURL(), "http://example.org");

  source->SetProxy("");
  EXPECT_EQ(source->GetURL(), "http://example.org/own");
  source.reset();
  Fetch(copy);
  Fetch(assigned);
  EXPECT_TRUE(own.WaitDone(5000));
  EXPECT_EQ(RequestLine(own.Received(0)), "GET http://example.org/own HTTP/1.0");
  EXPECT_EQ(RequestLine(own.Received(1)), "GET http://example.org/own HTTP/1.0");
}

// Assigning a new address drops a private proxy: the URL then follows the
// default proxy rule again (the default proxy when there is one).
TEST_F(UrlProxyTest, AssignmentDropsThePrivateProxy) {
  zuURL url("http://example.org/a");
  url.SetProxy("127.0.0.1:3129");
  url = zuString("http://127.0.0.1/b");
  EXPECT_EQ(url.GetURL(), "http://127.0.0.1/b");
  EXPECT_NE(AsHTTP(url.GetProtocol()), nullptr);

  zuURL::SetDefaultProxy("127.0.0.1:3128");
  url.SetProxy("127.0.0.1:3129");
  EXPECT_FALSE(UsesDefaultProxy(url));
  url = zuString("http://example.org/c");
  EXPECT_TRUE(UsesDefaultProxy(url));
  EXPECT_EQ(url.GetURL(), "http://example.org");
}

}  // namespace
