// Runs the built zuget as a child process against nginx and scripted peers on
// 127.0.0.1 and checks its output, its files, its exit statuses and the bytes
// it puts on the wire.

#include "peers/scripted_peer.h"
#include "peers/servers.h"
#include "status.h"
#include "tools/child_runner.h"
#include "tools/zuget_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZU_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZU_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef ZU_TEST_UNDER_ASAN
#define ZU_TEST_UNDER_ASAN 0
#endif

namespace zutest {
namespace {

namespace fs = std::filesystem;

// --help and --version succeed and print to standard output only.
TEST(ZugetRunTest, HelpAndVersion) {
  for (const char* flag : {"--help", "-h"}) {
    ChildResult r = Zuget({flag});
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_EQ(r.out.rfind("Usage: zuget [OPTIONS] URL\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  ChildResult v = Zuget({"--version"});
  EXPECT_EQ(v.exitStatus, 0) << Describe(v);
  EXPECT_EQ(v.out.rfind("zuget ", 0), 0u) << v.out;
  EXPECT_EQ(v.err, "");
}

// The body reaches standard output byte for byte, with nothing on a standard error that is a pipe.
TEST(ZugetRunTest, NginxFileToStandardOutput) {
  const std::string content = Pattern(3 * 1024 * 1024 + 17);
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("data/file.bin", content));
  ASSERT_TRUE(nginx.Start());
  ChildResult r = Zuget({nginx.url("/data/file.bin")});
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_EQ(r.outBytes, content.size());
  EXPECT_TRUE(r.out == content) << "the output differs from the file";
  EXPECT_EQ(r.err, "");
}

// -o writes the file (new: 0666 less the umask; replaced: the old file's mode), leaving no temporary file.
TEST(ZugetRunTest, NginxFileToOutputFile) {
  const std::string content = Pattern(700000, 2);
  const std::string body = Pattern(150000, 3);
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("file.bin", content));
  nginx.AddNoLengthFile("/nolen", body);
  ASSERT_TRUE(nginx.Start());
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());

  ChildResult r = Zuget({"-o", dir / "out.bin", nginx.url("/file.bin")});
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_EQ(r.outBytes, 0u);
  EXPECT_TRUE(ReadWholeFile(dir / "out.bin") == content);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
  struct stat st;
  ASSERT_EQ(stat((dir / "out.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~CurrentUmask());

  ASSERT_TRUE(dir.Write("old.bin", "old"));
  ASSERT_EQ(chmod((dir / "old.bin").c_str(), 0600), 0);
  ChildResult n = Zuget({"--output=" + (dir / "old.bin"), nginx.url("/nolen")});
  EXPECT_EQ(n.exitStatus, 0) << Describe(n);
  EXPECT_TRUE(ReadWholeFile(dir / "old.bin") == body) << "a body without a length runs to the end of the connection";
  ASSERT_EQ(stat((dir / "old.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"old.bin", "out.bin"}));
}

// A missing resource on nginx gives status 7 and the HTTP status in one line.
TEST(ZugetRunTest, NginxNotFound) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Start());
  const std::string url = nginx.url("/absent.txt");
  ChildResult r = Zuget({url});
  EXPECT_EQ(r.exitStatus, zuget::kExitRefused) << Describe(r);
  EXPECT_EQ(r.err, "zuget: " + url + ": server answered 404\n");
  EXPECT_EQ(r.outBytes, 0u);
}

// One case of the exit-status table: how to set the peer up, the arguments,
// the expected status and the start of the expected message, usually all of
// it ("{url}" stands for the URL of the peer, "{port}" for its port, "{dir}"
// for a scratch directory).
struct StatusCase {
  const char* what;
  std::function<void(ScriptedPeer&)> script;  // null: no peer is started
  std::vector<std::string> args;
  int status;
  std::string message;
};

std::string Expand(std::string text, const std::string& url, const std::string& port, const std::string& dir) {
  const std::vector<std::pair<std::string, std::string>> vars = {{"{url}", url}, {"{port}", port}, {"{dir}", dir}};
  for (const auto& var : vars) {
    for (std::size_t at = text.find(var.first); at != std::string::npos; at = text.find(var.first, at))
      text.replace(at, var.first.size(), var.second);
  }
  return text;
}

// Each documented exit status comes from the case it names, with one line on standard error.
TEST(ZugetRunTest, ExitStatusPerFailureClass) {
  const std::string ok = HttpOk("body");
  const std::vector<StatusCase> cases = {
      {"bad option", nullptr, {"--bogus", "http://127.0.0.1/"}, zuget::kExitUsage,
       "zuget: unknown option '--bogus' (see zuget --help)\n"},
      {"no URL", nullptr, {"-i"}, zuget::kExitUsage, "zuget: no URL given (see zuget --help)\n"},
      {"bad timeout", nullptr, {"--timeout", "soon", "http://127.0.0.1/"}, zuget::kExitUsage, ""},
      {"no scheme", nullptr, {"127.0.0.1/x"}, zuget::kExitBadURL,
       "zuget: 127.0.0.1/x: bad URL: no scheme (such as \"http://\")\n"},
      {"no server", nullptr, {"http:/x"}, zuget::kExitBadURL, "zuget: http:/x: bad URL: no server name\n"},
      {"unknown scheme", nullptr, {"gopher://127.0.0.1/x"}, zuget::kExitNoProtocol,
       "zuget: gopher://127.0.0.1/x: no protocol for the scheme \"gopher\"\n"},
      {"host not found", nullptr, {std::string("http://") + kUnresolvable + "/x"}, zuget::kExitNoHost,
       std::string("zuget: http://") + kUnresolvable + "/x: host " + kUnresolvable + " not found\n"},
      {"proxy host not found", nullptr, {"--proxy", std::string(kUnresolvable) + ":3128", "http://127.0.0.1/"},
       zuget::kExitNoHost, std::string("zuget: proxy host ") + kUnresolvable + " not found\n"},
      {"nothing listens", nullptr, {"http://127.0.0.1:{port}/x"}, zuget::kExitConnect,
       "zuget: http://127.0.0.1:{port}/x: cannot connect to 127.0.0.1:{port}: Connection refused\n"},
      {"no proxy listens", nullptr, {"--proxy", "127.0.0.1:{port}", "http://127.0.0.1/x"}, zuget::kExitConnect,
       "zuget: http://127.0.0.1/x: cannot connect to the proxy 127.0.0.1:{port}: Connection refused\n"},
      {"forbidden", [](ScriptedPeer& p) { p.ExpectHttpRequest().Send("HTTP/1.0 403 Forbidden\r\n\r\n").Close(); },
       {"{url}"}, zuget::kExitRefused, "zuget: {url}: server answered 403\n"},
      {"closed before answering", [](ScriptedPeer& p) { p.ExpectHttpRequest().Close(); }, {"{url}"},
       zuget::kExitProtocol, "zuget: {url}: the server closed the connection without a complete answer\n"},
      {"reset before answering", [](ScriptedPeer& p) { p.ExpectHttpRequest().Reset(); }, {"{url}"},
       zuget::kExitProtocol,
       "zuget: {url}: the connection failed while waiting for the response: Connection reset by peer\n"},
      {"over-long header line",
       [](ScriptedPeer& p) {
         p.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nX-Long: " + std::string(70 * 1024, 'a') + "\r\n\r\n").Close();
       },
       {"{url}"}, zuget::kExitProtocol, "zuget: {url}: the server's answer broke the protocol\n"},
      {"no answer in time", [](ScriptedPeer& p) { p.ExpectHttpRequest().Sleep(4000).Close(); },
       {"--timeout", "1", "{url}"}, zuget::kExitProtocol,
       "zuget: {url}: timed out after 1 s while waiting for the response\n"},
      {"body stalls", [](ScriptedPeer& p) {
         p.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(1000)).Sleep(4000).Close();
       },
       {"--timeout", "1", "{url}"}, zuget::kExitCutShort,
       "zuget: {url}: timed out after 1 s with 1000 of 100000 bytes received\n"},
      {"closed mid-body",
       [](ScriptedPeer& p) {
         p.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(40000)).Close();
       },
       {"{url}"}, zuget::kExitCutShort, "zuget: {url}: transfer cut short after 40000 of 100000 bytes\n"},
      {"reset mid-body",
       [](ScriptedPeer& p) {
         p.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(1000)).Sleep(100).Reset();
       },
       {"{url}"}, zuget::kExitCutShort, "zuget: {url}: transfer cut short after "},
      {"output directory missing", [ok](ScriptedPeer& p) { p.ExpectHttpRequest().Send(ok).Close(); },
       {"-o", "{dir}/missing/out", "{url}"}, zuget::kExitWrite,
       "zuget: {dir}/missing/out: cannot create a temporary file beside it: No such file or directory\n"},
      {"output is a directory", [ok](ScriptedPeer& p) { p.ExpectHttpRequest().Send(ok).Close(); },
       {"-o", "{dir}", "{url}"}, zuget::kExitWrite, "zuget: {dir}: is a directory\n"},
  };

  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ScriptedPeer peer;
    peer.SetTimeout(8000);
    unsigned short port = 0;
    if (c.script) {
      c.script(peer);
      ASSERT_TRUE(peer.Start());
      port = peer.port();
    } else {
      port = FindFreeTcpPort();
    }
    const std::string url = Url(port, "/item");
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Expand(a, url, std::to_string(port), dir.path()));
    ChildOptions options;
    options.timeoutMs = 15000;
    ChildResult r = Zuget(args, options);
    EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
    EXPECT_TRUE(IsOneMessageLine(r.err)) << r.err;
    const std::string expected = Expand(c.message, url, std::to_string(port), dir.path());
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
    peer.Stop();
  }
}

// A standard output that is closed at start is a write failure, even when a library descriptor took its number.
TEST(ZugetRunTest, ClosedStandardOutput) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(HttpOk(Pattern(100000))).Close();
  ASSERT_TRUE(peer.Start());
  ChildOptions options;
  options.closeStdout = true;
  ChildResult r = Zuget({Url(peer.port(), "/x")}, options);
  EXPECT_EQ(r.exitStatus, zuget::kExitWrite) << Describe(r);
  EXPECT_EQ(r.err, "zuget: standard output: cannot write: it is closed\n");
  peer.Stop();
}

