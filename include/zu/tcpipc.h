#ifndef ZU_TCPIPC_H
#define ZU_TCPIPC_H

// Clients and servers of TCP conversations (see zuTCPConnection).
//
// A service is a TCP port, as a decimal number or a name of the OS's
// service database; a host is a name or a dotted address. Both need the
// IPC module running (it starts with the application object), and both
// deliver their events through the application's main loop: incoming
// clients and messages are handled while the loop runs.
//
//   class Server : public zuTCPServer {
//       zuConnectionBase* OnAcceptConnection(const zuString& topic) override
//       { return topic == "clock" ? new ClockConnection : nullptr; }
//   };
//   Server server;
//   server.Create("4242");
//
//   zuTCPClient client;
//   zuTCPConnection* c = client.MakeConnection("localhost", "4242", "clock");
//   int size;
//   const void* now = c ? c->Request("now", &size) : nullptr;

#include <zu/base/ipcbase.h>
#include <zu/sckaddr.h>
#include <zu/socket.h>
#include <zu/tcpconn.h>

class ZU_NET_API zuTCPClient : public zuClientBase {
    ZU_DECLARE_DYNAMIC_CLASS(zuTCPClient)
public:
    zuTCPClient();
    zuTCPClient(const zuTCPClient& other);
    zuTCPClient& operator=(const zuTCPClient& other);
    ~zuTCPClient() override;

    // True when the host resolves.
    bool ValidHost(const zuString& host) override;
    // Connects (waiting up to the timeout), sends the handshake on `topic`
    // and reads the server's answer. On acceptance OnMakeConnection makes
    // the connection, which then owns the socket. Null when the connection
    // attempt fails, the server refuses, or OnMakeConnection gives nothing
    // that derives from zuTCPConnection; everything made on the way is
    // released. An empty host connects to the any-address.
    zuTCPConnection* MakeConnection(const zuString& host, const zuString& service, const zuString& topic) override;
    // A new zuTCPConnection; override it to supply a class derived from it.
    zuConnectionBase* OnMakeConnection() override;

    // Seconds that connecting and the handshake may wait (default 600);
    // new connections get it as their timeout.
    void SetTimeout(long seconds) { m_timeoutSecs = seconds < 0 ? 0 : seconds; }
    long GetTimeout() const { return m_timeoutSecs; }

private:
    long m_timeoutSecs;
};

class ZU_NET_API zuTCPServer : public zuServerBase {
    ZU_DECLARE_DYNAMIC_CLASS(zuTCPServer)
public:
    zuTCPServer();
    // Stops listening; conversations accepted earlier stay open (they
    // belong to their connections).
    ~zuTCPServer() override;
    zuTCPServer(const zuTCPServer&) = delete;
    zuTCPServer& operator=(const zuTCPServer&) = delete;

    // Listens on the service on every local address (service "0": a port
    // that the OS chooses, see GetLocal); a second call replaces the
    // listener. False when the listener cannot be set up (the server then
    // has none).
    bool Create(const zuString& service) override;
    // A new zuTCPConnection for any topic; override it to choose by topic
    // (null refuses).
    zuConnectionBase* OnAcceptConnection(const zuString& topic) override;

    // The address the server listens on; false when it does not listen.
    bool GetLocal(zuSockAddress& address) const;

    // Milliseconds that a client may take to send its handshake once it
    // has connected (default 3000); then it is refused and closed.
    void SetHandshakeTimeout(long milliseconds) { m_handshakeTimeoutMs = milliseconds < 0 ? 0 : milliseconds; }
    long GetHandshakeTimeout() const { return m_handshakeTimeoutMs; }
    // The longest topic accepted in a handshake (default 16 MiB).
    void SetMaxMessageSize(size_t bytes) { m_maxMessageSize = bytes; }
    size_t GetMaxMessageSize() const { return m_maxMessageSize; }

private:
    friend class zuTCPEventHandler;

    zuSocketServer* m_listener;
    long m_handshakeTimeoutMs;
    size_t m_maxMessageSize;
};

#endif
