/*
 * Runs buffered, flag-controlled transfers over a socket endpoint and manages the socket object's
 * lifetime. A read takes pushed-back bytes first and then goes to the endpoint, either once
 * without waiting or in a loop that waits for readiness between steps; writes follow the same
 * scheme without the buffer. The public transfer calls wrap these loops, leave their outcome in
 * the last count and last failure fields, and raise a busy flag that holds back event
 * notifications meanwhile. Closing shuts the endpoint but keeps its object, which lives until the
 * destructor.
 */
#include <zu/socket.h>

#include <zu/base/app.h>
#include <zu/base/log.h>

#include "core/gaddress.h"
#include "socket/sckstate.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

ZU_IMPLEMENT_ABSTRACT_CLASS(zuSocketBase, zuObject)

namespace {

const unsigned int kDiscardChunk = 10240;

zuAppTraits* Traits()
{
    zuAppConsole* app = zuAppConsole::GetInstance();
    return app ? app->GetTraits() : nullptr;
}

} // namespace

// A new socket has no endpoint, so transfers return 0 bytes and address queries return false until
// one is set. Notifications start disabled with an empty mask, so events reach a handler only
// after the mask, the switch and the handler have all been set.
zuSocketBase::zuSocketBase()
    : m_socket(nullptr),
      m_socketType(zuSOCKET_TYPE_UNINIT),
      m_ioFlags(zuSOCKET_FLAG_NONE),
      m_isConnected(false),
      m_connectPending(false),
      m_inRead(false),
      m_inWrite(false),
      m_lastFailed(false),
      m_lastIOCount(0),
      m_timeoutSecs(600),
      m_waitInterrupted(false),
      m_destroying(false),
      m_pushback(nullptr),
      m_pushbackSize(0),
      m_pushbackPos(0),
      m_eventId(-1),
      m_eventHandler(nullptr),
      m_clientData(nullptr),
      m_notifyEnabled(false),
      m_notifyFlags(0)
{
    // The list owns its saved states: erasing a node also deletes its state, which RestoreState
    // relies on.
    m_savedStates.DeleteContents(true);
    if (!IsInitialized())
        Initialize();
}

zuSocketBase::zuSocketBase(zuSocketFlags flags, zuSocketType type) : zuSocketBase()
{
    m_ioFlags = flags;
    m_socketType = type;
}

zuSocketBase::~zuSocketBase()
{
    // A socket deleted directly may still be queued for deferred deletion; leaving it there would
    // delete it twice.
    if (zuAppTraits* traits = Traits())
        traits->CancelDeferredDelete(this);
    // Destroy sets this flag and closes the socket itself, so the closing is not repeated here.
    if (!m_destroying)
        zuSocketBase::Close();
    // Events queued for this socket must never reach a handler once it is gone.
    zuEvtHandler::DropPendingEventsFor(this);
    delete m_socket;
    free(m_pushback);
}

bool zuSocketBase::Close()
{
    // A wait may be running further up the stack, inside a turn of the event loop, or in another
    // thread. The flag makes its loop stop instead of lasting until its deadline.
    InterruptWait();
    if (m_socket) {
        // Callbacks are removed before the shutdown, so events it brings about do not come back
        // into OnRequest.
        m_socket->UnsetCallback(GSOCK_INPUT_FLAG | GSOCK_OUTPUT_FLAG | GSOCK_CONNECTION_FLAG | GSOCK_LOST_FLAG);
        m_socket->Shutdown();
    }
    m_isConnected = false;
    m_connectPending = false;
    // Bytes left by Peek or Unread belong to the connection that ends here.
    ClearPushback();
    return true;
}

// For heap objects only. With application traits the deletion is deferred, so callers further up
// the stack can still return through this object; without them it is gone when this returns, and
// the caller must not touch it again.
bool zuSocketBase::Destroy()
{
    m_destroying = true;
    Close();
    Notify(false);
    if (zuAppTraits* traits = Traits())
        traits->DeferDelete(this);
    else
        delete this;
    return true;
}