// A cut transfer to -o leaves neither a partial file nor a temporary one, and an old file stays as it was.
TEST(ZugetRunTest, CutTransferLeavesNoPartialFile) {
  ScratchDir dir;
  for (bool oldFileExists : {false, true}) {
    SCOPED_TRACE(oldFileExists ? "replacing a file" : "new file");
    if (oldFileExists) {
      ASSERT_TRUE(dir.Write("out.bin", "old contents"));
    }
    ScriptedPeer peer;
    peer.ExpectHttpRequest()
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 500000\r\n\r\n")
        .SendSlowly(Pattern(200000), 65536, 20)
        .Close();
    ASSERT_TRUE(peer.Start());
    ChildResult r = Zuget({"-o", dir / "out.bin", Url(peer.port(), "/big")});
    EXPECT_EQ(r.exitStatus, zuget::kExitCutShort) << Describe(r);
    EXPECT_TRUE(IsOneMessageLine(r.err)) << r.err;
    if (oldFileExists) {
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
      EXPECT_EQ(ReadWholeFile(dir / "out.bin"), "old contents");
    } else {
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
    }
  }
}

// An interrupting signal during a download to -o removes the temporary file before the process ends.
TEST(ZugetRunTest, InterruptRemovesTemporaryFile) {
  ScratchDir dir;
  ScriptedPeer peer;
  peer.SetTimeout(8000);
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Pattern(1000)).Sleep(6000).Close();
  ASSERT_TRUE(peer.Start());
  bool sawTemporary = false;
  bool signalled = false;
  ChildOptions options;
  options.timeoutMs = 10000;
  options.whileRunning = [&](pid_t pid) {
    if (signalled) return;
    for (const std::string& name : dir.Entries()) {
      if (name.rfind("out.bin.zuget-", 0) == 0) {
        sawTemporary = true;
        signalled = true;
        kill(pid, SIGTERM);
      }
    }
  };
  ChildResult r = Zuget({"-o", dir / "out.bin", Url(peer.port(), "/slow")}, options);
  EXPECT_TRUE(sawTemporary);
  EXPECT_EQ(r.signal, SIGTERM) << Describe(r);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
  peer.Stop();
}

