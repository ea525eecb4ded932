#ifndef ZU_SOCKET_H
#define ZU_SOCKET_H

// Socket objects: the socket base with its waiting rules and events, and the
// server, client and datagram sockets built on it.
//
// Waiting. Every transfer first delivers bytes pushed back with Unread or
// Peek, then moves data as the socket's flags say:
//   zuSOCKET_FLAG_NONE     wait (up to the timeout) until the socket is ready,
//                          then transfer once; a short count is returned as is.
//   zuSOCKET_FLAG_NOWAIT   no wait, one non-blocking transfer (overrides all).
//   zuSOCKET_FLAG_WAITALL  wait and transfer again until every byte moved,
//                          a wait fails, or a transfer moves nothing.
//   zuSOCKET_FLAG_BLOCK    the endpoint waits inside each transfer, without
//                          giving the event loop a turn.
// A wait on the main thread of an application whose traits supply a socket
// notification table runs the event loop between polls (zuYield); elsewhere
// it sleeps in poll slices of at most 50 ms. Results of a transfer are read
// with LastCount, Error and LastError.

#include <zu/base/event.h>
#include <zu/base/list.h>
#include <zu/base/object.h>
#include <zu/gsocket.h>
#include <zu/sckaddr.h>
#include <zu/scktls.h>

#include <memory>

class GSocketEndpoint;

enum zuSocketError {
    zuSOCKET_ERR_NONE = GSOCK_ERR_NONE,
    zuSOCKET_ERR_INVALID_OP = GSOCK_ERR_INVALID_OP,
    zuSOCKET_ERR_IO = GSOCK_ERR_IO,
    zuSOCKET_ERR_INVALID_ADDR = GSOCK_ERR_INVALID_ADDR,
    zuSOCKET_ERR_INVALID_SOCKET = GSOCK_ERR_INVALID_SOCKET,
    zuSOCKET_ERR_NO_HOST = GSOCK_ERR_NO_HOST,
    zuSOCKET_ERR_INVALID_PORT = GSOCK_ERR_INVALID_PORT,
    zuSOCKET_ERR_WOULD_BLOCK = GSOCK_ERR_WOULD_BLOCK,
    zuSOCKET_ERR_TIMED_OUT = GSOCK_ERR_TIMED_OUT,
    zuSOCKET_ERR_NO_MEMORY = GSOCK_ERR_NO_MEMORY
};

enum zuSocketNotify {
    zuSOCKET_INPUT = GSOCK_INPUT,
    zuSOCKET_OUTPUT = GSOCK_OUTPUT,
    zuSOCKET_CONNECTION = GSOCK_CONNECTION,
    zuSOCKET_LOST = GSOCK_LOST
};

enum {
    zuSOCKET_INPUT_FLAG = GSOCK_INPUT_FLAG,
    zuSOCKET_OUTPUT_FLAG = GSOCK_OUTPUT_FLAG,
    zuSOCKET_CONNECTION_FLAG = GSOCK_CONNECTION_FLAG,
    zuSOCKET_LOST_FLAG = GSOCK_LOST_FLAG
};

// A short English text for each error code, distinct per code (also for
// codes outside the enumeration); never null, never empty. Passes through the
// translation lookup.
ZU_NET_API const char* zuSocketErrorText(zuSocketError error);

typedef int zuSocketEventFlags;

enum zuSocketType {
    zuSOCKET_TYPE_UNINIT = 0,
    zuSOCKET_TYPE_CLIENT = 1,
    zuSOCKET_TYPE_SERVER = 2,
    zuSOCKET_TYPE_BASE = 3,
    zuSOCKET_TYPE_DATAGRAM = 4
};

enum {
    zuSOCKET_FLAG_NONE = 0,
    zuSOCKET_FLAG_NOWAIT = 1,
    zuSOCKET_FLAG_WAITALL = 2,
    zuSOCKET_FLAG_BLOCK = 4,
    zuSOCKET_FLAG_REUSEADDR = 8
};

typedef int zuSocketFlags;

class zuSocketState;
class zuTLSEngine;
struct iovec;

