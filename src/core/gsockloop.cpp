#include "core/gsockcore.h"
#include "core/sockops.h"

#include <zu/base/app.h>
#include <zu/base/evtloop.h>
#include <zu/base/thread.h>

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>

// The notification table of the base library's main loop: each endpoint
// with an OS socket is a watched descriptor, and what poll(2) reports is
// turned into the endpoint's detected events and callbacks. An event whose
// flag is still set in `detected` is not watched again until it has been
// consumed (a Read clears input, a failing Write clears output, an accept or
// connect clears connection), so an unread socket never spins the loop; the
// core reports each such consumption (EventsConsumed), and the watch passes
// it on to the loop, which then asks the watch again.

namespace {

class SocketWatch : public zuFDWatch {
public:
    explicit SocketWatch(GSocketEndpoint* socket) : m_socket(socket) {}

    ~SocketWatch() override
    {
        if (m_watched)
            zuEventLoop::RemoveWatch(this);
    }

    // The endpoint is being destroyed. A callback may do that while this
    // watch dispatches, so then the watch goes when the dispatch ends.
    void Detach()
    {
        Unwatch();
        if (m_dispatching)
            m_detached = true;
        else
            delete this;
    }

    void Watch()
    {
        if (!m_watched) {
            zuEventLoop::AddWatch(this);
            m_watched = true;
        }
    }

    bool IsWatched() const { return m_watched; }

    void Unwatch()
    {
        if (m_watched) {
            zuEventLoop::RemoveWatch(this);
            m_watched = false;
        }
    }

    // The core says when it consumes a detected event (EventsConsumed),
    // so the loop need not ask before every step. A server's interest also
    // turns with the clock (the back-off after running out of descriptors),
    // so servers, which are few, are asked every step.
    bool ReportsChanges() const override { return !m_socket->isServer; }

    void Changed()
    {
        if (m_watched)
            zuEventLoop::UpdateWatch(this);
    }

    int GetFD() const override { return m_socket->descriptor; }

    int RecheckWithinMs() const override
    {
        const GSocketEndpoint* s = m_socket;
        const long long left = s->isServer ? s->AcceptBackoffLeft() : 0;
        return left <= 0 ? -1 : left > INT_MAX ? INT_MAX : (int)left;
    }

    int WantedEvents() const override
    {
        const GSocketEndpoint* s = m_socket;
        if (s->descriptor == -1 || (s->detected & GSOCK_LOST_FLAG))
            return 0;
        if (s->connecting)
            return zuFD_OUTPUT;
        if (s->isServer) {
            // Out of descriptors a moment ago: not watched until the back-off
            // ends, or the loop would spin on a client it cannot accept.
            if (s->AcceptBackoffLeft() > 0)
                return 0;
            return (s->detected & GSOCK_CONNECTION_FLAG) ? 0 : zuFD_INPUT;
        }
        int wanted = 0;
        if (s->inputEnded)
            // The end of the stream stays readable; Select reports it
            // without the loop, and errors still come with output.
            ;
        else if (!(s->detected & GSOCK_INPUT_FLAG))
            // With the hang-up asked for too, readable without a hang-up
            // means data, which needs no look at the socket.
            wanted |= s->isStream ? zuFD_INPUT | zuFD_HANGUP : zuFD_INPUT;
        else if (s->isStream && !m_peerClosed)
            // Input is unread, but a close or a reset must still be seen.
            wanted |= zuFD_HANGUP;
        if (!(s->detected & GSOCK_OUTPUT_FLAG))
            wanted |= zuFD_OUTPUT;
        return wanted;
    }

    void OnEvents(int revents) override
    {
        m_dispatching = true;
        Dispatch(revents);
        m_dispatching = false;
        if (m_detached)
            delete this;
    }

private:
    // Returns false when the callback destroyed or closed the endpoint.
    bool Fire(GSocketEvent event)
    {
        GSocketEndpoint* s = m_socket;
        if (s->callbacks[event])
            s->callbacks[event](s, event, s->callbackData[event]);
        return !m_detached && m_socket->descriptor != -1;
    }

    void Lost()
    {
        m_socket->detected = GSOCK_LOST_FLAG;
        Fire(GSOCK_LOST);
    }

