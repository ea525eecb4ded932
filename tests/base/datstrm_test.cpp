/*
 * Checks that zuDataOutputStream and zuDataInputStream agree on one little-endian format and that
 * both report failure through IsOk. The format tests write into a zuMemoryOutputStream, then
 * compare its raw bytes or feed them to a zuMemoryInputStream and read the values back in the same
 * order. Two small fake streams take over where input must run dry or output must refuse
 * everything. A failure stays on the data stream until ClearError, so a test can read first and
 * ask IsOk afterwards.
 */
#include <zu/base/datstrm.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{

// Copies by pointer and size, because the output holds zero bytes that would end a C string early.
std::string Bytes(const zuMemoryOutputStream& out) { return std::string(out.GetData(), out.GetSize()); }

// An input stream that serves a few bytes and then, like a peer that
// stopped sending, nothing more; counts how many bytes were asked for.
class StingyInput : public zuInputStream
{
public:
    explicit StingyInput(std::string data) : m_data(std::move(data)) {}
    size_t largestRequest = 0;

protected:
    size_t OnSysRead(void* buf, size_t size) override
    {
        // Records the size asked for, not the size served, so an oversized request shows even when
        // little data is left.
        largestRequest = std::max(largestRequest, size);
        // m_pos never passes m_data.size(), so the subtraction cannot wrap; at the end n is 0 and
        // nothing is copied.
        const size_t n = std::min(size, m_data.size() - m_pos);
        std::memcpy(buf, m_data.data() + m_pos, n);
        m_pos += n;
        // A partial read still counts as success; the error is set only when nothing at all was
        // served.
        m_lasterror = n == 0 ? zuSTREAM_READ_ERROR : zuSTREAM_NO_ERROR;
        return n;
    }

private:
    std::string m_data;
    size_t m_pos = 0;
};

}

// Every value type is written little-endian, byte for byte as documented.
TEST(DataStream, FixedByteOrder)
{
    struct Case
    {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to a plain function pointer.
        void (*write)(zuDataOutputStream&);
        std::string bytes;
    };
    // Explicit lengths keep the zero bytes in the expected strings. "abc" is a separate literal
    // because an "a" right after \x00 would be taken as another hex digit. The double 1.0 is
    // 0x3ff0000000000000, so its last two bytes are f0 3f, and -2 is 0xfffffffe, so it starts with
    // fe. A string is a 32-bit byte count followed by its characters, without a terminator.
    const Case cases[] = {
        {"8", [](zuDataOutputStream& d) { d.Write8(0xab); }, std::string("\xab", 1)},
        {"16", [](zuDataOutputStream& d) { d.Write16(0x1234); }, std::string("\x34\x12", 2)},
        {"32", [](zuDataOutputStream& d) { d.Write32(0x01020304u); }, std::string("\x04\x03\x02\x01", 4)},
        {"64", [](zuDataOutputStream& d) { d.Write64(0x0102030405060708ull); },
         std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
        {"double", [](zuDataOutputStream& d) { d.WriteDouble(1.0); },
         std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8)},
        {"string", [](zuDataOutputStream& d) { d.WriteString("abc"); }, std::string("\x03\x00\x00\x00" "abc", 7)},
        {"empty string", [](zuDataOutputStream& d) { d.WriteString(""); }, std::string("\x00\x00\x00\x00", 4)},
        {"int32 -2", [](zuDataOutputStream& d) { d << std::int32_t(-2); }, std::string("\xfe\xff\xff\xff", 4)},
    };
    for (const Case& c : cases)
    {
        zuMemoryOutputStream out;
        zuDataOutputStream data(out);
        c.write(data);
        EXPECT_TRUE(data.IsOk()) << c.name;
        EXPECT_EQ(Bytes(out), c.bytes) << c.name;
    }
}

