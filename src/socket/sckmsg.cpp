#include <zu/socket.h>

#include <zu/base/log.h>

#include <memory>

namespace {

const unsigned long kHeaderSignature = 0xFEEDDEADUL;
const unsigned long kTrailerSignature = 0xDEADFEEDUL;
const unsigned int kDrainChunk = 10240;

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

zuSocketBase& zuSocketBase::WriteMsg(const void* buffer, unsigned int count)
{
    m_inWrite = true;
    bool failed = true;
    unsigned int written = 0;
    SetFlags((m_ioFlags & zuSOCKET_FLAG_BLOCK) | zuSOCKET_FLAG_WAITALL);

    unsigned char frame[8];
    Encode(frame, kHeaderSignature, count);
    if (_Write(frame, sizeof(frame)) == sizeof(frame)) {
        written = count ? _Write(buffer, count) : 0;
        if (written == count) {
            Encode(frame, kTrailerSignature, 0);
            if (_Write(frame, sizeof(frame)) == sizeof(frame))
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