// A plain GET: the path as given, Host with the server's port, the library's User-Agent, and nothing else.
TEST(ZugetRunTest, PlainRequestOnTheWire) {
  Exchange e = Exchange1({}, "/dir/file?q=1", HttpOk("x"));
  EXPECT_EQ(e.result.exitStatus, 0) << Describe(e.result);
  EXPECT_EQ(e.result.out, "x");
  EXPECT_EQ(e.request.rfind("GET /dir/file?q=1 HTTP/1.0\r\n", 0), 0u) << e.request;
  EXPECT_TRUE(Contains(e.request, "\r\nHost: 127.0.0.1:")) << e.request;
  EXPECT_TRUE(Contains(e.request, "\r\nUser-Agent: Zuvelle 2.x\r\n")) << e.request;
  EXPECT_FALSE(Contains(e.request, "Authorization")) << e.request;
}

// -H adds headers and replaces the library's User-Agent.
TEST(ZugetRunTest, HeadersReachTheWire) {
  Exchange e = Exchange1({"-H", "X-One: 1", "-H", "User-Agent: zuget-test", "--header", "X-Empty:"}, "/h", HttpOk(""));
  EXPECT_EQ(e.result.exitStatus, 0) << Describe(e.result);
  EXPECT_EQ(e.request.rfind("GET /h HTTP/1.0\r\n", 0), 0u) << e.request;
  EXPECT_TRUE(Contains(e.request, "\r\nX-One: 1\r\n")) << e.request;
  EXPECT_TRUE(Contains(e.request, "\r\nX-Empty: \r\n")) << e.request;
  EXPECT_TRUE(Contains(e.request, "\r\nUser-Agent: zuget-test\r\n")) << e.request;
  EXPECT_FALSE(Contains(e.request, "Zuvelle")) << e.request;
}

