/*
 * Drives TCP conversations from socket events. An accept event runs the server's side of the
 * handshake and, on success, leaves a connection attached to its socket and watched. An input
 * event reads one message, calls the matching callback and sends an answer if that kind of message
 * has one; further input is queued as a new event instead of being looped over. The flags m_busy,
 * m_ended and m_lost, shared with the connection's own operations, decide who may read and whether
 * the conversation still stands.
 */
#include "ipc/tcphandler.h"

#include <zu/base/datetime.h>
#include <zu/base/datstrm.h>
#include <zu/tcpconn.h>
#include <zu/tcpipc.h>

#include "ipc/tcpipccmd.h"
#include "ipc/tcpstreams.h"

#include <string.h>

#include <memory>
#include <string>

zuTCPEventHandler* ipcEventHandler = nullptr;

ZU_BEGIN_EVENT_TABLE(zuTCPEventHandler, zuEvtHandler)
ZU_EVT_SOCKET(ConnectionSocketId, zuTCPEventHandler::Client_OnRequest)
ZU_EVT_SOCKET(ServerSocketId, zuTCPEventHandler::Server_OnAccept)
ZU_END_EVENT_TABLE()

namespace {

const char kBufferMessage[] = "Buffer too small in zuTCPEventHandler::Client_OnRequest";

// Starts and stops the handler with the application.
class zuTCPEventHandlerModule : public zuModule {
    ZU_DECLARE_DYNAMIC_CLASS(zuTCPEventHandlerModule)
public:
    bool OnInit() override
    {
        ipcEventHandler = new zuTCPEventHandler;
        return true;
    }
    void OnExit() override
    {
        // Cleared first: code run while the handler goes sees no handler.
        zuTCPEventHandler* handler = ipcEventHandler;
        ipcEventHandler = nullptr;
        delete handler;
    }
};

long long After(long milliseconds)
{
    return zuGetMonotonicMillis() + milliseconds;
}

} // namespace

ZU_IMPLEMENT_DYNAMIC_CLASS(zuTCPEventHandlerModule, zuModule)

void ResolveServiceAddress(zuIPV4address& address, const zuString& service, const zuString& host)
{
    address.Service(service);
    if (!host.empty())
        address.Hostname(host);
}

bool ReadSizedText(zuDataInputStream& reader, zuInputStream& input, size_t limit, zuString& out)
{
    // The length is checked before memory is taken for it, so a corrupt value costs nothing. With
    // a limit of 100, a length of 101 returns false with the text's bytes still unread; callers
    // therefore give up the conversation after a failure. A length of 0 gives an empty text, and
    // out changes only on success.
    const std::uint32_t length = reader.Read32();
    if (!reader.IsOk() || length > limit)
        return false;
    std::string text(length, '\0');
    if (length > 0) {
        input.Read(&text[0], length);
        if (input.LastRead() != length)
            return false;
    }
    out = zuString(std::move(text));
    return true;
}

zuTCPEventHandler::zuTCPEventHandler() {}

zuTCPEventHandler::~zuTCPEventHandler()
{
    // Only the events stop here; the sockets stay with their owners. Each pointer is used, which
    // is why Forget has to come before a socket is destroyed.
    for (zuSocketBase* socket : m_watched)
        socket->Notify(false);
}

void zuTCPEventHandler::Watch(zuSocketBase& socket, int id, void* clientData, zuSocketEventFlags flags)
{
    if (!ipcEventHandler)
        return;
    ipcEventHandler->m_watched.insert(&socket);
    // Handler, id and client data are set before events are switched on, so the first event
    // already finds its connection or server.
    socket.SetEventHandler(*ipcEventHandler, id);
    socket.SetClientData(clientData);
    socket.SetNotify(flags);
    socket.Notify(true);
}

void zuTCPEventHandler::Forget(zuSocketBase& socket)
{
    if (ipcEventHandler)
        ipcEventHandler->m_watched.erase(&socket);
}

void zuTCPEventHandler::Post(zuSocketBase& socket, zuTCPConnection* connection, zuSocketNotify kind)
{
    // The event waits in the queue, so a caller still in the middle of its work is not re-entered.
    // Client_OnRequest checks the socket again when the event is delivered.
    zuSocketEvent event(ConnectionSocketId);
    event.m_socketEvent = kind;
    event.m_clientData = connection;
    event.SetEventObject(&socket);
    AddPendingEvent(event);
}

