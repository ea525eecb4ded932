#include "urltext.h"

#include <cctype>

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
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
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

std::string BasicAuthorization(const std::string& user, const std::string& password)
{
    return "Basic " + Base64Encode(user + ":" + password);
}

}
