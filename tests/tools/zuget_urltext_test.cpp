#include "urltext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct UrlCase {
  std::string url;
  std::string stripped;
  std::string redacted;
};

// User information is found between "scheme://" and the last '@' of the authority, and only there.
TEST(ZugetUrlTextTest, StripAndRedactUserInfo) {
  const std::vector<UrlCase> cases = {
      {"http://u:p@h/x", "http://h/x", "http://u@h/x"},
      {"http://u@h:81/x", "http://h:81/x", "http://u@h:81/x"},
      {"http://u:p@w@h", "http://h", "http://u@h"},
      {"ftp://a:b:c@h/f?q#f", "ftp://h/f?q#f", "ftp://a@h/f?q#f"},
      {"http://h/path@x", "http://h/path@x", "http://h/path@x"},
      {"http://h?q=a@b", "http://h?q=a@b", "http://h?q=a@b"},
      {"file:///etc/passwd", "file:///etc/passwd", "file:///etc/passwd"},
      {"mailto:a@b", "mailto:a@b", "mailto:a@b"},
      {"no scheme u:p@h", "no scheme u:p@h", "no scheme u:p@h"},
      {"", "", ""},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(zuget::StripUserInfo(c.url), c.stripped) << c.url;
    EXPECT_EQ(zuget::RedactPassword(c.url), c.redacted) << c.url;
  }
}

// Base64 follows RFC 4648 (its test vectors), and Basic authorization encodes user ":" password.
TEST(ZugetUrlTextTest, Base64AndBasicAuthorization) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& v : vectors) EXPECT_EQ(zuget::Base64Encode(v.first), v.second) << v.first;
  EXPECT_EQ(zuget::BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(zuget::BasicAuthorization("user", ""), "Basic dXNlcjo=");
}

}  // namespace
