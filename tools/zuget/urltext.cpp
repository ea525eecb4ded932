/*
 * Takes URL text apart, puts it together again and derives other strings from it. SplitURL and
 * JoinURL are the core: ResolveReference splits a base and a reference, mixes their URLParts and
 * joins the result, while Origin and RemoteFileName read single parts. The has... flags keep an
 * empty part apart from an absent one, so that "a?" survives the round trip. StripUserInfo and
 * RedactPassword rely on FindUserInfo instead, which only reports positions, so the rest of the
 * text stays byte for byte.
 */
#include "urltext.h"

#include <cctype>
#include <vector>

namespace zuget {

namespace {

struct UserInfoSpan {
    size_t begin = 0;  // first character of the user information
    size_t at = 0;     // position of the '@' that ends it
};

bool FindUserInfo(const std::string& url, UserInfoSpan* span)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    if (url.compare(colon + 1, 2, "//") != 0)
        return false;
    const size_t begin = colon + 3;
    size_t end = url.find_first_of("/?#", begin);
    if (end == std::string::npos)
        end = url.size();
    if (end == begin)
        return false;
    // The search runs backwards from the authority's end, so an '@' in the path is not seen, and
    // one inside a password does not end the user information early.
    const size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < begin)
        return false;
    span->begin = begin;
    span->at = at;
    return true;
}

}

std::string StripUserInfo(const std::string& url)
{
    UserInfoSpan span;
    if (!FindUserInfo(url, &span))
        return url;
    return url.substr(0, span.begin) + url.substr(span.at + 1);
}

std::string RedactPassword(const std::string& url)
{
    UserInfoSpan span;
    if (!FindUserInfo(url, &span))
        return url;
    const size_t colon = url.find(':', span.begin);
    if (colon == std::string::npos || colon > span.at)
        return url;
    return url.substr(0, colon) + url.substr(span.at);
}

std::string Base64Encode(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the casts to unsigned char, a byte of 0x80 or more could be sign-extended and
        // overwrite the bits of its neighbours.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills only the first two sextets, and padding stands for the others: "M" gives
        // "TQ==".
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The colon stays even with an empty password: user "u" alone encodes "u:", which gives "Basic
// dTo=".
std::string BasicAuthorization(const std::string& user, const std::string& password)
{
    return "Basic " + Base64Encode(user + ":" + password);
}

}

namespace zuget {

// Works from left to right, with pos at the first character not yet assigned to a part. No text is
// rejected: what fits no other part ends up in the path. Scheme and host keep their letter case.
URLParts SplitURL(const std::string& text)
{
    URLParts parts;
    size_t pos = 0;
    // A scheme is letters, digits, '+', '-', '.' before the first ':' that
    // comes before any '/', '?' or '#', and begins with a letter.
    const size_t colon = text.find(':');
    // With none of "/?#" in the text, find_first_of returns npos, the largest size_t, and the
    // comparison still holds. In "a/b:c" the slash comes first, so there is no scheme.
    if (colon != std::string::npos && colon > 0 && colon < text.find_first_of("/?#") &&
        std::isalpha(static_cast<unsigned char>(text[0]))) {
        bool ok = true;
        for (size_t i = 0; i < colon && ok; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            ok = std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }
        if (ok) {
            parts.scheme = text.substr(0, colon);
            pos = colon + 1;
        }
    }
    if (text.compare(pos, 2, "//") == 0) {
        parts.hasAuthority = true;
        const size_t begin = pos + 2;
        size_t end = text.find_first_of("/?#", begin);
        if (end == std::string::npos)
            end = text.size();
        std::string authority = text.substr(begin, end - begin);
        const size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            parts.hasUserInfo = true;
            parts.userInfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
        }
        const size_t bracket = authority.rfind(']');
        const size_t portColon = authority.rfind(':');
        // Colons inside an IPv6 literal are no port separators: in "[::1]" the last colon lies
        // before the bracket, in "[::1]:8080" behind it. The host keeps its brackets.
        if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket)) {
            parts.port = authority.substr(portColon + 1);
            authority = authority.substr(0, portColon);
        }
        parts.host = authority;
        pos = end;
    }
    size_t end = text.find_first_of("?#", pos);
    if (end == std::string::npos)
        end = text.size();
    parts.path = text.substr(pos, end - pos);
    pos = end;
    // The path stopped at the first '?' or '#'. If that was a '#', a later '?' belongs to the
    // fragment: "a#b?c" has no query.
    if (pos < text.size() && text[pos] == '?') {
        parts.hasQuery = true;
        end = text.find('#', pos);
        if (end == std::string::npos)
            end = text.size();
        parts.query = text.substr(pos + 1, end - pos - 1);
        pos = end;
    }
    if (pos < text.size() && text[pos] == '#') {
        parts.hasFragment = true;
        parts.fragment = text.substr(pos + 1);
    }
    return parts;
}

