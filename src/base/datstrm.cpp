/*
 * Reads and writes integers, doubles and length-prefixed strings as little-endian bytes over a
 * stream the caller supplies, whatever the byte order of the machine. Values pass through ReadLE
 * or WriteLE and end in ReadExact or WriteExact, which record a short transfer in m_failed.
 * Nothing here clears that flag, so a caller can handle a run of values and check IsOk once at the
 * end. Only a pointer to the stream is kept, so it must outlive the reader or writer.
 */
#include <zu/base/datstrm.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace
{

// Strings are read in pieces of this size so that a length field that
// promises more than the peer sends never reserves the whole amount.
constexpr size_t kStringChunk = 64 * 1024;

}

zuDataInputStream::zuDataInputStream(zuInputStream& s) : m_input(&s), m_failed(false) {}

bool zuDataInputStream::IsOk() const { return !m_failed && m_input->IsOk(); }

bool zuDataInputStream::ReadExact(void* buf, size_t size)
{
    // Returns before touching the stream, so an empty request cannot fail.
    if (size == 0)
        return true;
    m_input->Read(buf, size);
    if (m_input->LastRead() != size)
    {
        // Bytes already taken by a short read are not put back, so the position may now be inside
        // a value.
        m_failed = true;
        return false;
    }
    return true;
}

// bytes may be at most 8, the size of the buffer. A failed read returns 0, which only IsOk
// distinguishes from a stored zero.
std::uint64_t zuDataInputStream::ReadLE(unsigned bytes)
{
    unsigned char b[8] = {};
    if (!ReadExact(b, bytes))
        return 0;
    // Starts with the last byte, the most significant: for 34 12 (hex), v becomes 0x12 and then
    // 0x1234.
    std::uint64_t v = 0;
    for (unsigned i = bytes; i > 0; --i)
        v = (v << 8) | b[i - 1];
    return v;
}

std::uint8_t zuDataInputStream::Read8() { return static_cast<std::uint8_t>(ReadLE(1)); }

std::uint16_t zuDataInputStream::Read16() { return static_cast<std::uint16_t>(ReadLE(2)); }

std::uint32_t zuDataInputStream::Read32() { return static_cast<std::uint32_t>(ReadLE(4)); }

std::uint64_t zuDataInputStream::Read64() { return ReadLE(8); }

