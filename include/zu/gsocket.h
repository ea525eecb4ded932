#ifndef ZU_GSOCKET_H
#define ZU_GSOCKET_H

// The socket core: one GSocket endpoint per OS socket, its error and event
// codes, and the notification table through which a host event loop watches
// endpoints. Applications meet this header when they supply their own table
// (zuAppTraits::SocketNotificationTable); everything else reaches the core
// through the socket classes. Of the endpoint only GSocket::GetError is
// exported; the other members are the socket classes' own.

#include <zu/base/defs.h>

#include <stdint.h>

struct _GAddress;
typedef struct _GAddress GAddress;
struct iovec;

enum GSocketError {
    GSOCK_ERR_NONE = 0,
    GSOCK_ERR_INVALID_OP,      // an address of a family the core does not handle
    GSOCK_ERR_IO,              // the OS refused or failed, or a connection attempt failed
    GSOCK_ERR_INVALID_ADDR,    // a needed address is missing, empty or of the wrong family
    GSOCK_ERR_INVALID_SOCKET,  // the endpoint is in the wrong state for the operation
    GSOCK_ERR_NO_HOST,         // a host name or address cannot be resolved
    GSOCK_ERR_INVALID_PORT,    // a service text cannot be turned into a port
    GSOCK_ERR_WOULD_BLOCK,     // a non-blocking operation cannot complete now
    GSOCK_ERR_TIMED_OUT,       // a wait reached the wait limit
    GSOCK_ERR_NO_MEMORY,       // an allocation failed
    GSOCK_ERR_OPTION           // getsockopt/setsockopt failed; returned, never stored
};

enum GSocketEvent {
    GSOCK_INPUT = 0,
    GSOCK_OUTPUT = 1,
    GSOCK_CONNECTION = 2,
    GSOCK_LOST = 3,
    GSOCK_MAX_EVENT = 4
};

enum {
    GSOCK_INPUT_FLAG = 1 << GSOCK_INPUT,
    GSOCK_OUTPUT_FLAG = 1 << GSOCK_OUTPUT,
    GSOCK_CONNECTION_FLAG = 1 << GSOCK_CONNECTION,
    GSOCK_LOST_FLAG = 1 << GSOCK_LOST
};

typedef int GSocketEventFlags;

enum { GSOCK_MAX_GATHER = 16 };

// A wait limit in milliseconds: the one unit and type in which a limit
// travels from the socket classes down to poll(2).
typedef long long GSocketWaitMs;

enum GSocketKind {
    GSOCK_KIND_STREAM = 0,
    GSOCK_KIND_DATAGRAM = 1   // any non-zero value counts as datagram
};

class GSocket;
typedef void (*GSocketCallback)(GSocket* socket, GSocketEvent event, char* cdata);

// The host's side of event detection. The core calls these at fixed points:
// OnStart/OnStop around start-up and clean-up, AttachSocket at the end of each
// endpoint's construction (false makes the endpoint unusable), DetachSocket
// first in its destructor, WatchSocket each time it gets an OS socket (made
// non-blocking, not yet bound) and UnwatchSocket just before that socket is
// closed. A table whose HostDetectsEvents() is true must keep each watched
// endpoint's `detected` mask current (add a flag when input, output or a
// connection is seen; set it to GSOCK_LOST_FLAG alone on loss) and then call
// the endpoint's callback for that event, if one is set, on the thread that
// uses the endpoint. The core never deletes a table that the host installed.
class GSocketGUIFunctionsTable {
public:
    virtual ~GSocketGUIFunctionsTable() {}
    virtual bool OnStart() = 0;
    virtual void OnStop() = 0;
    virtual bool HostDetectsEvents() = 0;
    virtual bool AttachSocket(GSocket* socket) = 0;
    virtual void DetachSocket(GSocket* socket) = 0;
    virtual void WatchSocket(GSocket* socket) = 0;
    virtual void UnwatchSocket(GSocket* socket) = 0;
    // The core removed a flag from the endpoint's `detected` mask (a Read,
    // a failing Write, an AcceptConnection), so a host that stopped
    // watching for that event may watch for it again. Does nothing unless
    // a table overrides it.
    virtual void EventsConsumed(GSocket* socket);
};

// One endpoint. Every OS socket it creates is non-blocking and close-on-exec;
// waits are done here with poll(2) and the endpoint's wait limit, so no OS
// call blocks longer than that limit.
class GSocket {
public:
    GSocket();
    ~GSocket();

    bool IsUsable() const { return usable; }

    // Shuts the OS socket down both ways and closes it (if open), clears the
    // callbacks and leaves GSOCK_LOST_FLAG as the only detected event.
    void Shutdown();

    // Address records passed in are copied; records handed out are new
    // copies that the caller frees with GAddress_Free.
    GSocketError SetLocal(GAddress* address);
    GSocketError SetPeer(GAddress* address);
    GAddress* GetLocal();
    GAddress* GetPeer();

