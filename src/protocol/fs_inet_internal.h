#ifndef ZU_PROTOCOL_FS_INET_INTERNAL_H
#define ZU_PROTOCOL_FS_INET_INTERNAL_H

#include <zu/base/string.h>

// The normalised rest of an http: or ftp: location, after its scheme and
// ':' and without its anchor, always beginning with "//" and with a '/'
// after the server: "http://host/dir/page.html#sec" gives
// "//host/dir/page.html", "http:host" "//host/", "ftp:/host/a" "//host/a".
// The anchor is the text from the last '#'; a location without '#' keeps
// all of its rest.
zuString StripSchemeAndAnchor(const zuString& location);

#endif
