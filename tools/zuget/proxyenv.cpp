/*
 * Decides which proxy, if any, a URL is fetched through, given the parsed options and a lookup
 * function for environment variables. ChooseProxy first finds a candidate, from --proxy or from
 * the scheme's variable, whose value ParseProxyValue checks and normalizes. It then picks the list
 * that may cancel the candidate and asks ProxyBypassed about the host. No state is kept between
 * calls.
 */
#include "proxyenv.h"

#include <cctype>

namespace zuget {

namespace {

std::string Lower(const std::string& text)
{
    std::string out;
    // The cast matters: tolower is undefined for negative values other than EOF, which a plain
    // char above 0x7F can be.
    for (char c : text)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Upper(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string WithoutFinalDot(const std::string& name)
{
    return !name.empty() && name.back() == '.' ? name.substr(0, name.size() - 1) : name;
}

std::string TrimBlanks(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

}

bool ParseProxyValue(const std::string& text, std::string* hostAndPort)
{
    std::string rest = text;
    if (Lower(rest.substr(0, 7)) == "http://")
        rest = rest.substr(7);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    const size_t colon = rest.rfind(':');
    // At most five characters may follow the colon, so the port sum below stays under 100000 and
    // cannot overflow.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= rest.size() || rest.size() - colon - 1 > 5)
        return false;
    const std::string host = rest.substr(0, colon);
    // The split was at the last colon, so another one in host means a form such as "[::1]:8080",
    // which is refused, as is user information before an '@'.
    if (host.find_first_of("/@ \t") != std::string::npos || host.find(':') != std::string::npos)
        return false;
    long port = 0;
    for (size_t i = colon + 1; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            return false;
        port = port * 10 + (rest[i] - '0');
    }
    if (port < 1 || port > 65535)
        return false;
    *hostAndPort = host + ":" + std::to_string(port);
    return true;
}

bool ProxyBypassed(const std::string& host, const std::string& list)
{
    const std::string name = WithoutFinalDot(Lower(host));
    size_t pos = 0;
    // The comparison includes the end of the list, so the text after a last comma is visited too;
    // an empty entry is skipped.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        std::string entry = WithoutFinalDot(Lower(TrimBlanks(list.substr(pos, comma - pos))));
        pos = comma + 1;
        if (entry == "*")
            return true;
        if (!entry.empty() && entry[0] == '.')
            entry = entry.substr(1);
        if (entry.empty())
            continue;
        if (name == entry)
            return true;
        if (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
            name[name.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

bool ChooseProxy(const Options& options, const std::string& scheme, const std::string& host,
                 const EnvironmentLookup& getenv, ProxyChoice* choice, std::string* error)
{
    *choice = ProxyChoice();
    const std::string lowerScheme = Lower(scheme);
    // A local file is read here, never asked of a proxy.
    if (lowerScheme == "file")
        return true;
    if (options.hasProxy) {
        choice->hostAndPort = options.proxy;
        choice->source = "--proxy";
    } else if (!lowerScheme.empty()) {
        const std::string lowerName = lowerScheme + "_proxy";
        const std::string upperName = Upper(lowerName);
        const char* value = getenv(lowerName.c_str());
        std::string name = lowerName;
        // Only an unset variable leads on to the upper-case name; one set to an empty text ends
        // the search and means no proxy.
        if (!value && !(lowerScheme == "http" && getenv("REQUEST_METHOD"))) {
            value = getenv(upperName.c_str());
            name = upperName;
        }
        if (value && *value) {
            if (!ParseProxyValue(value, &choice->hostAndPort)) {
                *error = "the environment variable " + name + " ('" + value +
                         "') is not HOST:PORT or http://HOST:PORT/";
                return false;
            }
            choice->source = name;
        }
    }
    if (choice->hostAndPort.empty())
        return true;
    std::string list;
    // With --proxy but no --noproxy the list stays empty, which matches no named host.
    if (options.hasNoProxy) {
        list = options.noProxy;
    } else if (!options.hasProxy) {
        const char* value = getenv("no_proxy");
        if (!value)
            value = getenv("NO_PROXY");
        list = value ? value : "";
    }
    if (ProxyBypassed(host, list))
        *choice = ProxyChoice();
    return true;
}

}