    // Creates, binds (local port 0 lets the OS choose) and listens with the
    // listen queue length (by default the system's maximum, SOMAXCONN).
    GSocketError SetServer();
    // The listen queue length; 0 or less selects the system's maximum. On a
    // listening endpoint it takes effect at once (listen(2) again).
    GSocketError SetListenQueue(int length);
    // Waits for a client up to the wait limit unless non-blocking; returns a
    // new endpoint owned by the caller, or null with the error stored here
    // (GSOCK_ERR_WOULD_BLOCK: no client waiting; GSOCK_ERR_TIMED_OUT;
    // GSOCK_ERR_IO with the OS reason, EMFILE when out of descriptors).
    // After a failure for lack of resources the server backs off briefly:
    // waits for it report no connection, and a waiting accept sleeps, until
    // the back-off ends, so that nothing spins on a client it cannot take.
    GSocket* AcceptConnection();
    // Asks for SO_REUSEADDR when the OS socket is created; false once it exists.
    bool SetReuseAddress();
    // Connects to the peer. Blocking: waits for the outcome up to the wait
    // limit. Non-blocking: GSOCK_ERR_WOULD_BLOCK while under way; Select
    // later reports GSOCK_CONNECTION or GSOCK_LOST.
    GSocketError Connect(GSocketKind kind);
    // Creates and binds a datagram socket to the local address.
    GSocketError SetDatagram();

    // One transfer each: bytes moved (0 when a stream peer closed its side
    // on Read), or -1 with the error stored. Unless non-blocking, a transfer
    // that cannot move anything at once waits up to the wait limit for the
    // socket to become ready (GSOCK_ERR_TIMED_OUT when it does not). Writes
    // never raise SIGPIPE. A stream whose transfer fails for another reason
    // than would-block (a reset, EPIPE) is lost from then on.
    int Read(char* buffer, int size);
    int Write(const char* buffer, int size);
    // Write of `count` (at most GSOCK_MAX_GATHER) buffers in one gathering
    // send, for stream sockets; bytes moved (at most INT_MAX), or -1
    // (GSOCK_ERR_INVALID_OP on a datagram socket).
    int WriteV(const struct iovec* buffers, int count);

    void SetNonBlocking(bool nonBlocking);
    // The limit of every wait; a negative value counts as 0.
    void SetTimeout(GSocketWaitMs milliseconds);
    // The subset of the wanted flags that hold now; polls the OS for at
    // most the wait limit unless the host detects events.
    GSocketEventFlags Select(GSocketEventFlags wanted);
    // Like Select, but always polls the descriptor itself, for at most
    // `limit` (not the wait limit), whether or not a host detects events.
    // Loss is an error or a hang-up with nothing left to read; urgent data
    // and the peer's orderly close are not.
    GSocketEventFlags Poll(GSocketEventFlags wanted, GSocketWaitMs limit);
    // Whether the endpoint has an OS socket.
    bool IsOpen() const { return descriptor != -1; }
    void SetCallback(GSocketEventFlags flags, GSocketCallback callback, char* cdata);
    void UnsetCallback(GSocketEventFlags flags);

    ZU_NET_API GSocketError GetError();
    // The errno of the OS call behind the last stored error; 0 when that
    // error did not come from the OS (a timeout, a missing address...).
    int GetOSError() const { return osError; }

    // Pass straight to getsockopt/setsockopt; GSOCK_ERR_OPTION on failure.
    GSocketError GetSockOpt(int level, int optname, void* optval, int* optlen);
    GSocketError SetSockOpt(int level, int optname, const void* optval, int optlen);

    // Internal steps, shared by the operations above.
    // Removes flags from `detected`; tells the table when one was set.
    void Consume(GSocketEventFlags flags);
    GSocketError CreateDescriptor(int family, int type, bool applyReuse);
    void CloseDescriptor();
    // Binds to `local` and stores the address the OS bound to there.
    bool BindLocal();
    GSocketError WaitReadable();
    GSocketError WaitWritable();
    GSocketError WaitConnected();
    int ReceiveStream(char* buffer, int size);
    int ReceiveDatagram(char* buffer, int size, bool* ownError);
    int SendStream(const char* buffer, int size);
    int SendDatagram(const char* buffer, int size, bool* ownError);
    GSocketWaitMs TimeoutMillis() const { return timeout; }
    // Stores err (and the OS reason behind it, or 0) as the last error; returns err.
    GSocketError Fail(GSocketError err, int os = 0);
    // Stores the error of a failed transfer; a failed stream is lost.
    void FailTransfer(int os);

    bool usable;
    int descriptor;             // -1 when there is no OS socket
    GAddress* local;
    GAddress* peer;
    GSocketError lastError;
    int osError;                // errno behind lastError, 0 when it has none
    bool nonBlocking;
    bool isServer;
    bool isStream;
    bool connecting;
    bool reuseAddress;
    int listenQueue;            // backlog of SetServer
    long long acceptRetryAt;    // monotonic ms before which accepting cannot succeed; 0: none
    GSocketWaitMs timeout;      // limit of every wait, never negative
    bool inputEnded;            // a stream read met the peer's orderly close
    GSocketEventFlags detected;
    GSocketCallback callbacks[GSOCK_MAX_EVENT];
    char* callbackData[GSOCK_MAX_EVENT];
    intptr_t tableData;         // the notification table's own; the core never touches it

private:
    GSocket(const GSocket&) = delete;
    GSocket& operator=(const GSocket&) = delete;
};

#endif
