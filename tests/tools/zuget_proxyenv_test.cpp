#include "options.h"
#include "proxyenv.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using zuget::ChooseProxy;
using zuget::Options;
using zuget::ParseProxyValue;
using zuget::ProxyBypassed;
using zuget::ProxyChoice;

// The proxy settings curl reads are taken in their three forms; anything else is refused.
TEST(ZugetProxyEnvTest, ProxyValueForms) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"proxy.lan:3128", "proxy.lan:3128"},
      {"http://proxy.lan:3128", "proxy.lan:3128"},
      {"http://proxy.lan:3128/", "proxy.lan:3128"},
      {"HTTP://127.0.0.1:8080/", "127.0.0.1:8080"},
      {"p:1", "p:1"},
      {"p:65535", "p:65535"},
  };
  for (const auto& c : good) {
    std::string hostAndPort;
    EXPECT_TRUE(ParseProxyValue(c.first, &hostAndPort)) << c.first;
    EXPECT_EQ(hostAndPort, c.second) << c.first;
  }
  for (const char* bad : {"", "proxy", "proxy:", ":3128", "http://:3128", "proxy:0", "proxy:65536", "proxy:31x8",
                          "http://proxy:3128/path", "https://proxy:3128", "user@proxy:3128", "http://proxy",
                          "proxy:3128//"}) {
    std::string hostAndPort;
    EXPECT_FALSE(ParseProxyValue(bad, &hostAndPort)) << bad;
  }
}

// no_proxy entries match the host and the names below it, "*" matches all, case and final dots do not matter.
TEST(ZugetProxyEnvTest, NoProxyMatching) {
  struct Case {
    const char* host;
    const char* list;
    bool bypassed;
  };
  const std::vector<Case> cases = {
      {"example.com", "example.com", true},
      {"www.example.com", "example.com", true},
      {"www.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com", "www.example.com", false},
      {"Example.COM.", "example.com", true},
      {"a.b.example.com", "other.org, example.com.", true},
      {"host", " other , host ", true},
      {"anything.at.all", "*", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.10", "127.0.0.1", false},
      {"localhost", "", false},
      {"localhost", ",,", false},
      {"localhost", "local", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProxyBypassed(c.host, c.list), c.bypassed) << c.host << " / " << c.list;
}

struct Env {
  std::map<std::string, std::string> vars;
  zuget::EnvironmentLookup Lookup() const {
    return [this](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  }
};

ProxyChoice Choose(const Options& options, const Env& env, const std::string& scheme = "http",
                   const std::string& host = "example.org") {
  ProxyChoice choice;
  std::string error;
  EXPECT_TRUE(ChooseProxy(options, scheme, host, env.Lookup(), &choice, &error)) << error;
  return choice;
}

// Lower case before upper case, HTTP_PROXY not under CGI, --proxy over the environment, file: URLs never proxied.
TEST(ZugetProxyEnvTest, WhichVariableWins) {
  Options none;
  EXPECT_EQ(Choose(none, Env{}).hostAndPort, "");

  Env both{{{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:2"}}};
  ProxyChoice c = Choose(none, both);
  EXPECT_EQ(c.hostAndPort, "lower:1");
  EXPECT_EQ(c.source, "http_proxy");

  Env upper{{{"HTTP_PROXY", "http://upper:2/"}}};
  EXPECT_EQ(Choose(none, upper).hostAndPort, "upper:2");
  Env cgi{{{"HTTP_PROXY", "upper:2"}, {"REQUEST_METHOD", "GET"}}};
  EXPECT_EQ(Choose(none, cgi).hostAndPort, "") << "under CGI HTTP_PROXY may come from a client";
  Env cgiLower{{{"http_proxy", "lower:1"}, {"REQUEST_METHOD", "GET"}}};
  EXPECT_EQ(Choose(none, cgiLower).hostAndPort, "lower:1");
  Env emptyLower{{{"http_proxy", ""}, {"HTTP_PROXY", "upper:2"}}};
  EXPECT_EQ(Choose(none, emptyLower).hostAndPort, "") << "a set, empty http_proxy means no proxy";

  Env ftp{{{"ftp_proxy", "f:21"}, {"http_proxy", "h:1"}}};
  EXPECT_EQ(Choose(none, ftp, "ftp").hostAndPort, "f:21");
  Env fileEnv{{{"file_proxy", "x:1"}, {"FILE_PROXY", "x:1"}}};
  EXPECT_EQ(Choose(none, fileEnv, "file", "").hostAndPort, "");

  Options given;
  given.hasProxy = true;
  given.proxy = "cli:9";
  Env bypassAll{{{"http_proxy", "lower:1"}, {"no_proxy", "*"}}};
  c = Choose(given, bypassAll);
  EXPECT_EQ(c.hostAndPort, "cli:9") << "no_proxy does not undo --proxy";
  EXPECT_EQ(c.source, "--proxy");
  Options direct;
  direct.hasProxy = true;
  EXPECT_EQ(Choose(direct, both).hostAndPort, "");
  EXPECT_EQ(Choose(given, Env{}, "file", "").hostAndPort, "") << "a local file is never asked of a proxy";
}

// no_proxy (then NO_PROXY) bypasses a proxy from the environment; --noproxy replaces it and applies to --proxy too.
TEST(ZugetProxyEnvTest, NoProxySources) {
  Options none;
  Env env{{{"http_proxy", "p:1"}, {"no_proxy", ".example.org"}, {"NO_PROXY", "other"}}};
  EXPECT_EQ(Choose(none, env, "http", "www.example.org").hostAndPort, "");
  EXPECT_EQ(Choose(none, env, "http", "other").hostAndPort, "p:1") << "no_proxy hides NO_PROXY";
  Env upperOnly{{{"http_proxy", "p:1"}, {"NO_PROXY", "other"}}};
  EXPECT_EQ(Choose(none, upperOnly, "http", "other").hostAndPort, "");

  Options cli;
  cli.hasNoProxy = true;
  cli.noProxy = "elsewhere";
  EXPECT_EQ(Choose(cli, env, "http", "www.example.org").hostAndPort, "p:1") << "--noproxy replaces no_proxy";
  EXPECT_EQ(Choose(cli, env, "http", "elsewhere").hostAndPort, "");
  cli.hasProxy = true;
  cli.proxy = "cli:9";
  EXPECT_EQ(Choose(cli, env, "http", "elsewhere").hostAndPort, "");
  EXPECT_EQ(Choose(cli, env, "http", "www.example.org").hostAndPort, "cli:9");
}

// A variable that holds no proxy setting is an error naming the variable.
TEST(ZugetProxyEnvTest, MalformedVariable) {
  Options none;
  Env env{{{"http_proxy", "not a proxy"}}};
  ProxyChoice choice;
  std::string error;
  EXPECT_FALSE(ChooseProxy(none, "http", "h", env.Lookup(), &choice, &error));
  EXPECT_NE(error.find("http_proxy ('not a proxy')"), std::string::npos) << error;
}

}  // namespace
