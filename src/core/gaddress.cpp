/*
 * Builds, copies and reads address records whose byte block is laid out as a sockaddr, ready to be
 * passed to the OS. The IPv4 setters and getters share one path: check the pointer, pass InetGate,
 * then touch one field of the stored sockaddr_in in place, converting between host and network
 * byte order. Conversions from and to raw socket addresses copy the bytes, so a record and its
 * caller share no block. A success leaves lastError as it was, so the returned code tells how a
 * call went.
 */
#include "core/gaddress.h"
#include "core/gsockcheck.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

// Functions returning void leave rv empty, which turns the macro's exit into a plain return.
#define CHECK_ADDRESS(address, rv) GSOCK_REQUIRE((address) != nullptr, "address != NULL", rv)

namespace {

GSocketError Fail(GAddress* address, GSocketError err)
{
    address->lastError = err;
    return err;
}

// The family gate of every IPv4 operation: a new record becomes IPv4, a
// record of another family is refused.
GSocketError InetGate(GAddress* address)
{
    if (address->family == GSOCK_ADDR_NOFAMILY) {
        GSocketError err = GAddress_INET_Init(address);
        if (err != GSOCK_ERR_NONE)
            return err;
    }
    // Refusing other families keeps the sockaddr_in view away from blocks with another layout,
    // which may also be shorter.
    if (address->family != GSOCK_ADDR_INET)
        return Fail(address, GSOCK_ERR_INVALID_ADDR);
    return GSOCK_ERR_NONE;
}

struct sockaddr_in* Inet(GAddress* address)
{
    // Meant for use after InetGate or GAddress_INET_Init has succeeded, since the cast itself
    // checks neither the family nor the block.
    return reinterpret_cast<struct sockaddr_in*>(address->osAddress);
}

} // namespace

GAddress* GAddress_Create()
{
    GAddress* address = static_cast<GAddress*>(malloc(sizeof(GAddress)));
    if (!address)
        return nullptr;
    // malloc leaves the memory unset, so each field gets its value here; a field added to the
    // record needs a line too.
    address->osAddress = nullptr;
    address->osAddressLength = 0;
    address->family = GSOCK_ADDR_NOFAMILY;
    address->osFamily = AF_UNSPEC;
    address->lastError = GSOCK_ERR_NONE;
    return address;
}

GAddress* GAddress_Duplicate(GAddress* address)
{
    CHECK_ADDRESS(address, nullptr);
    GAddress* copy = static_cast<GAddress*>(malloc(sizeof(GAddress)));
    if (!copy)
        return nullptr;
    *copy = *address;
    // The struct assignment has also copied the block pointer. Without a block of its own the copy
    // would share the original's, and freeing both records would free it twice.
    if (address->osAddress) {
        copy->osAddress = static_cast<unsigned char*>(malloc(address->osAddressLength));
        if (!copy->osAddress) {
            free(copy);
            return nullptr;
        }
        memcpy(copy->osAddress, address->osAddress, address->osAddressLength);
    }
    return copy;
}

void GAddress_Free(GAddress* address)
{
    CHECK_ADDRESS(address, );
    free(address->osAddress);
    free(address);
}

void GAddress_SetFamily(GAddress* address, GAddressFamily family)
{
    CHECK_ADDRESS(address, );
    // Changes the tag alone; the block and osFamily stay. The IPv4 operations go by this tag, so
    // it has to match the stored bytes.
    address->family = family;
}

GAddressFamily GAddress_GetFamily(GAddress* address)
{
    CHECK_ADDRESS(address, GSOCK_ADDR_NOFAMILY);
    return address->family;
}

GSocketError GAddress_FromSockaddr(GAddress* address, const void* sa, int length)
{
    // The input must at least hold the family field, which is read next. A null record has nowhere
    // to store the error, so the code is only returned.
    if (!address || !sa || length < (int)sizeof(sa_family_t))
        return address ? Fail(address, GSOCK_ERR_INVALID_ADDR) : GSOCK_ERR_INVALID_ADDR;

    sa_family_t osFamily;
    // Copied bytewise, because sa may point to memory not aligned for a direct read.
    memcpy(&osFamily, sa, sizeof(osFamily));
    address->osFamily = osFamily;

    GAddressFamily family;
    switch (osFamily) {
    case AF_INET:
        family = GSOCK_ADDR_INET;
        break;
    case AF_UNIX:
        family = GSOCK_ADDR_UNIX;
        break;
    case AF_INET6:
        family = GSOCK_ADDR_INET6;
        break;
    default:
        return Fail(address, GSOCK_ERR_INVALID_OP);
    }
    // An IPv4 record is always a whole sockaddr_in, whatever the OS reported.
    int stored = family == GSOCK_ADDR_INET && length < (int)sizeof(struct sockaddr_in)
                     ? (int)sizeof(struct sockaddr_in)
                     : length;

    address->family = family;
    // The old block goes before the new bytes are copied, so sa must not point into this record's
    // own block.
    free(address->osAddress);
    address->osAddressLength = stored;
    // Zeroed memory covers what the copy below does not reach: an IPv4 input of 8 bytes is stored
    // as 16, the last 8 being zero.
    address->osAddress = static_cast<unsigned char*>(calloc(1, stored));
    if (!address->osAddress) {
        // Keeps the length in step with the null block.
        address->osAddressLength = 0;
        return Fail(address, GSOCK_ERR_NO_MEMORY);
    }
    memcpy(address->osAddress, sa, length);
    return GSOCK_ERR_NONE;
}

