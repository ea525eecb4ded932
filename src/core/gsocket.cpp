/*
 * Carries an endpoint from creation through opening and accepting to shutdown. The caller sets the
 * addresses, then opens the endpoint with SetServer, Connect or SetDatagram, each of which refuses
 * one that already has a descriptor; -1 stands for no OS socket throughout. The notification table
 * follows along: AttachSocket decides whether a new endpoint is usable, WatchSocket announces a
 * descriptor and UnwatchSocket comes before its close. Most failures pass through Fail, which
 * keeps the error together with the errno behind it.
 */
#include "core/gaddress.h"
#include "core/gsockcheck.h"
#include "core/gsockcore.h"
#include "core/sockops.h"

#include <errno.h>
#include <netinet/in.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

using namespace zu_sockops;

namespace {

// How long a server waits before it accepts again after the OS ran out of
// descriptors: long enough not to spin, short enough to go on soon after
// descriptors are freed.
const long long kAcceptBackoffMs = 100;

// Large enough for any address the OS may report, IPv6 and local included.
typedef struct sockaddr_storage OSAddressBuffer;

GSocketGUIFunctionsTable* Table()
{
    return GSocket_GetNotificationTable();
}

} // namespace

GSocketEndpoint* GSocket_new()
{
    GSocketEndpoint* socket = new (std::nothrow) GSocketEndpoint();
    if (!socket)
        return nullptr;
    // A constructor cannot return a failure, so the table's refusal is read from IsUsable and
    // becomes the same null as a lack of memory.
    if (!socket->IsUsable()) {
        delete socket;
        return nullptr;
    }
    return socket;
}

GSocket::GSocket()
    : descriptor(-1),
      detected(0),
      tableData(0),
      lastError(GSOCK_ERR_NONE)
{
    for (int i = 0; i < GSOCK_MAX_EVENT; ++i) {
        callbacks[i] = nullptr;
        callbackData[i] = nullptr;
    }
}

// Starts closed, blocking and as a stream, with a wait limit of 600000 ms, ten minutes. Without an
// installed table the endpoint stays unusable.
GSocketEndpoint::GSocketEndpoint()
    : usable(false),
      local(nullptr),
      peer(nullptr),
      osError(0),
      nonBlocking(false),
      isServer(false),
      isStream(true),
      connecting(false),
      reuseAddress(false),
      listenQueue(SOMAXCONN),
      acceptRetryAt(0),
      timeout(600 * 1000),
      inputEnded(false)
{
    GSocketGUIFunctionsTable* table = Table();
    if (!table) {
        zuOnAssert(__FILE__, __LINE__, __func__, "gs_gui_functions", nullptr);
        return;
    }
    usable = table->AttachSocket(this);
}

GSocketEndpoint::~GSocketEndpoint()
{
    if (GSocketGUIFunctionsTable* table = Table())
        table->DetachSocket(this);
    if (descriptor != -1)
        Shutdown();
    if (local)
        GAddress_Free(local);
    if (peer)
        GAddress_Free(peer);
}

void GSocketEndpoint::CloseDescriptor()
{
    // The table is told while the number is still valid; once closed, the OS may give the same
    // number to another socket.
    if (GSocketGUIFunctionsTable* table = Table())
        table->UnwatchSocket(this);
    Close(descriptor);
    descriptor = -1;
}

void GSocketEndpoint::Shutdown()
{
    if (descriptor != -1) {
        // Unlike close, this ends the connection even if another descriptor still refers to the
        // socket, such as one inherited by a child process.
        shutdown(descriptor, SHUT_RDWR);
        CloseDescriptor();
    }
    for (int i = 0; i < GSOCK_MAX_EVENT; ++i)
        callbacks[i] = nullptr;
    // Assigned rather than added, so input or output events detected earlier are dropped.
    detected = GSOCK_LOST_FLAG;
}