int zuSocketBase::LastOSError() const
{
    return m_socket ? m_socket->GetOSError() : 0;
}

const char* zuSocketErrorText(zuSocketError error)
{
    switch (error) {
    case zuSOCKET_ERR_NONE:
        return _("No error");
    case zuSOCKET_ERR_INVALID_OP:
        return _("Address family not handled");
    case zuSOCKET_ERR_IO:
        return _("Network input/output failed");
    case zuSOCKET_ERR_INVALID_ADDR:
        return _("Missing or invalid address");
    case zuSOCKET_ERR_INVALID_SOCKET:
        return _("Socket not open or in the wrong state");
    case zuSOCKET_ERR_NO_HOST:
        return _("Host not found");
    case zuSOCKET_ERR_INVALID_PORT:
        return _("Unknown service or invalid port");
    case zuSOCKET_ERR_WOULD_BLOCK:
        return _("Operation would block");
    case zuSOCKET_ERR_TIMED_OUT:
        return _("Timed out");
    case zuSOCKET_ERR_NO_MEMORY:
        return _("Out of memory");
    }
    // Reached only by a value outside the cases above; there is no default label, so compilers can
    // warn when a new enumerator lacks a text.
    return _("Unknown socket error");
}

void zuSocketBase::SetFlags(zuSocketFlags flags)
{
    m_ioFlags = flags;
}

// Returns the bytes delivered, which may be fewer than asked for: an error or timeout after some
// progress still returns what came before it. The endpoint's error tells why it stopped.
unsigned int zuSocketBase::_Read(void* buffer, unsigned int count)
{
    char* out = static_cast<char*>(buffer);
    unsigned int total = GetPushback(out, count, false);
    out += total;
    count -= total;
    // If count is still above 0 here, the pushback is used up, so WaitForRead below really waits
    // for the endpoint instead of returning at once for buffered bytes.
    if (!m_socket || count == 0)
        return total;

    // The endpoint moves at most INT_MAX bytes per call.
    const unsigned int maxStep = 0x7fffffff;
    // NOWAIT takes precedence over WAITALL and BLOCK: there is one attempt, and blocking mode is
    // restored before returning because other calls expect it.
    if (m_ioFlags & zuSOCKET_FLAG_NOWAIT) {
        m_socket->SetNonBlocking(true);
        int r = m_socket->Read(out, (int)(count > maxStep ? maxStep : count));
        m_socket->SetNonBlocking(false);
        if (r > 0)
            total += (unsigned int)r;
        return total;
    }

    for (;;) {
        // With WAITALL, a request for 3000000000 bytes is split: the first step asks for
        // 2147483647, and if that is filled the next asks for 852516353.
        const int step = (int)(count > maxStep ? maxStep : count);
        int r = -1;
        if (!(m_ioFlags & zuSOCKET_FLAG_BLOCK)) {
            // Bytes that have arrived already are taken at once: the wait,
            // which may cost a turn of the event loop, is only for a socket
            // that has nothing yet. A try that finds nothing leaves no
            // error behind; an end or a failure is met again by the wait
            // and the read after it, as without the try.
            const GSocketError error = m_socket->GetError();
            const int osError = m_socket->GetOSError();
            m_socket->SetNonBlocking(true);
            r = m_socket->Read(out, step);
            m_socket->SetNonBlocking(false);
            if (r <= 0) {
                if (r < 0 && m_socket->GetError() == GSOCK_ERR_WOULD_BLOCK)
                    m_socket->Fail(error, osError);
                // A lost connection also counts as ready here, so the read that follows can report
                // the end or the failure itself.
                if (!WaitForRead(-1, 0))
                    break;
                r = m_socket->Read(out, step);
            }
        } else {
            r = m_socket->Read(out, step);
        }
        if (r <= 0)
            break;
        total += (unsigned int)r;
        out += r;
        count -= (unsigned int)r;
        if (count == 0 || !(m_ioFlags & zuSOCKET_FLAG_WAITALL))
            break;
    }
    return total;
}