// --data sends a POST with its length, a form content type unless -H gives one, and the body after the head.
TEST(ZugetRunTest, DataSendsPost) {
  Exchange e = Exchange1({"--data", "a=1&b=2"}, "/form", HttpOk("done"));
  EXPECT_EQ(e.result.exitStatus, 0) << Describe(e.result);
  EXPECT_EQ(e.result.out, "done");
  EXPECT_EQ(e.request.rfind("POST /form HTTP/1.0\r\n", 0), 0u) << e.request;
  EXPECT_TRUE(Contains(e.request, "\r\nContent-Length: 7\r\n")) << e.request;
  EXPECT_TRUE(Contains(e.request, "\r\nContent-Type: application/x-www-form-urlencoded\r\n")) << e.request;
  EXPECT_EQ(e.request.substr(e.request.size() - 11), "\r\n\r\na=1&b=2") << e.request;

  Exchange t = Exchange1({"-H", "content-type: text/plain", "--data=line one\nline two"}, "/text", HttpOk(""));
  EXPECT_EQ(t.result.exitStatus, 0) << Describe(t.result);
  EXPECT_TRUE(Contains(t.request, "\r\ncontent-type: text/plain\r\n")) << t.request;
  EXPECT_FALSE(Contains(t.request, "urlencoded")) << t.request;
  EXPECT_TRUE(Contains(t.request, "\r\nContent-Length: 17\r\n")) << t.request;
  EXPECT_EQ(t.request.substr(t.request.size() - 17), "line one\nline two");
}

// --user gives Basic authorization and wins over user information in the URL, which is never printed.
TEST(ZugetRunTest, UserSendsBasicAuthorization) {
  Exchange e = Exchange1({"--user", "user:pass"}, "/secret", HttpOk("ok"));
  EXPECT_EQ(e.result.exitStatus, 0) << Describe(e.result);
  EXPECT_TRUE(Contains(e.request, "\r\nAuthorization: Basic dXNlcjpwYXNz\r\n")) << e.request;

  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 401 Unauthorized\r\n\r\n").Close();
  ASSERT_TRUE(peer.Start());
  const std::string port = std::to_string(peer.port());
  ChildResult r = Zuget({"--user", "user:pass", "http://other:hidden@127.0.0.1:" + port + "/secret"});
  peer.WaitDone(5000);
  EXPECT_EQ(r.exitStatus, zuget::kExitRefused) << Describe(r);
  EXPECT_EQ(r.err, "zuget: http://other@127.0.0.1:" + port + "/secret: server answered 401\n");
  EXPECT_TRUE(Contains(peer.Received(), "\r\nAuthorization: Basic dXNlcjpwYXNz\r\n")) << peer.Received();
}

