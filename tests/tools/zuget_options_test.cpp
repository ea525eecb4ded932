#include "options.h"
#include "status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zuget::Options;
using zuget::ParseOptions;

Options Parse(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  EXPECT_TRUE(ParseOptions(args, &options, &error)) << error;
  return options;
}

std::string ParseError(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  EXPECT_FALSE(ParseOptions(args, &options, &error));
  return error;
}

// Every option in its short, bundled, long and "--name=value" spellings lands in its field.
TEST(ZugetOptionsTest, SpellingsOfEveryOption) {
  Options o = Parse({"-o", "out.bin", "-H", "X-A: 1", "--header=X-B:  two  ", "--data", "a=1", "--user", "u:p:q",
                     "--proxy", "127.0.0.1:3128", "-i", "--timeout", "7", "-v", "-q", "http://h/x"});
  EXPECT_EQ(o.url, "http://h/x");
  EXPECT_EQ(o.output, "out.bin");
  ASSERT_EQ(o.headers.size(), 2u);
  EXPECT_EQ(o.headers[0].name, "X-A");
  EXPECT_EQ(o.headers[0].value, "1");
  EXPECT_EQ(o.headers[1].name, "X-B");
  EXPECT_EQ(o.headers[1].value, "two");
  EXPECT_TRUE(o.hasData);
  EXPECT_EQ(o.data, "a=1");
  EXPECT_TRUE(o.hasUser);
  EXPECT_EQ(o.user, "u");
  EXPECT_EQ(o.password, "p:q");
  EXPECT_TRUE(o.hasProxy);
  EXPECT_EQ(o.proxy, "127.0.0.1:3128");
  EXPECT_TRUE(o.include);
  EXPECT_EQ(o.timeout, 7);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.quiet);

  Options b = Parse({"-iqvoout.txt", "--output=o2", "--timeout=3", "--", "-odd-url"});
  EXPECT_TRUE(b.include && b.quiet && b.verbose);
  EXPECT_EQ(b.output, "o2");
  EXPECT_EQ(b.timeout, 3);
  EXPECT_EQ(b.url, "-odd-url");

  Options c = Parse({"-qo", "file", "-Hname:v", "http://h/"});
  EXPECT_EQ(c.output, "file");
  ASSERT_EQ(c.headers.size(), 1u);
  EXPECT_EQ(c.headers[0].name, "name");
  EXPECT_EQ(c.headers[0].value, "v");
}

// Defaults: no output file, no proxy setting, no credentials, library timeout; --user without ':' gives an empty password.
TEST(ZugetOptionsTest, DefaultsAndEdgeValues) {
  Options o = Parse({"http://h/"});
  EXPECT_TRUE(o.output.empty());
  EXPECT_FALSE(o.hasProxy);
  EXPECT_FALSE(o.hasUser);
  EXPECT_FALSE(o.hasData);
  EXPECT_EQ(o.timeout, 0);
  EXPECT_FALSE(o.include || o.verbose || o.quiet);

  Options u = Parse({"--user", "alone", "--proxy", "", "--data", "", "-", "--"});
  EXPECT_EQ(u.url, "-");
  EXPECT_EQ(u.user, "alone");
  EXPECT_EQ(u.password, "");
  EXPECT_TRUE(u.hasProxy);
  EXPECT_EQ(u.proxy, "");
  EXPECT_TRUE(u.hasData);
  EXPECT_EQ(u.data, "");

  Options h = Parse({"-H", "Empty:", "http://h/"});
  ASSERT_EQ(h.headers.size(), 1u);
  EXPECT_EQ(h.headers[0].value, "");
}

