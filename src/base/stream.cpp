/*
 * Implements byte streams on top of a few virtual hooks: the public read, write and seek calls
 * loop over, check and count what OnSysRead, OnSysWrite, OnSysSeek and OnSysTell do. A transfer
 * leaves its byte count in m_lastcount and its state in m_lasterror, because Read and Write return
 * the stream itself. Input streams also hold pushed-back bytes in m_back, which are served before
 * the source and allowed for in positions. The two memory streams supply the hooks over their own
 * m_data buffer and share one seek calculation.
 */
#include <zu/base/stream.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace
{

constexpr size_t kCopyBufferSize = 64 * 1024;

// New position for a seek within a block of len bytes, or zuInvalidOffset
// when it would fall outside [0, len].
zuFileOffset SeekInBlock(zuFileOffset pos, zuSeekMode mode, size_t cur, size_t len)
{
    zuFileOffset base;
    switch (mode)
    {
    case zuFromStart:
        base = 0;
        break;
    case zuFromCurrent:
        base = static_cast<zuFileOffset>(cur);
        break;
    case zuFromEnd:
        base = static_cast<zuFileOffset>(len);
        break;
    default:
        return zuInvalidOffset;
    }
    // Only a positive pos can push a non-negative base past the maximum, and comparing with max -
    // pos tests this without doing the overflowing addition.
    if ((pos > 0 && base > std::numeric_limits<zuFileOffset>::max() - pos))
        return zuInvalidOffset;
    const zuFileOffset target = base + pos;
    // The end itself is a valid target: with len 10 and cur 4, moving 6 from the current position
    // gives 10, while 7 or -5 is refused.
    if (target < 0 || static_cast<unsigned long long>(target) > len)
        return zuInvalidOffset;
    return target;
}

}

zuStreamBase::zuStreamBase() : m_lastcount(0), m_lasterror(zuSTREAM_NO_ERROR) {}

zuStreamBase::~zuStreamBase() = default;

// Gives 0 both for an unknown length and for one too large for size_t, so 0 does not prove that
// the stream is empty.
size_t zuStreamBase::GetSize() const
{
    const zuFileOffset len = GetLength();
    if (len == zuInvalidOffset || len < 0)
        return 0;
    if (static_cast<unsigned long long>(len) > std::numeric_limits<size_t>::max())
        return 0;
    return static_cast<size_t>(len);
}

// Without an override the length is unknown, which GetSize turns into 0 and CanRead takes as "may
// still have data".
zuFileOffset zuStreamBase::GetLength() const { return zuInvalidOffset; }

bool zuStreamBase::IsSeekable() const { return false; }

zuFileOffset zuStreamBase::OnSysSeek(zuFileOffset, zuSeekMode) { return zuInvalidOffset; }

zuFileOffset zuStreamBase::OnSysTell() const { return zuInvalidOffset; }

zuInputStream::zuInputStream() = default;

zuInputStream::~zuInputStream() = default;

// Reads a byte and pushes it back, so the next read returns it again. At the end of the data
// nothing is pushed and -1 is returned.
int zuInputStream::Peek()
{
    const int c = GetC();
    if (c >= 0)
        m_back.push_back(static_cast<char>(c));
    return c;
}

zuInputStream& zuInputStream::Read(void* buf, size_t size)
{
    m_lastcount = 0;
    if (size == 0 || buf == nullptr)
        return *this;
    m_lasterror = zuSTREAM_NO_ERROR;

    char* out = static_cast<char*>(buf);
    size_t got = 0;
    // m_back is a stack whose last element is the next byte to deliver.
    while (got < size && !m_back.empty())
    {
        out[got++] = m_back.back();
        m_back.pop_back();
    }
    while (got < size)
    {
        size_t n = OnSysRead(out + got, size - got);
        // A derived class that claims more than it was asked for must not
        // make us report bytes that are not in the buffer.
        n = std::min(n, size - got);
        got += n;
        // A short read is retried until the source gives nothing or reports an error. Asking a
        // memory stream for 10 bytes when 4 are left takes two rounds: 4 bytes, then 0 with
        // zuSTREAM_EOF, leaving a count of 4.
        if (n == 0 || m_lasterror != zuSTREAM_NO_ERROR)
            break;
    }
    m_lastcount = got;
    return *this;
}