// -i writes the status line as received, the response headers and an empty line before the body, to stdout or the file.
TEST(ZugetRunTest, IncludeWritesResponseHead) {
  const std::string response = "HTTP/1.1 200 Fine Thanks\r\nX-Test: yes\r\nContent-Length: 5\r\n\r\nhello";
  Exchange e = Exchange1({"-i"}, "/i", response);
  EXPECT_EQ(e.result.exitStatus, 0) << Describe(e.result);
  const std::string& out = e.result.out;
  EXPECT_EQ(out.rfind("HTTP/1.1 200 Fine Thanks\r\n", 0), 0u) << out;
  EXPECT_TRUE(Contains(out, "\r\nX-Test: yes\r\n")) << out;
  EXPECT_TRUE(Contains(out, "\r\nContent-Length: 5\r\n")) << out;
  ASSERT_GE(out.size(), 9u);
  EXPECT_EQ(out.substr(out.size() - 9), "\r\n\r\nhello") << out;
  EXPECT_EQ(out.size(), std::string("HTTP/1.1 200 Fine Thanks\r\nX-Test: yes\r\nContent-Length: 5\r\n\r\nhello").size());

  ScratchDir dir;
  Exchange f = Exchange1({"--include", "-o", dir / "with-head"}, "/i", response);
  EXPECT_EQ(f.result.exitStatus, 0) << Describe(f.result);
  const std::string file = ReadWholeFile(dir / "with-head");
  EXPECT_EQ(file.rfind("HTTP/1.1 200 Fine Thanks\r\n", 0), 0u) << file;
  EXPECT_EQ(file.substr(file.size() - 9), "\r\n\r\nhello");
}

// --proxy sends the absolute URL text to the proxy (with the URL's port, and as Host), with the options.
TEST(ZugetRunTest, ProxyOptionReachesTheProxy) {
  ScriptedPeer proxy;
  proxy.ExpectHttpRequest().Send(HttpOk("via proxy")).Close();
  ASSERT_TRUE(proxy.Start());
  ChildResult r = Zuget({"--proxy", "127.0.0.1:" + std::to_string(proxy.port()), "--user", "u:p", "-H", "X-P: 1",
                         "http://127.0.0.1:9/x?y"});
  proxy.WaitDone(5000);
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_EQ(r.out, "via proxy");
  const std::string request = proxy.Received();
  EXPECT_EQ(request.rfind("GET http://127.0.0.1:9/x?y HTTP/1.0\r\n", 0), 0u) << request;
  EXPECT_TRUE(Contains(request, "\r\nHost: 127.0.0.1:9\r\n")) << request;
  EXPECT_TRUE(Contains(request, "\r\nAuthorization: Basic dTpw\r\n")) << request;
  EXPECT_TRUE(Contains(request, "\r\nX-P: 1\r\n")) << request;
}

