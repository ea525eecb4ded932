// Runs the built zuget against scripted peers and nginx on 127.0.0.1 for what
// a daily downloader must get right across requests: redirects, proxy
// variables, the response head as received and output names from the URL.

#include "peers/scripted_peer.h"
#include "peers/servers.h"
#include "status.h"
#include "tools/child_runner.h"
#include "tools/zuget_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zutest {
namespace {

std::string Redirect(int code, const std::string& location, const std::string& body = "") {
  return "HTTP/1.0 " + std::to_string(code) + " Moved\r\nLocation: " + location +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// -L follows a chain of absolute and relative locations; only the last body is written, and -i shows every head in order.
TEST(ZugetRedirectTest, ChainWithRelativeLocations) {
  for (bool include : {false, true}) {
    SCOPED_TRACE(include ? "with -i" : "without -i");
    ScriptedPeer peer;
    peer.SetConnections(4);
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.Listen() ? peer.port() : 0);
    peer.Script(0).ExpectHttpRequest().Send(Redirect(302, base + "/b/c/d", "first body")).Close();
    peer.Script(1).ExpectHttpRequest().Send(Redirect(301, "../e?x=1", "second body")).Close();
    peer.Script(2).ExpectHttpRequest().Send(Redirect(307, "/f g")).Close();
    peer.Script(3).ExpectHttpRequest().Send(HttpOk("final")).Close();
    ASSERT_TRUE(peer.Start());
    std::vector<std::string> args = {"-L", base + "/a"};
    if (include) args.insert(args.begin(), "-i");
    ChildResult r = Zuget(args);
    peer.WaitDone(5000);
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RequestLine(peer.Received(0)), "GET /a HTTP/1.0");
    EXPECT_EQ(RequestLine(peer.Received(1)), "GET /b/c/d HTTP/1.0");
    EXPECT_EQ(RequestLine(peer.Received(2)), "GET /b/e?x=1 HTTP/1.0");
    EXPECT_EQ(RequestLine(peer.Received(3)), "GET /f%20g HTTP/1.0") << "a space in a location is escaped";
    if (!include) {
      EXPECT_EQ(r.out, "final");
      continue;
    }
    const std::string expected = "HTTP/1.0 302 Moved\r\nLocation: " + base + "/b/c/d\r\nContent-Length: 10\r\n\r\n" +
                                 "HTTP/1.0 301 Moved\r\nLocation: ../e?x=1\r\nContent-Length: 11\r\n\r\n" +
                                 "HTTP/1.0 307 Moved\r\nLocation: /f g\r\nContent-Length: 0\r\n\r\n" +
                                 "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfinal";
    EXPECT_EQ(r.out, expected);
  }
}

// Without -L a redirect is told on standard error, its body is written and the status is 0; -q keeps the notice back.
TEST(ZugetRedirectTest, NoticeWithoutFollowing) {
  for (bool quiet : {false, true}) {
    ScriptedPeer peer;
    peer.ExpectHttpRequest().Send(Redirect(301, "/new?q", "see /new")).Close();
    ASSERT_TRUE(peer.Start());
    const std::string url = Url(peer.port(), "/old");
    std::vector<std::string> args = {url};
    if (quiet) args.insert(args.begin(), "-q");
    ChildResult r = Zuget(args);
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.out, "see /new");
    EXPECT_EQ(r.err, quiet ? std::string() : "zuget: " + url + ": moved to " + Url(peer.port(), "/new?q") +
                                                 "; use -L to follow\n");
  }
}

