/*
 * Opens the client's end of a TCP conversation. MakeConnection connects a socket, sends the topic
 * and waits for the server's acceptance, and only then asks OnMakeConnection for an object. Until
 * Attach, the socket and its two streams belong to MakeConnection, which frees them on failure;
 * afterwards the connection holds them and the shared handler brings it their events.
 */
#include <zu/tcpipc.h>

#include <zu/base/datetime.h>
#include <zu/base/datstrm.h>
#include <zu/base/log.h>

#include "ipc/tcphandler.h"
#include "ipc/tcpipccmd.h"
#include "ipc/tcpstreams.h"

#include <memory>

ZU_IMPLEMENT_DYNAMIC_CLASS(zuTCPClient, zuClientBase)

zuTCPClient::zuTCPClient() : m_timeoutSecs(600) {}

zuTCPClient::zuTCPClient(const zuTCPClient& other) : zuClientBase(), m_timeoutSecs(other.m_timeoutSecs) {}

zuTCPClient& zuTCPClient::operator=(const zuTCPClient& other)
{
    m_timeoutSecs = other.m_timeoutSecs;
    return *this;
}

zuTCPClient::~zuTCPClient() {}

bool zuTCPClient::ValidHost(const zuString& host)
{
    zuIPV4address address;
    return address.Hostname(host);
}

zuConnectionBase* zuTCPClient::OnMakeConnection()
{
    return new zuTCPConnection;
}

zuTCPConnection* zuTCPClient::MakeConnection(const zuString& host, const zuString& service, const zuString& topic)
{
    zuCHECK_MSG(ipcEventHandler, nullptr, "the IPC module has not started");
    // The server reads the topic under a size limit that starts at this same default, so a longer
    // one is turned down before a socket is opened.
    if (topic.length() > zuTCPConnection::kDefaultMaxMessageSize)
        return nullptr;

    zuSocketClient* socket = new zuSocketClient(zuSOCKET_FLAG_WAITALL);
    socket->SetTimeout(m_timeoutSecs);
    std::unique_ptr<zuTCPInputStream> input(new zuTCPInputStream(*socket));
    std::unique_ptr<zuTCPOutputStream> output(new zuTCPOutputStream(*socket));
    zuIPV4address address;
    ResolveServiceAddress(address, service, host);
    socket->Connect(address, true);

    zuTCPConnection* connection = nullptr;
    if (socket->IsConnected()) {
        // Sending and waiting for the answer share this one limit, counted from the end of the
        // connect: 600 seconds gives now + 600000 ms.
        const long long deadline = zuGetMonotonicMillis() + (long long)m_timeoutSecs * 1000;
        zuDataOutputStream writer(*output);
        writer.Write8(TCPIPC_CMD_CONNECT);
        writer.WriteString(topic);
        input->SetDeadline(deadline);
        zuDataInputStream reader(*input);
        if (output->Send(deadline) && reader.Read8() == TCPIPC_CMD_CONNECT && reader.IsOk()) {
            zuConnectionBase* made = OnMakeConnection();
            connection = zuDynamicCast(made, zuTCPConnection);
            if (made && !connection)
                delete made;
        }
    }

    if (!connection) {
        // The streams refer to the socket, so they go before it.
        input.reset();
        output.reset();
        socket->Destroy();
        return nullptr;
    }
    connection->Attach(socket, topic, input.release(), output.release());
    connection->SetTimeout(m_timeoutSecs);
    // Events start only after Attach, because the handler ignores a connection whose m_socket is
    // not this socket.
    zuTCPEventHandler::Watch(*socket, ConnectionSocketId, connection, zuSOCKET_INPUT_FLAG | zuSOCKET_LOST_FLAG);
    connection->RepostAfterBusy();
    return connection;
}
