#ifndef ZU_GSOCKET_H
#define ZU_GSOCKET_H

// The socket core: one GSocket endpoint per OS socket, its error and event
// codes, and the notification table through which a host event loop watches
// endpoints. Applications meet this header when they supply their own table
// (zuAppTraits::SocketNotificationTable); everything else reaches the core
// through the socket classes. The endpoint appears here only as a table
// sees it (GSocket: its fields for event detection and GetError); its
// operations are the library's own.

#include <zu/base/defs.h>

#include <stdint.h>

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

// A wait limit in milliseconds: the one unit and type in which a limit
// travels from the socket classes down to poll(2).
typedef long long GSocketWaitMs;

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
class ZU_NET_API GSocketGUIFunctionsTable {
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
    // Whether the host keeps this endpoint's `detected` mask current for the
    // calling thread, so that input it has not reported yet is reported by
    // its next look. By default whenever it detects events.
    virtual bool KeepsMask(GSocket* socket);
};

// The part of an endpoint that a notification table works with: the OS
// socket to watch, the mask of detected events to keep current, and the
// callbacks to call. The core creates every endpoint (it is a GSocket of a
// larger internal class) and only it may delete one; a table never
// creates, copies or frees endpoints, and tableData is its own to use.
class GSocket {
public:
    // The last error the endpoint stored (GSOCK_ERR_NONE before any).
    ZU_NET_API GSocketError GetError();

    int descriptor;             // -1 when there is no OS socket
    GSocketEventFlags detected;
    GSocketCallback callbacks[GSOCK_MAX_EVENT];
    char* callbackData[GSOCK_MAX_EVENT];
    intptr_t tableData;         // the notification table's own; the core never touches it

protected:
    GSocket();
    ~GSocket() {}

    GSocketError lastError;

private:
    GSocket(const GSocket&) = delete;
    GSocket& operator=(const GSocket&) = delete;
};

#endif
