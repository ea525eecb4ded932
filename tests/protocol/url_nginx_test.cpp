// zuURL against real servers on loopback: files served by nginx are read
// back byte for byte (a 64 MiB file by length and checksum), directly and
// through tinyproxy, the proxy being reached through "HTTP_PROXY" with
// zuURLModule and through SetProxy; a missing file is a protocol error with
// the 404 visible on the zuHTTP. The fixtures stop both servers at the end
// of every test, also when it fails.
//
// tinyproxy runs without an upstream: it connects to the server and port
// that the absolute request target names, so nginx on its free port (not 80)
// is reached only when the URL's port is in that target.
#include "peers/servers.h"
#include "protocol/url_test_util.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using urltest::AsHTTP;
using urltest::Fnv1a;
using zutest::NginxServer;
using zutest::TinyproxyServer;

constexpr std::size_t kLargeSize = 64u << 20;
const std::string kSmall = "hello, zuURL\r\nsecond line\n";

// Deterministic bytes of every value (xorshift64).
std::string MakeLargeBody() {
  std::string body(kLargeSize, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < body.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    body[i] = static_cast<char>(x >> 56);
  }
  return body;
}

struct Digest {
  std::uint64_t size = 0;
  std::uint64_t hash = 14695981039346656037ull;
  bool operator==(const Digest& o) const { return size == o.size && hash == o.hash; }
};

std::ostream& operator<<(std::ostream& os, const Digest& d) { return os << d.size << " bytes, fnv " << d.hash; }

Digest DigestOf(const std::string& bytes) { return {bytes.size(), Fnv1a(bytes.data(), bytes.size())}; }

// Reads the stream to its end (bounded a little past the expected size) and
// digests it; `endedCleanly` tells whether it stopped at end of stream.
Digest DigestStream(zuInputStream& in, std::uint64_t limit, bool* endedCleanly) {
  Digest d;
  std::vector<char> buffer(64 * 1024);
  for (int reads = 0; d.size <= limit && reads < 1000000; ++reads) {
    in.Read(buffer.data(), buffer.size());
    std::size_t got = in.LastRead();
    d.hash = Fnv1a(buffer.data(), got, d.hash);
    d.size += got;
    if (got == 0 || !in.IsOk()) break;
  }
  *endedCleanly = in.Eof() || in.IsOk();
  return d;
}

class UrlNginxTest : public urltest::UrlTest {
 protected:
  static void SetUpTestSuite() {
    s_large = new std::string(MakeLargeBody());
    s_largeDigest = DigestOf(*s_large);
  }
  static void TearDownTestSuite() {
    delete s_large;
    s_large = nullptr;
  }

  void SetUp() override {
    UrlTest::SetUp();
    ASSERT_TRUE(m_nginx.WriteFile("small.txt", kSmall));
    ASSERT_TRUE(m_nginx.WriteFile("data/large.bin", *s_large));
    ASSERT_TRUE(m_nginx.Start());
  }

  // tinyproxy forwarding each request to the server its target names.
  bool StartProxy() { return m_proxy.Start(); }

  std::string NginxOrigin() const { return "http://127.0.0.1:" + std::to_string(m_nginx.port()); }

  // Opens the URL and checks the small and the large file through it.
  void ExpectFiles(zuURL& small, zuURL& large) {
    for (zuURL* url : {&small, &large}) {
      ASSERT_TRUE(url->IsOk()) << url->GetError();
      url->GetProtocol().SetTimeout(30);
    }
    {
      std::unique_ptr<zuInputStream> in(small.GetInputStream());
      ASSERT_NE(in, nullptr) << small.GetError() << " / " << small.GetProtocol().GetError();
      EXPECT_EQ(urltest::ReadAll(*in), kSmall);
      EXPECT_TRUE(in->Eof()) << "stream state " << in->GetLastError();
    }
    std::unique_ptr<zuInputStream> in(large.GetInputStream());
    ASSERT_NE(in, nullptr) << large.GetError() << " / " << large.GetProtocol().GetError();
    EXPECT_EQ(in->GetSize(), kLargeSize);
    bool clean = false;
    EXPECT_EQ(DigestStream(*in, kLargeSize + (1u << 20), &clean), s_largeDigest);
    EXPECT_TRUE(clean) << "stream state " << in->GetLastError();
  }

