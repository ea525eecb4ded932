#ifndef ZUGET_PROXYENV_H
#define ZUGET_PROXYENV_H

// Which HTTP proxy a download goes through, decided from the options and
// the environment as curl reads it; pure functions of their inputs.

#include "options.h"

#include <functional>
#include <string>

namespace zuget {

// "HOST:PORT" out of a proxy setting in one of the forms "host:port",
// "http://host:port" and "http://host:port/" (the scheme in any letter
// case). False for anything else, such as a missing or non-numeric port,
// a port outside 1-65535, an empty host or a path after the port.
bool ParseProxyValue(const std::string& text, std::string* hostAndPort);

// Whether host is reached directly under a no_proxy list: entries are
// separated by commas (blanks around them ignored); "*" matches every host;
// any other entry matches the host itself and, with or without a leading
// '.', every name below it ("example.com" and ".example.com" both match
// "example.com" and "www.example.com", not "badexample.com"). Letter case
// and a final '.' of the host or an entry do not matter.
bool ProxyBypassed(const std::string& host, const std::string& list);

// The proxy for one URL: hostAndPort empty for a direct connection; source
// names where the setting came from ("--proxy", "http_proxy", ...).
struct ProxyChoice {
    std::string hostAndPort;
    std::string source;
};

using EnvironmentLookup = std::function<const char*(const char*)>;

// "file" URLs never use a proxy. Otherwise --proxy, when given, wins over
// the environment ("" fetches directly); else the variable "<scheme>_proxy"
// in lower case, then in upper case (for "HTTP_PROXY" only when
// "REQUEST_METHOD" is not set: under CGI it may come from the client's
// "Proxy:" request header). A host listed by --noproxy is reached directly whichever proxy was
// chosen; one listed by no_proxy (else NO_PROXY) bypasses a proxy from the
// environment, not --proxy (which wins over all the environment). False
// with *error set when
// the variable chosen holds no proxy setting of the forms above (an empty
// value means no proxy).
bool ChooseProxy(const Options& options, const std::string& scheme, const std::string& host,
                 const EnvironmentLookup& getenv, ProxyChoice* choice, std::string* error);

}

#endif
