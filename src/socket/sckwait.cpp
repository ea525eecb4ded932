#include <zu/socket.h>

#include <zu/base/app.h>
#include <zu/base/datetime.h>
#include <zu/base/evtloop.h>
#include <zu/base/log.h>
#include <zu/base/thread.h>

#include "core/gsockcore.h"

#include <climits>
#include <limits>

ZU_IMPLEMENT_DYNAMIC_CLASS(zuSocketEvent, zuEvent)

namespace {

// Slice of each poll when nothing else runs between polls: it bounds how
// late a deadline or an interruption is noticed.
const long kPollSliceMs = 50;

// Seconds and milliseconds as one limit; negative totals count as 0 and
// the largest values saturate instead of overflowing.
GSocketWaitMs WaitLimit(long seconds, long milliseconds)
{
    const GSocketWaitMs maxMs = std::numeric_limits<GSocketWaitMs>::max();
    if (seconds < 0)
        seconds = 0;
    if (milliseconds < 0)
        milliseconds = 0;
    if ((GSocketWaitMs)seconds > (maxMs - milliseconds) / 1000)
        return maxMs;
    return (GSocketWaitMs)seconds * 1000 + milliseconds;
}

bool HostDetectsEvents()
{
    GSocketGUIFunctionsTable* table = GSocket_GetNotificationTable();
    return table && table->HostDetectsEvents();
}

// Registered with every endpoint; the host's notification table calls it.
void SocketEventCallback(GSocket*, GSocketEvent event, char* cdata)
{
    reinterpret_cast<zuSocketBase*>(cdata)->OnRequest(static_cast<zuSocketNotify>(event));
}

} // namespace

void zuSocketBase::SetupEndpoint()
{
    m_socket->SetTimeout(TimeoutMs());
    m_socket->SetCallback(GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG | GSOCK_LOST_FLAG,
                          SocketEventCallback, reinterpret_cast<char*>(this));
}

GSocketWaitMs zuSocketBase::TimeoutMs() const
{
    return WaitLimit(m_timeoutSecs, 0);
}

bool zuSocketBase::_Wait(long seconds, long milliseconds, zuSocketEventFlags flags)
{
    m_waitInterrupted = false;
    if (!m_socket)
        return false;

    const GSocketWaitMs timeout = seconds == -1 ? TimeoutMs() : WaitLimit(seconds, milliseconds);

    zuAppConsole* app = zuAppConsole::GetInstance();
    zuAppTraits* traits = app ? app->GetTraits() : nullptr;
    const bool mainThread = zuThread::IsMain();
    // Only the main thread runs the host's loop, so only there may a wait
    // rely on the mask the loop keeps and give the loop a turn; any other
    // thread polls the descriptor itself.
    const bool canYield = mainThread && traits && traits->SocketNotificationTable();
    const bool hostMask = mainThread && HostDetectsEvents();

    // The monotonic clock: a change of the wall clock must not stretch or
    // cut waits. Time is measured from the start, so no limit can overflow.
    const long long start = zuGetMonotonicMillis();
    GSocketWaitMs remaining = timeout;

    bool result = false;
    bool timedOut = false;
    for (;;) {
        const GSocketEventFlags wanted = flags | GSOCK_LOST_FLAG;
        GSocketEventFlags events = TLSReady(flags);
        if (!events) {
            if (hostMask) {
                events = m_socket->Select(wanted);
                // The loop may not have turned since the data came: a wait
                // that must not wait looks at the descriptor once itself.
                if (!events && timeout == 0)
                    events = m_socket->Poll(wanted, 0);
            } else {
                events = m_socket->Poll(wanted, remaining < kPollSliceMs ? remaining : kPollSliceMs);
            }
            events = TLSFilter(events);
        }
        if (events & GSOCK_CONNECTION_FLAG) {
            m_isConnected = true;
            m_connectPending = false;
            result = true;
            break;
        }
        if (events & (GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG)) {
            result = true;
            break;
        }
        if (events & GSOCK_LOST_FLAG) {
            m_isConnected = false;
            m_connectPending = false;
            result = (flags & GSOCK_LOST_FLAG) != 0;
            break;
        }
        // Without an OS socket (a connect that failed) nothing can happen;
        // the endpoint keeps the error that left it so.
        if (!m_socket->IsOpen()) {
            if (m_socket->GetError() == GSOCK_ERR_NONE)
                m_socket->Fail(GSOCK_ERR_INVALID_SOCKET);
            break;
        }
        if (m_waitInterrupted)
            break;
        remaining = timeout - (zuGetMonotonicMillis() - start);
        if (timeout == 0 || remaining <= 0) {
            timedOut = true;
            break;
        }
        // Where the loop keeps the mask, it waits for the descriptors (this
        // socket's among them) up to the deadline rather than waking every
        // few milliseconds; a table that does not detect events leaves the
        // waiting to Poll and gets a short turn.
        if (canYield && hostMask)
            zuEventLoop::RunOnce(remaining > INT_MAX ? INT_MAX : (int)remaining);
        else if (canYield)
            zuYield();
    }
    if (timedOut && m_socket)
        m_socket->Fail(GSOCK_ERR_TIMED_OUT);
    return result;
}