// Copies everything that is left into out, block by block. On return m_lastcount is the number of
// bytes out accepted, not the number read.
zuInputStream& zuInputStream::Read(zuOutputStream& out)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
    if (!buffer)
    {
        m_lasterror = zuSTREAM_READ_ERROR;
        m_lastcount = 0;
        return *this;
    }
    size_t total = 0;
    for (;;)
    {
        Read(buffer.get(), kCopyBufferSize);
        const size_t n = m_lastcount;
        if (n > 0)
        {
            out.Write(buffer.get(), n);
            total += out.LastWrite();
            if (out.LastWrite() != n)
                break;
        }
        // Tested after the write, because the last block usually arrives together with the
        // end-of-file state and must still be delivered.
        if (n == 0 || m_lasterror != zuSTREAM_NO_ERROR)
            break;
    }
    m_lastcount = total;
    return *this;
}

bool zuInputStream::CanRead() const
{
    // Pushed-back bytes can be read even after the source has hit its end.
    if (!m_back.empty())
        return true;
    if (m_lasterror != zuSTREAM_NO_ERROR)
        return false;
    const zuFileOffset len = GetLength();
    const zuFileOffset pos = OnSysTell();
    if (len != zuInvalidOffset && pos != zuInvalidOffset)
        return pos < len;
    return true;
}

zuFileOffset zuInputStream::SeekI(zuFileOffset pos, zuSeekMode mode)
{
    // The source is ahead of the caller by the pushed-back bytes. With the source at 10 and 3
    // bytes in m_back the caller is at 7, so a move of 2 becomes -1 and lands on 9.
    if (mode == zuFromCurrent && !m_back.empty())
        pos -= static_cast<zuFileOffset>(m_back.size());
    const zuFileOffset result = OnSysSeek(pos, mode);
    if (result != zuInvalidOffset)
    {
        // The pushed-back bytes belong to the old position. They are dropped only once the seek
        // has worked, so a failed seek loses nothing.
        m_back.clear();
        if (m_lasterror == zuSTREAM_EOF)
            m_lasterror = zuSTREAM_NO_ERROR;
    }
    return result;
}

zuFileOffset zuInputStream::TellI() const
{
    const zuFileOffset pos = OnSysTell();
    if (pos == zuInvalidOffset)
        return zuInvalidOffset;
    const zuFileOffset back = static_cast<zuFileOffset>(m_back.size());
    // More bytes may have been pushed back than were read, so the result is held at 0.
    return pos >= back ? pos - back : 0;
}

int zuInputStream::GetC()
{
    // Unsigned, so that byte 0xFF comes back as 255 and not as the -1 that means no data.
    unsigned char c = 0;
    Read(&c, 1);
    return m_lastcount == 1 ? c : -1;
}

size_t zuInputStream::Ungetch(const void* buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    const char* p = static_cast<const char*>(buf);
    try
    {
        // Reserving first puts the allocation ahead of any change: either all bytes are pushed
        // back or, when memory runs out, none.
        m_back.reserve(m_back.size() + size);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    // Pushed in reverse because m_back is read from its end: "abc" goes in as c, b, a and is read
    // as a, b, c.
    for (size_t i = size; i > 0; --i)
        m_back.push_back(p[i - 1]);
    if (m_lasterror == zuSTREAM_EOF)
        m_lasterror = zuSTREAM_NO_ERROR;
    return size;
}

bool zuInputStream::Ungetch(char c) { return Ungetch(&c, 1) == 1; }

zuOutputStream::zuOutputStream() = default;

zuOutputStream::~zuOutputStream() = default;

// Counterpart of Read: repeats OnSysWrite until all is written, nothing is accepted or an error is
// set. A partial write shows as m_lastcount below size.
zuOutputStream& zuOutputStream::Write(const void* buf, size_t size)
{
    m_lastcount = 0;
    if (size == 0 || buf == nullptr)
        return *this;
    m_lasterror = zuSTREAM_NO_ERROR;

    const char* in = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < size)
    {
        size_t n = OnSysWrite(in + done, size - done);
        n = std::min(n, size - done);
        done += n;
        if (n == 0 || m_lasterror != zuSTREAM_NO_ERROR)
            break;
    }
    m_lastcount = done;
    return *this;
}