    void Dispatch(int revents)
    {
        GSocketEndpoint* s = m_socket;
        const int fd = s->descriptor;

        if (s->connecting) {
            if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
                return;
            s->connecting = false;
            if (const int os = zu_sockops::PendingError(fd)) {
                s->Fail(GSOCK_ERR_IO, os);
                Lost();
                return;
            }
            s->detected |= GSOCK_CONNECTION_FLAG;
            Fire(GSOCK_CONNECTION);
            return;
        }

        if (s->isServer) {
            if (revents & (POLLIN | POLLERR | POLLHUP)) {
                s->detected |= GSOCK_CONNECTION_FLAG;
                Fire(GSOCK_CONNECTION);
            }
            return;
        }

        // A socket error means the connection is broken, unread data or not;
        // reading SO_ERROR also clears it, so it is not reported again.
        if ((revents & POLLERR) && s->isStream) {
            if (const int os = zu_sockops::PendingError(fd)) {
                s->Fail(GSOCK_ERR_IO, os);
                Lost();
                return;
            }
        }
        if ((revents & POLLRDHUP) && (s->detected & GSOCK_INPUT_FLAG)) {
            m_peerClosed = true;
            revents &= ~(POLLIN | POLLRDHUP | POLLHUP);
        }
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            bool input = true;
            if (!s->isStream) {
                input = (revents & POLLIN) != 0;
            } else if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                // The peer's orderly close is readable too: a one-byte peek
                // that sees the end of the stream tells it from data. The
                // end is input (the read finds it) and writing goes on; only
                // both directions shut, or a failed peek, is loss.
                char byte;
                ssize_t r = zu_sockops::Recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                if (r < 0 && !zu_sockops::WouldBlock(errno)) {
                    s->Fail(GSOCK_ERR_IO, errno);
                    Lost();
                    return;
                }
                if (r == 0 && (revents & POLLHUP)) {
                    Lost();
                    return;
                }
                if (r == 0)
                    s->inputEnded = true;
                input = r >= 0;
            }
            if (input) {
                s->detected |= GSOCK_INPUT_FLAG;
                if (!Fire(GSOCK_INPUT))
                    return;
            }
        }

        if ((revents & POLLOUT) && !(s->detected & GSOCK_LOST_FLAG)) {
            s->detected |= GSOCK_OUTPUT_FLAG;
            Fire(GSOCK_OUTPUT);
        }
    }

    GSocketEndpoint* m_socket;
    bool m_watched = false;
    // The peer's close was seen while input was unread; loss is reported
    // once a read has consumed what remains.
    bool m_peerClosed = false;
    bool m_dispatching = false;
    bool m_detached = false;
};

SocketWatch* WatchOf(GSocket* socket)
{
    return reinterpret_cast<SocketWatch*>(socket->tableData);
}

class GSocketLoopTable : public GSocketGUIFunctionsTable {
public:
    bool OnStart() override { return true; }
    void OnStop() override {}
    bool HostDetectsEvents() override { return true; }

    bool AttachSocket(GSocket* socket) override
    {
        // The loop runs on the main thread only; an endpoint made on another
        // thread belongs to that thread, which polls it itself in its waits.
        socket->tableData = zuIsMainThread() ? reinterpret_cast<intptr_t>(new SocketWatch(GSocketEndpoint::Of(socket))) : 0;
        return true;
    }

    void DetachSocket(GSocket* socket) override
    {
        if (SocketWatch* watch = WatchOf(socket))
            watch->Detach();
        socket->tableData = 0;
    }

    void WatchSocket(GSocket* socket) override
    {
        if (SocketWatch* watch = WatchOf(socket))
            watch->Watch();
    }

    void UnwatchSocket(GSocket* socket) override
    {
        if (SocketWatch* watch = WatchOf(socket))
            watch->Unwatch();
    }

    void EventsConsumed(GSocket* socket) override
    {
        if (SocketWatch* watch = WatchOf(socket))
            watch->Changed();
    }

    // Only the main thread's endpoints are watched, and the loop looks at
    // them on the main thread.
    bool KeepsMask(GSocket* socket) override
    {
        const SocketWatch* watch = WatchOf(socket);
        return watch && watch->IsWatched() && zuIsMainThread();
    }
};

// Offered to the base library when the network library is loaded; an
// application's traits return it unless they supply a table of their own.
// It is never destroyed, so endpoints that outlive static destruction can
// still detach from it.
struct LoopTableRegistration {
    LoopTableRegistration() { zuAppTraits::SetLoopSocketTable(new GSocketLoopTable); }
} g_loopTableRegistration;

} // namespace
