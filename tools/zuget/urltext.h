#ifndef ZUGET_URLTEXT_H
#define ZUGET_URLTEXT_H

// Text helpers for URLs and credentials; pure functions.

#include <string>

namespace zuget {

// url without its user information ("http://u:p@h/x" gives "http://h/x").
// The user information is what lies between "scheme://" and the last '@'
// of the authority, as the library's URI parser reads it; a text without an
// authority or without '@' in it comes back unchanged.
std::string StripUserInfo(const std::string& url);

// url with the password of its user information removed ("http://u:p@h/x"
// gives "http://u@h/x"), for messages; otherwise unchanged.
std::string RedactPassword(const std::string& url);

// The RFC 4648 Base64 form of bytes (standard alphabet, '=' padding, no
// line breaks).
std::string Base64Encode(const std::string& bytes);

// The value of an "Authorization" header for HTTP Basic authorization:
// "Basic " and the Base64 form of user ":" password.
std::string BasicAuthorization(const std::string& user, const std::string& password);

// The components of a URL or relative reference, split as RFC 3986 does
// (appendix B); nothing is unescaped. The host keeps the letter case given.
struct URLParts {
    std::string scheme;
    bool hasAuthority = false;
    std::string userInfo;
    bool hasUserInfo = false;
    std::string host;
    std::string port;
    std::string path;
    bool hasQuery = false;
    std::string query;
    bool hasFragment = false;
    std::string fragment;
};
URLParts SplitURL(const std::string& text);
// The text of parts, the inverse of SplitURL.
std::string JoinURL(const URLParts& parts);

// ref resolved against the absolute URL base (RFC 3986, section 5.2, with
// dot segments removed), as a redirect's Location is. A ref with a scheme
// stands alone (its dot segments removed).
std::string ResolveReference(const std::string& base, const std::string& ref);

// text with each space, control byte and byte above 127 written as %XX, so
// that a Location value sent by a server makes a valid request line.
std::string EscapeUnsafeBytes(const std::string& text);

// "scheme://host:port" in lower case, with the scheme's default port
// (80 for http, 21 for ftp) when the URL names none: what decides whether
// two URLs reach the same server.
std::string Origin(const std::string& url);

// The last segment of the URL's path, for -O. False with *error set when it
// is empty, "." or ".." (a name that would not be a file of its own).
bool RemoteFileName(const std::string& url, std::string* name, std::string* error);

}

#endif
