#ifndef ZU_CORE_GSOCKENDPOINT_H
#define ZU_CORE_GSOCKENDPOINT_H

// The socket core's endpoint with its operations. Tables see it as the
// GSocket of <zu/gsocket.h>; the core, the socket classes and the tests use
// it through this header.

#include <zu/gsocket.h>

#include <stdint.h>

struct _GAddress;
typedef struct _GAddress GAddress;
struct iovec;

enum { GSOCK_MAX_GATHER = 16 };

enum GSocketKind {
    GSOCK_KIND_STREAM = 0,
    GSOCK_KIND_DATAGRAM = 1   // any non-zero value counts as datagram
};

// One endpoint. Every OS socket it creates is non-blocking and close-on-exec;
// waits are done here with poll(2) and the endpoint's wait limit, so no OS
// call blocks longer than that limit.
class GSocketEndpoint : public GSocket {
public:
    GSocketEndpoint();
    ~GSocketEndpoint();

    // The endpoint behind a GSocket that the core handed to a table or a
    // callback (every GSocket is one).
    static GSocketEndpoint* Of(GSocket* socket) { return static_cast<GSocketEndpoint*>(socket); }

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
    GSocketEndpoint* AcceptConnection();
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
    // Whether the host keeps the `detected` mask current for the calling
    // thread (see GSocketGUIFunctionsTable::KeepsMask).
    bool HostKeepsMask();
    // Whether the endpoint has an OS socket.
    bool IsOpen() const { return descriptor != -1; }
    void SetCallback(GSocketEventFlags flags, GSocketCallback callback, char* cdata);
    void UnsetCallback(GSocketEventFlags flags);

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
    // Milliseconds left of the back-off after running out of descriptors;
    // 0 when there is none (or it has ended).
    long long AcceptBackoffLeft() const;
    // Stores err (and the OS reason behind it, or 0) as the last error; returns err.
    GSocketError Fail(GSocketError err, int os = 0);
    // Stores the error of a failed transfer; a failed stream is lost.
    void FailTransfer(int os);

    using GSocket::lastError;

    bool usable;
    GAddress* local;
    GAddress* peer;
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

private:
    GSocketEndpoint(const GSocketEndpoint&) = delete;
    GSocketEndpoint& operator=(const GSocketEndpoint&) = delete;
};

#endif