// HTTP_PROXY is used when --proxy is absent, and --proxy '' fetches directly in spite of it.
TEST(ZugetRunTest, HttpProxyEnvironment) {
  ScriptedPeer proxy;
  proxy.ExpectHttpRequest().Send(HttpOk("from env proxy")).Close();
  ASSERT_TRUE(proxy.Start());
  ChildOptions env;
  env.env = {"HTTP_PROXY=127.0.0.1:" + std::to_string(proxy.port())};
  ChildResult r = Zuget({"http://127.0.0.1:9/e"}, env);
  proxy.WaitDone(5000);
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_EQ(r.out, "from env proxy");
  EXPECT_EQ(proxy.Received().rfind("GET http://127.0.0.1:9/e HTTP/1.0\r\n", 0), 0u) << proxy.Received();

  ChildOptions dead;
  dead.env = {"HTTP_PROXY=127.0.0.1:" + std::to_string(FindFreeTcpPort())};
  Exchange direct = Exchange1({"--proxy", ""}, "/d", HttpOk("direct"), dead);
  EXPECT_EQ(direct.result.exitStatus, 0) << Describe(direct.result);
  EXPECT_EQ(direct.result.out, "direct");
  EXPECT_EQ(direct.request.rfind("GET /d HTTP/1.0\r\n", 0), 0u) << direct.request;

  ChildResult viaDead = Zuget({"http://127.0.0.1:9/e"}, dead);
  EXPECT_EQ(viaDead.exitStatus, zuget::kExitConnect) << Describe(viaDead);
  EXPECT_TRUE(Contains(viaDead.err, "cannot connect to the proxy 127.0.0.1:")) << viaDead.err;
}

// -v shows the library's "zuSocket" traces; without it a successful run prints nothing on standard error.
TEST(ZugetRunTest, VerboseShowsTraces) {
  Exchange v = Exchange1({"-v", "--user", "u:secret"}, "/v", HttpOk("v"));
  EXPECT_EQ(v.result.exitStatus, 0) << Describe(v.result);
  EXPECT_TRUE(Contains(v.result.err, "(zuSocket)")) << v.result.err;
  EXPECT_FALSE(Contains(v.result.err, "dTpzZWNyZXQ=")) << "the credentials stay out of the traces";
  Exchange q = Exchange1({}, "/v", HttpOk("v"));
  EXPECT_EQ(q.result.err, "");
}

// A peer that sends a body of `size` bytes in pieces over about half a second, with or without a length.
void ScriptSlowBody(ScriptedPeer& peer, const std::string& body, bool withLength) {
  const std::string head =
      withLength ? "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
                 : std::string("HTTP/1.0 200 OK\r\n\r\n");
  peer.ExpectHttpRequest().Send(head).SendSlowly(body, 16384, 30).Close();
}

// On a terminal the progress line shows percentage, bar and sizes while the body arrives and is erased at the end.
TEST(ZugetRunTest, ProgressBarOnTerminal) {
  const std::string body = Pattern(256 * 1024, 5);
  ScriptedPeer peer;
  ScriptSlowBody(peer, body, true);
  ASSERT_TRUE(peer.Start());
  ChildOptions pty;
  pty.stderrOnPty = true;
  pty.ptyColumns = 100;
  ChildResult r = Zuget({Url(peer.port(), "/slow")}, pty);
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_TRUE(r.out == body);
  const std::string& err = r.err;
  EXPECT_TRUE(Contains(err, "%")) << err;
  EXPECT_TRUE(Contains(err, " [")) << err;
  EXPECT_TRUE(Contains(err, "/256.0 KiB")) << err;
  EXPECT_TRUE(Contains(err, "ETA")) << err;
  EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err.back(), '\r') << "the line is erased at the end";
  const std::size_t lastStart = err.rfind('\r', err.size() - 2);
  ASSERT_NE(lastStart, std::string::npos);
  const std::string erase = err.substr(lastStart + 1, err.size() - lastStart - 2);
  EXPECT_FALSE(erase.empty());
  EXPECT_EQ(erase.find_first_not_of(' '), std::string::npos) << erase;
  std::size_t longest = 0;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t next = err.find('\r', at + 1);
    if (next == std::string::npos) next = err.size();
    longest = std::max(longest, next - at - 1);
    at = next;
  }
  EXPECT_LE(longest, 99u) << "no line reaches the last column";
}

