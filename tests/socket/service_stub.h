#ifndef ZU_TESTS_SOCKET_SERVICE_STUB_H
#define ZU_TESTS_SOCKET_SERVICE_STUB_H

// This test program counts the lookups in the services database
// (getservbyname_r), which it passes on to the C library.

namespace service_stub {

// Calls of getservbyname_r since the program started.
int ServiceLookups();

}  // namespace service_stub

#endif