  // A missing file: no stream, zuURL_ERR_PROTOCOL, and the zuHTTP (the URL's
  // own or the proxy) reports zuPROTO_ERR_NO_FILE with status 404.
  static void ExpectMissing(zuURL& url) {
    ASSERT_TRUE(url.IsOk());
    url.GetProtocol().SetTimeout(30);
    EXPECT_EQ(url.GetInputStream(), nullptr);
    EXPECT_EQ(url.GetError(), zuURL_ERR_PROTOCOL);
    EXPECT_EQ(url.GetProtocol().GetError(), zuPROTO_ERR_NO_FILE);
    ASSERT_NE(AsHTTP(url.GetProtocol()), nullptr);
    EXPECT_EQ(AsHTTP(url.GetProtocol())->GetResponse(), 404);
  }

  NginxServer m_nginx;
  TinyproxyServer m_proxy;

  static std::string* s_large;
  static Digest s_largeDigest;
};

std::string* UrlNginxTest::s_large = nullptr;
Digest UrlNginxTest::s_largeDigest;

// Directly from nginx: the small file byte for byte, the 64 MiB file with
// its length and checksum, ending in end of stream.
TEST_F(UrlNginxTest, DirectFetchMatchesTheFiles) {
  zuURL small(m_nginx.url("/small.txt"));
  zuURL large(m_nginx.url("/data/large.bin"));
  ExpectFiles(small, large);
}

// Through tinyproxy named by "HTTP_PROXY" and armed by zuURLModule: the same
// bytes arrive, and the URLs use the default proxy.
TEST_F(UrlNginxTest, ThroughTinyproxyFromHttpProxy) {
  ASSERT_TRUE(StartProxy());
  setenv("HTTP_PROXY", HostPort(m_proxy.port()).c_str(), 1);
  zuURLModule module;
  ASSERT_TRUE(module.OnInit());
  {
    zuURL small(m_nginx.url("/small.txt"));
    zuURL large(m_nginx.url("/data/large.bin"));
    ASSERT_NE(zuURL::ms_proxyDefault, nullptr);
    EXPECT_EQ(&large.GetProtocol(), zuURL::ms_proxyDefault);
    EXPECT_EQ(large.GetURL(), NginxOrigin());
    ExpectFiles(small, large);
  }
  module.OnExit();
}

// Through tinyproxy set per URL with SetProxy: the same bytes arrive.
TEST_F(UrlNginxTest, ThroughTinyproxyFromSetProxy) {
  ASSERT_TRUE(StartProxy());
  zuURL small(m_nginx.url("/small.txt"));
  zuURL large(m_nginx.url("/data/large.bin"));
  small.SetProxy(HostPort(m_proxy.port()));
  large.SetProxy(HostPort(m_proxy.port()));
  EXPECT_EQ(large.GetURL(), NginxOrigin());
  ExpectFiles(small, large);
}

// A file nginx does not have: directly, and through tinyproxy, which passes
// the 404 on.
TEST_F(UrlNginxTest, MissingFile) {
  {
    SCOPED_TRACE("direct");
    zuURL url(m_nginx.url("/no/such/file.txt"));
    ExpectMissing(url);
  }
  ASSERT_TRUE(StartProxy());
  {
    SCOPED_TRACE("through tinyproxy");
    zuURL url(m_nginx.url("/no/such/file.txt"));
    url.SetProxy(HostPort(m_proxy.port()));
    ExpectMissing(url);
  }
}

}  // namespace