// What the output side writes, the input side reads back unchanged, for all types and extremes.
TEST(DataStream, RoundTripAllTypes)
{
    // Four bytes with a zero in the middle and a non-ASCII byte at the end: a string path that
    // stopped at the terminator would return just "a".
    const std::string binary("a\0b\xff", 4);
    zuMemoryOutputStream out;
    {
        zuDataOutputStream d(out);
        d.Write8(0);
        d.Write8(255);
        d.Write16(0xffff);
        d.Write32(0xffffffffu);
        d.Write64(std::numeric_limits<std::uint64_t>::max());
        d.WriteDouble(-0.0);
        d.WriteDouble(std::numeric_limits<double>::infinity());
        d.WriteDouble(3.141592653589793);
        d.WriteString(zuString(binary));
        d << std::int8_t(-128) << std::int16_t(-32768) << std::int32_t(std::numeric_limits<std::int32_t>::min())
          << std::int64_t(std::numeric_limits<std::int64_t>::min()) << std::uint8_t(7) << std::uint16_t(65535)
          << std::uint32_t(4000000000u) << std::uint64_t(1) << 2.5 << "text" << zuString("more");
        EXPECT_TRUE(d.IsOk());
    }
    zuMemoryInputStream in(out.GetData(), out.GetSize());
    zuDataInputStream d(in);
    EXPECT_EQ(d.Read8(), 0);
    EXPECT_EQ(d.Read8(), 255);
    EXPECT_EQ(d.Read16(), 0xffff);
    EXPECT_EQ(d.Read32(), 0xffffffffu);
    EXPECT_EQ(d.Read64(), std::numeric_limits<std::uint64_t>::max());
    const double negZero = d.ReadDouble();
    // -0.0 compares equal to 0.0, so this check alone would miss a lost sign; signbit catches it.
    EXPECT_EQ(negZero, 0.0);
    EXPECT_TRUE(std::signbit(negZero));
    EXPECT_EQ(d.ReadDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(d.ReadDouble(), 3.141592653589793);
    EXPECT_EQ(d.ReadString().ToStdString(), binary);
    std::int8_t i8;
    std::int16_t i16;
    std::int32_t i32;
    std::int64_t i64;
    std::uint8_t u8;
    std::uint16_t u16;
    std::uint32_t u32;
    std::uint64_t u64;
    double dbl;
    zuString s1, s2;
    d >> i8 >> i16 >> i32 >> i64 >> u8 >> u16 >> u32 >> u64 >> dbl >> s1 >> s2;
    EXPECT_EQ(i8, -128);
    EXPECT_EQ(i16, -32768);
    EXPECT_EQ(i32, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(u8, 7);
    EXPECT_EQ(u16, 65535);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(u64, 1u);
    EXPECT_EQ(dbl, 2.5);
    EXPECT_EQ(s1, "text");
    EXPECT_EQ(s2, "more");
    EXPECT_TRUE(d.IsOk());
    // The reads must use up exactly what was written. By the format checked in FixedByteOrder that
    // is 48 bytes up to the binary string and 54 from the << chain, 102 in all.
    EXPECT_EQ(in.TellI(), static_cast<zuFileOffset>(out.GetSize()));
}

// A string longer than one read chunk survives the round trip.
TEST(DataStream, LongString)
{
    std::string big(200000, 'x');
    // The pattern repeats every 251 bytes, which does not divide a power-of-two block. Losing or
    // repeating a block of 65536 bytes would shift the pattern by 25 and fail the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 251);
    zuMemoryOutputStream out;
    zuDataOutputStream(out).WriteString(zuString(big));
    zuMemoryInputStream in(out.GetData(), out.GetSize());
    zuDataInputStream d(in);
    EXPECT_EQ(d.ReadString().ToStdString(), big);
    EXPECT_TRUE(d.IsOk());
}

// A value cut short gives 0 or an empty string and leaves the data stream not OK.
TEST(DataStream, TruncatedInput)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool (*readGivesZero)(zuDataInputStream&);
    };
    // The bytes that did arrive must not leak into the result: "32 of 3" gives 0, not 0x030201. In
    // "string of 3 of 5" the length 5 is read whole but only "abc" follows, and the result is
    // empty rather than "abc".
    const Case cases[] = {
        {"8 of nothing", "", [](zuDataInputStream& d) { return d.Read8() == 0; }},
        {"16 of 1", "\x01", [](zuDataInputStream& d) { return d.Read16() == 0; }},
        {"32 of 3", "\x01\x02\x03", [](zuDataInputStream& d) { return d.Read32() == 0; }},
        {"64 of 7", "\x01\x02\x03\x04\x05\x06\x07", [](zuDataInputStream& d) { return d.Read64() == 0; }},
        {"length of 2", "\x05\x00", [](zuDataInputStream& d) { return d.ReadString().IsEmpty(); }},
        {"string of 3 of 5", std::string("\x05\x00\x00\x00" "abc", 7),
         [](zuDataInputStream& d) { return d.ReadString().IsEmpty(); }},
    };
    for (const Case& c : cases)
    {
        zuMemoryInputStream in(c.bytes.data(), c.bytes.size());
        zuDataInputStream d(in);
        EXPECT_TRUE(c.readGivesZero(d)) << c.name;
        EXPECT_FALSE(d.IsOk()) << c.name;
    }
}

// After a short read the data stream stays not OK, even when later reads succeed, until ClearError.
TEST(DataStream, FailureIsSticky)
{
    zuMemoryInputStream in("\x01\x02", 2);
    zuDataInputStream d(in);
    EXPECT_EQ(d.Read32(), 0u);
    // Read32 needed four bytes and found two. Pushing one byte back lets the next read succeed,
    // which shows that a good read does not clear the earlier failure.
    in.Ungetch("\x07", 1);
    EXPECT_EQ(d.Read8(), 7);
    EXPECT_FALSE(d.IsOk());
    d.ClearError();
    EXPECT_TRUE(d.IsOk());
}

// A bogus huge length does not make the reader ask for (or reserve) the whole amount at once.
TEST(DataStream, BogusLengthReadsInChunks)
{
    // The length reads as 4294967295 while only 1000 characters follow it.
    StingyInput in(std::string("\xff\xff\xff\xff", 4) + std::string(1000, 'z'));
    zuDataInputStream d(in);
    // The 1000 characters that could be read are discarded, as for any string cut short.
    EXPECT_TRUE(d.ReadString().IsEmpty());
    EXPECT_FALSE(d.IsOk());
    EXPECT_LE(in.largestRequest, 64u * 1024u);
}

// Writing to an output that refuses bytes leaves the data stream not OK.
TEST(DataStream, WriteFailure)
{
    class Refusing : public zuOutputStream
    {
    protected:
        // Returning 0 together with the error code means that not one byte was accepted.
        size_t OnSysWrite(const void*, size_t) override
        {
            m_lasterror = zuSTREAM_WRITE_ERROR;
            return 0;
        }
    } out;
    zuDataOutputStream d(out);
    d.Write32(1);
    EXPECT_FALSE(d.IsOk());
    // The failure is recorded in two places, m_lasterror of the output and the state of the data
    // stream, so both are reset before IsOk is asked again.
    d.ClearError();
    out.Reset();
    EXPECT_TRUE(d.IsOk());
}
