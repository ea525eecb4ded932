#include <zu/socket.h>

#include <zu/base/log.h>

#include "core/gsockendpoint.h"

#include <string.h>
#include <sys/uio.h>

#include <memory>

namespace {

const unsigned long kHeaderSignature = 0xFEEDDEADUL;
const unsigned long kTrailerSignature = 0xDEADFEEDUL;
const unsigned int kDrainChunk = 10240;
// Payloads up to this size are read together with their trailer.
const unsigned int kInlinePayload = 4096;

// Frame numbers are little-endian whatever the host's byte order.
void Encode(unsigned char* out, unsigned long signature, unsigned long value)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = (unsigned char)((signature >> (8 * i)) & 0xff);
        out[4 + i] = (unsigned char)((value >> (8 * i)) & 0xff);
    }
}

unsigned long Decode(const unsigned char* in)
{
    return (unsigned long)in[0] | ((unsigned long)in[1] << 8) | ((unsigned long)in[2] << 16) |
           ((unsigned long)in[3] << 24);
}

} // namespace

unsigned int zuSocketBase::_WriteV(struct iovec* buffers, int count)
{
    // Empty buffers in front would make a gathering send of nothing look
    // like a stalled socket.
    auto skipEmpty = [&] {
        while (count > 0 && buffers->iov_len == 0) {
            ++buffers;
            --count;
        }
    };
    // What was sent leaves the list; a buffer sent in part starts later.
    auto advance = [&](size_t sent) {
        while (sent > 0 && count > 0) {
            const size_t step = sent < buffers->iov_len ? sent : buffers->iov_len;
            buffers->iov_base = static_cast<char*>(buffers->iov_base) + step;
            buffers->iov_len -= step;
            sent -= step;
            skipEmpty();
        }
    };
    skipEmpty();
    if (!m_socket || count == 0)
        return 0;

    if (m_ioFlags & zuSOCKET_FLAG_NOWAIT) {
        m_socket->SetNonBlocking(true);
        int r = EndpointWriteV(buffers, count);
        m_socket->SetNonBlocking(false);
        if (r <= 0)
            return 0;
        advance((size_t)r);
        return (unsigned int)r;
    }

    unsigned int total = 0;
    while (count > 0) {
        if (!(m_ioFlags & zuSOCKET_FLAG_BLOCK) && !WaitForWrite(-1, 0))
            break;
        int r = EndpointWriteV(buffers, count);
        if (r <= 0)
            break;
        total += (unsigned int)r;
        advance((size_t)r);
        if (!(m_ioFlags & zuSOCKET_FLAG_WAITALL))
            break;
    }
    return total;
}

zuSocketBase& zuSocketBase::WriteMsg(const void* buffer, unsigned int count)
{
    m_inWrite = true;
    SetFlags((m_ioFlags & zuSOCKET_FLAG_BLOCK) | zuSOCKET_FLAG_WAITALL);

    unsigned char header[8];
    unsigned char trailer[8];
    Encode(header, kHeaderSignature, count);
    Encode(trailer, kTrailerSignature, 0);
    unsigned int written = 0;
    bool failed = true;
    if (!m_socket || m_socket->isStream) {
        // Header, payload and trailer in one gathering write: a small
        // message is one segment, so it never waits for the peer's delayed
        // acknowledgement of an earlier piece (Nagle).
        const unsigned int body = buffer ? count : 0;
        struct iovec parts[3] = {
            {header, sizeof(header)},
            {const_cast<void*>(buffer), body},
            {trailer, sizeof(trailer)},
        };
        // Without the payload the frame goes no further than its header.
        const int pieces = body == count ? 3 : 1;
        // Progress is read from the buffers, not from the count, which a
        // frame of a payload near 4 GiB would overflow.
        // The pieces go out in order, so the payload counts only once the
        // header is out, and the frame is whole once the trailer is.
        _WriteV(parts, pieces);
        written = parts[0].iov_len == 0 ? body - (unsigned int)parts[1].iov_len : 0;
        failed = pieces != 3 || parts[2].iov_len != 0;
    } else {
        // Datagram sockets keep one datagram per piece.
        if (_Write(header, sizeof(header)) == sizeof(header)) {
            written = count ? _Write(buffer, count) : 0;
            if (written == count && _Write(trailer, sizeof(trailer)) == sizeof(trailer))
                failed = false;
        }
    }
    m_lastFailed = failed;
    m_lastIOCount = written;
    m_inWrite = false;
    return *this;
}

zuSocketBase& zuSocketBase::ReadMsg(void* buffer, unsigned int capacity)
{
    m_inRead = true;
    bool failed = true;
    unsigned int stored = 0;
    const zuSocketFlags saved = m_ioFlags;
    SetFlags((m_ioFlags & zuSOCKET_FLAG_BLOCK) | zuSOCKET_FLAG_WAITALL);

    unsigned char frame[8];
    do {
        if (_Read(frame, sizeof(frame)) != sizeof(frame))
            break;
        if (Decode(frame) != kHeaderSignature) {
            zuLogWarning("%s", _("zuSocket: invalid signature in ReadMsg."));
            break;
        }
        unsigned long length = Decode(frame + 4);
        unsigned long excess = 0;
        if (length > capacity) {
            excess = length - capacity;
            length = capacity;
        }
        if (excess == 0 && length <= kInlinePayload) {
            // A small payload and its trailer come in one read, through a
            // block on the stack: one call to the OS less per message.
            unsigned char rest[kInlinePayload + 8];
            const unsigned int want = (unsigned int)length + 8;
            const unsigned int got = _Read(rest, want);
            stored = got < length ? got : (unsigned int)length;
            if (stored > 0)
                memcpy(buffer, rest, stored);
            if (got != want)
                break;
            if (Decode(rest + length) != kTrailerSignature) {
                zuLogWarning("%s", _("zuSocket: invalid signature in ReadMsg."));
                break;
            }
            failed = false;
            break;
        }
        if (length > 0) {
            stored = _Read(buffer, (unsigned int)length);
            if (stored != length)
                break;
        }
        if (excess > 0) {
            // The rest is drained through a fixed scratch block, so a bogus
            // length costs no memory in proportion to what it claims.
            std::unique_ptr<unsigned char[]> scratch(new unsigned char[kDrainChunk]);
            unsigned int got;
            do {
                got = _Read(scratch.get(), excess < kDrainChunk ? (unsigned int)excess : kDrainChunk);
                excess -= got;
            } while (got > 0 && excess > 0);
            if (excess > 0)
                break;
        }
        if (_Read(frame, sizeof(frame)) != sizeof(frame))
            break;
        if (Decode(frame) != kTrailerSignature) {
            zuLogWarning("%s", _("zuSocket: invalid signature in ReadMsg."));
            break;
        }
        failed = false;
    } while (false);

    m_lastFailed = failed;
    m_lastIOCount = stored;
    m_inRead = false;
    SetFlags(saved);
    return *this;
}
