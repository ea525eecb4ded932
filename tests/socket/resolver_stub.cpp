/*
 * Defines getaddrinfo, freeaddrinfo and getnameinfo in the test program itself, so calls that bind
 * here are answered from two fixed tables. Both lookups count themselves before checking their
 * arguments, so failed calls count too, and a test compares two readings. The reverse lookup also
 * reads a name pointer that LoopbackReverseName sets and clears.
 */
#include "resolver_stub.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>

namespace {

std::atomic<int> g_forward{0};
std::atomic<int> g_reverse{0};
// Holds the caller's pointer, not a copy, so the string must outlive the override.
std::atomic<const char*> g_loopbackName{nullptr};

struct Entry {
    const char* name;
    const char* address;
};

const Entry kForward[] = {
    {"localhost", "127.0.0.1"},
    {"zutest-two.test", "127.0.0.2"},
};

const Entry kReverse[] = {
    {"localhost", "127.0.0.1"},
    {"zutest-two.test", "127.0.0.2"},
    {"zutest-three.test", "127.0.0.3"},
};

// One block holds the record and its address, as the C library's own
// results do, so that either freeaddrinfo releases it.
struct Block {
    // Must stay first: freeaddrinfo passes the address of info to free, which needs the address
    // calloc returned.
    struct addrinfo info;
    struct sockaddr_in address;
};

}  // namespace

namespace resolver_stub {

int ForwardLookups() { return g_forward.load(); }
int ReverseLookups() { return g_reverse.load(); }

LoopbackReverseName::LoopbackReverseName(const char* name) { g_loopbackName.store(name); }
// Clears the override instead of restoring an earlier one, so two of these must not overlap.
LoopbackReverseName::~LoopbackReverseName() { g_loopbackName.store(nullptr); }

}  // namespace resolver_stub

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result)
{
    ++g_forward;
    *result = nullptr;
    if (!node || service)
        return EAI_NONAME;
    if (hints && hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET)
        return EAI_NONAME;
    for (const Entry& e : kForward) {
        if (strcmp(e.name, node) != 0)
            continue;
        // Zeroed memory leaves ai_next and ai_canonname null, which ends the list and makes
        // free(ai_canonname) harmless.
        Block* block = static_cast<Block*>(calloc(1, sizeof(Block)));
        if (!block)
            return EAI_MEMORY;
        block->address.sin_family = AF_INET;
        inet_pton(AF_INET, e.address, &block->address.sin_addr);
        block->info.ai_family = AF_INET;
        block->info.ai_socktype = hints && hints->ai_socktype ? hints->ai_socktype : SOCK_STREAM;
        block->info.ai_addrlen = sizeof(block->address);
        block->info.ai_addr = reinterpret_cast<struct sockaddr*>(&block->address);
        *result = &block->info;
        return 0;
    }
    return EAI_NONAME;
}

extern "C" void freeaddrinfo(struct addrinfo* info) noexcept
{
    while (info) {
        struct addrinfo* next = info->ai_next;
        free(info->ai_canonname);
        free(info);
        info = next;
    }
}

extern "C" int getnameinfo(const struct sockaddr* address, socklen_t length, char* host, socklen_t hostLength,
                           char* service, socklen_t serviceLength, int flags)
{
    ++g_reverse;
    (void)service;
    (void)serviceLength;
    if (!address || length < (socklen_t)sizeof(struct sockaddr_in) || address->sa_family != AF_INET)
        return EAI_FAMILY;
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr, dotted, sizeof(dotted));
    const char* name = nullptr;
    for (const Entry& e : kReverse) {
        if (strcmp(e.address, dotted) == 0)
            name = e.name;
    }
    if (strcmp(dotted, "127.0.0.1") == 0 && g_loopbackName.load())
        name = g_loopbackName.load();
    if (!name) {
        if (flags & NI_NAMEREQD)
            return EAI_NONAME;
        name = dotted;
    }
    if (host && hostLength > 0) {
        // Equal length fails too, as the terminating null needs room: "localhost" has 9 characters
        // and needs a hostLength of 10.
        if (strlen(name) >= (size_t)hostLength)
            return EAI_OVERFLOW;
        strcpy(host, name);
    }
    return 0;
}
