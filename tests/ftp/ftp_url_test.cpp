#include <zu/ftp.h>
#include <zu/url.h>

#include <gtest/gtest.h>

#include "ftp_test_util.h"
#include "peers/ftp_peer.h"
#include "peers/ftp_servers.h"

#include <memory>
#include <string>

namespace {

using ftptest::ReadStream;
using zutest::FtpPeer;

// An ftp URL without a port gets the "ftp" service and a zuFTP as its protocol object.
TEST(FtpURL, SetUp) {
  zuURL url("ftp://example.invalid/pub/file.txt");
  ASSERT_TRUE(url.IsOk());
  EXPECT_EQ(url.GetPort().str(), "ftp");
  EXPECT_NE(zuDynamicCast(&url.GetProtocol(), zuFTP), nullptr);
  zuURL noServer("ftp:/pub/file.txt");
  EXPECT_EQ(noServer.GetError(), zuURL_ERR_SYNTAX);
}

// Without user information the URL logs in anonymously and retrieves the path with its escapes decoded.
TEST(FtpURL, AnonymousDownloadLines) {
  FtpPeer peer;
  peer.SetFile("/dir/a b.txt", "through the URL");
  ASSERT_TRUE(peer.Start());
  zuURL url("ftp://127.0.0.1:" + std::to_string(peer.port()) + "/dir/a%20b.txt");
  ASSERT_TRUE(url.IsOk());
  static_cast<zuFTP&>(url.GetProtocol()).SetDefaultTimeout(ftptest::kClientTimeout);
  std::unique_ptr<zuInputStream> in(url.GetInputStream());
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadStream(*in), "through the URL");
  in.reset();
  EXPECT_EQ(url.GetProtocol().GetError(), zuPROTO_ERR_NONE);
  const std::vector<std::string> commands = peer.Commands();
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(commands[0], "USER anonymous");
  EXPECT_EQ(commands[1].substr(0, 5), "PASS ");
  EXPECT_EQ(commands[2], "TYPE I");
  EXPECT_EQ(commands[3], "PASV");
  EXPECT_EQ(commands[4], "RETR /dir/a b.txt");
}

// Each GetInputStream of a URL logs in anew and chooses the binary type again, as the new session starts in the server's default type.
TEST(FtpURL, EverySessionSendsType) {
  FtpPeer peer;
  peer.SetConnections(2);
  peer.SetFile("/f", "bytes");
  ASSERT_TRUE(peer.Start());
  zuURL url("ftp://127.0.0.1:" + std::to_string(peer.port()) + "/f");
  static_cast<zuFTP&>(url.GetProtocol()).SetDefaultTimeout(ftptest::kClientTimeout);
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    ASSERT_TRUE(in);
    EXPECT_EQ(ReadStream(*in), "bytes");
  }
  for (size_t connection = 0; connection < 2; ++connection) {
    const std::vector<std::string> commands = peer.Commands(connection);
    ASSERT_GE(commands.size(), 4u) << connection;
    EXPECT_EQ(commands[2], "TYPE I") << connection;
    EXPECT_EQ(commands[3], "PASV") << connection;
  }
}

// A URL whose decoded path holds CR LF gets no stream, and the protocol reports zuPROTO_ERR_PROTOCOL.
TEST(FtpURL, InjectedPathRefused) {
  FtpPeer peer;
  ASSERT_TRUE(peer.Start());
  zuURL url("ftp://127.0.0.1:" + std::to_string(peer.port()) + "/f%0D%0ADELE%20x");
  static_cast<zuFTP&>(url.GetProtocol()).SetDefaultTimeout(ftptest::kClientTimeout);
  EXPECT_EQ(url.GetInputStream(), nullptr);
  EXPECT_EQ(url.GetError(), zuURL_ERR_PROTOCOL);
  EXPECT_EQ(url.GetProtocol().GetError(), zuPROTO_ERR_PROTOCOL);
  EXPECT_EQ(peer.CommandText(), "USER anonymous|PASS " + peer.Commands()[1].substr(5));
}

// User and password from the URL log in to pyftpdlib; a wrong password is a connection failure of the URL.
TEST(FtpURL, CredentialsAgainstPyftpdlib) {
  zutest::PyftpdlibServer server;
  const std::string body = ftptest::Pattern(200000);
  ASSERT_TRUE(server.WriteFile("sub/data.bin", body));
  ASSERT_TRUE(server.Start());
  const std::string base = "127.0.0.1:" + std::to_string(server.port());

  zuURL url("ftp://zu:secret@" + base + "/sub/data.bin");
  std::unique_ptr<zuInputStream> in(url.GetInputStream());
  ASSERT_TRUE(in);
  EXPECT_TRUE(ReadStream(*in) == body);
  in.reset();
  EXPECT_EQ(url.GetProtocol().GetError(), zuPROTO_ERR_NONE);

  zuURL anonymous("ftp://" + base + "/sub/data.bin");
  in.reset(anonymous.GetInputStream());
  ASSERT_TRUE(in);
  EXPECT_TRUE(ReadStream(*in) == body);
  in.reset();

  zuURL wrong("ftp://zu:nope@" + base + "/sub/data.bin");
  EXPECT_EQ(wrong.GetInputStream(), nullptr);
  EXPECT_EQ(wrong.GetError(), zuURL_ERR_CONNECT);
}

}  // namespace
