#ifndef ZU_PROTOCOL_PROTOTEXT_H
#define ZU_PROTOCOL_PROTOTEXT_H

#include <zu/base/string.h>

// Checks of the texts the protocols put on their request and command lines.

// True when text holds a CR, an LF or a NUL: such a text would end the line
// it is sent in, or cut it short.
bool HasLineBreakOrNul(const zuString& text);

// A request target (a path, or a CONNECT target) holds no space (it would end
// the target) nor any control byte: either would change what the request
// line says.
bool IsRequestTarget(const zuString& target);

// Exactly three decimal digits, as a status line's code.
bool IsStatusCode(const zuString& code);

// The "User-Agent" the HTTP requests carry.
extern const char kHTTPUserAgent[];

#endif