zuOutputStream& zuOutputStream::Write(zuInputStream& in)
{
    // The total ends up in in's m_lastcount; this stream's own count covers just the last block.
    in.Read(*this);
    return *this;
}

bool zuOutputStream::PutC(char c)
{
    Write(&c, 1);
    return m_lastcount == 1;
}

zuFileOffset zuOutputStream::SeekO(zuFileOffset pos, zuSeekMode mode) { return OnSysSeek(pos, mode); }

zuFileOffset zuOutputStream::TellO() const { return OnSysTell(); }

bool zuOutputStream::Close()
{
    Sync();
    return IsOk();
}

void zuOutputStream::Sync() {}

zuMemoryInputStream::zuMemoryInputStream(const void* data, size_t len) : m_pos(0)
{
    if (data == nullptr || len == 0)
        return;
    try
    {
        const char* p = static_cast<const char*>(data);
        m_data.assign(p, p + len);
    }
    catch (const std::bad_alloc&)
    {
        m_lasterror = zuSTREAM_READ_ERROR;
    }
}

zuMemoryInputStream::~zuMemoryInputStream() = default;

zuFileOffset zuMemoryInputStream::GetLength() const { return static_cast<zuFileOffset>(m_data.size()); }

size_t zuMemoryInputStream::OnSysRead(void* buf, size_t size)
{
    // Cannot wrap: seeks stay within the block and reads advance by at most avail, so m_pos never
    // exceeds the size.
    const size_t avail = m_data.size() - m_pos;
    if (avail == 0)
    {
        // Set only when a read finds nothing left; taking exactly the remaining bytes does not yet
        // report the end.
        m_lasterror = zuSTREAM_EOF;
        return 0;
    }
    const size_t n = std::min(avail, size);
    std::memcpy(buf, m_data.data() + m_pos, n);
    m_pos += n;
    m_lasterror = zuSTREAM_NO_ERROR;
    return n;
}

zuFileOffset zuMemoryInputStream::OnSysSeek(zuFileOffset pos, zuSeekMode mode)
{
    const zuFileOffset target = SeekInBlock(pos, mode, m_pos, m_data.size());
    if (target != zuInvalidOffset)
        m_pos = static_cast<size_t>(target);
    return target;
}

zuFileOffset zuMemoryInputStream::OnSysTell() const { return static_cast<zuFileOffset>(m_pos); }

zuMemoryOutputStream::zuMemoryOutputStream() : m_pos(0) {}

zuMemoryOutputStream::~zuMemoryOutputStream() = default;

zuFileOffset zuMemoryOutputStream::GetLength() const { return static_cast<zuFileOffset>(m_data.size()); }

// Copies from the start of the data whatever the write position is, and cuts the copy to len.
size_t zuMemoryOutputStream::CopyTo(void* buf, size_t len) const
{
    if (buf == nullptr)
        return 0;
    const size_t n = std::min(len, m_data.size());
    if (n > 0)
        std::memcpy(buf, m_data.data(), n);
    return n;
}

size_t zuMemoryOutputStream::OnSysWrite(const void* buf, size_t size)
{
    const char* p = static_cast<const char*>(buf);
    // A write may begin inside existing data. With 10 bytes stored and m_pos at 8, writing 5
    // replaces 2 and appends 3, leaving size and position at 13.
    const size_t overwrite = std::min(size, m_data.size() - m_pos);
    try
    {
        // The append comes first since it is the step that can fail; the old bytes and m_pos are
        // then still unchanged. It may also move the buffer, so data() is taken afterwards.
        m_data.insert(m_data.end(), p + overwrite, p + size);
    }
    catch (const std::bad_alloc&)
    {
        m_lasterror = zuSTREAM_WRITE_ERROR;
        return 0;
    }
    if (overwrite > 0)
        std::memcpy(m_data.data() + m_pos, p, overwrite);
    m_pos += size;
    m_lasterror = zuSTREAM_NO_ERROR;
    return size;
}

zuFileOffset zuMemoryOutputStream::OnSysSeek(zuFileOffset pos, zuSeekMode mode)
{
    const zuFileOffset target = SeekInBlock(pos, mode, m_pos, m_data.size());
    if (target != zuInvalidOffset)
        m_pos = static_cast<size_t>(target);
    return target;
}

zuFileOffset zuMemoryOutputStream::OnSysTell() const { return static_cast<zuFileOffset>(m_pos); }
