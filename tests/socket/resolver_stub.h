#ifndef ZU_TESTS_SOCKET_RESOLVER_STUB_H
#define ZU_TESTS_SOCKET_RESOLVER_STUB_H

// This test program answers name lookups itself, from a fixed table, so that
// no test ever asks a name server (the tests talk to loopback only) and so
// that a test can tell how many lookups an operation made.
//
// Forward: "localhost" -> 127.0.0.1, "zutest-two.test" -> 127.0.0.2.
// Reverse: 127.0.0.1 -> "localhost", 127.0.0.2 -> "zutest-two.test",
//          127.0.0.3 -> "zutest-three.test". Everything else fails.

namespace resolver_stub {

// Calls of getaddrinfo and getnameinfo since the program started.
int ForwardLookups();
int ReverseLookups();

// Makes the reverse lookup of 127.0.0.1 answer `name` while it lives.
class LoopbackReverseName {
public:
    explicit LoopbackReverseName(const char* name);
    ~LoopbackReverseName();
    LoopbackReverseName(const LoopbackReverseName&) = delete;
    LoopbackReverseName& operator=(const LoopbackReverseName&) = delete;
};

}  // namespace resolver_stub

#endif