// Returns the bytes accepted, 0 for a null buffer or an empty request. Without WAITALL one
// successful step ends the call, even if it took only part of the data.
unsigned int zuSocketBase::_Write(const void* buffer, unsigned int count)
{
    if (!m_socket || !buffer || count == 0)
        return 0;
    const char* in = static_cast<const char*>(buffer);
    const unsigned int maxStep = 0x7fffffff;

    if (m_ioFlags & zuSOCKET_FLAG_NOWAIT) {
        m_socket->SetNonBlocking(true);
        int r = m_socket->Write(in, (int)(count > maxStep ? maxStep : count));
        m_socket->SetNonBlocking(false);
        return r > 0 ? (unsigned int)r : 0;
    }

    unsigned int total = 0;
    for (;;) {
        // BLOCK skips this wait and leaves waiting to the endpoint's own limit. A lost connection
        // makes WaitForWrite return false, since it asks for output only, and the loop ends.
        if (!(m_ioFlags & zuSOCKET_FLAG_BLOCK) && !WaitForWrite(-1, 0))
            break;
        int r = m_socket->Write(in, (int)(count > maxStep ? maxStep : count));
        if (r <= 0)
            break;
        total += (unsigned int)r;
        in += r;
        count -= (unsigned int)r;
        if (count == 0 || !(m_ioFlags & zuSOCKET_FLAG_WAITALL))
            break;
    }
    return total;
}

// While m_inRead is set, OnRequest drops input events, because this call consumes the data itself.
// With WAITALL anything short of count is a failure: 40 of 100 bytes sets the failed flag but
// still reports 40. Otherwise only 0 bytes fails.
zuSocketBase& zuSocketBase::Read(void* buffer, unsigned int count)
{
    m_inRead = true;
    m_lastIOCount = _Read(buffer, count);
    m_lastFailed = (m_ioFlags & zuSOCKET_FLAG_WAITALL) ? m_lastIOCount != count : m_lastIOCount == 0;
    m_inRead = false;
    return *this;
}

zuSocketBase& zuSocketBase::Write(const void* buffer, unsigned int count)
{
    m_inWrite = true;
    m_lastIOCount = _Write(buffer, count);
    m_lastFailed = (m_ioFlags & zuSOCKET_FLAG_WAITALL) ? m_lastIOCount != count : m_lastIOCount == 0;
    m_inWrite = false;
    return *this;
}

// Reads as usual, then puts the same bytes back in front, so the next read sees them again in the
// original order.
zuSocketBase& zuSocketBase::Peek(void* buffer, unsigned int count)
{
    m_inRead = true;
    m_lastIOCount = _Read(buffer, count);
    Pushback(buffer, m_lastIOCount);
    m_lastFailed = (m_ioFlags & zuSOCKET_FLAG_WAITALL) ? m_lastIOCount != count : m_lastIOCount == 0;
    m_inRead = false;
    return *this;
}

zuSocketBase& zuSocketBase::Unread(const void* buffer, unsigned int count)
{
    if (count > 0)
        Pushback(buffer, count);
    m_lastFailed = false;
    m_lastIOCount = count;
    return *this;
}

// Empties the pushback and whatever the endpoint can give without waiting. A chunk that is not
// full ends the loop: 25000 bytes arriving in full reads go as 10240, 10240 and 4520.
zuSocketBase& zuSocketBase::Discard()
{
    std::unique_ptr<char[]> scratch(new char[kDiscardChunk]);
    m_inRead = true;
    SetFlags(zuSOCKET_FLAG_NOWAIT);
    unsigned int total = 0;
    unsigned int r;
    do {
        r = _Read(scratch.get(), kDiscardChunk);
        total += r;
    } while (r == kDiscardChunk);
    m_lastIOCount = total;
    m_lastFailed = false;
    m_inRead = false;
    return *this;
}

