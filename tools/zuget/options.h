#ifndef ZUGET_OPTIONS_H
#define ZUGET_OPTIONS_H

// The command line of zuget. Parsing is a pure function of the argument
// list, so that it can be checked without running a transfer.

#include <string>
#include <vector>

namespace zuget {

struct HeaderField {
    std::string name;
    std::string value;
};

struct Options {
    std::string url;
    // Where the body goes; empty (or "-") for standard output. "-" given
    // explicitly also allows a binary body on a terminal.
    std::string output;
    // -O: the output file is named after the URL's last path segment.
    bool remoteName = false;
    // -H, in the order given.
    std::vector<HeaderField> headers;
    // --data: the POST body.
    bool hasData = false;
    std::string data;
    // --user USER[:PASSWORD]: split at the first ':'.
    bool hasUser = false;
    std::string user;
    std::string password;
    // --proxy HOST:PORT; an empty text means "no proxy at all".
    bool hasProxy = false;
    std::string proxy;
    // --noproxy LIST: hosts reached directly (see ProxyBypassed); replaces
    // the no_proxy environment variable.
    bool hasNoProxy = false;
    std::string noProxy;
    // -L: follow redirects, at most maxRedirs of them.
    bool followRedirects = false;
    long maxRedirs = 20;
    // -f: an HTTP error answer is a failure (it always is; accepted for
    // the scripts written for curl).
    bool fail = false;
    // -i: the response head goes out before the body.
    bool include = false;
    // --timeout in seconds; 0 keeps the library's default.
    long timeout = 0;
    // --max-time in seconds for the whole transfer; 0: no limit.
    long maxTime = 0;
    // -k/--insecure: no check of the server's TLS certificate.
    bool insecure = false;
    // --cacert FILE, --capath DIR: trusted CAs instead of the system's.
    std::string caFile;
    std::string caPath;
    bool verbose = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Longest --timeout and --max-time accepted, in seconds (one day).
constexpr long kMaxTimeout = 86400;
// Highest --max-redirs accepted.
constexpr long kMaxRedirsLimit = 1000;

// Parses args (the arguments after the program name) into *options.
// Accepts short options alone or bundled ("-iv", "-oFILE", "-qo FILE"),
// long options as "--name VALUE" or "--name=VALUE", and "--" before a URL
// that begins with '-'. Returns true when the line is usable; otherwise
// false with *error set to one line without the program name. --help and
// --version make any line usable (the caller shows help or the version and
// ignores the rest); otherwise exactly one URL is required. -o and -O
// exclude each other.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The text of --help: synopsis, options and exit statuses.
std::string HelpText();
// The text of --version: one line, e.g. "zuget 0.1.0 (zunet)".
std::string VersionText();

}

#endif
