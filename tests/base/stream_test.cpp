#include <zu/base/stream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// An input stream that serves its data in raw reads of at most `chunk`
// bytes and, once the data is used up, ends with `endState` (EOF or a read
// error). Counts the raw reads.
class ChunkedInput : public zuInputStream
{
public:
    ChunkedInput(std::string data, size_t chunk, zuStreamError endState = zuSTREAM_EOF)
        : m_data(std::move(data)), m_chunk(chunk), m_endState(endState)
    {
    }

    int rawReads = 0;
    // When set, the raw read that delivers the last bytes also reports the
    // end state (a short read with an error).
    bool errorWithLastBytes = false;

protected:
    size_t OnSysRead(void* buf, size_t size) override
    {
        ++rawReads;
        const size_t n = std::min({size, m_chunk, m_data.size() - m_pos});
        std::memcpy(buf, m_data.data() + m_pos, n);
        m_pos += n;
        m_lasterror = zuSTREAM_NO_ERROR;
        if (n == 0 || (errorWithLastBytes && m_pos == m_data.size()))
            m_lasterror = m_endState;
        return n;
    }

private:
    std::string m_data;
    size_t m_chunk;
    zuStreamError m_endState;
    size_t m_pos = 0;
};

// An output stream that accepts at most `limit` bytes in total, then
// reports a write error.
class LimitedOutput : public zuOutputStream
{
public:
    explicit LimitedOutput(size_t limit, size_t chunk = static_cast<size_t>(-1)) : m_limit(limit), m_chunk(chunk) {}

    std::string data;
    int rawWrites = 0;

protected:
    size_t OnSysWrite(const void* buf, size_t size) override
    {
        ++rawWrites;
        const size_t n = std::min({size, m_chunk, m_limit - data.size()});
        data.append(static_cast<const char*>(buf), n);
        m_lasterror = n == 0 ? zuSTREAM_WRITE_ERROR : zuSTREAM_NO_ERROR;
        return n;
    }

private:
    size_t m_limit;
    size_t m_chunk;
};

std::string PatternBytes(size_t n)
{
    std::string s(n, '\0');
    unsigned x = 12345;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

std::string ReadAll(zuInputStream& in, size_t size)
{
    std::string buf(size, '\0');
    in.Read(&buf[0], size);
    buf.resize(in.LastRead());
    return buf;
}

}

// Read keeps calling OnSysRead over short raw reads until the request is filled.
TEST(InputStream, ReadLoopsOverShortRawReads)
{
    ChunkedInput in("abcdefghij", 3);
    EXPECT_EQ(ReadAll(in, 8), "abcdefgh");
    EXPECT_EQ(in.LastRead(), 8u);
    EXPECT_EQ(in.rawReads, 3);
    EXPECT_TRUE(in.IsOk());
    EXPECT_FALSE(in.Eof());
}

// A raw read that gives 0 bytes or sets an error ends Read at once, with what arrived so far.
TEST(InputStream, ReadStopsAtEndOrError)
{
    struct Case
    {
        zuStreamError endState;
        bool errorWithLastBytes;
        int expectedRawReads;
    };
    const Case cases[] = {
        {zuSTREAM_EOF, false, 3},
        {zuSTREAM_READ_ERROR, false, 3},
        {zuSTREAM_EOF, true, 2},
        {zuSTREAM_READ_ERROR, true, 2},
    };
    for (const Case& c : cases)
    {
        ChunkedInput in("abcde", 3, c.endState);
        in.errorWithLastBytes = c.errorWithLastBytes;
        EXPECT_EQ(ReadAll(in, 10), "abcde");
        EXPECT_EQ(in.rawReads, c.expectedRawReads);
        EXPECT_EQ(in.GetLastError(), c.endState);
        EXPECT_EQ(in.Eof(), c.endState == zuSTREAM_EOF);
        EXPECT_FALSE(in.IsOk());
    }
}