GSocketError GSocketEndpoint::SetLocal(GAddress* address)
{
    // An open server may replace its recorded address; that changes the record, not what the
    // socket is bound to.
    if (descriptor != -1 && !isServer)
        return Fail(GSOCK_ERR_INVALID_SOCKET);
    if (!address || !address->osAddress)
        return Fail(GSOCK_ERR_INVALID_ADDR);
    // Copied before the old record is freed, so a failure keeps the old one and passing the
    // endpoint's own record works.
    GAddress* copy = GAddress_Duplicate(address);
    if (!copy)
        return Fail(GSOCK_ERR_NO_MEMORY);
    if (local)
        GAddress_Free(local);
    local = copy;
    return GSOCK_ERR_NONE;
}

GSocketError GSocketEndpoint::SetPeer(GAddress* address)
{
    if (!address || !address->osAddress)
        return Fail(GSOCK_ERR_INVALID_ADDR);
    GAddress* copy = GAddress_Duplicate(address);
    if (!copy)
        return Fail(GSOCK_ERR_NO_MEMORY);
    if (peer)
        GAddress_Free(peer);
    peer = copy;
    return GSOCK_ERR_NONE;
}

GAddress* GSocketEndpoint::GetLocal()
{
    // A stored address answers without asking the OS. The query below serves endpoints without
    // one, such as accepted connections.
    if (local)
        return GAddress_Duplicate(local);
    if (descriptor == -1) {
        Fail(GSOCK_ERR_INVALID_SOCKET);
        return nullptr;
    }
    OSAddressBuffer buffer;
    socklen_t length = sizeof(buffer);
    if (getsockname(descriptor, reinterpret_cast<struct sockaddr*>(&buffer), &length) < 0) {
        Fail(GSOCK_ERR_IO, errno);
        return nullptr;
    }
    GAddress* address = GAddress_Create();
    if (!address) {
        Fail(GSOCK_ERR_NO_MEMORY);
        return nullptr;
    }
    GSocketError err = GAddress_FromSockaddr(address, &buffer, (int)length);
    if (err != GSOCK_ERR_NONE) {
        GAddress_Free(address);
        Fail(err);
        return nullptr;
    }
    return address;
}

GAddress* GSocketEndpoint::GetPeer()
{
    return peer ? GAddress_Duplicate(peer) : nullptr;
}

