#ifndef ZU_CORE_GADDRESS_H
#define ZU_CORE_GADDRESS_H

// Address records of the socket core. A record owns a private copy of the
// OS socket-address bytes and the family they belong to. Functions that can
// fail return a GSocketError and store it in the record's lastError. IPv4 is
// the only family with working operations; the first IPv4 operation on a new
// record (a getter too) makes it an IPv4 record with host 0.0.0.0.

#include <zu/gsocket.h>

#include <stddef.h>

enum GAddressFamily {
    GSOCK_ADDR_NOFAMILY = 0,
    GSOCK_ADDR_INET = 1,
    GSOCK_ADDR_INET6 = 2,
    GSOCK_ADDR_UNIX = 3
};

struct _GAddress {
    unsigned char* osAddress;   // malloc'd block, null while the record holds no address
    int osAddressLength;
    GAddressFamily family;
    int osFamily;               // OS family of the stored bytes, passed to socket()
    GSocketError lastError;
};
typedef struct _GAddress GAddress;

// Null when memory runs out; Duplicate leaves no partial record behind.
GAddress* GAddress_Create();
GAddress* GAddress_Duplicate(GAddress* address);
void GAddress_Free(GAddress* address);

void GAddress_SetFamily(GAddress* address, GAddressFamily family);
GAddressFamily GAddress_GetFamily(GAddress* address);

// Replaces the stored address by a copy of the given one (IPv4, IPv6 or
// local family; anything else is GSOCK_ERR_INVALID_OP).
GSocketError GAddress_FromSockaddr(GAddress* address, const void* sa, int length);
// Hands out a fresh malloc'd copy of the stored bytes; the caller free()s it.
GSocketError GAddress_ToSockaddr(GAddress* address, void** sa, int* length);

GSocketError GAddress_INET_Init(GAddress* address);
// Dotted-decimal text is used as it is; anything else is resolved as a host
// name (blocking, through the thread-safe resolver).
GSocketError GAddress_INET_SetHost(GAddress* address, const char* hostname);
GSocketError GAddress_INET_SetAnyHost(GAddress* address);
GSocketError GAddress_INET_SetHostNumber(GAddress* address, unsigned long hostNumber);
// A service name known for the protocol, else leading decimal digits (low 16 bits).
GSocketError GAddress_INET_SetService(GAddress* address, const char* service, const char* protocol);
GSocketError GAddress_INET_SetPortNumber(GAddress* address, unsigned short port);
// Reverse lookup; the name is cut to size - 1 characters and terminated.
GSocketError GAddress_INET_GetHostName(GAddress* address, char* hostname, size_t size);
// Host byte order; 0 on failure.
unsigned long GAddress_INET_GetHostNumber(GAddress* address);
unsigned short GAddress_INET_GetPortNumber(GAddress* address);

// Local-socket addresses are not supported: always GSOCK_ERR_INVALID_ADDR.
GSocketError GAddress_UNIX_Init(GAddress* address);
GSocketError GAddress_UNIX_SetPath(GAddress* address, const char* path);
GSocketError GAddress_UNIX_GetPath(GAddress* address, char* path, size_t size);

#endif