// A Read clears the state left by the previous one; a zero-size Read changes nothing.
TEST(InputStream, ReadResetsStateAndZeroSizeIsNoOp)
{
    ChunkedInput in("ab", 8);
    EXPECT_EQ(ReadAll(in, 4), "ab");
    EXPECT_TRUE(in.Eof());
    char c;
    in.Read(&c, 0);
    EXPECT_EQ(in.LastRead(), 0u);
    EXPECT_TRUE(in.Eof());
    in.Ungetch('x');
    EXPECT_FALSE(in.Eof());
    EXPECT_EQ(ReadAll(in, 1), "x");
    EXPECT_TRUE(in.IsOk());
}

// Pushed-back bytes come out first; later pushbacks before earlier ones; each call keeps its order.
TEST(InputStream, UngetchOrder)
{
    zuMemoryInputStream in("XYZ", 3);
    EXPECT_EQ(in.Ungetch("cd", 2), 2u);
    EXPECT_EQ(in.Ungetch("ab", 2), 2u);
    EXPECT_TRUE(in.Ungetch('!'));
    EXPECT_EQ(in.Ungetch(nullptr, 3), 0u);
    EXPECT_EQ(in.GetPushbackSize(), 5u);
    EXPECT_EQ(ReadAll(in, 3), "!ab");
    EXPECT_EQ(ReadAll(in, 10), "cdXYZ");
    EXPECT_TRUE(in.Eof());
}

// When pushed-back bytes fill the request no raw read happens.
TEST(InputStream, PushbackAloneServesRead)
{
    ChunkedInput in("zz", 8);
    in.Ungetch("abc", 3);
    EXPECT_EQ(ReadAll(in, 2), "ab");
    EXPECT_EQ(in.rawReads, 0);
    EXPECT_EQ(ReadAll(in, 3), "czz");
}

// GetC and Peek give bytes as 0..255 and -1 at the end; Peek does not consume.
TEST(InputStream, GetCAndPeek)
{
    const char data[] = {'\xff', 'a'};
    zuMemoryInputStream in(data, 2);
    EXPECT_EQ(in.Peek(), 0xff);
    EXPECT_EQ(in.Peek(), 0xff);
    EXPECT_EQ(in.GetC(), 0xff);
    EXPECT_EQ(in.GetC(), 'a');
    EXPECT_TRUE(in.IsOk());
    EXPECT_EQ(in.Peek(), -1);
    EXPECT_TRUE(in.Eof());
    EXPECT_EQ(in.GetC(), -1);
}

// Read(zuOutputStream&) copies a multi-MiB memory stream exactly and ends in the EOF state.
TEST(InputStream, CopyToOutputExact)
{
    const std::string data = PatternBytes(5 * 1024 * 1024 + 123);
    zuMemoryInputStream in(data.data(), data.size());
    zuMemoryOutputStream out;
    in.Read(out);
    EXPECT_EQ(in.LastRead(), data.size());
    EXPECT_TRUE(in.Eof());
    ASSERT_EQ(out.GetSize(), data.size());
    EXPECT_EQ(std::memcmp(out.GetData(), data.data(), data.size()), 0);
    EXPECT_TRUE(out.IsOk());
}

// Copying stops when the output accepts less than it was given; the count is what was written.
TEST(InputStream, CopyStopsWhenOutputFails)
{
    const std::string data = PatternBytes(200000);
    zuMemoryInputStream in(data.data(), data.size());
    LimitedOutput out(70000);
    out.Write(in);
    EXPECT_EQ(in.LastRead(), 70000u);
    EXPECT_EQ(out.data, data.substr(0, 70000));
    EXPECT_EQ(out.GetLastError(), zuSTREAM_WRITE_ERROR);
}

// Copying from a stream that ends in a read error keeps the bytes delivered and the error.
TEST(InputStream, CopyFromFailingInput)
{
    ChunkedInput in(PatternBytes(100000), 4096, zuSTREAM_READ_ERROR);
    zuMemoryOutputStream out;
    in >> out;
    EXPECT_EQ(out.GetSize(), 100000u);
    EXPECT_EQ(in.GetLastError(), zuSTREAM_READ_ERROR);
}

