/*
 * Counts each getservbyname_r call that binds here, then forwards it to the next definition in the
 * dynamic linker's search order.
 */
#include "service_stub.h"

#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>

#include <atomic>

namespace {

std::atomic<int> g_lookups{0};

typedef int (*ServByNameR)(const char*, const char*, struct servent*, char*, size_t, struct servent**);

}  // namespace

namespace service_stub {

int ServiceLookups() { return g_lookups.load(); }

}  // namespace service_stub

extern "C" int getservbyname_r(const char* name, const char* proto, struct servent* entry, char* buffer,
                               size_t length, struct servent** result)
{
    ++g_lookups;
    // RTLD_NEXT skips this definition, which would otherwise call itself. The static keeps the
    // result, so the search runs once.
    static const ServByNameR next = reinterpret_cast<ServByNameR>(dlsym(RTLD_NEXT, "getservbyname_r"));
    if (!next) {
        *result = nullptr;
        return ENOENT;
    }
    return next(name, proto, entry, buffer, length, result);
}