// --max-redirs bounds the chain (default 20): one more redirect fails with its own status after exactly that many requests.
TEST(ZugetRedirectTest, RedirectLimit) {
  struct Case {
    std::vector<std::string> options;
    int requests;
    std::string limit;
  };
  for (const Case& c : std::vector<Case>{{{"--max-redirs", "2"}, 3, "2"}, {{"--max-redirs=0"}, 1, "0"}, {{}, 21, "20"}}) {
    SCOPED_TRACE(c.limit);
    ScriptedPeer peer;
    peer.SetConnections(c.requests);
    for (int i = 0; i < c.requests; ++i) peer.Script(i).ExpectHttpRequest().Send(Redirect(302, "/loop")).Close();
    ASSERT_TRUE(peer.Start());
    std::vector<std::string> args = c.options;
    args.push_back("-L");
    args.push_back(Url(peer.port(), "/loop"));
    ChildResult r = Zuget(args);
    peer.WaitDone(5000);
    EXPECT_EQ(r.exitStatus, zuget::kExitRedirects) << Describe(r);
    EXPECT_EQ(r.err, "zuget: " + Url(peer.port(), "/loop") + ": too many redirects (more than " + c.limit +
                         ", see --max-redirs)\n");
    EXPECT_EQ(peer.Accepted(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(r.outBytes, 0u);
  }
}

// After a POST, 301, 302 and 303 continue with a GET without body; 307 and 308 repeat the POST with its body.
TEST(ZugetRedirectTest, MethodAfterRedirect) {
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    ScriptedPeer peer;
    peer.SetConnections(2);
    peer.Script(0).ExpectHttpRequest().Send(Redirect(code, "/next")).Close();
    peer.Script(1).ExpectHttpRequest().Send(HttpOk("done")).Close();
    const bool keepsPost = code == 307 || code == 308;
    ASSERT_TRUE(peer.Start());
    ChildResult r = Zuget({"-L", "--data", "a=1", Url(peer.port(), "/form")});
    peer.WaitDone(5000);
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.out, "done");
    const std::string second = peer.Received(1);
    if (keepsPost) {
      EXPECT_EQ(RequestLine(second), "POST /next HTTP/1.0");
      EXPECT_TRUE(Contains(second, "\r\nContent-Length: 3\r\n")) << second;
      EXPECT_EQ(second.substr(second.size() - 3), "a=1");
    } else {
      EXPECT_EQ(RequestLine(second), "GET /next HTTP/1.0");
      EXPECT_FALSE(Contains(second, "Content-Length")) << second;
      EXPECT_FALSE(Contains(second, "urlencoded")) << second;
      EXPECT_EQ(second.substr(second.size() - 4), "\r\n\r\n");
    }
  }
}

// Credentials from --user, from the URL and an Authorization header go to the URL's own server only, not after a redirect to another.
TEST(ZugetRedirectTest, CredentialsStayWithTheirServer) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool userInUrl;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"--user", {"--user", "u:p"}, false, "Authorization: Basic dTpw"},
      {"user information", {}, true, "Authorization: Basic dTpw"},
      {"-H", {"-H", "Authorization: Bearer t0ken"}, false, "Authorization: Bearer t0ken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer other;
    other.ExpectHttpRequest().Send(HttpOk("elsewhere")).Close();
    ASSERT_TRUE(other.Start());
    ScriptedPeer home;
    home.SetConnections(2);
    home.Script(0).ExpectHttpRequest().Send(Redirect(302, "/again")).Close();
    home.Script(1)
        .ExpectHttpRequest()
        .Send(Redirect(302, "http://localhost:" + std::to_string(other.port()) + "/x"))
        .Close();
    ASSERT_TRUE(home.Start());
    std::vector<std::string> args = c.options;
    args.push_back("-L");
    const std::string port = std::to_string(home.port());
    args.push_back(c.userInUrl ? "http://u:p@127.0.0.1:" + port + "/start" : Url(home.port(), "/start"));
    ChildResult r = Zuget(args);
    home.WaitDone(5000);
    other.WaitDone(5000);
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.out, "elsewhere");
    EXPECT_TRUE(Contains(home.Received(0), "\r\n" + c.header + "\r\n")) << home.Received(0);
    EXPECT_TRUE(Contains(home.Received(1), "\r\n" + c.header + "\r\n")) << "same server: " << home.Received(1);
    EXPECT_FALSE(Contains(other.Received(), "Authorization")) << other.Received();
    EXPECT_TRUE(Contains(other.Received(), "\r\nHost: localhost:" + std::to_string(other.port()) + "\r\n"))
        << other.Received();
  }
}

// User information in the URL is split at its first ':' and decoded, as the library does; a line break in it is refused.
TEST(ZugetRedirectTest, UserInformationDecoded) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.Script(0).ExpectHttpRequest().Send(Redirect(302, "/next")).Close();
  peer.Script(1).ExpectHttpRequest().Send(HttpOk("ok")).Close();
  ASSERT_TRUE(peer.Start());
  const std::string port = std::to_string(peer.port());
  ChildResult r = Zuget({"-L", "http://u%3Ax:p%40ss@127.0.0.1:" + port + "/first"});
  peer.WaitDone(5000);
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_TRUE(Contains(peer.Received(i), "\r\nAuthorization: Basic dTp4OnBAc3M=\r\n")) << peer.Received(i);

  ChildResult bad = Zuget({"http://u%0d%0aX-Injected:%201:p@127.0.0.1:9/x"});
  EXPECT_EQ(bad.exitStatus, zuget::kExitBadURL) << Describe(bad);
  EXPECT_TRUE(Contains(bad.err, "the user information holds a line break or NUL")) << bad.err;
  EXPECT_FALSE(Contains(bad.err, ":p@")) << "the password stays out of the message";
}

