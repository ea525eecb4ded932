// Runs the built zuget on ftp: URLs against pyftpdlib and the fake FTP
// server: downloads, credentials, the progress total and the exit statuses.
#include "peers/ftp_peer.h"
#include "peers/ftp_servers.h"
#include "status.h"
#include "tools/child_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace zutest {
namespace {

using namespace zuget;

const char* const kZuget = ZUGET_PATH;

ChildResult Zuget(const std::vector<std::string>& args, ChildOptions options = ChildOptions()) {
  return RunChild(kZuget, args, options);
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  unsigned x = 77;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// zuget downloads an ftp: URL with user and password in it (percent-decoded), or given by --user, byte for byte.
TEST(ZugetFtpTest, DownloadWithCredentials) {
  const std::string body = Pattern(2 * 1024 * 1024 + 3);
  PyftpdlibServer server;
  ASSERT_TRUE(server.WriteFile("sub/a b.bin", body));
  ASSERT_TRUE(server.Start());
  const std::string base = "127.0.0.1:" + std::to_string(server.port());

  ChildResult r = Zuget({"ftp://zu:secret@" + base + "/sub/a%20b.bin"});
  EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
  EXPECT_TRUE(r.out == body) << "the output differs from the file";
  EXPECT_EQ(r.err, "");

  r = Zuget({"ftp://%7Au:secre%74@" + base + "/sub/a%20b.bin"});
  EXPECT_EQ(r.exitStatus, kExitOk) << "credentials are percent-decoded: " << Describe(r);

  r = Zuget({"--user", "zu:secret", "ftp://" + base + "/sub/a%20b.bin"});
  EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
  EXPECT_TRUE(r.out == body);

  r = Zuget({"--user", "zu:wrong", "ftp://" + base + "/sub/a%20b.bin"});
  EXPECT_EQ(r.exitStatus, kExitRefused) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "login refused")) << r.err;
  EXPECT_FALSE(Contains(r.err, "wrong")) << r.err;

  r = Zuget({"ftp://zu:secret@" + base + "/sub/missing.bin"});
  EXPECT_EQ(r.exitStatus, kExitRefused) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "no such file")) << r.err;
}

// The progress line on a terminal takes its total from the server's SIZE answer.
TEST(ZugetFtpTest, ProgressTotalFromSize) {
  const std::string body = Pattern(256 * 1024);
  PyftpdlibServer server;
  ASSERT_TRUE(server.WriteFile("file.bin", body));
  ASSERT_TRUE(server.Start());
  ChildOptions pty;
  pty.stderrOnPty = true;
  ChildResult r = Zuget({"ftp://zu:secret@127.0.0.1:" + std::to_string(server.port()) + "/file.bin"}, pty);
  EXPECT_EQ(r.exitStatus, kExitOk) << Describe(r);
  EXPECT_TRUE(r.out == body);
  EXPECT_TRUE(Contains(r.err, "/256.0 KiB")) << r.err;
}

// A final reply other than 2xx fails the run with the cut-short status and leaves no output file.
TEST(ZugetFtpTest, FinalReplyDecidesTheStatus) {
  FtpPeer peer;
  peer.SetFile("/f", "all the bytes");
  peer.On("RETR", [](FtpSession& s, const std::string&) {
    s.Send("150 Opening.\r\n");
    if (!s.OpenData()) return;
    s.SendData("all the bytes");
    s.CloseData();
    s.Send("451 Local error in processing.\r\n");
  });
  ASSERT_TRUE(peer.Start());
  char dir[] = "/tmp/zuget-ftp-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string output = std::string(dir) + "/out";
  ChildResult r = Zuget({"-o", output, "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/f"});
  EXPECT_EQ(r.exitStatus, kExitCutShort) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "451 Local error")) << r.err;
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(output, ec));
  EXPECT_TRUE(std::filesystem::is_empty(dir, ec));
  std::filesystem::remove_all(dir, ec);
  const std::vector<std::string> commands = peer.Commands();
  ASSERT_GE(commands.size(), 1u);
  EXPECT_EQ(commands[0], "USER anonymous");
}

// A transfer that ends before the size the server announced is cut short even when the server says 226.
TEST(ZugetFtpTest, ShorterThanSize) {
  FtpPeer peer;
  peer.SetListing({"f"});
  peer.Answer("SIZE", "213 100\r\n");
  peer.On("RETR", [](FtpSession& s, const std::string&) {
    s.Send("150 Opening.\r\n");
    if (!s.OpenData()) return;
    s.SendData("only ten..");
    s.CloseData();
    s.Send("226 Done.\r\n");
  });
  ASSERT_TRUE(peer.Start());
  ChildResult r = Zuget({"ftp://127.0.0.1:" + std::to_string(peer.port()) + "/f"});
  EXPECT_EQ(r.exitStatus, kExitCutShort) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "10 of 100 bytes")) << r.err;
}

}  // namespace
}  // namespace zutest