void zuTCPEventHandler::Lose(zuTCPConnection* connection)
{
    // Marked as ended first, so events still queued for this socket are ignored. OnDisconnect
    // deletes the connection unless overridden, so nothing may use it afterwards.
    connection->m_ended = true;
    connection->m_socket->Notify(false);
    connection->m_socket->Close();
    connection->OnDisconnect();
}

void zuTCPEventHandler::Client_OnRequest(zuSocketEvent& event)
{
    zuSocketBase* socket = event.GetSocket();
    if (!socket)
        return;
    // The socket's client data of now, not of when the event was queued:
    // a connection that is gone has cleared it.
    zuTCPConnection* connection = static_cast<zuTCPConnection*>(socket->GetClientData());
    if (!connection || connection->m_socket != socket || connection->m_ended)
        return;
    // An operation of this connection is reading for itself (this event
    // came from a loop turn inside its wait); it queues what it leaves.
    if (connection->m_busy > 0)
        return;
    if (event.GetSocketEvent() == zuSOCKET_LOST) {
        Lose(connection);
        return;
    }
    // An earlier event may have consumed the input that this one announced. Going on would hold up
    // the event loop until the message deadline and then count as a loss.
    if (connection->m_input->Buffered() == 0 && !socket->IsDataSeen())
        return;
    // One message is handled per event; any others already read ahead are queued again here. After
    // false the connection may be deleted, so it is not touched.
    if (HandleMessage(connection))
        connection->RepostAfterBusy();
}

bool zuTCPEventHandler::HandleMessage(zuTCPConnection* c)
{
    zuDataInputStream& reader = *c->m_reader;
    zuDataOutputStream& writer = *c->m_writer;
    const zuString& topic = c->m_topic;
    const long long deadline = After(c->m_messageTimeoutMs);

    // Counted by hand, since the connection may be deleted before this method returns. While the
    // count is above 0, events that arrive during a callback are ignored. The connection is used
    // again after the callback, so a callback must not delete it.
    ++c->m_busy;
    c->m_input->SetDeadline(deadline);
    reader.ClearError();
    const int code = reader.Read8();
    if (!reader.IsOk())
        c->m_lost = true;

    zuString item;
    int size = 0;
    void* data = nullptr;
    std::uint8_t format = 0;
    bool answer = false;
    // A code that was read lies between 0 and 255, so -1 cannot clash with a command.
    switch (c->m_lost ? -1 : code) {
    case -1:
        break;
    case TCPIPC_CMD_EXECUTE:
        format = reader.Read8();
        // ReadData also returns true when no buffer was available and the bytes were skipped. Then
        // data is null: the callback is left out, but the conversation goes on.
        if (c->ReadData(&size, &data, kBufferMessage) && data)
            c->OnExecute(topic, data, size, (zuIPCFormat)format);
        break;
    case TCPIPC_CMD_POKE:
    case TCPIPC_CMD_ADVISE:
        if (!c->ReadString(item))
            break;
        format = reader.Read8();
        if (c->ReadData(&size, &data, kBufferMessage) && data) {
            if (code == TCPIPC_CMD_POKE)
                c->OnPoke(topic, item, data, size, (zuIPCFormat)format);
            else
                c->OnAdvise(topic, item, data, size, (zuIPCFormat)format);
        }
        break;
    case TCPIPC_CMD_REQUEST: {
        if (!c->ReadString(item))
            break;
        format = reader.Read8();
        // No ReadData follows here to notice a failed read, so the format is checked at once.
        if (!reader.IsOk()) {
            c->m_lost = true;
            break;
        }
        // If the callback leaves size at -1, the reply is taken as zero-terminated text and sent
        // with its terminator: "abc" goes out as 4 bytes.
        size = -1;
        const void* reply = c->OnRequest(topic, item, &size, (zuIPCFormat)format);
        size_t length = 0;
        if (reply)
            length = size < 0 ? strlen(static_cast<const char*>(reply)) + 1 : (size_t)size;
        // A reply above the limit would be refused by the peer; it is
        // refused here instead.
        if (reply && c->Fits(length)) {
            c->Put(TCPIPC_CMD_REQUEST_REPLY, nullptr);
            writer.Write32((std::uint32_t)length);
            c->m_output->Write(reply, length);
        } else {
            c->Put(TCPIPC_CMD_FAIL, nullptr);
        }
        // The answer is sent after the switch under a new deadline, so time spent in the callback
        // does not count against it.
        answer = true;
        break;
    }
    case TCPIPC_CMD_START_ADVISE:
    case TCPIPC_CMD_STOP_ADVISE: {
        if (!c->ReadString(item))
            break;
        bool accepted = code == TCPIPC_CMD_START_ADVISE ? c->OnStartAdvise(topic, item) : c->OnStopAdvise(topic, item);
        // Acceptance repeats the question's own code; the asking side takes any code but
        // TCPIPC_CMD_FAIL as a yes.
        c->Put(accepted ? code : TCPIPC_CMD_FAIL, nullptr);
        answer = true;
        break;
    }
    case TCPIPC_CMD_DISCONNECT:
        // The count is lowered here because this case returns early and OnDisconnect may delete
        // the connection. SetConnected(false) comes before that call, so that Disconnect in the
        // destructor returns at once instead of sending a farewell to a closed socket.
        --c->m_busy;
        c->m_ended = true;
        c->m_socket->Notify(false);
        c->m_socket->Close();
        c->SetConnected(false);
        c->OnDisconnect();
        return false;
    default:
        c->Put(TCPIPC_CMD_FAIL, nullptr);
        answer = true;
        break;
    }
    // A callback may have ended the conversation itself (Disconnect).
    if (answer && !c->m_ended && !c->m_lost)
        c->Flush(After(c->m_messageTimeoutMs));
    --c->m_busy;
    if (c->m_ended)
        return false;
    if (c->m_lost) {
        Lose(c);
        return false;
    }
    return true;
}

