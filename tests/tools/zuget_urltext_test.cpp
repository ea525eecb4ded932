/*
 * Checks the URL text functions as plain calls from text to text: literal URLs go in and the exact
 * result is compared, with no peer, child process or network. Where a test walks a table, a new
 * case is one more row, and a failing row prints its input. The tests share no state, so their
 * order is free. The transfer code uses the same functions to strip credentials, hide passwords in
 * messages, resolve redirects and decide which server may receive credentials.
 */
#include "urltext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One input with the results of both functions, so that a row without user information shows that
// neither one touches it.
struct UrlCase {
  std::string url;
  std::string stripped;
  std::string redacted;
};

// User information is found between "scheme://" and the last '@' of the authority, and only there.
TEST(ZugetUrlTextTest, StripAndRedactUserInfo) {
  // In "u:p@w@h" the last '@' ends the user information, so the password is "p@w" and no part of
  // it may remain. In "a:b:c" the first ':' ends the name, so redaction keeps just "a". An '@'
  // after the first '/' or '?' is ordinary text, and "mailto:a@b" has no "//" and thus no
  // authority.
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
  // The last row needs the explicit length 3, because its final byte is NUL. Its bits form the
  // groups 63, 63, 56 and 0, which give "//4A".
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& v : vectors) EXPECT_EQ(zuget::Base64Encode(v.first), v.second) << v.first;
  EXPECT_EQ(zuget::BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // An empty password still leaves the colon: "user:" is what gets encoded.
  EXPECT_EQ(zuget::BasicAuthorization("user", ""), "Basic dXNlcjo=");
}

}  // namespace

namespace {

// References resolve as RFC 3986 section 5.4 lists them, against its base URL.
TEST(ZugetUrlTextTest, ResolveReferenceExamples) {
  const std::string base = "http://a/b/c/d;p?q";
  // A relative path replaces the last segment, "d;p". For "../../../g" the merged path is
  // "/b/c/../../../g": two ".." remove c and b, and the third finds nothing left to remove, giving
  // "/g".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"http://other:81/x/../y", "http://other:81/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(zuget::ResolveReference(base, c.first), c.second) << c.first;
  // A base with a server but no path still needs a '/' before the merged name.
  EXPECT_EQ(zuget::ResolveReference("http://h:8080", "x"), "http://h:8080/x");
  EXPECT_EQ(zuget::ResolveReference("http://u:p@h:8080/a/b", "c"), "http://u:p@h:8080/a/c");
}

// Splitting keeps every component as written, and joining gives the text back.
TEST(ZugetUrlTextTest, SplitAndJoin) {
  const zuget::URLParts p = zuget::SplitURL("http://u:p@Host.Example:8080/a/b?q=1#frag");
  EXPECT_EQ(p.scheme, "http");
  EXPECT_TRUE(p.hasUserInfo);
  EXPECT_EQ(p.userInfo, "u:p");
  EXPECT_EQ(p.host, "Host.Example");
  EXPECT_EQ(p.port, "8080");
  EXPECT_EQ(p.path, "/a/b");
  EXPECT_EQ(p.query, "q=1");
  EXPECT_EQ(p.fragment, "frag");
  // "/only/path?" and "rel#" end in an empty query and fragment, so the parts must tell empty from
  // absent or the delimiter would be lost.
  for (const char* text : {"http://u:p@Host.Example:8080/a/b?q=1#frag", "file:///tmp/x", "/only/path?", "rel#",
                           "ftp://h/", "http://[::1]:80/"})
    EXPECT_EQ(zuget::JoinURL(zuget::SplitURL(text)), text);
  // Colons inside the brackets do not start the port.
  EXPECT_EQ(zuget::SplitURL("http://[::1]:81/").host, "[::1]");
}

// The origin decides "same server": scheme, host and port, letter case and default ports aside.
TEST(ZugetUrlTextTest, Origins) {
  // The default port is written out, so a URL with ":80" and one without it compare equal.
  EXPECT_EQ(zuget::Origin("http://Example.ORG/a"), "http://example.org:80");
  EXPECT_EQ(zuget::Origin("HTTP://example.org:80/b"), "http://example.org:80");
  EXPECT_EQ(zuget::Origin("ftp://u@example.org/"), "ftp://example.org:21");
  EXPECT_NE(zuget::Origin("http://example.org:8080/"), zuget::Origin("http://example.org/"));
  EXPECT_NE(zuget::Origin("http://a.example.org/"), zuget::Origin("http://example.org/"));
}

// -O takes the last path segment and refuses an empty one, "." and "..".
TEST(ZugetUrlTextTest, RemoteFileNames) {
  // "a%2Fb" stays encoded, since decoding it would put a '/' into the file name.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"http://h/file.tar.gz", "file.tar.gz"},
      {"http://h/dir/file?x=1#y", "file"},
      {"http://h/a%2Fb", "a%2Fb"},
      {"ftp://h/pub/README", "README"},
  };
  for (const auto& c : good) {
    std::string name, error;
    EXPECT_TRUE(zuget::RemoteFileName(c.first, &name, &error)) << c.first << ": " << error;
    EXPECT_EQ(name, c.second);
  }
  for (const char* bad : {"http://h", "http://h/", "http://h/dir/", "http://h/.", "http://h/dir/..", "http://h/?a/b"}) {
    std::string name, error;
    EXPECT_FALSE(zuget::RemoteFileName(bad, &name, &error)) << bad;
    EXPECT_NE(error.find("-O needs a file name"), std::string::npos) << error;
  }
}

// Spaces, control bytes and bytes above 127 of a Location are escaped; everything else stays.
TEST(ZugetUrlTextTest, EscapeUnsafeBytes) {
  // The existing "%20" is kept; escaping its '%' again would change the URL's meaning.
  EXPECT_EQ(zuget::EscapeUnsafeBytes("/a b/\x7f\xc3\xa9\t?x=%20"), "/a%20b/%7F%C3%A9%09?x=%20");
  EXPECT_EQ(zuget::EscapeUnsafeBytes("http://h/plain-._~!$&'()*+,;=:@"), "http://h/plain-._~!$&'()*+,;=:@");
}

}  // namespace
