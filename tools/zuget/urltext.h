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

}

#endif
