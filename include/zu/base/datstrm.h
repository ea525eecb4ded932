#ifndef ZU_BASE_DATSTRM_H
#define ZU_BASE_DATSTRM_H

#include <zu/base/defs.h>
#include <zu/base/stream.h>
#include <zu/base/string.h>

#include <cstdint>

// Typed values over a byte stream. The encoding is fixed whatever the host:
// integers little-endian in 1, 2, 4 or 8 bytes; doubles as the 8 bytes of
// their IEEE 754 binary64 form, little-endian; strings as a 32-bit length
// followed by that many bytes (no terminator). What zuDataOutputStream
// writes, zuDataInputStream reads back unchanged.

// Reads typed values from a stream that it does not own (the stream must
// outlive this object). A value that cannot be read in full gives 0 (or an
// empty string) and makes IsOk() false from then on, until ClearError().
class ZU_BASE_API zuDataInputStream
{
public:
    explicit zuDataInputStream(zuInputStream& s);

    zuDataInputStream(const zuDataInputStream&) = delete;
    zuDataInputStream& operator=(const zuDataInputStream&) = delete;

    // No short read has happened and the stream itself is OK.
    bool IsOk() const;
    void ClearError() { m_failed = false; }

    std::uint8_t Read8();
    std::uint16_t Read16();
    std::uint32_t Read32();
    std::uint64_t Read64();
    double ReadDouble();
    // A string of at most 4 GiB - 1 bytes. Memory grows with the bytes that
    // actually arrive, so a bogus length costs no more than the data.
    zuString ReadString();

    zuDataInputStream& operator>>(zuString& s);
    zuDataInputStream& operator>>(std::int8_t& c);
    zuDataInputStream& operator>>(std::int16_t& i);
    zuDataInputStream& operator>>(std::int32_t& i);
    zuDataInputStream& operator>>(std::int64_t& i);
    zuDataInputStream& operator>>(std::uint8_t& c);
    zuDataInputStream& operator>>(std::uint16_t& i);
    zuDataInputStream& operator>>(std::uint32_t& i);
    zuDataInputStream& operator>>(std::uint64_t& i);
    zuDataInputStream& operator>>(double& d);

private:
    // Reads exactly size bytes; false (and the failed state) when fewer came.
    bool ReadExact(void* buf, size_t size);
    std::uint64_t ReadLE(unsigned bytes);

    zuInputStream* m_input;
    bool m_failed;
};

// Writes typed values to a stream that it does not own. A value that is
// not accepted in full makes IsOk() false from then on, until ClearError().
class ZU_BASE_API zuDataOutputStream
{
public:
    explicit zuDataOutputStream(zuOutputStream& s);

    zuDataOutputStream(const zuDataOutputStream&) = delete;
    zuDataOutputStream& operator=(const zuDataOutputStream&) = delete;

    bool IsOk() const;
    void ClearError() { m_failed = false; }

    void Write8(std::uint8_t i);
    void Write16(std::uint16_t i);
    void Write32(std::uint32_t i);
    void Write64(std::uint64_t i);
    void WriteDouble(double d);
    // A string longer than 4 GiB - 1 bytes is not written and fails.
    void WriteString(const zuString& s);

    zuDataOutputStream& operator<<(const zuString& s);
    zuDataOutputStream& operator<<(const char* s);
    zuDataOutputStream& operator<<(std::int8_t c);
    zuDataOutputStream& operator<<(std::int16_t i);
    zuDataOutputStream& operator<<(std::int32_t i);
    zuDataOutputStream& operator<<(std::int64_t i);
    zuDataOutputStream& operator<<(std::uint8_t c);
    zuDataOutputStream& operator<<(std::uint16_t i);
    zuDataOutputStream& operator<<(std::uint32_t i);
    zuDataOutputStream& operator<<(std::uint64_t i);
    zuDataOutputStream& operator<<(double d);

private:
    void WriteExact(const void* buf, size_t size);
    void WriteLE(std::uint64_t value, unsigned bytes);

    zuOutputStream* m_output;
    bool m_failed;
};

#endif
