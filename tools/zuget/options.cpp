/*
 * Turns the command-line arguments into an Options record or a single error message, and builds
 * the help and version texts. ParseOptions walks the arguments, finds each option in a table by
 * its long or short name and passes the entry with its value to Apply, which checks the value and
 * fills in the Options fields. The walk goes on after an error and keeps the first message, so a
 * later --help still counts. Conflicts between options and the number of URLs are judged only
 * after the walk.
 */
#include "options.h"

#include "status.h"

#include <cstdio>

#ifndef ZUGET_VERSION
// Used when the build defines no version. It must be a string literal, since VersionText joins it
// to its neighbours at compile time.
#define ZUGET_VERSION "0.0.0"
#endif

namespace zuget {

namespace {

// Identifies what an option does, not how it is spelled: -q/--quiet and -s/--silent are two table
// rows with the same kQuiet.
enum class OptionId {
    kOutput, kRemoteName, kHeader, kData, kUser, kProxy, kNoProxy, kInclude, kLocation, kMaxRedirs, kFail,
    kTimeout, kMaxTime, kVerbose, kQuiet, kHelp, kVersion, kInsecure, kCaFile, kCaPath
};

struct OptionInfo {
    OptionId id;
    char shortName;  // 0: long form only
    const char* longName;
    // Decides whether the parser takes the rest of the argument or the next argument as the value;
    // a flag reaches Apply with an empty string.
    bool takesValue;
};

// A new option needs an OptionId, a row here, a case in Apply and a line in HelpText, which is not
// generated from this table. Both lookups return the first match, so a name used twice would hide
// the later row.
const OptionInfo kOptions[] = {
    {OptionId::kOutput, 'o', "output", true},   {OptionId::kHeader, 'H', "header", true},
    {OptionId::kData, 0, "data", true},         {OptionId::kUser, 0, "user", true},
    {OptionId::kProxy, 0, "proxy", true},       {OptionId::kInclude, 'i', "include", false},
    {OptionId::kTimeout, 0, "timeout", true},   {OptionId::kVerbose, 'v', "verbose", false},
    {OptionId::kQuiet, 'q', "quiet", false},    {OptionId::kHelp, 'h', "help", false},
    {OptionId::kVersion, 'V', "version", false},
    {OptionId::kRemoteName, 'O', "remote-name", false}, {OptionId::kNoProxy, 0, "noproxy", true},
    {OptionId::kLocation, 'L', "location", false},      {OptionId::kMaxRedirs, 0, "max-redirs", true},
    {OptionId::kFail, 'f', "fail", false},              {OptionId::kMaxTime, 0, "max-time", true},
    {OptionId::kQuiet, 's', "silent", false},
    {OptionId::kInsecure, 'k', "insecure", false}, {OptionId::kCaFile, 0, "cacert", true},
    {OptionId::kCaPath, 0, "capath", true},
};

// Long-only rows have shortName 0, so a NUL passed here would match one of them; characters taken
// from argv strings are never NUL.
const OptionInfo* FindShort(char c)
{
    for (const OptionInfo& info : kOptions)
        if (info.shortName == c)
            return &info;
    return nullptr;
}

// The whole name must match; abbreviations such as --verb are unknown options.
const OptionInfo* FindLong(const std::string& name)
{
    for (const OptionInfo& info : kOptions)
        if (name == info.longName)
            return &info;
    return nullptr;
}

bool IsSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// For text made only of blanks both indexes meet at the end and the result is empty. Line breaks
// are not trimmed, so HasLineBreak still sees them in a header value.
std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && IsSpaceOrTab(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool HasLineBreak(const std::string& text)
{
    // The explicit length 3 keeps the NUL in the search set; without it the string would end after
    // "\r\n". A CR or LF inside a value would end the header line early.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A header name is an HTTP token: printable ASCII without separators.
bool IsTokenChar(char c)
{
    // As unsigned values the bytes of non-ASCII text are 128 to 255 and fail the upper bound,
    // whether or not plain char is signed.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127)
        return false;
    return std::string("()<>@,;:\\\"/[]?={}").find(c) == std::string::npos;
}

bool ParseHeader(const std::string& text, HeaderField* field, std::string* error)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        *error = "header '" + text + "' has no ':' (use -H 'Name: value')";
        return false;
    }
    const std::string name = text.substr(0, colon);
    if (name.empty()) {
        *error = "header '" + text + "' has no name (use -H 'Name: value')";
        return false;
    }
    for (char c : name) {
        if (!IsTokenChar(c)) {
            *error = "header name '" + name + "' contains a character that a header name may not have";
            return false;
        }
    }
    const std::string value = Trim(text.substr(colon + 1));
    if (HasLineBreak(value)) {
        *error = "the value of header '" + name + "' contains a line break";
        return false;
    }
    // The field is written only after all checks, so a refused header leaves it untouched.
    field->name = name;
    field->value = value;
    return true;
}

// A decimal number from low to high; false for anything else.
bool ParseNumber(const std::string& text, long low, long high, long* number)
{
    // At most nine characters are accepted, so the sum stays at or below 999999999 and fits even a
    // 32-bit long. Leading zeros count towards the nine.
    long value = 0;
    if (text.empty() || text.size() > 9)
        return false;
    // Signs, blanks and decimal points are refused along with letters. "42" goes 0, 4, 42.
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // The caller's number changes only on success, so a refused value leaves the previous setting
    // or default in Options.
    if (value < low || value > high)
        return false;
    *number = value;
    return true;
}

// The lower bound is 1, so "0" is refused and cannot stand for "no limit".
bool ParseSeconds(const char* option, const std::string& text, long* seconds, std::string* error)
{
    if (ParseNumber(text, 1, kMaxTimeout, seconds))
        return true;
    *error = std::string(option) + " needs a whole number of seconds from 1 to " + std::to_string(kMaxTimeout) +
             ", not '" + text + "'";
    return false;
}

// "HOST:PORT" with a numeric port, or "" for no proxy. A scheme in front
// ("http://host:3128") is a common slip, so the port must be a number.
bool ParseProxy(const std::string& text, std::string* error)
{
    if (text.empty())
        return true;
    const size_t colon = text.find(':');
    bool ok = colon != std::string::npos && colon > 0 && colon + 1 < text.size() && text.size() - colon - 1 <= 5;
    long port = 0;
    if (ok) {
        for (size_t i = colon + 1; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') {
                ok = false;
                break;
            }
            port = port * 10 + (text[i] - '0');
        }
    }
    // Catches what the digit test lets through, such as "host:0" and "host:70000".
    if (!ok || port < 1 || port > 65535) {
        *error = "--proxy needs HOST:PORT (e.g. 127.0.0.1:3128, without a scheme), not '" + text + "'";
        return false;
    }
    return true;
}

// Applies one option with its value (ignored for flags).
bool Apply(const OptionInfo& info, const std::string& value, Options* options, std::string* error)
{
    // Each case checks its value before it stores anything. When an option is repeated the last
    // value wins, except for headers, which add up in the order given.
    switch (info.id) {
    case OptionId::kOutput:
        // An empty name must not be stored, because ParseOptions reads an empty output as "no -o
        // given" when it looks for a clash with -O.
        if (value.empty()) {
            *error = "-o needs a file name";
            return false;
        }
        options->output = value;
        return true;
    case OptionId::kHeader: {
        HeaderField field;
        if (!ParseHeader(value, &field, error))
            return false;
        options->headers.push_back(field);
        return true;
    }
    case OptionId::kData:
        // The flag is kept apart from the text so that --data '' can be told from no --data at
        // all.
        options->hasData = true;
        options->data = value;
        return true;
    case OptionId::kUser: {
        if (value.empty()) {
            *error = "--user needs USER:PASSWORD";
            return false;
        }
        // Only the first colon separates, so "ann:a:b" gives user "ann" and password "a:b".
        // Without a colon, substr(0, npos) takes the whole text as the user and the password is
        // empty.
        const size_t colon = value.find(':');
        options->hasUser = true;
        options->user = value.substr(0, colon);
        options->password = colon == std::string::npos ? std::string() : value.substr(colon + 1);
        return true;
    }
    case OptionId::kProxy:
        if (!ParseProxy(value, error))
            return false;
        // Set for an empty value too, which ParseProxy accepts: --proxy '' asks for a direct
        // connection, while a missing --proxy leaves the choice to the environment.
        options->hasProxy = true;
        options->proxy = value;
        return true;
    case OptionId::kInclude:
        options->include = true;
        return true;
    case OptionId::kTimeout:
        return ParseSeconds("--timeout", value, &options->timeout, error);
    case OptionId::kMaxTime:
        return ParseSeconds("--max-time", value, &options->maxTime, error);
    case OptionId::kRemoteName:
        options->remoteName = true;
        return true;
    case OptionId::kNoProxy:
        // The list is stored unchecked, and even an empty one counts as given and so replaces the
        // environment variable.
        options->hasNoProxy = true;
        options->noProxy = value;
        return true;
    case OptionId::kLocation:
        options->followRedirects = true;
        return true;
    case OptionId::kMaxRedirs:
        // Unlike the time limits, 0 is valid here.
        if (ParseNumber(value, 0, kMaxRedirsLimit, &options->maxRedirs))
            return true;
        *error = "--max-redirs needs a whole number from 0 to " + std::to_string(kMaxRedirsLimit) + ", not '" +
                 value + "'";
        return false;
    case OptionId::kFail:
        options->fail = true;
        return true;
    case OptionId::kVerbose:
        options->verbose = true;
        return true;
    case OptionId::kQuiet:
        options->quiet = true;
        return true;
    case OptionId::kHelp:
        options->help = true;
        return true;
    case OptionId::kVersion:
        options->version = true;
        return true;
    case OptionId::kInsecure:
        options->insecure = true;
        return true;
    // Both options share the empty check; the conditional further down yields a reference to
    // caFile or caPath, and the assignment goes to the one chosen.
    case OptionId::kCaFile:
    case OptionId::kCaPath:
        if (value.empty()) {
            *error = info.id == OptionId::kCaFile ? "--cacert needs a file name" : "--capath needs a folder name";
            return false;
        }
        (info.id == OptionId::kCaFile ? options->caFile : options->caPath) = value;
        return true;
    }
    // Each OptionId has a case that returns, so none of them gets here.
    return false;
}

}