// A redirect to a file: URL is not followed, so a server cannot make zuget read local files.
TEST(ZugetRedirectTest, NoRedirectToLocalFiles) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(Redirect(302, "file:///etc/passwd")).Close();
  ASSERT_TRUE(peer.Start());
  const std::string url = Url(peer.port(), "/x");
  ChildResult r = Zuget({"-L", url});
  EXPECT_EQ(r.exitStatus, zuget::kExitNoProtocol) << Describe(r);
  EXPECT_EQ(r.err, "zuget: " + url +
                       ": redirected to file:///etc/passwd, but redirects to \"file\" URLs are not followed\n");
  EXPECT_EQ(r.outBytes, 0u);
}

// nginx's own redirect of a directory without its final '/' is followed to the index page.
TEST(ZugetRedirectTest, NginxDirectoryRedirect) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("dir/index.html", "index of dir\n"));
  ASSERT_TRUE(nginx.Start());
  ChildResult plain = Zuget({nginx.url("/dir")});
  EXPECT_EQ(plain.exitStatus, 0) << Describe(plain);
  EXPECT_TRUE(Contains(plain.err, ": moved to ")) << plain.err;
  EXPECT_TRUE(Contains(plain.err, "/dir/; use -L to follow\n")) << plain.err;
  ChildResult r = Zuget({"-L", nginx.url("/dir")});
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_EQ(r.out, "index of dir\n");
  EXPECT_EQ(r.err, "");
}

// A proxy that answers "via proxy" and an origin server that answers "direct", for telling which one zuget asked.
struct ProxyAndOrigin {
  ScriptedPeer proxy;
  ScriptedPeer origin;
  bool Start() {
    proxy.ExpectHttpRequest().Send(HttpOk("via proxy")).Close();
    origin.ExpectHttpRequest().Send(HttpOk("direct")).Close();
    return proxy.Start() && origin.Start();
  }
};

// http_proxy and HTTP_PROXY work in the forms host:port, http://host:port and http://host:port/; HTTP_PROXY not under CGI.
TEST(ZugetProxyVariablesTest, FormsAndCgiRule) {
  struct Case {
    std::string name;
    std::string form;  // "{p}" is the proxy's port
    std::vector<std::string> extraEnv;
    bool viaProxy;
  };
  const std::vector<Case> cases = {
      {"http_proxy", "127.0.0.1:{p}", {}, true},
      {"http_proxy", "http://127.0.0.1:{p}", {}, true},
      {"http_proxy", "http://127.0.0.1:{p}/", {}, true},
      {"HTTP_PROXY", "http://127.0.0.1:{p}/", {}, true},
      {"http_proxy", "127.0.0.1:{p}", {"REQUEST_METHOD=GET"}, true},
      {"HTTP_PROXY", "127.0.0.1:{p}", {"REQUEST_METHOD=GET"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.form + (c.extraEnv.empty() ? "" : " under CGI"));
    ProxyAndOrigin peers;
    ASSERT_TRUE(peers.Start());
    ScriptedPeer& proxy = peers.proxy;
    ScriptedPeer& origin = peers.origin;
    std::string value = c.form;
    value.replace(value.find("{p}"), 3, std::to_string(proxy.port()));
    ChildOptions options;
    options.env = c.extraEnv;
    options.env.push_back(c.name + "=" + value);
    ChildResult r = Zuget({Url(origin.port(), "/r")}, options);
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.out, c.viaProxy ? "via proxy" : "direct");
    if (c.viaProxy) {
      proxy.WaitDone(5000);
      EXPECT_EQ(RequestLine(proxy.Received()), "GET " + Url(origin.port(), "/r") + " HTTP/1.0");
    }
  }
}