// Without a length the terminal line has no percentage; an error erases the line before its message.
TEST(ZugetRunTest, ProgressWithoutLengthAndBeforeError) {
  const std::string body = Pattern(200 * 1024, 6);
  ScriptedPeer peer;
  ScriptSlowBody(peer, body, false);
  ASSERT_TRUE(peer.Start());
  ChildOptions pty;
  pty.stderrOnPty = true;
  ChildResult r = Zuget({Url(peer.port(), "/nolen")}, pty);
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_TRUE(r.out == body);
  EXPECT_TRUE(Contains(r.err, "KiB/s")) << r.err;
  EXPECT_FALSE(Contains(r.err, "%")) << r.err;

  ScriptedPeer cut;
  cut.ExpectHttpRequest()
      .Send("HTTP/1.0 200 OK\r\nContent-Length: 300000\r\n\r\n")
      .SendSlowly(Pattern(140000), 16384, 30)
      .Close();
  ASSERT_TRUE(cut.Start());
  const std::string url = Url(cut.port(), "/cut");
  ChildResult c = Zuget({url}, pty);
  EXPECT_EQ(c.exitStatus, zuget::kExitCutShort) << Describe(c);
  // The terminal turns the message's line end into CR LF.
  const std::string message = "zuget: " + url + ": transfer cut short after 140000 of 300000 bytes\r\n";
  ASSERT_GE(c.err.size(), message.size());
  EXPECT_EQ(c.err.substr(c.err.size() - message.size()), message) << c.err;
  const std::string before = c.err.substr(0, c.err.size() - message.size());
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), '\r') << "the progress line is erased first";
  EXPECT_TRUE(Contains(before, "%")) << before;
}

// The progress line stays away from a pipe, and from a terminal with -q.
TEST(ZugetRunTest, NoProgressOnPipeOrWhenQuiet) {
  const std::string body = Pattern(192 * 1024, 7);
  for (bool onPty : {false, true}) {
    SCOPED_TRACE(onPty ? "terminal with -q" : "pipe");
    ScriptedPeer peer;
    ScriptSlowBody(peer, body, true);
    ASSERT_TRUE(peer.Start());
    ChildOptions options;
    options.stderrOnPty = onPty;
    std::vector<std::string> args;
    if (onPty) args.push_back("-q");
    args.push_back(Url(peer.port(), "/quiet"));
    ChildResult r = Zuget(args, options);
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    EXPECT_TRUE(r.out == body);
    EXPECT_EQ(r.err, "");
  }
}

// The body goes straight from 64 KiB reads to the file: a 64 MiB download needs no more memory than a small one.
TEST(ZugetRunTest, MemoryDoesNotGrowWithTheBody) {
  const std::size_t bigSize = 64u * 1024 * 1024;
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("small.bin", Pattern(64 * 1024, 8)));
  {
    std::string big = Pattern(1024 * 1024, 9);
    std::ofstream out(nginx.docroot() + "/big.bin", std::ios::binary);
    for (std::size_t i = 0; i < bigSize / big.size(); ++i) out << big;
    ASSERT_TRUE(static_cast<bool>(out));
  }
  ASSERT_TRUE(nginx.Start());
  ScratchDir dir;
  ChildOptions options;
  options.timeoutMs = 60000;
  ChildResult small = Zuget({"-o", dir / "small.bin", nginx.url("/small.bin")}, options);
  ASSERT_EQ(small.exitStatus, 0) << Describe(small);
  options.discardStdout = true;
  ChildResult big = Zuget({nginx.url("/big.bin")}, options);
  ASSERT_EQ(big.exitStatus, 0) << Describe(big);
  EXPECT_EQ(big.outBytes, bigSize);
  ChildResult file = Zuget({"-o", dir / "big.bin", nginx.url("/big.bin")}, options);
  ASSERT_EQ(file.exitStatus, 0) << Describe(file);
  EXPECT_EQ(fs::file_size(dir / "big.bin"), bigSize);
  std::printf("peak memory: small %ld KiB, large to stdout %ld KiB, large to file %ld KiB\n", small.maxRssKiB,
              big.maxRssKiB, file.maxRssKiB);
  EXPECT_LT(big.maxRssKiB - small.maxRssKiB, 4 * 1024) << "standard output: " << big.maxRssKiB << " KiB";
  EXPECT_LT(file.maxRssKiB - small.maxRssKiB, 4 * 1024) << "file: " << file.maxRssKiB << " KiB";
#if !ZU_TEST_UNDER_ASAN
  EXPECT_LT(big.maxRssKiB, 16 * 1024);
  EXPECT_LT(file.maxRssKiB, 16 * 1024);
#endif
}

}  // namespace
}  // namespace zutest
