#ifndef ZU_IPC_TCPHANDLER_H
#define ZU_IPC_TCPHANDLER_H

// The one event handler of the TCP conversations: it accepts clients on
// listening sockets (with the handshake) and reads and dispatches the
// messages that arrive on conversation sockets. It exists while its module
// runs (zuTCPEventHandlerModule, started with the application).

#include <zu/base/event.h>
#include <zu/base/module.h>
#include <zu/sckaddr.h>
#include <zu/socket.h>

#include <set>

class zuDataInputStream;
class zuInputStream;
class zuTCPConnection;
class zuTCPInputStream;
class zuTCPOutputStream;

enum {
    ConnectionSocketId = 1000,
    ServerSocketId = 1001
};

class zuTCPEventHandler : public zuEvtHandler {
public:
    zuTCPEventHandler();
    ~zuTCPEventHandler() override;

    // A conversation socket's input or loss.
    void Client_OnRequest(zuSocketEvent& event);
    // A listening socket's pending client: accept it and run the
    // server's side of the handshake.
    void Server_OnAccept(zuSocketEvent& event);

    // Gives a conversation or listening socket its handler, client data and
    // events. The handler keeps it in its watch list until Forget.
    static void Watch(zuSocketBase& socket, int id, void* clientData, zuSocketEventFlags flags);
    // Takes a socket off the watch list; call it before the socket goes.
    static void Forget(zuSocketBase& socket);
    // Queues an event of `kind` for a conversation's socket.
    void Post(zuSocketBase& socket, zuTCPConnection* connection, zuSocketNotify kind);

    ZU_DECLARE_EVENT_TABLE()

private:
    // Reads one message of the connection and acts on it; false when the
    // connection is gone (OnDisconnect was called).
    bool HandleMessage(zuTCPConnection* connection);
    // Ends the conversation as a loss.
    static void Lose(zuTCPConnection* connection);

    // Sockets that point at this handler; its destructor silences them, so
    // conversations that outlive the module never post to freed memory.
    std::set<zuSocketBase*> m_watched;
};

// Sets address to the service's port and, when host is not empty, the host;
// an unknown service leaves the port at 0.
void ResolveServiceAddress(zuIPV4address& address, const zuString& service, const zuString& host);

// Reads a text sent as its 32-bit length (through reader) and its bytes
// (from input), refusing a length over limit; false when the text is refused
// or cut short.
bool ReadSizedText(zuDataInputStream& reader, zuInputStream& input, size_t limit, zuString& out);

// The handler while the module runs, else null.
extern zuTCPEventHandler* ipcEventHandler;

#endif