GSocketError GSocketEndpoint::CreateDescriptor(int family, int type, bool applyReuse)
{
    descriptor = OpenSocket(family, type);
    if (descriptor == -1)
        return Fail(GSOCK_ERR_IO, errno);
    // The descriptor has to be stored by now, since the table is handed only the endpoint.
    if (GSocketGUIFunctionsTable* table = Table())
        table->WatchSocket(this);
    if (applyReuse && reuseAddress) {
        int on = 1;
        // The option influences bind, so it is set here, before a caller binds.
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    return GSOCK_ERR_NONE;
}

bool GSocketEndpoint::BindLocal()
{
    // Read back what was bound, so a local port 0 becomes the port the OS chose.
    OSAddressBuffer bound;
    socklen_t length = sizeof(bound);
    // Needs a local record with a block, which both callers check. The chain stops at the first
    // step that fails.
    return bind(descriptor, reinterpret_cast<struct sockaddr*>(local->osAddress), local->osAddressLength) == 0 &&
           getsockname(descriptor, reinterpret_cast<struct sockaddr*>(&bound), &length) == 0 &&
           GAddress_FromSockaddr(local, &bound, (int)length) == GSOCK_ERR_NONE;
}

GSocketError GSocketEndpoint::SetServer()
{
    if (descriptor != -1)
        return Fail(GSOCK_ERR_INVALID_SOCKET);
    if (!local || !local->osAddress)
        return Fail(GSOCK_ERR_INVALID_ADDR);

    isServer = true;
    isStream = true;
    GSocketError err = CreateDescriptor(local->osFamily, SOCK_STREAM, true);
    if (err != GSOCK_ERR_NONE)
        return err;

    if (!BindLocal() || listen(descriptor, listenQueue) < 0) {
        // Saved first, because the table call and the close in CloseDescriptor can overwrite
        // errno.
        const int os = errno;
        CloseDescriptor();
        return Fail(GSOCK_ERR_IO, os);
    }
    return GSOCK_ERR_NONE;
}

long long GSocketEndpoint::AcceptBackoffLeft() const
{
    if (!acceptRetryAt)
        return 0;
    // With acceptRetryAt at 5100 and the clock at 5040, 60 ms are left; at 5150 the result -50
    // becomes 0.
    const long long left = acceptRetryAt - NowMs();
    return left > 0 ? left : 0;
}

GSocketEndpoint* GSocketEndpoint::AcceptConnection()
{
    // Done before any check, so a failed accept uses up the connection event too.
    Consume(GSOCK_CONNECTION_FLAG);
    if (descriptor == -1 || !isServer) {
        Fail(GSOCK_ERR_INVALID_SOCKET);
        return nullptr;
    }
    // Created before the client is taken: if this fails, the client stays in the listen queue
    // instead of being accepted and dropped.
    GSocketEndpoint* connection = GSocket_new();
    if (!connection) {
        Fail(GSOCK_ERR_NO_MEMORY);
        return nullptr;
    }
    if (!nonBlocking) {
        // Out of descriptors a moment ago: sleep out the back-off (within
        // the wait limit) rather than fail again at once.
        const long long left = AcceptBackoffLeft();
        // With 80 ms of back-off left and a wait limit of 30, this sleeps 30 and reports a
        // timeout; with a limit of 200 it sleeps 80 and goes on to accept.
        if (left > TimeoutMillis()) {
            SleepMs(TimeoutMillis());
            delete connection;
            Fail(GSOCK_ERR_TIMED_OUT);
            return nullptr;
        }
        if (left > 0)
            SleepMs(left);
    }
    // Only a timeout ends the call here. Other outcomes go on to Accept, whose own result then
    // decides.
    if (WaitReadable() == GSOCK_ERR_TIMED_OUT) {
        delete connection;
        return nullptr;
    }

    OSAddressBuffer from;
    socklen_t length = sizeof(from);
    int fd = Accept(descriptor, reinterpret_cast<struct sockaddr*>(&from), &length);
    if (fd == -1) {
        const int os = errno;
        Fail(WouldBlock(os) ? GSOCK_ERR_WOULD_BLOCK : GSOCK_ERR_IO, os);
        // Sets the time before which the next blocking accept sleeps; the next accepted client
        // clears it.
        if (OutOfResources(os))
            acceptRetryAt = NowMs() + kAcceptBackoffMs;
        delete connection;
        return nullptr;
    }
    acceptRetryAt = 0;
    // From here the new endpoint owns fd, so deleting it on a later failure also closes the
    // socket.
    connection->descriptor = fd;
    connection->isServer = false;
    connection->isStream = true;

    connection->peer = GAddress_Create();
    if (!connection->peer) {
        delete connection;
        Fail(GSOCK_ERR_NO_MEMORY);
        return nullptr;
    }
    GSocketError err = GAddress_FromSockaddr(connection->peer, &from, (int)length);
    if (err != GSOCK_ERR_NONE) {
        GAddress_Free(connection->peer);
        connection->peer = nullptr;
        delete connection;
        Fail(err);
        return nullptr;
    }
    // Announced last, when descriptor and peer are both in place.
    if (GSocketGUIFunctionsTable* table = Table())
        table->WatchSocket(connection);
    return connection;
}

GSocketError GSocketEndpoint::SetListenQueue(int length)
{
    listenQueue = length > 0 ? length : SOMAXCONN;
    // Calling listen again on a listening socket updates its queue length. Before SetServer the
    // value is only kept for later.
    if (descriptor != -1 && isServer && listen(descriptor, listenQueue) < 0)
        return Fail(GSOCK_ERR_IO, errno);
    return GSOCK_ERR_NONE;
}

bool GSocketEndpoint::SetReuseAddress()
{
    if (descriptor != -1)
        return false;
    reuseAddress = true;
    return true;
}

GSocketError GSocketEndpoint::Connect(GSocketKind kind)
{
    // Drops a flag left from before, so that a connection event seen later belongs to this
    // attempt.
    detected &= ~GSOCK_CONNECTION_FLAG;
    if (descriptor != -1)
        return Fail(GSOCK_ERR_INVALID_SOCKET);
    if (!peer || !peer->osAddress)
        return Fail(GSOCK_ERR_INVALID_ADDR);

    isStream = kind == GSOCK_KIND_STREAM;
    isServer = false;
    connecting = false;
    GSocketError err = CreateDescriptor(peer->osFamily, isStream ? SOCK_STREAM : SOCK_DGRAM, true);
    if (err != GSOCK_ERR_NONE)
        return err;

    // Without a local address the OS picks the source address and port itself.
    if (local && local->osAddress)
        (void)bind(descriptor, reinterpret_cast<struct sockaddr*>(local->osAddress), local->osAddressLength);

    // Qualified because the member Connect would otherwise hide the function of the same name.
    // Success at once is usual for a datagram socket, where connecting only records the peer.
    if (zu_sockops::Connect(descriptor, reinterpret_cast<struct sockaddr*>(peer->osAddress),
                            peer->osAddressLength) == 0)
        return GSOCK_ERR_NONE;

    const int os = errno;
    // The attempt is still under way. A blocking endpoint waits for the outcome and closes on
    // failure, which returns the descriptor to -1 and permits another Connect. A non-blocking one
    // keeps the descriptor and marks itself as connecting.
    if (os == EINPROGRESS || WouldBlock(os)) {
        if (!nonBlocking) {
            err = WaitConnected();
            if (err != GSOCK_ERR_NONE)
                CloseDescriptor();
            return err;
        }
        connecting = true;
        return Fail(GSOCK_ERR_WOULD_BLOCK, os);
    }
    CloseDescriptor();
    return Fail(GSOCK_ERR_IO, os);
}

GSocketError GSocketEndpoint::SetDatagram()
{
    if (descriptor != -1)
        return Fail(GSOCK_ERR_INVALID_SOCKET);
    if (!local || !local->osAddress)
        return Fail(GSOCK_ERR_INVALID_ADDR);

    isStream = false;
    isServer = false;
    GSocketError err = CreateDescriptor(local->osFamily, SOCK_DGRAM, false);
    if (err != GSOCK_ERR_NONE)
        return err;

    if (!BindLocal()) {
        // Kept for the same reason as in SetServer: closing may change errno.
        const int os = errno;
        CloseDescriptor();
        return Fail(GSOCK_ERR_IO, os);
    }
    return GSOCK_ERR_NONE;
}

GSocketError GSocket::GetError()
{
    return lastError;
}

GSocketError GSocketEndpoint::Fail(GSocketError err, int os)
{
    lastError = err;
    // os defaults to 0, so an error without an OS cause also clears the errno of an earlier one.
    osError = os;
    return err;
}

GSocketError GSocketEndpoint::GetSockOpt(int level, int optname, void* optval, int* optlen)
{
    // Failures here are only returned; lastError and osError keep their former values.
    if (descriptor == -1 || !optlen)
        return GSOCK_ERR_OPTION;
    // optlen works both ways: it brings in the size of the buffer and, on success only, takes back
    // the length the OS used.
    socklen_t length = (socklen_t)*optlen;
    if (getsockopt(descriptor, level, optname, optval, &length) < 0)
        return GSOCK_ERR_OPTION;
    *optlen = (int)length;
    return GSOCK_ERR_NONE;
}

GSocketError GSocketEndpoint::SetSockOpt(int level, int optname, const void* optval, int optlen)
{
    if (descriptor == -1)
        return GSOCK_ERR_OPTION;
    if (setsockopt(descriptor, level, optname, optval, (socklen_t)optlen) < 0)
        return GSOCK_ERR_OPTION;
    return GSOCK_ERR_NONE;
}