std::string JoinURL(const URLParts& parts)
{
    std::string text;
    if (!parts.scheme.empty())
        text += parts.scheme + ":";
    if (parts.hasAuthority) {
        text += "//";
        if (parts.hasUserInfo)
            text += parts.userInfo + "@";
        text += parts.host;
        if (!parts.port.empty())
            text += ":" + parts.port;
    }
    text += parts.path;
    if (parts.hasQuery)
        text += "?" + parts.query;
    if (parts.hasFragment)
        text += "#" + parts.fragment;
    return text;
}

namespace {

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(const std::string& path)
{
    std::vector<std::string> out;
    const bool absolute = !path.empty() && path[0] == '/';
    size_t pos = absolute ? 1 : 0;
    bool trailingSlash = false;
    // The comparison includes the end, so a path that ends in '/' yields a last empty segment,
    // which keeps that slash when the segments are joined.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string segment = path.substr(pos, slash - pos);
        const bool last = slash == path.size();
        if (segment == ".") {
            trailingSlash = last;
        } else if (segment == "..") {
            // A ".." with nothing left to remove is ignored, so "/../a" becomes "/a".
            if (!out.empty())
                out.pop_back();
            trailingSlash = last;
        } else {
            out.push_back(segment);
            trailingSlash = false;
        }
        pos = slash + 1;
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i) {
        if (i > 0)
            result += '/';
        result += out[i];
    }
    // A final "." or ".." names a directory: "/a/b/.." gives "/a/". With no segments left, as for
    // "/a/..", the leading slash is already the whole result.
    if (trailingSlash && !out.empty() && !out.back().empty())
        result += '/';
    return result;
}

// RFC 3986, section 5.2.3.
std::string MergePaths(const URLParts& base, const std::string& refPath)
{
    if (base.hasAuthority && base.path.empty())
        return "/" + refPath;
    const size_t slash = base.path.rfind('/');
    if (slash == std::string::npos)
        return refPath;
    return base.path.substr(0, slash + 1) + refPath;
}

}

std::string ResolveReference(const std::string& base, const std::string& ref)
{
    const URLParts b = SplitURL(base);
    const URLParts r = SplitURL(ref);
    URLParts t;
    if (!r.scheme.empty()) {
        t = r;
        t.path = RemoveDotSegments(r.path);
    } else {
        if (r.hasAuthority) {
            t = r;
            t.path = RemoveDotSegments(r.path);
        } else {
            // An empty path refers to the base document itself: "#f" keeps the base's query, while
            // "?x" replaces it.
            if (r.path.empty()) {
                t.path = b.path;
                t.hasQuery = r.hasQuery ? true : b.hasQuery;
                t.query = r.hasQuery ? r.query : b.query;
            } else {
                t.path = RemoveDotSegments(r.path[0] == '/' ? r.path : MergePaths(b, r.path));
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
            // The base's user information is inherited along with host and port; a reference with
            // its own authority does not get it.
            t.hasAuthority = b.hasAuthority;
            t.hasUserInfo = b.hasUserInfo;
            t.userInfo = b.userInfo;
            t.host = b.host;
            t.port = b.port;
        }
        t.scheme = b.scheme;
    }
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return JoinURL(t);
}

std::string EscapeUnsafeBytes(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // '%' passes through unchanged, so existing escapes are not encoded twice. A space becomes
        // "%20".
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string Origin(const std::string& url)
{
    URLParts parts = SplitURL(url);
    std::string scheme;
    for (char c : parts.scheme)
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string host;
    for (char c : parts.host)
        host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string port = parts.port;
    if (port.empty())
        port = scheme == "http" ? "80" : scheme == "ftp" ? "21" : "";
    return scheme + "://" + host + ":" + port;
}

bool RemoteFileName(const std::string& url, std::string* name, std::string* error)
{
    const std::string path = SplitURL(url).path;
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // "." and ".." name directories, so they are refused like an empty segment.
    if (last.empty() || last == "." || last == "..") {
        *error = "-O needs a file name at the end of the URL's path, and '" + url + "' has " +
                 (last.empty() ? std::string("none") : "'" + last + "'");
        return false;
    }
    *name = last;
    return true;
}

}
