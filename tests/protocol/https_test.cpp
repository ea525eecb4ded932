// zuHTTPS and https: URLs against nginx with TLS and a private CA made at
// test time: a 64 MiB body by checksum; certificates for another host,
// self-signed and expired, each refused with its reason and accepted with
// verification off; the CA from a file or a folder, and the system's store
// that does not know it; "Host" without the default port; bodies cut off
// without close_notify (a scripted TLS server); tunnels through tinyproxy
// with CONNECT, with and without proxy credentials.
#include "peers/scripted_peer.h"
#include "peers/servers.h"
#include "peers/tls_peers.h"
#include "protocol/url_test_util.h"

#include <zu/https.h>
#include <zu/url.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using urltest::Fnv1a;
using urltest::ReadAll;
using zutest::CertFiles;
using zutest::NginxServer;
using zutest::TestCA;
using zutest::TinyproxyServer;
using zutest::TlsPeer;

const std::string kSmall = "hello over TLS\r\n";

class HttpsInteropTest : public urltest::UrlTest {
 protected:
  static void SetUpTestSuite() {
    s_ca = new TestCA;
    s_cert = s_ca->Issue("localhost", "localhost");
  }
  static void TearDownTestSuite() {
    delete s_ca;
    s_ca = nullptr;
  }

  static zuTLSOptions Trusting() {
    zuTLSOptions options;
    options.caFile = s_ca->caFile();
    return options;
  }

  // nginx with TLS and the certificate, serving kSmall as /small.txt.
  static std::unique_ptr<NginxServer> StartNginx(const CertFiles& cert, const std::string& extra = "") {
    std::unique_ptr<NginxServer> nginx(new NginxServer);
    zutest::EnableTLS(*nginx, cert);
    nginx->WriteFile("small.txt", kSmall);
    if (!extra.empty()) nginx->AddConfig(extra);
    if (!nginx->Start()) return nullptr;
    return nginx;
  }

  static zuHTTPS* HTTPS(zuURL& url) { return zuDynamicCast(&url.GetProtocol(), zuHTTPS); }

  // Opens the URL with the TLS options; null when it fails.
  static std::unique_ptr<zuInputStream> Open(zuURL& url, const zuTLSOptions& options) {
    zuHTTPS* https = HTTPS(url);
    if (!https) {
      ADD_FAILURE() << "the URL's protocol is not zuHTTPS";
      return nullptr;
    }
    https->SetTLSOptions(options);
    return std::unique_ptr<zuInputStream>(url.GetInputStream());
  }

  static TestCA* s_ca;
  static CertFiles s_cert;
};

TestCA* HttpsInteropTest::s_ca = nullptr;
CertFiles HttpsInteropTest::s_cert;

// 64 MiB of deterministic bytes arrive whole over TLS, then end of stream.
TEST_F(HttpsInteropTest, LargeBodyByChecksum) {
  ASSERT_TRUE(s_ca->ok());
  std::string body(64u << 20, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : body) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  std::unique_ptr<NginxServer> nginx(new NginxServer);
  zutest::EnableTLS(*nginx, s_cert);
  ASSERT_TRUE(nginx->WriteFile("big.bin", body));
  ASSERT_TRUE(nginx->Start());

  zuURL url(zutest::HttpsUrl(*nginx, "/big.bin"));
  ASSERT_TRUE(url.IsOk());
  std::unique_ptr<zuInputStream> in = Open(url, Trusting());
  ASSERT_TRUE(in) << HTTPS(url)->GetTLSErrorText().str();
  EXPECT_EQ(in->GetSize(), body.size());
  std::vector<char> buffer(256 * 1024);
  std::uint64_t size = 0;
  std::uint64_t hash = 14695981039346656037ull;
  for (int reads = 0; reads < 100000; ++reads) {
    in->Read(buffer.data(), buffer.size());
    const std::size_t got = in->LastRead();
    hash = Fnv1a(buffer.data(), got, hash);
    size += got;
    if (got == 0 || !in->IsOk()) break;
  }
  EXPECT_EQ(size, body.size());
  EXPECT_EQ(hash, Fnv1a(body.data(), body.size()));
  EXPECT_TRUE(in->Eof());
}

