// zuget with https: URLs: the TLS options on the command line, refused
// certificates with their own exit status and reason, -k, a tunnel through
// tinyproxy, and a body cut off without close_notify. The built zuget runs
// as a child process against nginx with a CA made at test time.
#include "options.h"
#include "peers/servers.h"
#include "peers/tls_peers.h"
#include "status.h"
#include "tools/child_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zutest {
namespace {

const std::string kBody = "secure body\n";

ChildResult Zuget(const std::vector<std::string>& args) {
  return RunChild(ZUGET_PATH, args, ChildOptions());
}

// -k/--insecure, --cacert and --capath in their spellings; a TLS option without its value is refused.
TEST(ZugetHttpsTest, TlsOptionsParse) {
  zuget::Options o;
  std::string error;
  ASSERT_TRUE(zuget::ParseOptions({"-k", "--cacert", "ca.pem", "--capath=certs", "https://h/"}, &o, &error)) << error;
  EXPECT_TRUE(o.insecure);
  EXPECT_EQ(o.caFile, "ca.pem");
  EXPECT_EQ(o.caPath, "certs");
  ASSERT_TRUE(zuget::ParseOptions({"--insecure", "--cacert=x", "https://h/"}, &o, &error)) << error;
  EXPECT_TRUE(o.insecure);
  EXPECT_EQ(o.caFile, "x");
  ASSERT_TRUE(zuget::ParseOptions({"https://h/"}, &o, &error));
  EXPECT_FALSE(o.insecure);
  EXPECT_TRUE(o.caFile.empty() && o.caPath.empty());
  EXPECT_FALSE(zuget::ParseOptions({"--cacert", "", "https://h/"}, &o, &error));
  EXPECT_FALSE(zuget::ParseOptions({"https://h/", "--capath"}, &o, &error));
  EXPECT_NE(zuget::HelpText().find("--insecure"), std::string::npos);
  EXPECT_NE(zuget::HelpText().find("12  the server's TLS certificate was refused"), std::string::npos);
}

class ZugetHttpsInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_ca = new TestCA; }
  static void TearDownTestSuite() {
    delete s_ca;
    s_ca = nullptr;
  }
  static std::unique_ptr<NginxServer> Serve(const CertFiles& cert) {
    std::unique_ptr<NginxServer> nginx(new NginxServer);
    EnableTLS(*nginx, cert);
    nginx->WriteFile("f.txt", kBody);
    if (!nginx->Start()) return nullptr;
    return nginx;
  }
  static TestCA* s_ca;
};

TestCA* ZugetHttpsInterop::s_ca = nullptr;

// The CA from --cacert or --capath is trusted; without them the private CA
// is an unknown issuer (exit 11), and -k accepts the server anyway.
TEST_F(ZugetHttpsInterop, TrustFromOptionsAndInsecure) {
  ASSERT_TRUE(s_ca->ok());
  std::unique_ptr<NginxServer> nginx = Serve(s_ca->Issue("good", "localhost"));
  ASSERT_TRUE(nginx);
  const std::string url = HttpsUrl(*nginx, "/f.txt");

  ChildResult r = Zuget({"-q", "--cacert", s_ca->caFile(), url});
  EXPECT_EQ(r.exitStatus, zuget::kExitOk) << r.err;
  EXPECT_EQ(r.out, kBody);
  r = Zuget({"-q", "--capath", s_ca->caPath(), url});
  EXPECT_EQ(r.exitStatus, zuget::kExitOk) << r.err;
  EXPECT_EQ(r.out, kBody);

  r = Zuget({"-q", url});
  EXPECT_EQ(r.exitStatus, zuget::kExitCertificate) << r.err;
  EXPECT_NE(r.err.find("unknown issuer"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  r = Zuget({"-q", "-k", url});
  EXPECT_EQ(r.exitStatus, zuget::kExitOk) << r.err;
  EXPECT_EQ(r.out, kBody);
}

// A certificate for another host or an expired one: exit 11 and a message
// naming the reason.
TEST_F(ZugetHttpsInterop, RefusedCertificatesNameTheReason) {
  ASSERT_TRUE(s_ca->ok());
  struct Case {
    CertFiles cert;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {s_ca->Issue("other", "other.example"), "another host name"},
      {s_ca->Issue("old", "localhost", -1), "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::unique_ptr<NginxServer> nginx = Serve(c.cert);
    ASSERT_TRUE(nginx);
    ChildResult r = Zuget({"-q", "--cacert", s_ca->caFile(), HttpsUrl(*nginx, "/f.txt")});
    EXPECT_EQ(r.exitStatus, zuget::kExitCertificate) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

// Through --proxy the https URL is fetched in a CONNECT tunnel.
TEST_F(ZugetHttpsInterop, ThroughProxy) {
  ASSERT_TRUE(s_ca->ok());
  std::unique_ptr<NginxServer> nginx = Serve(s_ca->Issue("good", "localhost"));
  ASSERT_TRUE(nginx);
  TinyproxyServer proxy;
  ASSERT_TRUE(proxy.Start());
  ChildResult r = Zuget({"-q", "--cacert", s_ca->caFile(), "--proxy", "127.0.0.1:" + std::to_string(proxy.port()),
                         HttpsUrl(*nginx, "/f.txt")});
  EXPECT_EQ(r.exitStatus, zuget::kExitOk) << r.err;
  EXPECT_EQ(r.out, kBody);
  EXPECT_NE(proxy.LogText().find("CONNECT"), std::string::npos);
}

// A body without a length that ends without close_notify is cut short.
TEST_F(ZugetHttpsInterop, CloseWithoutCloseNotifyIsCutShort) {
  ASSERT_TRUE(s_ca->ok());
  TlsPeer peer(s_ca->Issue("peer", "localhost"));
  peer.ExpectUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\n").Send("part of it").Sleep(50).CloseAbruptly();
  ASSERT_TRUE(peer.Start());
  ChildResult r =
      Zuget({"-q", "--cacert", s_ca->caFile(), "https://localhost:" + std::to_string(peer.port()) + "/x"});
  EXPECT_EQ(r.exitStatus, zuget::kExitCutShort) << r.err;
  EXPECT_NE(r.err.find("close_notify"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zutest