// no_proxy, NO_PROXY and --noproxy send matching hosts direct; --noproxy also overrides --proxy.
TEST(ZugetProxyVariablesTest, NoProxyLists) {
  struct Case {
    std::vector<std::string> env;  // "{p}": the proxy's port
    std::vector<std::string> options;
    bool viaProxy;
  };
  const std::vector<Case> cases = {
      {{"http_proxy=127.0.0.1:{p}", "no_proxy=example.org,127.0.0.1"}, {}, false},
      {{"http_proxy=127.0.0.1:{p}", "NO_PROXY=*"}, {}, false},
      {{"http_proxy=127.0.0.1:{p}", "no_proxy=127.0.0.10,.0.0.2"}, {}, true},
      {{"http_proxy=127.0.0.1:{p}", "no_proxy=127.0.0.1"}, {"--noproxy", "other"}, true},
      {{}, {"--proxy", "127.0.0.1:{p}", "--noproxy", "localhost, 127.0.0.1"}, false},
      {{"no_proxy=*"}, {"--proxy", "127.0.0.1:{p}"}, true},
  };
  for (const Case& c : cases) {
    ProxyAndOrigin peers;
    ASSERT_TRUE(peers.Start());
    ScriptedPeer& proxy = peers.proxy;
    ScriptedPeer& origin = peers.origin;
    const std::string port = std::to_string(proxy.port());
    auto expand = [&port](std::string text) {
      const std::size_t at = text.find("{p}");
      if (at != std::string::npos) text.replace(at, 3, port);
      return text;
    };
    ChildOptions options;
    std::string trace;
    for (const std::string& e : c.env) {
      options.env.push_back(expand(e));
      trace += e + " ";
    }
    std::vector<std::string> args;
    for (const std::string& o : c.options) {
      args.push_back(expand(o));
      trace += o + " ";
    }
    SCOPED_TRACE(trace);
    args.push_back(Url(origin.port(), "/n"));
    ChildResult r = Zuget(args, options);
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.out, c.viaProxy ? "via proxy" : "direct");
  }
}

// A proxy variable that holds no proxy setting stops zuget with a message naming it, before anything is sent.
TEST(ZugetProxyVariablesTest, MalformedVariable) {
  ChildOptions options;
  options.env = {"http_proxy=proxy.example:port"};
  ChildResult r = Zuget({"http://127.0.0.1:9/x"}, options);
  EXPECT_EQ(r.exitStatus, zuget::kExitUsage) << Describe(r);
  EXPECT_EQ(r.err,
            "zuget: the environment variable http_proxy ('proxy.example:port') is not HOST:PORT or http://HOST:PORT/\n");
}

// -i writes the status line and every header line exactly as received: order, repeated names, case and spacing.
TEST(ZugetIncludeTest, HeadExactlyAsReceived) {
  const std::string head =
      "HTTP/1.1 200  Fine\r\nset-cookie: a=1\r\nX-Odd:   spaced  out \r\nSet-Cookie: b=2\r\nSet-Cookie: a=3\r\n"
      "NoColonLine\r\nContent-Length: 4\r\n\r\n";
  Exchange e = Exchange1({"-i"}, "/h", head + "body");
  EXPECT_EQ(e.result.exitStatus, 0) << Describe(e.result);
  EXPECT_EQ(e.result.out, head + "body");
}

// -O names the file after the URL's last path segment in the current directory; names that are no file are refused.
TEST(ZugetRemoteNameTest, NamesFromTheUrl) {
  ScratchDir dir;
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(HttpOk("archive bytes")).Close();
  ASSERT_TRUE(peer.Start());
  ChildOptions options;
  options.cwd = dir.path();
  ChildResult r = Zuget({"-O", Url(peer.port(), "/files/release-1.0.tar.gz?mirror=2")}, options);
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_EQ(r.outBytes, 0u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"release-1.0.tar.gz"});
  EXPECT_EQ(ReadWholeFile(dir / "release-1.0.tar.gz"), "archive bytes");

  for (const char* path : {"/", "/dir/", "/dir/..", "/."}) {
    SCOPED_TRACE(path);
    const std::string url = "http://127.0.0.1:9" + std::string(path);
    ChildResult bad = Zuget({"-O", url}, options);
    EXPECT_EQ(bad.exitStatus, zuget::kExitUsage) << Describe(bad);
    EXPECT_TRUE(IsOneMessageLine(bad.err)) << bad.err;
    EXPECT_TRUE(Contains(bad.err, "-O needs a file name")) << bad.err;
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"release-1.0.tar.gz"});
}

}  // namespace
}  // namespace zutest