void zuTCPEventHandler::Server_OnAccept(zuSocketEvent& event)
{
    zuSocketBase* socket = event.GetSocket();
    if (!socket || event.GetSocketEvent() != zuSOCKET_CONNECTION)
        return;
    // A server that is gone has cleared the client data, and one that was created again has
    // another listener; an event left over from the old listener stops here.
    zuTCPServer* server = static_cast<zuTCPServer*>(socket->GetClientData());
    if (!server || server->m_listener != socket)
        return;
    // Not waiting: the client that the event announced may have gone again.
    zuSocketBase* accepted = server->m_listener->Accept(false);
    if (!accepted)
        return;
    if (!accepted->IsOk()) {
        accepted->Destroy();
        return;
    }

    std::unique_ptr<zuTCPInputStream> input(new zuTCPInputStream(*accepted));
    std::unique_ptr<zuTCPOutputStream> output(new zuTCPOutputStream(*accepted));
    // The limit applies once to reading the opening message and again to sending the answer. The
    // handshake runs inside the event, so other events wait meanwhile.
    const long limit = server->m_handshakeTimeoutMs;
    input->SetDeadline(After(limit));
    zuDataInputStream reader(*input);
    zuDataOutputStream writer(*output);

    zuTCPConnection* connection = nullptr;
    zuString topic;
    const int code = reader.Read8();
    if (reader.IsOk() && code == TCPIPC_CMD_CONNECT &&
        ReadSizedText(reader, *input, server->m_maxMessageSize, topic)) {
        // A null result refuses the client, and so does an object that is not a zuTCPConnection.
        zuConnectionBase* made = server->OnAcceptConnection(topic);
        connection = zuDynamicCast(made, zuTCPConnection);
        if (made && !connection)
            delete made;
    }

    if (connection) {
        // The acceptance goes out before the connection takes the socket,
        // and events start last.
        writer.Write8(TCPIPC_CMD_CONNECT);
        if (output->Send(After(limit))) {
            connection->Attach(accepted, topic, input.release(), output.release());
            Watch(*accepted, ConnectionSocketId, connection, zuSOCKET_INPUT_FLAG | zuSOCKET_LOST_FLAG);
            connection->RepostAfterBusy();
            return;
        }
        // Attach has not run, so the connection does not hold the socket; it is destroyed below,
        // after the streams that refer to it.
        delete connection;
    } else {
        writer.Write8(TCPIPC_CMD_FAIL);
        // One attempt only: a client that does not read learns of the
        // refusal from the close.
        output->Send(zuGetMonotonicMillis());
    }
    input.reset();
    output.reset();
    accepted->Destroy();
}
