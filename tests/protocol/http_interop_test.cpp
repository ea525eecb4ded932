// zuHTTP and zuURL against nginx and tinyproxy on loopback, for what only a
// real server shows: a name-based virtual host chosen by "Host" on every
// request of a reused object, a GET after a refused POST, and a server on a
// port other than 80 reached through tinyproxy without an upstream (tinyproxy
// connects where the absolute target says).
#include <zu/http.h>
#include <zu/url.h>

#include <gtest/gtest.h>

#include "http_test_util.h"
#include "peers/servers.h"
#include "protocol/url_test_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using httptest::ReadStream;
using zutest::NginxServer;
using zutest::TinyproxyServer;

const char kDefaultSite[] = "the default site\n";
const char kNamedSite[] = "the site named localhost\n";

class HttpInterop : public urltest::UrlTest {
 protected:
  void SetUp() override {
    UrlTest::SetUp();
    ASSERT_TRUE(m_nginx.WriteFile("site.txt", kDefaultSite));
    const std::string named = m_nginx.dir() + "/named";
    m_nginx.AddVirtualHost("localhost", named);
    ASSERT_TRUE(WriteNamed(named + "/site.txt", kNamedSite));
    ASSERT_TRUE(m_nginx.Start());
  }

  static bool WriteNamed(const std::string& path, const std::string& bytes) {
    const std::string dir = path.substr(0, path.rfind('/'));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }

  // Opens `target` on `http` and reads the body; "" (with a failure) when there is no stream.
  static std::string Fetch(zuHTTP& http, const std::string& target) {
    std::unique_ptr<zuInputStream> in(http.GetInputStream(target));
    EXPECT_NE(in, nullptr) << target << ": error " << http.GetError() << ", status " << http.GetResponse();
    if (!in) return "";
    std::string body = ReadStream(*in);
    EXPECT_TRUE(in->Eof()) << target;
    return body;
  }

  static std::string Fetch(zuURL& url) {
    urltest::ShortTimeout(url);
    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    EXPECT_NE(in, nullptr) << url.GetURL().ToStdString() << ": error " << url.GetError() << " / "
                           << url.GetProtocol().GetError();
    if (!in) return "";
    return ReadStream(*in);
  }

  std::string NamedURL(const std::string& path) const {
    return "http://localhost:" + std::to_string(m_nginx.port()) + path;
  }

  NginxServer m_nginx;
  TinyproxyServer m_proxy;
};

// The virtual host named by "Host" answers every request of a reused zuHTTP, and a zuURL naming it reaches it.
TEST_F(HttpInterop, NameBasedVirtualHost) {
  zuHTTP http;
  http.SetTimeout(10);
  ASSERT_TRUE(http.Connect(zuString("localhost"), m_nginx.port()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(http, "/site.txt"), kNamedSite) << "request " << i;

  zuHTTP byAddress;
  byAddress.SetTimeout(10);
  ASSERT_TRUE(byAddress.Connect(zuString("127.0.0.1"), m_nginx.port()));
  EXPECT_EQ(Fetch(byAddress, "/site.txt"), kDefaultSite);

  zuURL url(NamedURL("/site.txt"));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Fetch(url), kNamedSite) << "open " << i;
}

// Through tinyproxy without an upstream: the URL's port reaches nginx on its port, and "Host" picks the virtual host;
// URLs in turn through the default proxy each get their own site.
TEST_F(HttpInterop, ThroughTinyproxyWithoutUpstream) {
  ASSERT_TRUE(m_proxy.Start());
  zuURL::SetDefaultProxy(HostPort(m_proxy.port()));
  for (int round = 0; round < 2; ++round) {
    zuURL named(NamedURL("/site.txt"));
    EXPECT_EQ(named.GetURL(), "http://localhost:" + std::to_string(m_nginx.port()));
    EXPECT_EQ(Fetch(named), kNamedSite);
    zuURL plain(m_nginx.url("/site.txt"));
    EXPECT_EQ(Fetch(plain), kDefaultSite);
    zuURL missing(m_nginx.url("/no/such/file"));
    urltest::ShortTimeout(missing);
    EXPECT_EQ(missing.GetInputStream(), nullptr);
    EXPECT_EQ(missing.GetError(), zuURL_ERR_PROTOCOL);
  }
}

// A POST that nginx refuses (405 for a static file), then a GET on the same zuHTTP: the GET carries no length and gets
// the file at once; directly and through tinyproxy.
TEST_F(HttpInterop, GetAfterRefusedPost) {
  ASSERT_TRUE(m_proxy.Start());
  for (bool viaProxy : {false, true}) {
    SCOPED_TRACE(viaProxy ? "through tinyproxy" : "direct");
    zuHTTP http;
    http.SetTimeout(5);
    ASSERT_TRUE(http.Connect(zuString("127.0.0.1"), viaProxy ? m_proxy.port() : m_nginx.port()));
    const std::string target = viaProxy ? m_nginx.url("/site.txt") : "/site.txt";
    for (int round = 0; round < 2; ++round) {
      http.SetPostBuffer("abc");
      EXPECT_EQ(http.GetInputStream(target), nullptr);
      EXPECT_EQ(http.GetResponse(), 405);
      EXPECT_EQ(http.GetError(), zuPROTO_ERR_NO_FILE);
      EXPECT_EQ(Fetch(http, target), kDefaultSite) << "round " << round;
    }
  }
}

}  // namespace
