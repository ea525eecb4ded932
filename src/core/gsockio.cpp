#include "core/gaddress.h"
#include "core/gsockcore.h"
#include "core/sockops.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

using namespace zu_sockops;

int GSocket::TimeoutMillis() const
{
    // Round microseconds up so that a limit is never shortened to zero.
    long long ms = (long long)timeout.sec * 1000 + (timeout.usec + 999) / 1000;
    return ms > 0x7fffffff ? 0x7fffffff : (int)ms;
}

void GSocket::SetTimeout(unsigned long milliseconds)
{
    timeout.sec = (long)(milliseconds / 1000);
    timeout.usec = (long)((milliseconds % 1000) * 1000);
}

void GSocket::SetNonBlocking(bool on)
{
    nonBlocking = on;
}

GSocketError GSocket::WaitReadable()
{
    if (nonBlocking)
        return GSOCK_ERR_NONE;
    // A failing poll lets the transfer report what it finds.
    if (WaitFD(descriptor, WAIT_READ, TimeoutMillis()) == 0)
        return Fail(GSOCK_ERR_TIMED_OUT);
    return GSOCK_ERR_NONE;
}

GSocketError GSocket::WaitWritable()
{
    if (nonBlocking)
        return GSOCK_ERR_NONE;
    if (WaitFD(descriptor, WAIT_WRITE, TimeoutMillis()) == 0)
        return Fail(GSOCK_ERR_TIMED_OUT);
    return GSOCK_ERR_NONE;
}

GSocketError GSocket::WaitConnected()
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

int GSocket::Read(char* buffer, int size)
{
    detected &= ~GSOCK_INPUT_FLAG;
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
        Fail(WouldBlock(errno) ? GSOCK_ERR_WOULD_BLOCK : GSOCK_ERR_IO, errno);
    return -1;
}

int GSocket::Write(const char* buffer, int size)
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
        Fail(WouldBlock(errno) ? GSOCK_ERR_WOULD_BLOCK : GSOCK_ERR_IO, errno);
    detected &= ~GSOCK_OUTPUT_FLAG;
    return -1;
}

int GSocket::ReceiveStream(char* buffer, int size)
{
    if (size < 0)
        size = 0;
    return (int)Recv(descriptor, buffer, (size_t)size, 0);
}

int GSocket::SendStream(const char* buffer, int size)
{
    if (size < 0)
        size = 0;
    return (int)Send(descriptor, buffer, (size_t)size);
}

int GSocket::ReceiveDatagram(char* buffer, int size, bool* ownError)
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

int GSocket::SendDatagram(const char* buffer, int size, bool* ownError)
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

GSocketEventFlags GSocket::Select(GSocketEventFlags wanted)
{
    GSocketGUIFunctionsTable* table = GSocket_GetNotificationTable();
    if (table && table->HostDetectsEvents())
        return wanted & detected;

    GSocketEventFlags result = detected & GSOCK_CONNECTION_FLAG;
    if (detected & GSOCK_LOST_FLAG) {
        connecting = false;
        return wanted & GSOCK_LOST_FLAG;
    }
    if (descriptor == -1)
        return wanted & result;

    // A failed connect shows on POSIX only as writability with SO_ERROR set,
    // so a pending connect is always watched for output.
    int sets = WAIT_READ | WAIT_EXCEPT;
    if ((wanted & (GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG)) || connecting)
        sets |= WAIT_WRITE;
    int ready = WaitFD(descriptor, sets, TimeoutMillis());
    if (ready <= 0)
        return wanted & result;

    if (ready & WAIT_EXCEPT) {
        connecting = false;
        detected = GSOCK_LOST_FLAG;
        return wanted & GSOCK_LOST_FLAG;
    }
    if (ready & WAIT_READ) {
        result |= GSOCK_INPUT_FLAG;
        if (isServer && isStream) {
            result |= GSOCK_CONNECTION_FLAG;
            detected |= GSOCK_CONNECTION_FLAG;
        }
    }
    if (ready & WAIT_WRITE) {
        if (connecting && !isServer) {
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
        } else {
            result |= GSOCK_OUTPUT_FLAG;
        }
    }
    return wanted & result;
}

void GSocket::SetCallback(GSocketEventFlags flags, GSocketCallback callback, char* cdata)
{
    for (int i = 0; i < GSOCK_MAX_EVENT; ++i) {
        if (flags & (1 << i)) {
            callbacks[i] = callback;
            callbackData[i] = cdata;
        }
    }
}

void GSocket::UnsetCallback(GSocketEventFlags flags)
{
    for (int i = 0; i < GSOCK_MAX_EVENT; ++i) {
        if (flags & (1 << i)) {
            callbacks[i] = nullptr;
            callbackData[i] = nullptr;
        }
    }
}
