#include "peers/raw_client.h"
#include "peers/servers.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <filesystem>
#include <string>

namespace zutest {
namespace {

struct Response {
  std::string statusLine;
  std::string head;  // header lines, each ending in CR LF
  std::string body;
  bool closed = false;
};

// Sends `request` to 127.0.0.1:port and reads the answer until the server closes.
Response Fetch(unsigned short port, const std::string& request) {
  Response r;
  RawClient client;
  if (!client.Connect(port) || !client.Send(request)) return r;
  std::string all = client.ReadAll(10000);
  r.closed = client.eof();
  std::size_t eol = all.find("\r\n");
  std::size_t end = all.find("\r\n\r\n");
  if (eol == std::string::npos || end == std::string::npos) return r;
  r.statusLine = all.substr(0, eol);
  r.head = all.substr(eol + 2, end + 2 - (eol + 2));
  r.body = all.substr(end + 4);
  return r;
}

bool HasHeader(const Response& r, const std::string& name) {
  return ("\r\n" + r.head).find("\r\n" + name + ":") != std::string::npos;
}

std::string AllByteValues(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return s;
}

// nginx answers an HTTP/1.0 GET with the exact bytes of the file and its length, and a missing file with 404.
TEST(NginxServerTest, ServesFileBytesAndNotFound) {
  const std::string content = AllByteValues(200000);
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("dir/data.bin", content));
  ASSERT_TRUE(nginx.Start());
  ASSERT_NE(nginx.port(), 0);
  EXPECT_EQ(nginx.url("/dir/data.bin"), "http://127.0.0.1:" + std::to_string(nginx.port()) + "/dir/data.bin");

  Response ok = Fetch(nginx.port(), "GET /dir/data.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(ok.statusLine, "HTTP/1.1 200 OK");
  EXPECT_NE(ok.head.find("Content-Length: 200000\r\n"), std::string::npos) << ok.head;
  EXPECT_TRUE(ok.body == content) << "body of " << ok.body.size() << " bytes differs from the file";
  EXPECT_TRUE(ok.closed);

  Response missing = Fetch(nginx.port(), "GET /absent.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 Not Found");
}

// Extra locations: a 301 redirect with its Location, and exact binary bytes sent without Content-Length, ended by close.
TEST(NginxServerTest, RedirectAndResponseWithoutLength) {
  const std::string body = AllByteValues(100000);
  ASSERT_EQ(body.find("<!--#"), std::string::npos);
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("small.txt", "small\n"));
  nginx.AddConfig("location = /moved { return 301 /small.txt; }");
  nginx.AddNoLengthFile("/nolen", body);
  ASSERT_TRUE(nginx.Start());

  Response moved = Fetch(nginx.port(), "GET /moved HTTP/1.0\r\n\r\n");
  EXPECT_EQ(moved.statusLine, "HTTP/1.1 301 Moved Permanently");
  EXPECT_NE(moved.head.find("/small.txt\r\n"), std::string::npos) << moved.head;
  EXPECT_TRUE(HasHeader(moved, "Location")) << moved.head;

  Response nolen = Fetch(nginx.port(), "GET /nolen HTTP/1.0\r\n\r\n");
  EXPECT_EQ(nolen.statusLine, "HTTP/1.1 200 OK");
  EXPECT_FALSE(HasHeader(nolen, "Content-Length")) << nolen.head;
  EXPECT_FALSE(HasHeader(nolen, "Transfer-Encoding")) << nolen.head;
  EXPECT_TRUE(nolen.body == body) << "body of " << nolen.body.size() << " bytes differs";
  EXPECT_TRUE(nolen.closed);
}

// Stop() ends the server: the port refuses connections and Start() can bring it up again.
TEST(NginxServerTest, StopEndsServerAndRestartWorks) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("a.txt", "a"));
  ASSERT_TRUE(nginx.Start());
  unsigned short port = nginx.port();
  nginx.Stop();
  EXPECT_FALSE(nginx.running());
  EXPECT_EQ(nginx.port(), 0);
  RawClient client;
  EXPECT_FALSE(client.Connect(port, 2000));

  ASSERT_TRUE(nginx.Start());
  EXPECT_EQ(Fetch(nginx.port(), "GET /a.txt HTTP/1.0\r\n\r\n").body, "a");
}

// A server that cannot start is a test failure quoting its log, and leaves nothing behind.
TEST(NginxServerTest, BadConfigurationFailsWithLog) {
  std::string dir;
  {
    NginxServer nginx;
    dir = nginx.dir();
    nginx.AddConfig("no_such_directive on;");
    bool started = true;
    EXPECT_NONFATAL_FAILURE(started = nginx.Start(), "unknown directive \"no_such_directive\"");
    EXPECT_FALSE(started);
    EXPECT_FALSE(nginx.running());
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// tinyproxy forwards an absolute-URI HTTP/1.0 request to nginx and relays the file.
TEST(TinyproxyServerTest, ForwardsRequestToNginx) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("file.txt", "through the proxy\n"));
  ASSERT_TRUE(nginx.Start());
  TinyproxyServer proxy;
  ASSERT_TRUE(proxy.Start());
  ASSERT_NE(proxy.port(), 0);
  ASSERT_NE(proxy.port(), nginx.port());

  Response r = Fetch(proxy.port(), "GET " + nginx.url("/file.txt") + " HTTP/1.0\r\n\r\n");
  EXPECT_NE(r.statusLine.find(" 200 OK"), std::string::npos) << r.statusLine;
  EXPECT_TRUE(HasHeader(r, "Via")) << r.head;
  EXPECT_EQ(r.body, "through the proxy\n");
  EXPECT_TRUE(r.closed);
}

}  // namespace
}  // namespace zutest
