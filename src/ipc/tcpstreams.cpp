#include "ipc/tcpstreams.h"

#include <zu/base/datetime.h>

#include <string.h>

namespace {

// The read-ahead block: larger than a typical message, small enough to
// keep per conversation.
const size_t kBlockSize = 16 * 1024;

// The socket moves at most 4 GiB - 1 per transfer.
unsigned int Clamp(size_t size)
{
    return size > 0xffffffffu ? 0xffffffffu : (unsigned int)size;
}

// One non-blocking transfer through the socket's own flags; the caller's
// waiting rule is restored before anything can wait.
class NoWaitScope {
public:
    explicit NoWaitScope(zuSocketBase& socket) : m_socket(socket), m_flags(socket.GetFlags())
    {
        m_socket.SetFlags(zuSOCKET_FLAG_NOWAIT);
    }
    ~NoWaitScope() { m_socket.SetFlags(m_flags); }
    NoWaitScope(const NoWaitScope&) = delete;
    NoWaitScope& operator=(const NoWaitScope&) = delete;

private:
    zuSocketBase& m_socket;
    zuSocketFlags m_flags;
};

// Milliseconds left until the deadline, 0 when it has passed.
long Remaining(long long deadlineMs)
{
    long long left = deadlineMs - zuGetMonotonicMillis();
    if (left <= 0)
        return 0;
    return left > 0x7fffffff ? 0x7fffffff : (long)left;
}

} // namespace

zuTCPInputStream::zuTCPInputStream(zuSocketBase& socket) : m_socket(socket) {}

zuTCPInputStream::~zuTCPInputStream() {}

size_t zuTCPInputStream::Receive(char* to, size_t size)
{
    if (m_waitFirst) {
        m_waitFirst = false;
        // A wait that ends without data (an interruption, a deadline
        // already past) falls back to the read and wait below.
        long left = Remaining(m_deadline);
        if (left > 0 && m_socket.IsConnected())
            m_socket.WaitForRead(0, left);
    }
    bool waited = false;
    for (;;) {
        unsigned int got;
        {
            NoWaitScope scope(m_socket);
            got = m_socket.Read(to, Clamp(size)).LastCount();
        }
        if (got > 0)
            return got;
        // Readable (or lost) after the wait, yet nothing came: the peer has
        // ended the stream or the connection broke.
        if (waited || !m_socket.IsConnected())
            return 0;
        long left = Remaining(m_deadline);
        if (left == 0 || !m_socket.WaitForRead(0, left))
            return 0;
        waited = true;
    }
}

size_t zuTCPInputStream::OnSysRead(void* buffer, size_t size)
{
    m_lasterror = zuSTREAM_NO_ERROR;
    if (m_pos == m_end) {
        m_pos = m_end = 0;
        // Large reads go straight to the caller; read-ahead is for the
        // small fields.
        if (size >= kBlockSize) {
            size_t got = Receive(static_cast<char*>(buffer), size);
            if (got == 0)
                m_lasterror = zuSTREAM_READ_ERROR;
            return got;
        }
        if (m_block.size() < kBlockSize)
            m_block.resize(kBlockSize);
        m_end = Receive(m_block.data(), m_block.size());
        if (m_end == 0) {
            m_lasterror = zuSTREAM_READ_ERROR;
            return 0;
        }
    }
    size_t n = size < m_end - m_pos ? size : m_end - m_pos;
    memcpy(buffer, m_block.data() + m_pos, n);
    m_pos += n;
    return n;
}

bool zuTCPInputStream::Skip(size_t count)
{
    char scratch[4096];
    while (count > 0) {
        size_t step = count < sizeof(scratch) ? count : sizeof(scratch);
        Read(scratch, step);
        if (LastRead() != step)
            return false;
        count -= step;
    }
    return true;
}

zuTCPOutputStream::zuTCPOutputStream(zuSocketBase& socket) : m_socket(socket) {}

zuTCPOutputStream::~zuTCPOutputStream() {}

size_t zuTCPOutputStream::OnSysWrite(const void* buffer, size_t size)
{
    m_pending.append(static_cast<const char*>(buffer), size);
    m_lasterror = zuSTREAM_NO_ERROR;
    return size;
}

bool zuTCPOutputStream::Send(long long deadlineMs)
{
    const char* data = m_pending.data();
    size_t left = m_pending.size();
    bool ok = true;
    while (left > 0) {
        unsigned int sent;
        {
            NoWaitScope scope(m_socket);
            sent = m_socket.Write(data, Clamp(left)).LastCount();
        }
        if (sent > 0) {
            data += sent;
            left -= sent;
            continue;
        }
        long wait = Remaining(deadlineMs);
        if (!m_socket.IsConnected() || wait == 0 || !m_socket.WaitForWrite(0, wait)) {
            ok = false;
            break;
        }
    }
    m_pending.clear();
    return ok;
}