// Resets both outputs first, so nothing from an earlier call survives. On false, error holds the
// first message and options may be partly filled in; url is set only when a usable command line
// without --help or --version was read.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error)
{
    *options = Options();
    error->clear();
    std::string firstError;
    std::vector<std::string> urls;
    bool onlyOperands = false;

    // Recording instead of returning lets the walk continue, so "--bogus --help" still shows the
    // help. Later messages are dropped.
    auto fail = [&](const std::string& message) {
        if (firstError.empty())
            firstError = message;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as operands, not options. Operands are collected
        // wherever they stand, so options may also follow the URL.
        if (onlyOperands || arg.size() < 2 || arg[0] != '-') {
            urls.push_back(arg);
            continue;
        }
        // Only the first "--" gets here; once onlyOperands is set, a second one is taken as an
        // operand above.
        if (arg == "--") {
            onlyOperands = true;
            continue;
        }
        if (arg[1] == '-') {
            // The first '=' ends the name, and later ones stay in the value. In "--proxy=h:80" it
            // is at index 7, so the name has 7 - 2 = 5 characters.
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionInfo* info = FindLong(name);
            if (!info) {
                fail("unknown option '--" + name + "'");
                continue;
            }
            std::string value;
            if (info->takesValue) {
                // "--output=" passes an empty value on to Apply, which decides whether that is
                // allowed.
                if (eq != std::string::npos) {
                    value = arg.substr(eq + 1);
                } else if (i + 1 < args.size()) {
                    // The next argument is consumed whatever it looks like: "--output --help"
                    // names a file "--help" and shows no help. Advancing i keeps it from being
                    // parsed again.
                    value = args[++i];
                } else {
                    fail("option '--" + name + "' needs a value");
                    continue;
                }
            } else if (eq != std::string::npos) {
                fail("option '--" + name + "' takes no value");
                continue;
            }
            std::string message;
            if (!Apply(*info, value, options, &message))
                fail(message);
            continue;
        }
        // Flags can be bundled, and the first option that takes a value ends the bundle: "-ivo
        // out" sets include and verbose, then takes "out" as the output file.
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionInfo* info = FindShort(arg[k]);
            if (!info) {
                fail(std::string("unknown option '-") + arg[k] + "'");
                // The letters after an unknown one are skipped, so "-xh" is an error and does not
                // show the help.
                break;
            }
            std::string value;
            if (info->takesValue) {
                // The rest of the argument is the value as it stands. '=' has no special meaning
                // here, so "-o=f" names the file "=f".
                if (k + 1 < arg.size()) {
                    value = arg.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    fail(std::string("option '-") + arg[k] + "' needs a value");
                    break;
                }
            }
            std::string message;
            if (!Apply(*info, value, options, &message))
                fail(message);
            // The remaining letters were the value; without this break "-ofile" would go on to
            // apply -f and -i.
            if (info->takesValue)
                break;
        }
    }

    // Wins over any recorded error and needs no URL. The url field is still empty then, so the
    // caller has to test these two flags before it starts a transfer.
    if (options->help || options->version)
        return true;
    // These checks run only when every option was accepted; otherwise the earlier message stands.
    if (firstError.empty()) {
        if (options->remoteName && !options->output.empty())
            firstError = "-o and -O exclude each other";
        else if (urls.empty())
            firstError = "no URL given";
        else if (urls.size() > 1)
            firstError = "only one URL may be given ('" + urls[0] + "', then '" + urls[1] + "')";
    }
    if (!firstError.empty()) {
        *error = firstError;
        return false;
    }
    // An empty firstError means that urls holds exactly one entry, so the index is valid. The
    // URL's form is not checked here.
    options->url = urls[0];
    return true;
}