// Each faulty certificate is refused with its own reason, and accepted when
// verification is turned off.
TEST_F(HttpsInteropTest, FaultyCertificatesRefusedWithTheirReason) {
  ASSERT_TRUE(s_ca->ok());
  struct Case {
    const char* what;
    CertFiles cert;
    zuTLSError error;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"another host", s_ca->Issue("other", "other.example"), zuTLS_ERR_CERT_HOSTNAME, "hostname mismatch"},
      {"self-signed", s_ca->SelfSigned("self", "localhost"), zuTLS_ERR_CERT_UNTRUSTED, "self-signed"},
      {"expired", s_ca->Issue("old", "localhost", -1), zuTLS_ERR_CERT_EXPIRED, "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<NginxServer> nginx = StartNginx(c.cert);
    ASSERT_TRUE(nginx);
    zuURL url(zutest::HttpsUrl(*nginx, "/small.txt"));
    EXPECT_FALSE(Open(url, Trusting()));
    EXPECT_EQ(url.GetError(), zuURL_ERR_PROTOCOL);
    EXPECT_EQ(url.GetProtocol().GetError(), zuPROTO_ERR_CONNECT);
    EXPECT_EQ(HTTPS(url)->GetTLSError(), c.error);
    EXPECT_NE(HTTPS(url)->GetTLSErrorText().str().find(c.reason), std::string::npos)
        << HTTPS(url)->GetTLSErrorText().str();

    zuTLSOptions off;
    off.verifyPeer = false;
    std::unique_ptr<zuInputStream> in = Open(url, off);
    ASSERT_TRUE(in);
    EXPECT_EQ(ReadAll(*in), kSmall);
    EXPECT_EQ(HTTPS(url)->GetTLSError(), zuTLS_ERR_NONE);
  }
}

// The CA is trusted from a file or a hashed folder; the system's store does
// not know it, so by default the server is an unknown issuer.
TEST_F(HttpsInteropTest, TrustComesFromTheOptions) {
  ASSERT_TRUE(s_ca->ok());
  std::unique_ptr<NginxServer> nginx = StartNginx(s_cert);
  ASSERT_TRUE(nginx);
  zuURL url(zutest::HttpsUrl(*nginx, "/small.txt"));

  zuTLSOptions byPath;
  byPath.caPath = s_ca->caPath();
  std::unique_ptr<zuInputStream> in = Open(url, byPath);
  ASSERT_TRUE(in) << HTTPS(url)->GetTLSErrorText().str();
  EXPECT_EQ(ReadAll(*in), kSmall);
  in.reset();

  EXPECT_FALSE(Open(url, zuTLSOptions()));
  EXPECT_EQ(HTTPS(url)->GetTLSError(), zuTLS_ERR_CERT_UNTRUSTED);
  EXPECT_NE(HTTPS(url)->GetTLSErrorText().str().find("unable to get local issuer"), std::string::npos)
      << HTTPS(url)->GetTLSErrorText().str();

  zuTLSOptions missing;
  missing.caFile = s_ca->dir() + "/no-such-file.pem";
  EXPECT_FALSE(Open(url, missing));
  EXPECT_EQ(HTTPS(url)->GetTLSError(), zuTLS_ERR_SETUP);
}

// zuHTTPS used directly: "Host" has the port unless it is 443, the
// certificate is checked against the name given to Connect (a numeric host
// against the certificate's IP address), the SNI name reaches the server.
TEST_F(HttpsInteropTest, DirectClientSendsHostAndServerName) {
  ASSERT_TRUE(s_ca->ok());
  std::unique_ptr<NginxServer> nginx =
      StartNginx(s_cert, "location = /echo { default_type text/plain; return 200 \"$http_host $ssl_server_name\"; }");
  ASSERT_TRUE(nginx);
  zuHTTPS https;
  https.SetTLSOptions(Trusting());
  ASSERT_TRUE(https.Connect("localhost", nginx->port()));
  std::unique_ptr<zuInputStream> in(https.GetInputStream("/echo"));
  ASSERT_TRUE(in) << https.GetTLSErrorText().str();
  EXPECT_EQ(https.GetResponse(), 200);
  EXPECT_EQ(ReadAll(*in), "localhost:" + std::to_string(nginx->port()) + " localhost");
  in.reset();

  ASSERT_TRUE(https.Connect("127.0.0.1", nginx->port()));
  in.reset(https.GetInputStream("/small.txt"));
  ASSERT_TRUE(in) << https.GetTLSErrorText().str();
  EXPECT_EQ(ReadAll(*in), kSmall);
}

