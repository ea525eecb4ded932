/*
 * Listens on a service's port for clients. Create hands the listening socket to the shared event
 * handler, which accepts clients, runs the handshake and asks OnAcceptConnection for the object
 * that will hold the conversation.
 */
#include <zu/tcpipc.h>

#include <zu/base/log.h>

#include "ipc/tcphandler.h"


ZU_IMPLEMENT_DYNAMIC_CLASS(zuTCPServer, zuServerBase)

zuTCPServer::zuTCPServer()
    : m_listener(nullptr),
      m_handshakeTimeoutMs(zuTCPConnection::kDefaultMessageTimeoutMs),
      m_maxMessageSize(zuTCPConnection::kDefaultMaxMessageSize)
{
}

zuTCPServer::~zuTCPServer()
{
    if (m_listener) {
        // Cleared first, so an accept event still in the queue finds no server.
        m_listener->SetClientData(nullptr);
        zuTCPEventHandler::Forget(*m_listener);
        m_listener->Destroy();
        m_listener = nullptr;
    }
}

bool zuTCPServer::Create(const zuString& service)
{
    zuCHECK_MSG(ipcEventHandler, false, "the IPC module has not started");
    // A repeated call gives up the old listener first, so a failure below leaves the server
    // without one.
    if (m_listener) {
        m_listener->SetClientData(nullptr);
        zuTCPEventHandler::Forget(*m_listener);
        m_listener->Destroy();
        m_listener = nullptr;
    }
    zuIPV4address address;
    ResolveServiceAddress(address, service, zuString());
    m_listener = new zuSocketServer(address, zuSOCKET_FLAG_WAITALL);
    if (!m_listener->Ok()) {
        m_listener->Destroy();
        m_listener = nullptr;
        return false;
    }
    zuTCPEventHandler::Watch(*m_listener, ServerSocketId, this, zuSOCKET_CONNECTION_FLAG);
    return true;
}

zuConnectionBase* zuTCPServer::OnAcceptConnection(const zuString&)
{
    // Accepts whatever the topic is; a null result would make the handler answer with
    // TCPIPC_CMD_FAIL.
    return new zuTCPConnection;
}

bool zuTCPServer::GetLocal(zuSockAddress& address) const
{
    return m_listener && m_listener->GetLocal(address);
}