class ZU_NET_API zuSocketBase : public zuObject {
    ZU_DECLARE_ABSTRACT_CLASS(zuSocketBase)
public:
    // Without an endpoint until a server, client or accept gives it one.
    zuSocketBase();
    zuSocketBase(zuSocketFlags flags, zuSocketType type);
    // Drops events still queued for this socket; closes it unless Destroy did.
    ~zuSocketBase() override;

    // Interrupts a wait, stops callbacks and shuts the connection down; the
    // endpoint object stays (IsOk stays true). Returns true.
    virtual bool Close();
    // Ends a socket that may still have events queued: closes it, stops
    // notifications and lets the application's traits delete it later (at
    // once when there is no application). Heap objects only. Returns true.
    bool Destroy();

    bool Ok() const { return m_socket != nullptr; }
    bool IsOk() const { return m_socket != nullptr; }
    bool Error() const { return m_lastFailed; }
    bool IsConnected() const { return m_isConnected; }
    bool IsDisconnected() const { return !IsConnected(); }
    // Pushed-back bytes, readable data or a lost connection, polled without waiting.
    bool IsData() { return WaitForRead(0, 0); }
    // Like IsData, but where the main loop watches the socket (on the main
    // thread) it answers from what the loop has seen, without a system call,
    // and leaves LastError alone: data that arrived since the loop's last
    // look is not counted, and the loop's next step reports it as an event.
    bool IsDataSeen();
    unsigned int LastCount() const { return m_lastIOCount; }
    unsigned int GetLastIOSize() const { return m_lastIOCount; }
    // The endpoint's last error; zuSOCKET_ERR_INVALID_SOCKET without one.
    zuSocketError LastError() const;
    // The errno of the failed OS call behind LastError (ECONNREFUSED,
    // EMFILE...), for strerror; 0 when LastError did not come from the OS or
    // the socket has no endpoint.
    int LastOSError() const;
    void SaveState();
    void RestoreState();

    virtual bool GetLocal(zuSockAddress& address) const;
    virtual bool GetPeer(zuSockAddress& address) const;
    // The local address that client connects bind to; false for an empty address.
    virtual bool SetLocal(zuIPV4address& local);

    // Transfers return the socket, for chaining.
    zuSocketBase& Read(void* buffer, unsigned int count);
    zuSocketBase& Write(const void* buffer, unsigned int count);
    // Reads like Read, then pushes the bytes back so the next read sees them.
    zuSocketBase& Peek(void* buffer, unsigned int count);
    // Pushes bytes back; they come out first, before anything pending.
    zuSocketBase& Unread(const void* buffer, unsigned int count);
    // The pushed-back bytes not yet read again: a read of at most that many
    // is served from them without a call to the OS.
    unsigned int PendingPushback() const { return m_pushbackSize - m_pushbackPos; }
    // Throws away pushed-back and readable bytes without waiting; leaves the
    // flags at zuSOCKET_FLAG_NOWAIT. Never fails.
    zuSocketBase& Discard();

    // A framed message: 8-byte header (signature, length), payload, 8-byte
    // trailer. Whole frames move with WAITALL (BLOCK kept, NOWAIT ignored);
    // WriteMsg leaves those flags set, ReadMsg restores the caller's. ReadMsg
    // stores at most `capacity` payload bytes and drains the rest.
    zuSocketBase& WriteMsg(const void* buffer, unsigned int count);
    zuSocketBase& ReadMsg(void* buffer, unsigned int capacity);

    // Waits: seconds -1 selects the socket's timeout (milliseconds ignored);
    // other negative values count as 0. True when a wanted event happened;
    // false on timeout (LastError then zuSOCKET_ERR_TIMED_OUT), interruption,
    // (unless loss was asked for) loss, or at once when the socket has no OS
    // socket (a failed connect; LastError keeps its error). On a thread other
    // than the main one a wait polls the socket itself, never the main loop.
    bool Wait(long seconds = -1, long milliseconds = 0);
    bool WaitForRead(long seconds = -1, long milliseconds = 0);
    bool WaitForWrite(long seconds = -1, long milliseconds = 0);
    bool WaitForLost(long seconds = -1, long milliseconds = 0);
    // Makes a wait in progress return false at its next check.
    // Also from another thread: a main-thread wait sleeping in the loop is
    // woken to see it.
    void InterruptWait();