GSocketError GAddress_ToSockaddr(GAddress* address, void** sa, int* length)
{
    if (!address)
        return GSOCK_ERR_INVALID_ADDR;
    // A new record has no bytes to give. On this and the next failure sa and length stay
    // unwritten, so the caller must check the result first.
    if (!address->osAddress)
        return Fail(address, GSOCK_ERR_INVALID_ADDR);
    void* block = malloc(address->osAddressLength);
    if (!block)
        return Fail(address, GSOCK_ERR_NO_MEMORY);
    memcpy(block, address->osAddress, address->osAddressLength);
    *sa = block;
    *length = address->osAddressLength;
    return GSOCK_ERR_NONE;
}

GSocketError GAddress_INET_Init(GAddress* address)
{
    if (!address)
        return GSOCK_ERR_INVALID_ADDR;
    // The whole block starts zeroed, so port and sin_zero never hold garbage.
    unsigned char* block = static_cast<unsigned char*>(calloc(1, sizeof(struct sockaddr_in)));
    if (!block)
        return Fail(address, GSOCK_ERR_NO_MEMORY);
    // The old block is released only once the new one exists, so running out of memory leaves the
    // former address in place.
    free(address->osAddress);
    address->osAddress = block;
    address->osAddressLength = sizeof(struct sockaddr_in);
    address->family = GSOCK_ADDR_INET;
    address->osFamily = AF_INET;
    Inet(address)->sin_family = AF_INET;
    Inet(address)->sin_addr.s_addr = 0;
    return GSOCK_ERR_NONE;
}

GSocketError GAddress_INET_SetHost(GAddress* address, const char* hostname)
{
    CHECK_ADDRESS(address, GSOCK_ERR_INVALID_ADDR);
    GSocketError err = InetGate(address);
    if (err != GSOCK_ERR_NONE)
        return err;
    if (!hostname)
        return Fail(address, GSOCK_ERR_NO_HOST);

    // A dotted address must be the whole text: inet_addr would take
    // "127.0.0.1 other.example" as 127.0.0.1 and leave the rest unseen.
    // Anything else, shorthand dotted forms included, is for the resolver.
    struct in_addr dotted;
    if (inet_pton(AF_INET, hostname, &dotted) == 1) {
        Inet(address)->sin_addr = dotted;
        return GSOCK_ERR_NONE;
    }
    Inet(address)->sin_addr.s_addr = INADDR_NONE;

    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in valid. The socket
    // type keeps the resolver from listing an address once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(hostname, nullptr, &hints, &result) != 0 || !result)
        return Fail(address, GSOCK_ERR_NO_HOST);
    const struct sockaddr_in* first = reinterpret_cast<const struct sockaddr_in*>(result->ai_addr);
    Inet(address)->sin_addr = first->sin_addr;
    freeaddrinfo(result);
    return GSOCK_ERR_NONE;
}

GSocketError GAddress_INET_SetAnyHost(GAddress* address)
{
    return GAddress_INET_SetHostNumber(address, INADDR_ANY);
}

GSocketError GAddress_INET_SetHostNumber(GAddress* address, unsigned long hostNumber)
{
    CHECK_ADDRESS(address, GSOCK_ERR_INVALID_ADDR);
    GSocketError err = InetGate(address);
    if (err != GSOCK_ERR_NONE)
        return err;
    // The number comes in host order: 0x7F000001 is stored as the bytes 127, 0, 0, 1.
    Inet(address)->sin_addr.s_addr = htonl((uint32_t)hostNumber);
    return GSOCK_ERR_NONE;
}