// Puts bytes in front of those still unread. If 5 bytes are buffered and Peek takes 3, 2 remain;
// the new block holds 3 + 2 = 5 bytes and its position restarts at 0.
void zuSocketBase::Pushback(const void* buffer, unsigned int count)
{
    if (count == 0)
        return;
    const unsigned int pending = m_pushbackSize - m_pushbackPos;
    char* block = static_cast<char*>(malloc((size_t)count + pending));
    if (!block)
        return;
    memcpy(block, buffer, count);
    if (pending)
        memcpy(block + count, m_pushback + m_pushbackPos, pending);
    // The old block can be freed only now, since its unread tail was just copied from it.
    free(m_pushback);
    m_pushback = block;
    m_pushbackSize = count + pending;
    m_pushbackPos = 0;
}

void zuSocketBase::ClearPushback()
{
    free(m_pushback);
    m_pushback = nullptr;
    m_pushbackSize = 0;
    m_pushbackPos = 0;
}

// Copies up to count buffered bytes and returns how many; with peek set they stay buffered.
unsigned int zuSocketBase::GetPushback(void* buffer, unsigned int count, bool peek)
{
    if (m_pushbackSize == 0)
        return 0;
    unsigned int available = m_pushbackSize - m_pushbackPos;
    unsigned int n = count < available ? count : available;
    memcpy(buffer, m_pushback + m_pushbackPos, n);
    if (!peek) {
        m_pushbackPos += n;
        // A used-up block is freed at once, so a size of 0 means there is no buffer at all, which
        // the test at the top depends on.
        if (m_pushbackPos == m_pushbackSize) {
            free(m_pushback);
            m_pushback = nullptr;
            m_pushbackSize = 0;
            m_pushbackPos = 0;
        }
    }
    return n;
}

// On false the caller's address is left unchanged. The endpoint's record belongs to this method,
// which frees it once SetAddress has used it.
bool zuSocketBase::GetPeer(zuSockAddress& address) const
{
    if (!m_socket)
        return false;
    GAddress* peer = m_socket->GetPeer();
    if (!peer)
        return false;
    address.SetAddress(peer);
    GAddress_Free(peer);
    return true;
}

bool zuSocketBase::GetLocal(zuSockAddress& address) const
{
    if (!m_socket)
        return false;
    GAddress* local = m_socket->GetLocal();
    if (!local)
        return false;
    address.SetAddress(local);
    GAddress_Free(local);
    return true;
}

// Only stores the address and does no binding itself. A record without an OS address is refused
// and the earlier setting stays.
bool zuSocketBase::SetLocal(zuIPV4address& local)
{
    GAddress* record = local.GetAddress();
    if (!record || !record->osAddress)
        return false;
    m_bindAddress = local;
    return true;
}

bool zuSocketBase::GetOption(int level, int optname, void* optval, int* optlen)
{
    zuCHECK_MSG(m_socket, false, "Socket not initialised");
    return m_socket->GetSockOpt(level, optname, optval, optlen) == GSOCK_ERR_NONE;
}

bool zuSocketBase::SetOption(int level, int optname, const void* optval, int optlen)
{
    zuCHECK_MSG(m_socket, false, "Socket not initialised");
    return m_socket->SetSockOpt(level, optname, optval, optlen) == GSOCK_ERR_NONE;
}

// Saves the transfer flags and the notification settings with the client data; the timeout and the
// event handler are not included. Calls nest, each adding one state at the end of the list.
void zuSocketBase::SaveState()
{
    zuSocketState* state = new zuSocketState;
    state->m_ioFlags = m_ioFlags;
    state->m_notifyFlags = m_notifyFlags;
    state->m_notifyEnabled = m_notifyEnabled;
    state->m_clientData = m_clientData;
    m_savedStates.Append(state);
}

// Takes back the newest saved state, so nested pairs unwind in reverse order. Without a saved
// state nothing changes.
void zuSocketBase::RestoreState()
{
    zuListNode* node = m_savedStates.GetLast();
    if (!node)
        return;
    const zuSocketState* state = static_cast<const zuSocketState*>(node->GetData());
    m_ioFlags = state->m_ioFlags;
    m_notifyFlags = state->m_notifyFlags;
    m_notifyEnabled = state->m_notifyEnabled;
    m_clientData = state->m_clientData;
    // Must come last: erasing the node deletes the state that the lines above read from.
    m_savedStates.Erase(node);
}