double zuDataInputStream::ReadDouble()
{
    const std::uint64_t bits = ReadLE(8);
    double d;
    // Copies the bit pattern instead of converting the number, and avoids the undefined behaviour
    // of reading an integer through a double pointer. A failed read gives 0.0.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

zuString zuDataInputStream::ReadString()
{
    unsigned char lenBytes[4];
    if (!ReadExact(lenBytes, 4))
        return zuString();
    // Each byte is widened before shifting, because as an int a top byte of 0x80 or more would
    // overflow when shifted by 24. The bytes 05 01 00 00 give 261.
    const size_t len = static_cast<size_t>(lenBytes[0]) | static_cast<size_t>(lenBytes[1]) << 8 |
                       static_cast<size_t>(lenBytes[2]) << 16 | static_cast<size_t>(lenBytes[3]) << 24;
    std::string text;
    try
    {
        while (text.size() < len)
        {
            const size_t old = text.size();
            // A length of 150000 is read as 65536, 65536 and 18928 bytes. The string grows only
            // after the previous piece has arrived in full.
            const size_t piece = std::min(kStringChunk, len - old);
            text.resize(old + piece);
            if (!ReadExact(&text[old], piece))
                return zuString();
        }
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory counts as a read failure instead of escaping as an exception; the
        // rest of the string stays unread in the stream.
        m_failed = true;
        return zuString();
    }
    return zuString(std::move(text));
}

// Like the other extraction operators, this overwrites its target even on failure, here with an
// empty string and for numbers with zero, so the old value is lost.
zuDataInputStream& zuDataInputStream::operator>>(zuString& s)
{
    s = ReadString();
    return *this;
}

zuDataInputStream& zuDataInputStream::operator>>(std::int8_t& c)
{
    // Signed values travel as their unsigned bit pattern: 0xFF comes back as -1.
    c = static_cast<std::int8_t>(Read8());
    return *this;
}

zuDataInputStream& zuDataInputStream::operator>>(std::int16_t& i)
{
    i = static_cast<std::int16_t>(Read16());
    return *this;
}

zuDataInputStream& zuDataInputStream::operator>>(std::int32_t& i)
{
    i = static_cast<std::int32_t>(Read32());
    return *this;
}

zuDataInputStream& zuDataInputStream::operator>>(std::int64_t& i)
{
    i = static_cast<std::int64_t>(Read64());
    return *this;
}

zuDataInputStream& zuDataInputStream::operator>>(std::uint8_t& c)
{
    c = Read8();
    return *this;
}

zuDataInputStream& zuDataInputStream::operator>>(std::uint16_t& i)
{
    i = Read16();
    return *this;
}

zuDataInputStream& zuDataInputStream::operator>>(std::uint32_t& i)
{
    i = Read32();
    return *this;
}

zuDataInputStream& zuDataInputStream::operator>>(std::uint64_t& i)
{
    i = Read64();
    return *this;
}

zuDataInputStream& zuDataInputStream::operator>>(double& d)
{
    d = ReadDouble();
    return *this;
}

zuDataOutputStream::zuDataOutputStream(zuOutputStream& s) : m_output(&s), m_failed(false) {}

bool zuDataOutputStream::IsOk() const { return !m_failed && m_output->IsOk(); }

void zuDataOutputStream::WriteExact(const void* buf, size_t size)
{
    if (size == 0)
        return;
    m_output->Write(buf, size);
    // A short write only sets the flag; later writes are still attempted, so output after a
    // failure may have a gap.
    if (m_output->LastWrite() != size)
        m_failed = true;
}

// Mirrors ReadLE by sending the lowest byte first: 0x1234 in two bytes goes out as 34 12 (hex).
// Here too bytes must not exceed 8.
void zuDataOutputStream::WriteLE(std::uint64_t value, unsigned bytes)
{
    unsigned char b[8];
    for (unsigned i = 0; i < bytes; ++i)
    {
        b[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
    WriteExact(b, bytes);
}

void zuDataOutputStream::Write8(std::uint8_t i) { WriteLE(i, 1); }

void zuDataOutputStream::Write16(std::uint16_t i) { WriteLE(i, 2); }

void zuDataOutputStream::Write32(std::uint32_t i) { WriteLE(i, 4); }

void zuDataOutputStream::Write64(std::uint64_t i) { WriteLE(i, 8); }

void zuDataOutputStream::WriteDouble(double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    WriteLE(bits, 8);
}

void zuDataOutputStream::WriteString(const zuString& s)
{
    // The length field has 32 bits. A longer string fails before anything is written, since a
    // truncated length would make the reader take the remaining text for the next values.
    if (s.Len() > std::numeric_limits<std::uint32_t>::max())
    {
        m_failed = true;
        return;
    }
    // The length counts bytes and must come first, as ReadString expects; an empty string is four
    // zero bytes and nothing more.
    WriteLE(s.Len(), 4);
    WriteExact(s.data(), s.Len());
}

zuDataOutputStream& zuDataOutputStream::operator<<(const zuString& s)
{
    WriteString(s);
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(const char* s)
{
    // Converted first so that a literal gets the same length prefix as a zuString and can be read
    // back with ReadString.
    WriteString(zuString(s));
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(std::int8_t c)
{
    Write8(static_cast<std::uint8_t>(c));
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(std::int16_t i)
{
    // The cast keeps the bits, so -1 is written as FF FF and the matching extraction operator
    // restores it.
    Write16(static_cast<std::uint16_t>(i));
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(std::int32_t i)
{
    Write32(static_cast<std::uint32_t>(i));
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(std::int64_t i)
{
    Write64(static_cast<std::uint64_t>(i));
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(std::uint8_t c)
{
    Write8(c);
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(std::uint16_t i)
{
    Write16(i);
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(std::uint32_t i)
{
    Write32(i);
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(std::uint64_t i)
{
    Write64(i);
    return *this;
}

zuDataOutputStream& zuDataOutputStream::operator<<(double d)
{
    WriteDouble(d);
    return *this;
}