// Streams without their own seek report zuInvalidOffset and unknown length/size.
TEST(StreamBase, DefaultsAreUnseekable)
{
    ChunkedInput in("abc", 1);
    EXPECT_FALSE(in.IsSeekable());
    EXPECT_EQ(in.GetLength(), zuInvalidOffset);
    EXPECT_EQ(in.GetSize(), 0u);
    EXPECT_EQ(in.SeekI(0), zuInvalidOffset);
    EXPECT_EQ(in.TellI(), zuInvalidOffset);
    EXPECT_TRUE(in.CanRead());
    LimitedOutput out(10);
    EXPECT_EQ(out.SeekO(0), zuInvalidOffset);
    EXPECT_EQ(out.TellO(), zuInvalidOffset);
    EXPECT_TRUE(out.Close());
}

// Reset sets and clears the last-error state.
TEST(StreamBase, Reset)
{
    zuMemoryOutputStream out;
    out.Reset(zuSTREAM_WRITE_ERROR);
    EXPECT_FALSE(out.IsOk());
    EXPECT_TRUE(!out);
    out.Reset();
    EXPECT_TRUE(out.IsOk());
}

// Memory input: length, seeking in every mode, TellI with pushback, CanRead at the end.
TEST(MemoryInputStream, SeekTellLength)
{
    zuMemoryInputStream in("0123456789", 10);
    EXPECT_TRUE(in.IsSeekable());
    EXPECT_EQ(in.GetLength(), 10);
    EXPECT_EQ(in.GetSize(), 10u);
    EXPECT_EQ(in.SeekI(4), 4);
    EXPECT_EQ(in.GetC(), '4');
    EXPECT_EQ(in.SeekI(2, zuFromCurrent), 7);
    EXPECT_EQ(in.GetC(), '7');
    EXPECT_EQ(in.SeekI(-1, zuFromEnd), 9);
    EXPECT_EQ(in.SeekI(11), zuInvalidOffset);
    EXPECT_EQ(in.SeekI(-1), zuInvalidOffset);
    EXPECT_EQ(in.TellI(), 9);
    in.Ungetch("ab", 2);
    EXPECT_EQ(in.TellI(), 7);
    EXPECT_EQ(in.SeekI(1, zuFromCurrent), 8);
    EXPECT_EQ(in.GetPushbackSize(), 0u);
    EXPECT_EQ(ReadAll(in, 5), "89");
    EXPECT_TRUE(in.Eof());
    EXPECT_FALSE(in.CanRead());
    EXPECT_EQ(in.SeekI(0), 0);
    EXPECT_FALSE(in.Eof());
    EXPECT_TRUE(in.CanRead());
}

// An empty memory input stream reports EOF on the first read.
TEST(MemoryInputStream, Empty)
{
    zuMemoryInputStream in(nullptr, 0);
    char c;
    in.Read(&c, 1);
    EXPECT_EQ(in.LastRead(), 0u);
    EXPECT_TRUE(in.Eof());
}

// Memory output appends, overwrites after a seek and extends past the old end.
TEST(MemoryOutputStream, WriteSeekOverwrite)
{
    zuMemoryOutputStream out;
    EXPECT_EQ(out.GetSize(), 0u);
    out.Write("hello world", 11);
    EXPECT_EQ(out.LastWrite(), 11u);
    EXPECT_EQ(out.SeekO(6), 6);
    out.Write("there!", 6);
    EXPECT_EQ(out.TellO(), 12);
    EXPECT_EQ(out.SeekO(20), zuInvalidOffset);
    EXPECT_TRUE(out.PutC('?'));
    ASSERT_EQ(out.GetSize(), 13u);
    EXPECT_EQ(std::string(out.GetData(), out.GetSize()), "hello there!?");
    EXPECT_EQ(out.GetLength(), 13);
    char buf[5];
    EXPECT_EQ(out.CopyTo(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

// Write loops over partial raw writes and stops at the first failing one.
TEST(OutputStream, WriteLoopsAndStopsOnError)
{
    LimitedOutput out(7, 3);
    out.Write("abcdefghij", 10);
    EXPECT_EQ(out.LastWrite(), 7u);
    EXPECT_EQ(out.data, "abcdefg");
    EXPECT_EQ(out.rawWrites, 4);
    EXPECT_EQ(out.GetLastError(), zuSTREAM_WRITE_ERROR);
    out.Write("x", 0);
    EXPECT_EQ(out.LastWrite(), 0u);
    EXPECT_EQ(out.rawWrites, 4);
}
