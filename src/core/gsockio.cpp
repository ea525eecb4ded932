#include "core/gaddress.h"
#include "core/gsockcore.h"
#include "core/sockops.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

using namespace zu_sockops;

void GSocketEndpoint::SetTimeout(GSocketWaitMs milliseconds)
{
    timeout = milliseconds < 0 ? 0 : milliseconds;
}

void GSocketEndpoint::SetNonBlocking(bool on)
{
    nonBlocking = on;
}

GSocketError GSocketEndpoint::WaitReadable()
{
    if (nonBlocking)
        return GSOCK_ERR_NONE;
    // A failing poll lets the transfer report what it finds.
    if (WaitFD(descriptor, WAIT_READ, TimeoutMillis()) == 0)
        return Fail(GSOCK_ERR_TIMED_OUT);
    return GSOCK_ERR_NONE;
}

GSocketError GSocketEndpoint::WaitWritable()
{
    if (nonBlocking)
        return GSOCK_ERR_NONE;
    if (WaitFD(descriptor, WAIT_WRITE, TimeoutMillis()) == 0)
        return Fail(GSOCK_ERR_TIMED_OUT);
    return GSOCK_ERR_NONE;
}

GSocketError GSocketEndpoint::WaitConnected()
{
    int ready = WaitFD(descriptor, WAIT_WRITE, TimeoutMillis());
    if (ready == 0)
        return Fail(GSOCK_ERR_TIMED_OUT);
    if (ready < 0)
        return Fail(GSOCK_ERR_IO, errno);
    // POSIX reports a failed attempt as writable with SO_ERROR set.
    const int os = PendingError(descriptor);
    if (os == 0)
        return GSOCK_ERR_NONE;
    return Fail(GSOCK_ERR_IO, os);
}

int GSocketEndpoint::Read(char* buffer, int size)
{
    Consume(GSOCK_INPUT_FLAG);
    if (descriptor == -1 || isServer) {
        Fail(GSOCK_ERR_INVALID_SOCKET);
        return -1;
    }
    // Bytes that are already there are taken at once: the wait, and its
    // poll, is only for a socket that has nothing yet.
    bool ownError = false;
    int r = isStream ? ReceiveStream(buffer, size) : ReceiveDatagram(buffer, size, &ownError);
    if (r < 0 && !ownError && !nonBlocking && WouldBlock(errno)) {
        if (WaitReadable() == GSOCK_ERR_TIMED_OUT)
            return -1;
        r = isStream ? ReceiveStream(buffer, size) : ReceiveDatagram(buffer, size, &ownError);
    }
    if (r >= 0)
        return r;
    if (!ownError)
        FailTransfer(errno);
    return -1;
}

int GSocketEndpoint::Write(const char* buffer, int size)
{
    if (descriptor == -1 || isServer) {
        Fail(GSOCK_ERR_INVALID_SOCKET);
        return -1;
    }
    bool ownError = false;
    int r = isStream ? SendStream(buffer, size) : SendDatagram(buffer, size, &ownError);
    if (r < 0 && !ownError && !nonBlocking && WouldBlock(errno)) {
        if (WaitWritable() == GSOCK_ERR_TIMED_OUT)
            return -1;
        r = isStream ? SendStream(buffer, size) : SendDatagram(buffer, size, &ownError);
    }
    if (r >= 0)
        return r;
    if (!ownError)
        FailTransfer(errno);
    Consume(GSOCK_OUTPUT_FLAG);
    return -1;
}

void GSocketEndpoint::FailTransfer(int os)
{
    if (WouldBlock(os)) {
        Fail(GSOCK_ERR_WOULD_BLOCK, os);
        return;
    }
    Fail(GSOCK_ERR_IO, os);
    // A stream whose send or receive failed (a reset, EPIPE) is lost.
    if (isStream)
        detected = GSOCK_LOST_FLAG;
}

int GSocketEndpoint::ReceiveStream(char* buffer, int size)
{
    if (size < 0)
        size = 0;
    int r = (int)Recv(descriptor, buffer, (size_t)size, 0);
    if (r == 0 && size > 0)
        inputEnded = true;
    return r;
}

int GSocketEndpoint::SendStream(const char* buffer, int size)
{
    if (size < 0)
        size = 0;
    return (int)Send(descriptor, buffer, (size_t)size);
}

int GSocketEndpoint::ReceiveDatagram(char* buffer, int size, bool* ownError)
{
    struct sockaddr_storage from;
    socklen_t length = sizeof(from);
    int r = (int)RecvFrom(descriptor, buffer, size < 0 ? 0 : (size_t)size,
                          reinterpret_cast<struct sockaddr*>(&from), &length);
    if (r < 0)
        return -1;
    if (!peer) {
        peer = GAddress_Create();
        if (!peer) {
            Fail(GSOCK_ERR_NO_MEMORY);
            *ownError = true;
            return -1;
        }
    }
    GSocketError err = GAddress_FromSockaddr(peer, &from, (int)length);
    if (err != GSOCK_ERR_NONE) {
        GAddress_Free(peer);
        peer = nullptr;
        Fail(err);
        *ownError = true;
        return -1;
    }
    return r;
}

