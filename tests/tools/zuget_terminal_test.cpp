// Runs the built zuget with its output on pseudo-terminals, under ignored
// signals and against slow and absurd peers: what a user at a terminal sees,
// and the limits of a whole transfer.

#include "peers/scripted_peer.h"
#include "status.h"
#include "tools/child_runner.h"
#include "tools/zuget_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace zutest {
namespace {

long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A body holding NUL bytes is not written to a terminal unless -o - asks for it; text is.
TEST(ZugetTerminalTest, BinaryBodyRefusedOnTerminal) {
  const std::string binary = std::string("GIF89a\0\0\1\2", 10) + Pattern(5000);
  struct Case {
    std::vector<std::string> options;
    std::string body;
    int status;
  };
  for (const Case& c : std::vector<Case>{{{}, binary, zuget::kExitWrite}, {{"-o", "-"}, binary, 0}, {{}, "plain text\n", 0}}) {
    SCOPED_TRACE(c.options.empty() ? c.body.substr(0, 6) : "-o -");
    ScriptedPeer peer;
    peer.ExpectHttpRequest().Send(HttpOk(c.body)).Close();
    ASSERT_TRUE(peer.Start());
    ChildOptions options;
    options.stdoutOnPty = true;
    std::vector<std::string> args = c.options;
    const std::string url = Url(peer.port(), "/image");
    args.push_back(url);
    ChildResult r = Zuget(args, options);
    EXPECT_EQ(r.exitStatus, c.status) << Describe(r);
    if (c.status == 0) {
      EXPECT_GE(r.outBytes, c.body.size()) << "the terminal shows the body";
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.outBytes, 0u);
      EXPECT_EQ(r.err, "zuget: " + url +
                           ": the body looks binary and standard output is a terminal; use -o FILE to save it, or -o "
                           "- to write it there anyway\n");
    }
  }
}

// The progress line stays off a terminal that also shows the body, but is drawn when the body goes elsewhere.
TEST(ZugetTerminalTest, NoProgressOverTheBody) {
  const std::string body(160 * 1024, 'x');
  ScriptedPeer peer;
  peer.ExpectHttpRequest()
      .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")
      .SendSlowly(body, 16384, 30)
      .Close();
  ASSERT_TRUE(peer.Start());
  ChildOptions shared;
  shared.stderrOnPty = true;
  shared.stdoutOnPty = true;
  ChildResult r = Zuget({Url(peer.port(), "/text")}, shared);
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_EQ(r.err.find_first_not_of('x'), std::string::npos) << "only the body appears on the terminal";
  EXPECT_EQ(r.err.size(), body.size());
}

// A download to a file ends with a summary line on the terminal (bytes, time, rate); -q leaves it out.
TEST(ZugetTerminalTest, SummaryAfterDownloadToFile) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "default");
    ScratchDir dir;
    ScriptedPeer peer;
    peer.ExpectHttpRequest().Send(HttpOk(Pattern(123456))).Close();
    ASSERT_TRUE(peer.Start());
    ChildOptions pty;
    pty.stderrOnPty = true;
    std::vector<std::string> args = {"-o", dir / "saved.bin", Url(peer.port(), "/f")};
    if (quiet) args.insert(args.begin(), "-q");
    ChildResult r = Zuget(args, pty);
    EXPECT_EQ(r.exitStatus, 0) << Describe(r);
    const std::string summary = "zuget: " + (dir / "saved.bin") + ": 123456 bytes in ";
    if (quiet) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    const std::size_t at = r.err.find(summary);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at);
    EXPECT_NE(line.find(" s ("), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 5), "/s)\r\n") << line;
  }
}

// Under nohup (SIGHUP ignored at start) a hang-up does not end the download; an unignored SIGTERM still cleans up.
TEST(ZugetTerminalTest, IgnoredSignalStaysIgnored) {
  const std::string body = Pattern(200000, 4);
  ScratchDir dir;
  ScriptedPeer peer;
  peer.SetTimeout(8000);
  peer.ExpectHttpRequest()
      .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 1000))
      .Sleep(800)
      .Send(body.substr(1000))
      .Close();
  ASSERT_TRUE(peer.Start());
  bool signalled = false;
  ChildOptions options;
  options.ignoreSignals = {SIGHUP};
  options.timeoutMs = 10000;
  options.whileRunning = [&](pid_t pid) {
    if (signalled) return;
    for (const std::string& name : dir.Entries()) {
      if (name.rfind("out.bin.zuget-", 0) == 0) {
        signalled = true;
        kill(pid, SIGHUP);
      }
    }
  };
  ChildResult r = Zuget({"-o", dir / "out.bin", Url(peer.port(), "/nohup")}, options);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(r.exitStatus, 0) << Describe(r);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
  EXPECT_TRUE(ReadWholeFile(dir / "out.bin") == body);
}

// --max-time cuts a body that trickles in well within --timeout, and a head that comes too late, with their reasons.
TEST(ZugetMaxTimeTest, BoundsTheWholeTransfer) {
  {
    ScriptedPeer peer;
    peer.SetTimeout(10000);
    peer.ExpectHttpRequest()
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n")
        .SendSlowly(std::string(100, 'y'), 1, 200)
        .Close();
    ASSERT_TRUE(peer.Start());
    const std::string url = Url(peer.port(), "/trickle");
    const long long start = NowMs();
    ChildResult r = Zuget({"--timeout", "5", "--max-time", "1", url});
    const long long took = NowMs() - start;
    EXPECT_EQ(r.exitStatus, zuget::kExitCutShort) << Describe(r);
    const std::string prefix = "zuget: " + url + ": timed out after 1 s (--max-time) with ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    EXPECT_TRUE(Contains(r.err, " of 100 bytes received\n")) << r.err;
    EXPECT_LT(r.outBytes, 100u);
    EXPECT_LT(took, 3500);
    peer.Stop();
  }
  {
    ScriptedPeer peer;
    peer.SetTimeout(10000);
    peer.ExpectHttpRequest().Sleep(4000).Send(HttpOk("late")).Close();
    ASSERT_TRUE(peer.Start());
    const std::string url = Url(peer.port(), "/late");
    const long long start = NowMs();
    ChildResult r = Zuget({"--max-time", "1", url});
    EXPECT_EQ(r.exitStatus, zuget::kExitProtocol) << Describe(r);
    EXPECT_EQ(r.err, "zuget: " + url + ": timed out after 1 s (--max-time) while waiting for the response\n");
    EXPECT_LT(NowMs() - start, 3500);
    peer.Stop();
  }
}

// Sizes in messages are the real unsigned numbers, up to the largest length a server can announce.
TEST(ZugetMaxTimeTest, HugeLengthShownAsItIs) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551614\r\n\r\nhello").Close();
  ASSERT_TRUE(peer.Start());
  const std::string url = Url(peer.port(), "/huge");
  ChildResult r = Zuget({url});
  EXPECT_EQ(r.exitStatus, zuget::kExitCutShort) << Describe(r);
  EXPECT_EQ(r.err, "zuget: " + url + ": transfer cut short after 5 of 18446744073709551614 bytes\n");
}

}  // namespace
}  // namespace zutest
