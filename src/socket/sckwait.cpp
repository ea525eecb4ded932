#include <zu/socket.h>

#include <zu/base/app.h>
#include <zu/base/datetime.h>
#include <zu/base/log.h>
#include <zu/base/thread.h>

#include "core/gsockcore.h"

ZU_IMPLEMENT_DYNAMIC_CLASS(zuSocketEvent, zuEvent)

namespace {

// Slice of each poll when nothing else runs between polls: it bounds how
// late a deadline or an interruption is noticed.
const long kPollSliceMs = 50;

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
    m_socket->SetTimeout((unsigned long)m_timeoutSecs * 1000);
    m_socket->SetCallback(GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG | GSOCK_LOST_FLAG,
                          SocketEventCallback, reinterpret_cast<char*>(this));
}

bool zuSocketBase::_Wait(long seconds, long milliseconds, zuSocketEventFlags flags)
{
    m_waitInterrupted = false;
    if (!m_socket)
        return false;

    long timeout = seconds == -1 ? m_timeoutSecs * 1000 : seconds * 1000 + milliseconds;
    if (timeout < 0)
        timeout = 0;

    zuAppConsole* app = zuAppConsole::GetInstance();
    zuAppTraits* traits = app ? app->GetTraits() : nullptr;
    const bool canYield = traits && traits->SocketNotificationTable();
    // Each Select sleeps up to the endpoint's limit unless the host detects
    // events; keep it to a short slice so the deadline is honoured even when
    // the core runs a table that polls.
    const bool slice = !HostDetectsEvents();

    // The monotonic clock: a change of the wall clock must not stretch or cut waits.
    const long long deadline = zuGetMonotonicMillis() + timeout;
    if (slice)
        m_socket->SetTimeout((unsigned long)(timeout < kPollSliceMs ? timeout : kPollSliceMs));

    bool result = false;
    for (;;) {
        GSocketEventFlags events = TLSReady(flags);
        if (!events)
            events = TLSFilter(m_socket->Select(flags | GSOCK_LOST_FLAG));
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
        long long remaining = deadline - zuGetMonotonicMillis();
        if (timeout == 0 || remaining <= 0 || m_waitInterrupted)
            break;
        if (canYield) {
            if (zuThread::IsMain())
                zuYield();
            else
                zuThread::Yield();
        }
        if (slice && remaining < kPollSliceMs)
            m_socket->SetTimeout((unsigned long)remaining);
    }
    if (slice && m_socket)
        m_socket->SetTimeout((unsigned long)m_timeoutSecs * 1000);
    return result;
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
    m_timeoutSecs = seconds;
    if (m_socket)
        m_socket->SetTimeout((unsigned long)m_timeoutSecs * 1000);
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
