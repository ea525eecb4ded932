#ifndef ZU_CORE_GSOCKCHECK_H
#define ZU_CORE_GSOCKCHECK_H

#include <zu/base/log.h>

// Precondition checks of the core: report through the base library's
// assertion handler and return instead of dereferencing a null pointer.
#define GSOCK_REQUIRE(cond, text, rv)                                   \
    do {                                                                \
        if (!(cond)) {                                                  \
            zuOnAssert(__FILE__, __LINE__, __func__, text, nullptr);    \
            return rv;                                                  \
        }                                                               \
    } while (0)

#endif