// A body cut off without close_notify is a read error, with or without a
// length; the server's close_notify ends a body without a length cleanly.
TEST_F(HttpsInteropTest, BodyCutOffWithoutCloseNotifyIsAReadError) {
  ASSERT_TRUE(s_ca->ok());
  struct Case {
    const char* what;
    std::string head;
    bool closeNotify;
    bool ok;
  };
  const std::string part(3000, 'b');
  const std::vector<Case> cases = {
      {"length, cut", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", false, false},
      {"no length, cut", "HTTP/1.0 200 OK\r\n\r\n", false, false},
      {"no length, close_notify", "HTTP/1.0 200 OK\r\n\r\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsPeer peer(s_cert);
    peer.ExpectUntil("\r\n\r\n").Send(c.head).Send(part).Sleep(50);
    if (c.closeNotify)
      peer.CloseNotify();
    else
      peer.CloseAbruptly();
    ASSERT_TRUE(peer.Start());
    zuHTTPS https;
    https.SetTLSOptions(Trusting());
    ASSERT_TRUE(https.Connect("localhost", peer.port()));
    std::unique_ptr<zuInputStream> in(https.GetInputStream("/cut"));
    ASSERT_TRUE(in) << https.GetTLSErrorText().str();
    EXPECT_EQ(ReadAll(*in), part);
    EXPECT_EQ(in->GetLastError(), c.ok ? zuSTREAM_EOF : zuSTREAM_READ_ERROR);
    EXPECT_EQ(https.GetTLSError(), c.ok ? zuTLS_ERR_NONE : zuTLS_ERR_TRUNCATED);
    EXPECT_TRUE(peer.WaitDone(5000));
  }
}

// Through tinyproxy the URL opens a CONNECT tunnel and runs TLS with the
// server inside it; the proxy sees only the CONNECT.
TEST_F(HttpsInteropTest, TunnelsThroughProxyWithConnect) {
  ASSERT_TRUE(s_ca->ok());
  std::unique_ptr<NginxServer> nginx = StartNginx(s_cert);
  ASSERT_TRUE(nginx);
  TinyproxyServer proxy;
  ASSERT_TRUE(proxy.Start());

  const std::string target = zutest::HttpsUrl(*nginx, "/small.txt");
  zuURL url(target);
  url.SetProxy(HostPort(proxy.port()));
  ASSERT_TRUE(url.IsOk());
  EXPECT_EQ(url.GetURL().str(), target);
  std::unique_ptr<zuInputStream> in = Open(url, Trusting());
  ASSERT_TRUE(in) << HTTPS(url)->GetTLSErrorText().str();
  EXPECT_EQ(ReadAll(*in), kSmall);
  in.reset();
  const std::string log = proxy.LogText();
  EXPECT_NE(log.find("CONNECT localhost:" + std::to_string(nginx->port())), std::string::npos) << log;
  EXPECT_EQ(log.find("small.txt"), std::string::npos) << log;

  // The default proxy tunnels alike.
  zuURL::SetDefaultProxy(HostPort(proxy.port()));
  zuURL viaDefault(target);
  in = Open(viaDefault, Trusting());
  ASSERT_TRUE(in) << HTTPS(viaDefault)->GetTLSErrorText().str();
  EXPECT_EQ(ReadAll(*in), kSmall);
}

// A proxy that wants credentials refuses the tunnel without them (its 407
// is visible) and opens it with the credentials of the proxy text.
TEST_F(HttpsInteropTest, ProxyCredentialsGoOutAsProxyAuthorization) {
  ASSERT_TRUE(s_ca->ok());
  std::unique_ptr<NginxServer> nginx = StartNginx(s_cert);
  ASSERT_TRUE(nginx);
  TinyproxyServer proxy;
  proxy.AddConfig("BasicAuth zuuser s3cret");
  ASSERT_TRUE(proxy.Start());

  zuURL url(zutest::HttpsUrl(*nginx, "/small.txt"));
  url.SetProxy(HostPort(proxy.port()));
  EXPECT_FALSE(Open(url, Trusting()));
  EXPECT_EQ(url.GetError(), zuURL_ERR_PROTOCOL);
  EXPECT_EQ(url.GetProtocol().GetError(), zuPROTO_ERR_CONNECT);
  EXPECT_EQ(HTTPS(url)->GetResponse(), 407);
  EXPECT_EQ(HTTPS(url)->GetTLSError(), zuTLS_ERR_NONE);

  url.SetProxy("zuuser:s3cret@" + HostPort(proxy.port()));
  std::unique_ptr<zuInputStream> in = Open(url, Trusting());
  ASSERT_TRUE(in) << url.GetProtocol().GetError();
  EXPECT_EQ(ReadAll(*in), kSmall);
}

// Credentials in a proxy text (percent-decoded) go to the proxy as
// "Proxy-Authorization" with plain http: requests too; a proxy text without
// them sends none.
TEST_F(HttpsInteropTest, ProxyCredentialsOnPlainRequests) {
  struct Case {
    std::string credentials;
    std::string header;  // expected in the request; "" for none
  };
  const std::vector<Case> cases = {
      {"zuuser:s%33cret@", "Proxy-Authorization: Basic enV1c2VyOnMzY3JldA==\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials);
    zutest::ScriptedPeer proxy;
    proxy.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
    ASSERT_TRUE(proxy.Start());
    zuURL url("http://origin.invalid/doc");
    url.SetProxy(c.credentials + HostPort(proxy.port()));
    ASSERT_TRUE(url.IsOk());
    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    ASSERT_TRUE(in);
    EXPECT_EQ(ReadAll(*in), "ok");
    in.reset();
    EXPECT_TRUE(proxy.WaitDone(5000));
    const std::string request = proxy.Received();
    EXPECT_EQ(request.rfind("GET http://origin.invalid/doc HTTP/1.0\r\n", 0), 0u) << request;
    if (c.header.empty())
      EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos) << request;
    else
      EXPECT_NE(request.find(c.header), std::string::npos) << request;
  }
}

}  // namespace
