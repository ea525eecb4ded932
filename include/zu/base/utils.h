#ifndef ZU_BASE_UTILS_H
#define ZU_BASE_UTILS_H

#include <zu/base/defs.h>
#include <zu/base/string.h>

// The login name of the effective user (from the user database), else the
// value of $USER, else of $LOGNAME, else the empty string.
ZU_BASE_API zuString zuGetUserId();
// The host name as gethostname gives it; empty when that fails.
ZU_BASE_API zuString zuGetHostName();
// The canonical name of this host (getaddrinfo with AI_CANONNAME on the
// short name, which may consult the resolver and wait for it), falling back
// to the short name.
ZU_BASE_API zuString zuGetFullHostName();

#endif