GSocketError GAddress_INET_SetService(GAddress* address, const char* service, const char* protocol)
{
    CHECK_ADDRESS(address, GSOCK_ERR_INVALID_ADDR);
    GSocketError err = InetGate(address);
    if (err != GSOCK_ERR_NONE)
        return err;
    if (!service)
        return Fail(address, GSOCK_ERR_INVALID_PORT);

    // A decimal number names no service, so it is taken as a port without
    // the services database (a file scan on many systems).
    bool decimal = service[0] != '\0';
    // True at the end only for non-empty text made of digits: "80" passes, "80x" and "" do not.
    for (const char* p = service; *p && decimal; ++p)
        decimal = *p >= '0' && *p <= '9';

    struct servent entry;
    struct servent* found = nullptr;
    // Holds the strings of the found entry, which makes the lookup reentrant; an entry that does
    // not fit counts as not found.
    char scratch[1024];
    if (!decimal && getservbyname_r(service, protocol, &entry, scratch, sizeof(scratch), &found) == 0 && found) {
        // s_port is already in network order, so htons would swap it wrongly.
        Inet(address)->sin_port = (in_port_t)found->s_port;
        return GSOCK_ERR_NONE;
    }
    if (service[0] >= '0' && service[0] <= '9') {
        // Leading digits only, keeping the low 16 bits as the port.
        unsigned long value = 0;
        // Stops at the first other character, so "80x" gives 80. The mask keeps the value within
        // 32 bits whatever the width of long; "65616" ends as port 80, because 65616 - 65536 = 80.
        for (const char* p = service; *p >= '0' && *p <= '9'; ++p)
            value = (value * 10 + (unsigned long)(*p - '0')) & 0xffffffffUL;
        Inet(address)->sin_port = htons((uint16_t)(value & 0xffff));
        return GSOCK_ERR_NONE;
    }
    return Fail(address, GSOCK_ERR_INVALID_PORT);
}

GSocketError GAddress_INET_SetPortNumber(GAddress* address, unsigned short port)
{
    CHECK_ADDRESS(address, GSOCK_ERR_INVALID_ADDR);
    GSocketError err = InetGate(address);
    if (err != GSOCK_ERR_NONE)
        return err;
    Inet(address)->sin_port = htons(port);
    return GSOCK_ERR_NONE;
}

GSocketError GAddress_INET_GetHostName(GAddress* address, char* hostname, size_t size)
{
    CHECK_ADDRESS(address, GSOCK_ERR_INVALID_ADDR);
    GSocketError err = InetGate(address);
    if (err != GSOCK_ERR_NONE)
        return err;

    struct sockaddr_in sin;
    // Works on a copy, so clearing the port for the lookup leaves the record's port alone.
    memcpy(&sin, address->osAddress, sizeof(sin));
    sin.sin_port = 0;
    char name[NI_MAXHOST];
    // NI_NAMEREQD turns an address without a name into a failure; otherwise its digits would come
    // back as the name.
    if (getnameinfo(reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin), name, sizeof(name),
                    nullptr, 0, NI_NAMEREQD) != 0)
        return Fail(address, GSOCK_ERR_NO_HOST);
    // With a null buffer or size 0 the lookup has still run and its outcome is returned. With size
    // 8, "localhost" becomes "localho"; strncpy adds no terminator when it cuts, hence the next
    // line.
    if (hostname && size > 0) {
        strncpy(hostname, name, size - 1);
        hostname[size - 1] = '\0';
    }
    return GSOCK_ERR_NONE;
}

unsigned long GAddress_INET_GetHostNumber(GAddress* address)
{
    CHECK_ADDRESS(address, 0);
    if (InetGate(address) != GSOCK_ERR_NONE)
        return 0;
    return ntohl(Inet(address)->sin_addr.s_addr);
}

unsigned short GAddress_INET_GetPortNumber(GAddress* address)
{
    CHECK_ADDRESS(address, 0);
    if (InetGate(address) != GSOCK_ERR_NONE)
        return 0;
    return ntohs(Inet(address)->sin_port);
}

GSocketError GAddress_UNIX_Init(GAddress* address)
{
    CHECK_ADDRESS(address, GSOCK_ERR_INVALID_ADDR);
    // Refuses without touching the stored address. Local addresses can still enter a record
    // through GAddress_FromSockaddr.
    return Fail(address, GSOCK_ERR_INVALID_ADDR);
}

GSocketError GAddress_UNIX_SetPath(GAddress* address, const char*)
{
    CHECK_ADDRESS(address, GSOCK_ERR_INVALID_ADDR);
    return Fail(address, GSOCK_ERR_INVALID_ADDR);
}

GSocketError GAddress_UNIX_GetPath(GAddress* address, char*, size_t)
{
    CHECK_ADDRESS(address, GSOCK_ERR_INVALID_ADDR);
    return Fail(address, GSOCK_ERR_INVALID_ADDR);
}