// The option list is written by hand, including defaults such as the 20 redirects, and must follow
// changes to the table and the default values. Only the exit status list is built at run time.
std::string HelpText()
{
    std::string text =
        "Usage: zuget [OPTIONS] URL\n"
        "Fetches URL and writes the resource to standard output (or to a file with -o).\n"
        "Every scheme that the zunet library registers works (http:, https:, ftp: and\n"
        "file:; file: URLs are read from the local file system, never through a proxy).\n"
        "\n"
        "Options:\n"
        "  -o, --output FILE        write to FILE (\"-\": standard output); the data goes to a\n"
        "                           temporary file beside FILE (FILE.zuget-XXXXXX) that is\n"
        "                           renamed to FILE only when the transfer is complete, and\n"
        "                           removed when it fails\n"
        "  -O, --remote-name        write to a file in the current directory named after\n"
        "                           the last segment of the URL's path\n"
        "  -H, --header 'NAME: VALUE'\n"
        "                           add a request header (HTTP; repeatable); a header that\n"
        "                           the library or zuget would set (User-Agent, Content-Type)\n"
        "                           is replaced; Host is always set by the library\n"
        "      --data TEXT          send TEXT as the body of a POST request (HTTP), with\n"
        "                           \"Content-Type: application/x-www-form-urlencoded\" unless\n"
        "                           -H sets one; an empty TEXT sends a plain GET\n"
        "      --user USER:PASSWORD credentials (HTTP Basic authorization, FTP login); they\n"
        "                           replace user information given in the URL and are sent\n"
        "                           to the URL's own server only, never after a redirect to\n"
        "                           another one\n"
        "  -L, --location           follow redirects (301, 302, 303, 307, 308); 303, and 301\n"
        "                           or 302 after a POST, continue with a GET\n"
        "      --max-redirs N       follow at most N redirects (default 20)\n"
        "      --proxy HOST:PORT    fetch through the HTTP proxy at HOST:PORT; an empty value\n"
        "                           (--proxy '') fetches directly. Without --proxy the\n"
        "                           environment variable http_proxy (or HTTP_PROXY, unless\n"
        "                           REQUEST_METHOD is set) is used: host:port,\n"
        "                           http://host:port or http://host:port/\n"
        "      --noproxy LIST       hosts to reach directly, comma-separated: names, domain\n"
        "                           suffixes (.example.org), or * for all; replaces the\n"
        "                           no_proxy (NO_PROXY) environment variable\n"
        "  -i, --include            write the HTTP response head (status line and headers\n"
        "                           exactly as received) before the body\n"
        "  -f, --fail               fail on HTTP errors (always done; accepted for curl users)\n"
        "      --timeout SECONDS    limit of every wait: connecting, the answer and each read\n"
        "                           of the body (default: the library's 600 s; 60 s for ftp:)\n"
        "      --max-time SECONDS   limit of the whole transfer, redirects included\n"
        "  -k, --insecure           https: accept any server certificate (no check of its\n"
        "                           issuer, dates or host name); without it the certificate\n"
        "                           must be valid, name the host and come from a trusted CA\n"
        "      --cacert FILE        https: trust the CA certificates in FILE (PEM) instead of\n"
        "                           the system's\n"
        "      --capath DIR         https: trust the CA certificates in DIR (hashed names, as\n"
        "                           \"openssl rehash\" makes them) instead of the system's\n"
        "  -v, --verbose            show the library's traces (\"zuSocket\", \"ftp\") and debug\n"
        "                           messages on standard error\n"
        "  -q, --quiet, -s, --silent\n"
        "                           no progress line, no summary and no redirect notice\n"
        "                           (errors are still reported)\n"
        "  -h, --help               show this help and exit\n"
        "  -V, --version            show the version and exit\n"
        "\n"
        "While the body downloads and standard error is a terminal (other than the one\n"
        "the body goes to), a progress line shows the bytes received, the total and\n"
        "percentage when the size is known, the rate and the time left; a download to a\n"
        "file ends with a line giving its size, time and rate. A body holding NUL bytes\n"
        "is not written to a terminal unless -o - is given.\n"
        "\n"
        "Exit status:\n";
    // ExitStatusTable sets the count and returns the rows, so a code added there appears in the
    // help without a change here.
    int count = 0;
    const ExitStatusInfo* table = ExitStatusTable(&count);
    for (int i = 0; i < count; ++i) {
        // Each row adds seven characters to its meaning when the code has one or two digits, which
        // leaves room for 152. snprintf would cut a longer one and lose its newline, joining it to
        // the next row.
        char line[160];
        std::snprintf(line, sizeof line, "  %2d  %s\n", table[i].code, table[i].meaning);
        text += line;
    }
    return text;
}

std::string VersionText()
{
    return "zuget " ZUGET_VERSION " (zunet)\n";
}

}