    zuSocketFlags GetFlags() const { return m_ioFlags; }
    void SetFlags(zuSocketFlags flags);
    bool IsNoWait() const { return (m_ioFlags & zuSOCKET_FLAG_NOWAIT) != 0; }
    // Timeout of every wait, in seconds (default 600; negative counts as 0);
    // also given to endpoints made later.
    void SetTimeout(long seconds);
    zuSocketType GetType() const { return m_socketType; }

    bool GetOption(int level, int optname, void* optval, int* optlen);
    bool SetOption(int level, int optname, const void* optval, int optlen);

    void* GetClientData() const { return m_clientData; }
    void SetClientData(void* data) { m_clientData = data; }
    // The handler is not owned; events carry `id` and the socket.
    void SetEventHandler(zuEvtHandler& handler, int id = -1);
    void SetNotify(zuSocketEventFlags flags);
    void Notify(bool notify);

    // Called by the notification table (through the endpoint's callback)
    // when the host sees an event; updates the connection state and posts a
    // zuSocketEvent when asked to.
    void OnRequest(zuSocketNotify notify);

    static bool Initialize();
    static void Shutdown();
    static bool IsInitialized();

    static unsigned int m_countInit;

protected:
    bool _Wait(long seconds, long milliseconds, zuSocketEventFlags flags);
    unsigned int _Read(void* buffer, unsigned int count);
    unsigned int _Write(const void* buffer, unsigned int count);
    // _Write of several buffers, as one gathering send whenever the socket
    // takes them all at once; advances `buffers` past what was sent.
    unsigned int _WriteV(struct iovec* buffers, int count);
    // Gives a new endpoint this socket's timeout and callbacks.
    void SetupEndpoint();
    // The socket's timeout as the endpoint's wait limit.
    GSocketWaitMs TimeoutMs() const;
    // Limits the waits inside the endpoint's own transfers to `milliseconds`
    // (finer than the socket's timeout, which the next SetTimeout restores).
    void LimitEndpointWaits(GSocketWaitMs milliseconds);

    GSocketEndpoint* m_socket;
    zuSocketType m_socketType;
    zuSocketFlags m_ioFlags;
    bool m_isConnected;
    bool m_connectPending;
    bool m_inRead;
    bool m_inWrite;
    bool m_lastFailed;
    unsigned int m_lastIOCount;
    long m_timeoutSecs;
    zuList m_savedStates;
    bool m_waitInterrupted;
    bool m_destroying;
    zuIPV4address m_bindAddress;
    char* m_pushback;
    unsigned int m_pushbackSize;
    unsigned int m_pushbackPos;
    int m_eventId;
    zuEvtHandler* m_eventHandler;
    void* m_clientData;
    bool m_notifyEnabled;
    zuSocketEventFlags m_notifyFlags;

    // TLS over the connection (zuSocketClient::StartTLS). While it runs,
    // reads and writes go through it instead of straight to the endpoint,
    // and it corrects the endpoint's input and output events: decrypted
    // bytes not yet read are input, ciphertext that gives no data yet is
    // not. Close ends it.
    int EndpointRead(char* buffer, int size);
    int EndpointWrite(const char* buffer, int size);
    int EndpointWriteV(const struct iovec* buffers, int count);
    // Events TLS holds without an OS call (checked before polling), and the
    // polled events as TLS sees them.
    GSocketEventFlags TLSReady(GSocketEventFlags wanted);
    GSocketEventFlags TLSFilter(GSocketEventFlags events);
    // After a read: decrypted bytes left behind make no new OS event, so
    // under a host that detects events they are announced as input here.
    void TLSAfterRead();
    void EndTLS();
    std::unique_ptr<zuTLSEngine> m_tls;

private:
    void Pushback(const void* buffer, unsigned int count);
    unsigned int GetPushback(void* buffer, unsigned int count, bool peek);
    void ClearPushback();

    friend class zuSocketServer;
    friend class zuSocketClient;
    friend class zuDatagramSocket;

    zuSocketBase(const zuSocketBase&) = delete;
    zuSocketBase& operator=(const zuSocketBase&) = delete;
};

