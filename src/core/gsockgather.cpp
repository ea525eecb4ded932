#include "core/gsockcore.h"
#include "core/sockops.h"

#include <errno.h>
#include <sys/uio.h>

using namespace zu_sockops;

int GSocket::WriteV(const struct iovec* buffers, int count)
{
    if (descriptor == -1 || isServer) {
        Fail(GSOCK_ERR_INVALID_SOCKET);
        return -1;
    }
    // A datagram's boundaries are its meaning; gathering is for streams.
    if (!isStream || count < 0 || count > GSOCK_MAX_GATHER) {
        Fail(GSOCK_ERR_INVALID_OP);
        return -1;
    }
    // The result must fit an int: a longer list is cut at INT_MAX bytes and
    // the caller sends the rest as it does after any short write.
    struct iovec parts[GSOCK_MAX_GATHER];
    size_t room = 0x7fffffff;
    int n = 0;
    for (int i = 0; i < count && room > 0; ++i) {
        parts[n] = buffers[i];
        if (parts[n].iov_len > room)
            parts[n].iov_len = room;
        room -= parts[n].iov_len;
        ++n;
    }
    ssize_t r = SendV(descriptor, parts, n);
    if (r < 0 && !nonBlocking && WouldBlock(errno)) {
        if (WaitWritable() == GSOCK_ERR_TIMED_OUT)
            return -1;
        r = SendV(descriptor, parts, n);
    }
    if (r >= 0)
        return (int)r;
    FailTransfer(errno);
    Consume(GSOCK_OUTPUT_FLAG);
    return -1;
}

void GSocket::Consume(GSocketEventFlags flags)
{
    if (!(detected & flags))
        return;
    detected &= ~flags;
    if (GSocketGUIFunctionsTable* table = GSocket_GetNotificationTable())
        table->EventsConsumed(this);
}

void GSocketGUIFunctionsTable::EventsConsumed(GSocket*) {}