void zuSocketBase::InterruptWait()
{
    m_waitInterrupted = true;
    if (!zuThread::IsMain())
        zuEventLoop::WakeUp();
}

bool zuSocketBase::Wait(long seconds, long milliseconds)
{
    return _Wait(seconds, milliseconds,
                 GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG | GSOCK_LOST_FLAG);
}

bool zuSocketBase::WaitForRead(long seconds, long milliseconds)
{
    if (m_pushbackSize > m_pushbackPos)
        return true;
    return _Wait(seconds, milliseconds, GSOCK_INPUT_FLAG | GSOCK_LOST_FLAG);
}

bool zuSocketBase::IsDataSeen()
{
    if (m_pushbackSize > m_pushbackPos)
        return true;
    if (!m_socket || !zuThread::IsMain() || !m_socket->HostKeepsMask())
        return IsData();
    const GSocketEventFlags events = m_socket->Select(GSOCK_INPUT_FLAG | GSOCK_LOST_FLAG);
    if (events & GSOCK_LOST_FLAG) {
        m_isConnected = false;
        m_connectPending = false;
    }
    return events != 0;
}

bool zuSocketBase::WaitForWrite(long seconds, long milliseconds)
{
    return _Wait(seconds, milliseconds, GSOCK_OUTPUT_FLAG);
}

bool zuSocketBase::WaitForLost(long seconds, long milliseconds)
{
    return _Wait(seconds, milliseconds, GSOCK_LOST_FLAG);
}

void zuSocketBase::SetTimeout(long seconds)
{
    m_timeoutSecs = seconds < 0 ? 0 : seconds;
    if (m_socket)
        m_socket->SetTimeout(TimeoutMs());
}

void zuSocketBase::LimitEndpointWaits(GSocketWaitMs milliseconds)
{
    if (m_socket)
        m_socket->SetTimeout(milliseconds);
}

void zuSocketBase::SetEventHandler(zuEvtHandler& handler, int id)
{
    m_eventHandler = &handler;
    m_eventId = id;
}

void zuSocketBase::SetNotify(zuSocketEventFlags flags)
{
    m_notifyFlags = flags;
}

void zuSocketBase::Notify(bool notify)
{
    m_notifyEnabled = notify;
}

void zuSocketBase::OnRequest(zuSocketNotify notify)
{
    switch (notify) {
    case zuSOCKET_INPUT:
        // A transfer in progress consumes the input itself, and the host may
        // have seen input that a read has taken since.
        if (m_inRead || !m_socket || !(TLSReady(GSOCK_INPUT_FLAG) || TLSFilter(m_socket->Select(GSOCK_INPUT_FLAG))))
            return;
        break;
    case zuSOCKET_OUTPUT:
        if (m_inWrite || !m_socket || !TLSFilter(m_socket->Select(GSOCK_OUTPUT_FLAG)))
            return;
        break;
    case zuSOCKET_CONNECTION:
        m_connectPending = false;
        m_isConnected = true;
        break;
    case zuSOCKET_LOST:
        m_isConnected = false;
        m_connectPending = false;
        break;
    default:
        zuLogWarning("%s", _("zuSocket: unknown event!."));
        return;
    }

    const zuSocketEventFlags flag = 1 << notify;
    if ((m_notifyFlags & flag) && m_notifyEnabled && m_eventHandler) {
        zuSocketEvent event(m_eventId);
        event.m_socketEvent = notify;
        event.m_clientData = m_clientData;
        event.SetEventObject(this);
        m_eventHandler->AddPendingEvent(event);
    }
}

zuSocketEvent::zuSocketEvent(int id)
    : zuEvent(id, zuEVT_SOCKET), m_socketEvent(zuSOCKET_INPUT), m_clientData(nullptr)
{
}

zuSocketEvent::zuSocketEvent(const zuSocketEvent& other)
    : zuEvent(other), m_socketEvent(other.m_socketEvent), m_clientData(other.m_clientData)
{
}

zuSocketBase* zuSocketEvent::GetSocket() const
{
    return static_cast<zuSocketBase*>(GetEventObject());
}