class ZU_NET_API zuSocketServer : public zuSocketBase {
    ZU_DECLARE_ABSTRACT_CLASS(zuSocketServer)
public:
    // Listens on the address (port 0 lets the OS choose); IsOk tells whether
    // it does. listenQueue is the number of connections the OS holds for
    // Accept; 0 or less selects the system's maximum (SOMAXCONN).
    zuSocketServer(const zuSockAddress& address, zuSocketFlags flags = zuSOCKET_FLAG_NONE, int listenQueue = 0);

    // Changes the listen queue length (0 or less: the system's maximum); it
    // takes effect at once. False when the server does not listen or the OS
    // refuses (LastOSError tells why).
    bool SetListenQueue(int length);

    // A new socket owned by the caller, or null. With wait, waits for a
    // client up to the timeout without event-loop turns.
    zuSocketBase* Accept(bool wait = true);
    // Fills a socket that has no endpoint of its own with the next client.
    bool AcceptWith(zuSocketBase& socket, bool wait = true);
    bool WaitForAccept(long seconds = -1, long milliseconds = 0);
};

class ZU_NET_API zuSocketClient : public zuSocketBase {
    ZU_DECLARE_ABSTRACT_CLASS(zuSocketClient)
public:
    zuSocketClient(zuSocketFlags flags = zuSOCKET_FLAG_NONE);

    // Each connect discards the previous endpoint. With wait: true when
    // connected. Without: true when connected at once, false when failed or
    // pending (then WaitOnConnect or a connection/loss event tells).
    virtual bool Connect(zuSockAddress& address, bool wait = true);
    bool Connect(zuSockAddress& address, zuSockAddress& local, bool wait = true);
    // True when the attempt has finished either way (IsConnected tells which);
    // false on timeout or when no connect is under way.
    bool WaitOnConnect(long seconds = -1, long milliseconds = 0);

    // Runs TLS (as the client) over the connection: verifies the server as
    // the options say (see <zu/scktls.h>) and performs the handshake,
    // waiting as the flags say (inside the endpoint with
    // zuSOCKET_FLAG_BLOCK, else through the socket's waits), each wait
    // bounded by the timeout. Afterwards every transfer, wait and event has
    // its usual meaning over the decrypted data, until Close (which sends
    // close_notify) or the next connect. False when the socket is not
    // connected or the handshake fails; the connection is then closed and
    // GetTLSError tells why.
    bool StartTLS(const zuTLSOptions& options);
    // TLS is running on the connection.
    bool IsTLS() const;
    // Why TLS failed last (on this socket, since the last StartTLS), and
    // the reason in words (e.g. "certificate verify failed: certificate has
    // expired"); zuTLS_ERR_NONE and "" when nothing failed.
    zuTLSError GetTLSError() const;
    zuString GetTLSErrorText() const;

private:
    virtual bool DoConnect(zuSockAddress& address, zuSockAddress* local, bool wait = true);
};

class ZU_NET_API zuDatagramSocket : public zuSocketBase {
    ZU_DECLARE_ABSTRACT_CLASS(zuDatagramSocket)
public:
    // Bound to the address; IsOk tells whether binding worked.
    zuDatagramSocket(const zuSockAddress& address, zuSocketFlags flags = zuSOCKET_FLAG_NONE);

    // Reads one datagram and fills `address` with its sender.
    zuDatagramSocket& RecvFrom(zuSockAddress& address, void* buffer, unsigned int count);
    zuDatagramSocket& SendTo(const zuSockAddress& address, const void* buffer, unsigned int count);
};

class ZU_NET_API zuSocketEvent : public zuEvent {
    ZU_DECLARE_DYNAMIC_CLASS(zuSocketEvent)
public:
    zuSocketEvent(int id = 0);
    zuSocketEvent(const zuSocketEvent& other);

    zuSocketNotify GetSocketEvent() const { return m_socketEvent; }
    zuSocketBase* GetSocket() const;
    void* GetClientData() const { return m_clientData; }

    zuEvent* Clone() const override { return new zuSocketEvent(*this); }

    zuSocketNotify m_socketEvent;
    void* m_clientData;
};

// Event table entry for socket events: `func` is a `void Class::F(zuSocketEvent&)`.
#define ZU_EVT_SOCKET(id, func) ZU_EVT_CUSTOM(zuEVT_SOCKET, id, func)

#endif