int GSocketEndpoint::SendDatagram(const char* buffer, int size, bool* ownError)
{
    if (!peer) {
        Fail(GSOCK_ERR_INVALID_ADDR);
        *ownError = true;
        return -1;
    }
    void* to = nullptr;
    int length = 0;
    GSocketError err = GAddress_ToSockaddr(peer, &to, &length);
    if (err != GSOCK_ERR_NONE) {
        Fail(err);
        *ownError = true;
        return -1;
    }
    int r = (int)SendTo(descriptor, buffer, size < 0 ? 0 : (size_t)size,
                        static_cast<struct sockaddr*>(to), (socklen_t)length);
    int saved = errno;
    free(to);
    errno = saved;
    return r;
}

GSocketEventFlags GSocketEndpoint::Select(GSocketEventFlags wanted)
{
    GSocketGUIFunctionsTable* table = GSocket_GetNotificationTable();
    if (!table || !table->HostDetectsEvents())
        return Poll(wanted, timeout);
    GSocketEventFlags result = wanted & detected;
    // The end of the stream stays readable once a read has met it, though
    // the host no longer watches for it.
    if (inputEnded && descriptor != -1 && !(detected & GSOCK_LOST_FLAG))
        result |= wanted & GSOCK_INPUT_FLAG;
    return result;
}

GSocketEventFlags GSocketEndpoint::Poll(GSocketEventFlags wanted, GSocketWaitMs limit)
{
    GSocketEventFlags result = detected & GSOCK_CONNECTION_FLAG;
    if (detected & GSOCK_LOST_FLAG) {
        connecting = false;
        return wanted & GSOCK_LOST_FLAG;
    }
    if (descriptor == -1)
        return wanted & result;

    if (isServer) {
        // A server that could not accept for lack of descriptors reports no
        // connection until its back-off ends; it sleeps meanwhile.
        const long long left = AcceptBackoffLeft();
        if (left > 0) {
            const GSocketWaitMs nap = left < limit ? left : limit;
            SleepMs(nap);
            if (nap < left)
                return wanted & result;
            limit -= nap;
        }
    }

    // A failed connect shows on POSIX only as writability with SO_ERROR set,
    // so a pending connect is always watched for output.
    int sets = WAIT_READ;
    if ((wanted & (GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG)) || connecting)
        sets |= WAIT_WRITE;
    int ready = WaitFD(descriptor, sets, limit < 0 ? 0 : limit);
    if (ready <= 0)
        return wanted & result;

    if (connecting && !isServer) {
        if (!(ready & (WAIT_WRITE | WAIT_ERROR | WAIT_HANGUP)))
            return wanted & result;
        // The pending non-blocking connect has finished.
        connecting = false;
        if (const int os = PendingError(descriptor)) {
            // The attempt's own reason, so that a non-waiting connect
            // reports a refusal as a waiting one does.
            Fail(GSOCK_ERR_IO, os);
            detected = GSOCK_LOST_FLAG;
            return wanted & GSOCK_LOST_FLAG;
        }
        result |= GSOCK_CONNECTION_FLAG;
        detected |= GSOCK_CONNECTION_FLAG;
        if (ready & WAIT_READ)
            result |= GSOCK_INPUT_FLAG;
        return wanted & result;
    }

    if (isStream && !isServer) {
        // An error on the socket (a reset, an unreachable peer) is loss;
        // reading SO_ERROR clears it, so it is kept as the OS reason.
        if (ready & WAIT_ERROR) {
            if (const int os = PendingError(descriptor)) {
                Fail(GSOCK_ERR_IO, os);
                detected = GSOCK_LOST_FLAG;
                return wanted & GSOCK_LOST_FLAG;
            }
        }
        // Both directions shut: loss once nothing is left to read. A peer's
        // orderly close alone is input, and the read after it finds the end.
        if (ready & WAIT_HANGUP) {
            char byte;
            const ssize_t r = Recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (r == 0 || (r < 0 && !WouldBlock(errno))) {
                detected = GSOCK_LOST_FLAG;
                return wanted & GSOCK_LOST_FLAG;
            }
        }
    }

    if (ready & WAIT_READ) {
        result |= GSOCK_INPUT_FLAG;
        if (isServer && isStream) {
            result |= GSOCK_CONNECTION_FLAG;
            detected |= GSOCK_CONNECTION_FLAG;
        }
    }
    if (ready & WAIT_WRITE)
        result |= GSOCK_OUTPUT_FLAG;
    return wanted & result;
}

void GSocketEndpoint::SetCallback(GSocketEventFlags flags, GSocketCallback callback, char* cdata)
{
    for (int i = 0; i < GSOCK_MAX_EVENT; ++i) {
        if (flags & (1 << i)) {
            callbacks[i] = callback;
            callbackData[i] = cdata;
        }
    }
}

void GSocketEndpoint::UnsetCallback(GSocketEventFlags flags)
{
    for (int i = 0; i < GSOCK_MAX_EVENT; ++i) {
        if (flags & (1 << i)) {
            callbacks[i] = nullptr;
            callbackData[i] = nullptr;
        }
    }
}
