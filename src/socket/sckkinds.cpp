/*
 * Listening, connecting and datagram sockets are built here on zuSocketBase, each by making a
 * GSocket endpoint, giving it addresses and opening it. The client calls SetupEndpoint before it
 * connects, the others once opening has succeeded. A server or datagram constructor that fails
 * leaves m_socket null, which later calls test. Accepting hands a new endpoint to a separate
 * socket object, while connecting replaces the client's own endpoint and may leave the attempt
 * pending for WaitOnConnect.
 */
#include <zu/socket.h>

#include <zu/base/log.h>

#include "core/gaddress.h"
#include "core/gsockcore.h"

ZU_IMPLEMENT_ABSTRACT_CLASS(zuSocketServer, zuSocketBase)
ZU_IMPLEMENT_ABSTRACT_CLASS(zuSocketClient, zuSocketBase)
ZU_IMPLEMENT_ABSTRACT_CLASS(zuDatagramSocket, zuSocketBase)

zuSocketServer::zuSocketServer(const zuSockAddress& address, zuSocketFlags flags, int listenQueue)
    : zuSocketBase(flags, zuSOCKET_TYPE_SERVER)
{
    zuLogTrace("zuSocket", "Opening zuSocketServer");
    m_socket = GSocket_new();
    if (!m_socket) {
        zuLogTrace("zuSocket", "*** GSocket_new failed");
        return;
    }
    m_socket->SetLocal(address.GetAddress());
    // Address reuse has to be set before the socket is bound, so it comes ahead of SetServer.
    if (m_ioFlags & zuSOCKET_FLAG_REUSEADDR)
        m_socket->SetReuseAddress();
    m_socket->SetListenQueue(listenQueue);
    if (m_socket->SetServer() != GSOCK_ERR_NONE) {
        delete m_socket;
        m_socket = nullptr;
        zuLogTrace("zuSocket", "*** GSocket_SetServer failed");
        return;
    }
    SetupEndpoint();
}

bool zuSocketServer::SetListenQueue(int length)
{
    return m_socket && m_socket->IsOpen() && m_socket->SetListenQueue(length) == GSOCK_ERR_NONE;
}

bool zuSocketServer::AcceptWith(zuSocketBase& socket, bool wait)
{
    if (!m_socket)
        return false;
    zuCHECK_MSG(!socket.m_socket, false, "the socket to fill already has an endpoint");

    if (!wait)
        m_socket->SetNonBlocking(true);
    GSocketEndpoint* child = m_socket->AcceptConnection();
    // Restored before the result is tested, so that the early return cannot leave the listener
    // non-blocking.
    if (!wait)
        m_socket->SetNonBlocking(false);
    if (!child)
        return false;

    socket.m_socketType = zuSOCKET_TYPE_BASE;
    // A reused object may hold pushed-back bytes from its former connection; they must not be read
    // ahead of the new peer's data.
    socket.ClearPushback();
    socket.m_socket = child;
    socket.m_isConnected = true;
    socket.SetupEndpoint();
    return true;
}

zuSocketBase* zuSocketServer::Accept(bool wait)
{
    zuSocketBase* socket = new zuSocketBase();
    socket->SetFlags(m_ioFlags);
    if (AcceptWith(*socket, wait))
        return socket;
    socket->Destroy();
    return nullptr;
}

bool zuSocketServer::WaitForAccept(long seconds, long milliseconds)
{
    return _Wait(seconds, milliseconds, GSOCK_CONNECTION_FLAG);
}

zuSocketClient::zuSocketClient(zuSocketFlags flags) : zuSocketBase(flags, zuSOCKET_TYPE_CLIENT) {}

bool zuSocketClient::Connect(zuSockAddress& address, bool wait)
{
    return DoConnect(address, nullptr, wait);
}

bool zuSocketClient::Connect(zuSockAddress& address, zuSockAddress& local, bool wait)
{
    return DoConnect(address, &local, wait);
}

bool zuSocketClient::DoConnect(zuSockAddress& address, zuSockAddress* local, bool wait)
{
    if (m_socket) {
        Close();
        delete m_socket;
        m_socket = nullptr;
    }
    // A new connection starts with nothing pushed back, even when there was
    // no endpoint to close.
    ClearPushback();
    m_socket = GSocket_new();
    m_isConnected = false;
    m_connectPending = false;
    if (!m_socket)
        return false;
    SetupEndpoint();

    if (!wait)
        m_socket->SetNonBlocking(true);
    if (m_ioFlags & zuSOCKET_FLAG_REUSEADDR)
        m_socket->SetReuseAddress();
    // An address passed by the caller wins over the stored bind address. Whichever is chosen is
    // skipped when its osAddress is null, and then no local address is set.
    if (!local && m_bindAddress.GetAddress())
        local = &m_bindAddress;
    if (local && local->GetAddress() && local->GetAddress()->osAddress)
        m_socket->SetLocal(local->GetAddress());
    m_socket->SetPeer(address.GetAddress());

    GSocketError err = m_socket->Connect(GSOCK_KIND_STREAM);
    if (!wait)
        m_socket->SetNonBlocking(false);

    if (err == GSOCK_ERR_NONE) {
        m_isConnected = true;
        return true;
    }
    // False does not always mean failure: after Connect(address, false) the attempt may still be
    // running, and this mark lets WaitOnConnect wait for it.
    if (err == GSOCK_ERR_WOULD_BLOCK)
        m_connectPending = true;
    return false;
}

bool zuSocketClient::WaitOnConnect(long seconds, long milliseconds)
{
    if (m_isConnected)
        return true;
    if (!m_connectPending || !m_socket)
        return false;
    // The lost flag is included so that a refused connection can end the wait before the time runs
    // out.
    return _Wait(seconds, milliseconds, GSOCK_CONNECTION_FLAG | GSOCK_LOST_FLAG);
}

zuDatagramSocket::zuDatagramSocket(const zuSockAddress& address, zuSocketFlags flags)
    : zuSocketBase(flags, zuSOCKET_TYPE_DATAGRAM)
{
    m_socket = GSocket_new();
    if (!m_socket) {
        zuFAIL_MSG("datagram socket not new'd");
        return;
    }
    m_socket->SetLocal(address.GetAddress());
    if (m_socket->SetDatagram() != GSOCK_ERR_NONE) {
        delete m_socket;
        m_socket = nullptr;
        return;
    }
    m_isConnected = false;
    m_connectPending = false;
    SetupEndpoint();
}

zuDatagramSocket& zuDatagramSocket::RecvFrom(zuSockAddress& address, void* buffer, unsigned int count)
{
    Read(buffer, count);
    // The sender is known only once a datagram has arrived, so the peer is asked for after the
    // read.
    GetPeer(address);
    return *this;
}

zuDatagramSocket& zuDatagramSocket::SendTo(const zuSockAddress& address, const void* buffer, unsigned int count)
{
    if (!m_socket) {
        zuFAIL_MSG("Socket not initialised");
        // Set here because the early return skips Write, and the returned socket itself tells the
        // caller nothing of the outcome.
        m_lastIOCount = 0;
        m_lastFailed = true;
        return *this;
    }
    m_socket->SetPeer(address.GetAddress());
    Write(buffer, count);
    return *this;
}