// Lines that cannot be used give one message naming the problem.
TEST(ZugetOptionsTest, UnusableLines) {
  struct Case {
    std::vector<std::string> args;
    std::string messagePart;
  };
  const std::vector<Case> cases = {
      {{}, "no URL given"},
      {{"http://a/", "http://b/"}, "only one URL"},
      {{"--bogus", "http://h/"}, "unknown option '--bogus'"},
      {{"-x", "http://h/"}, "unknown option '-x'"},
      {{"http://h/", "-o"}, "option '-o' needs a value"},
      {{"http://h/", "--timeout"}, "option '--timeout' needs a value"},
      {{"--include=yes", "http://h/"}, "takes no value"},
      {{"-o", "", "http://h/"}, "-o needs a file name"},
      {{"-H", "NoColon", "http://h/"}, "has no ':'"},
      {{"-H", ": value", "http://h/"}, "has no name"},
      {{"-H", "Bad Name: v", "http://h/"}, "header name 'Bad Name'"},
      {{"-H", "X: a\r\nInjected: 1", "http://h/"}, "line break"},
      {{"--timeout", "0", "http://h/"}, "--timeout needs"},
      {{"--timeout", "-5", "http://h/"}, "--timeout needs"},
      {{"--timeout", "1.5", "http://h/"}, "--timeout needs"},
      {{"--timeout", "86401", "http://h/"}, "--timeout needs"},
      {{"--proxy", "hostonly", "http://h/"}, "--proxy needs HOST:PORT"},
      {{"--proxy", "http://p:3128", "http://h/"}, "--proxy needs HOST:PORT"},
      {{"--proxy", ":3128", "http://h/"}, "--proxy needs HOST:PORT"},
      {{"--proxy", "p:70000", "http://h/"}, "--proxy needs HOST:PORT"},
      {{"--user", "", "http://h/"}, "--user needs"},
  };
  for (const Case& c : cases) {
    const std::string error = ParseError(c.args);
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << "error: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// The curl-style options: -L, --max-redirs, -O, -f, -s, --noproxy and --max-time in their spellings.
TEST(ZugetOptionsTest, RedirectProxyAndLimitOptions) {
  Options d = Parse({"http://h/"});
  EXPECT_FALSE(d.followRedirects || d.remoteName || d.fail || d.hasNoProxy);
  EXPECT_EQ(d.maxRedirs, 20);
  EXPECT_EQ(d.maxTime, 0);

  Options o = Parse({"-LOfs", "--max-redirs", "3", "--noproxy", "a.org,.b.org", "--max-time=9", "http://h/x"});
  EXPECT_TRUE(o.followRedirects);
  EXPECT_TRUE(o.remoteName);
  EXPECT_TRUE(o.fail);
  EXPECT_TRUE(o.quiet) << "-s is -q";
  EXPECT_EQ(o.maxRedirs, 3);
  EXPECT_TRUE(o.hasNoProxy);
  EXPECT_EQ(o.noProxy, "a.org,.b.org");
  EXPECT_EQ(o.maxTime, 9);

  Options l = Parse({"--location", "--remote-name", "--fail", "--silent", "--max-redirs=0", "--noproxy", "",
                     "http://h/x"});
  EXPECT_TRUE(l.followRedirects && l.remoteName && l.fail && l.quiet);
  EXPECT_EQ(l.maxRedirs, 0);
  EXPECT_TRUE(l.hasNoProxy);
  EXPECT_EQ(l.noProxy, "");

  for (const auto& c : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--max-redirs", "-1", "http://h/"}, "--max-redirs needs"},
           {{"--max-redirs", "1001", "http://h/"}, "--max-redirs needs"},
           {{"--max-redirs", "x", "http://h/"}, "--max-redirs needs"},
           {{"--max-time", "0", "http://h/"}, "--max-time needs"},
           {{"--max-time", "2.5", "http://h/"}, "--max-time needs"},
           {{"-O", "-o", "f", "http://h/x"}, "-o and -O exclude each other"},
           {{"--noproxy"}, "option '--noproxy' needs a value"},
       }) {
    const std::string error = ParseError(c.first);
    EXPECT_NE(error.find(c.second), std::string::npos) << "error: " << error;
  }
}

// --help and --version make any line usable, even one without a URL or with a bad option.
TEST(ZugetOptionsTest, HelpAndVersionWin) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--bogus", "--help"}, {"a", "b", "-V"}, {"--version"}}) {
    Options o;
    std::string error;
    EXPECT_TRUE(ParseOptions(args, &o, &error)) << error;
    EXPECT_TRUE(o.help || o.version);
  }
}

// The help text documents every option and every exit status with its number.
TEST(ZugetOptionsTest, HelpDocumentsOptionsAndStatuses) {
  const std::string help = zuget::HelpText();
  for (const char* option : {"-o, --output", "-H, --header", "--data", "--user", "--proxy", "HTTP_PROXY",
                             "-i, --include", "--timeout", "-v, --verbose", "-q, --quiet", "--help", "--version",
                             "-O, --remote-name", "-L, --location", "--max-redirs", "--noproxy", "-f, --fail",
                             "--max-time", "-s, --silent", "http_proxy", "no_proxy"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  int count = 0;
  const zuget::ExitStatusInfo* table = zuget::ExitStatusTable(&count);
  ASSERT_EQ(count, 13);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(table[i].code, i);
    char line[200];
    std::snprintf(line, sizeof line, "  %2d  %s\n", table[i].code, table[i].meaning);
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(zuget::VersionText().rfind("zuget ", 0), 0u);
}

}  // namespace
