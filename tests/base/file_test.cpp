/*
 * Runs zuFile, the remove and rename functions and the file streams against real files and a pipe,
 * checking results through the library and, for descriptors, through fcntl. Tests that work on
 * disk create a TempDir first and assert ok() before asking it for names, so a failed mkdtemp ends
 * them early. TempDir is declared ahead of the file objects, so these are destroyed, and their
 * files closed, before the directory is removed. Pattern supplies bulk data whose bytes reveal
 * loss or shifting.
 */
#include <zu/base/file.h>
#include <zu/base/wfstream.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

// A fresh directory under /tmp, removed with its files at the end.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array. On failure it returns null, m_path stays empty, ok() is false and the destructor
        // removes nothing.
        char tmpl[] = "/tmp/zu_file_test_XXXXXX";
        const char* p = mkdtemp(tmpl);
        if (p)
            m_path = p;
    }
    ~TempDir()
    {
        if (!m_path.empty())
        {
            const std::string cmd = "rm -rf '" + m_path + "'";
            if (std::system(cmd.c_str()) != 0)
                ADD_FAILURE() << "could not remove " << m_path;
        }
    }
    bool ok() const { return !m_path.empty(); }
    zuString File(const char* name) const { return zuString(m_path + "/" + name); }

private:
    std::string m_path;
};

// Byte i is (i * 131 + 7) mod 256, giving 7, 138, 13 and so on. As 131 is odd, the sequence runs
// through all 256 values, NUL included, before it repeats, so data cut at a NUL or moved by less
// than 256 bytes no longer compares equal.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return s;
}

}

// The open modes create, truncate, append and refuse as documented.
TEST(File, OpenModes)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const zuString name = dir.File("a");
    zuFile f;
    EXPECT_FALSE(f.Open(name, zuFile::read));
    EXPECT_TRUE(f.Error());
    EXPECT_FALSE(f.Open(name, zuFile::read_write));
    // The refused read_write open must not have created the file.
    EXPECT_FALSE(zuFile::Exists(name));

    ASSERT_TRUE(f.Open(name, zuFile::write));
    EXPECT_EQ(f.Write("hello", 5), 5u);
    EXPECT_TRUE(f.Close());
    EXPECT_TRUE(zuFile::Exists(name));

    ASSERT_TRUE(f.Open(name, zuFile::append));
    EXPECT_TRUE(f.Write(zuString(" world")));
    f.Close();
    ASSERT_TRUE(f.Open(name, zuFile::read));
    EXPECT_EQ(f.Length(), 11);
    char buf[32];
    EXPECT_EQ(f.Read(buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf, 11), "hello world");
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);

    zuFile g;
    EXPECT_FALSE(g.Open(name, zuFile::write_excl));
    EXPECT_TRUE(g.Open(dir.File("b"), zuFile::write_excl));

    ASSERT_TRUE(f.Open(name, zuFile::write));
    EXPECT_EQ(f.Length(), 0);
}

// Descriptors are close-on-exec; Detach gives up the descriptor, Attach takes one.
TEST(File, DescriptorHandling)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    zuFile f(dir.File("c"), zuFile::write);
    ASSERT_TRUE(f.IsOpened());
    EXPECT_NE(fcntl(f.fd(), F_GETFD) & FD_CLOEXEC, 0);
    const int fd = f.Detach();
    EXPECT_FALSE(f.IsOpened());
    // fcntl succeeds just on an open descriptor, so this shows that Detach did not close it; owner
    // takes over that duty below.
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    {
        zuFile owner(fd);
        EXPECT_EQ(owner.fd(), fd);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(f.Read(nullptr, 0), -1);
    EXPECT_EQ(f.Seek(0), zuInvalidOffset);
}

// Seek and Tell in every mode on a read/write file.
TEST(File, SeekTell)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    zuFile f(dir.File("d"), zuFile::write);
    f.Write("0123456789", 10);
    f.Close();
    ASSERT_TRUE(f.Open(dir.File("d"), zuFile::read_write));
    EXPECT_EQ(f.Seek(3), 3);
    EXPECT_EQ(f.Seek(2, zuFromCurrent), 5);
    EXPECT_EQ(f.Tell(), 5);
    // Two bytes before the end of a ten-byte file is offset 8; writing two bytes there brings the
    // position to 10, which makes Eof true without a read.
    EXPECT_EQ(f.SeekEnd(-2), 8);
    EXPECT_FALSE(f.Eof());
    EXPECT_EQ(f.Write("XY", 2), 2u);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Seek(-1), zuInvalidOffset);
    EXPECT_TRUE(f.Error());
}

// A write larger than the pipe's buffer arrives whole; Eof on a pipe follows the last read.
TEST(File, PipeWriteAllAndEof)
{
    // A reader that gives up early must make the writer fail, not kill us.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    zuFile reader(fds[0]);
    zuFile writer(fds[1]);
    EXPECT_EQ(reader.Length(), zuInvalidOffset);
    // At 262161 bytes the data exceeds the default pipe capacity on Linux (64 KiB), so Write has
    // to block and continue as the reader makes room. That is why the writer runs on its own
    // thread: on one thread it would wait forever.
    const std::string data = Pattern(256 * 1024 + 17);

    size_t written = 0;
    std::thread producer([&] {
        written = writer.Write(data.data(), data.size());
        // Closing the write end lets the reader get 0 after the last byte; otherwise its Read
        // would block.
        writer.Close();
    });
    std::string got;
    char buf[1000];
    for (int i = 0; i < 100000; ++i)
    {
        const ssize_t n = reader.Read(buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    // After a short read the producer may still be blocked in Write. Closing the read end makes
    // that write fail, so join can return and the test fails instead of hanging.
    if (got.size() < data.size())
        reader.Close();
    // written is set on the producer thread without a lock, so it may be read only after the join.
    producer.join();
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(got, data);
    EXPECT_TRUE(reader.Eof());
}

// zuRemoveFile and zuRenameFile, with and without overwriting.
TEST(File, RemoveAndRename)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const zuString a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
    {
        zuFile f(a, zuFile::write);
        f.Write("A", 1);
        zuFile g(b, zuFile::write);
        g.Write("B", 1);
    }
    // b exists, so the rename is refused and a keeps its place; c does not exist, so the same call
    // succeeds there.
    EXPECT_FALSE(zuRenameFile(a, b, false));
    EXPECT_TRUE(zuFile::Exists(a));
    EXPECT_TRUE(zuRenameFile(a, c, false));
    EXPECT_FALSE(zuFile::Exists(a));
    EXPECT_TRUE(zuRenameFile(c, b));
    zuFile f(b);
    char ch = 0;
    EXPECT_EQ(f.Read(&ch, 1), 1);
    EXPECT_EQ(ch, 'A');
    EXPECT_TRUE(zuRemoveFile(b));
    EXPECT_FALSE(zuRemoveFile(b));
    EXPECT_FALSE(zuFile::Exists(b));
}

// A file written through zuFileOutputStream reads back unchanged through zuFileInputStream, with EOF at the end.
TEST(FileStreams, RoundTrip)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const zuString name = dir.File("data");
    const std::string data = Pattern(300000);
    {
        zuFileOutputStream out(name);
        ASSERT_TRUE(out.IsOk());
        out.Write(data.data(), data.size());
        EXPECT_EQ(out.LastWrite(), data.size());
        EXPECT_EQ(out.TellO(), static_cast<zuFileOffset>(data.size()));
        EXPECT_TRUE(out.Close());
    }
    zuFileInputStream in(name);
    ASSERT_TRUE(in.IsOk());
    EXPECT_TRUE(in.IsSeekable());
    EXPECT_EQ(in.GetLength(), static_cast<zuFileOffset>(data.size()));
    EXPECT_EQ(in.GetSize(), data.size());
    zuMemoryOutputStream copy;
    in.Read(copy);
    EXPECT_TRUE(in.Eof());
    ASSERT_EQ(copy.GetSize(), data.size());
    EXPECT_EQ(std::memcmp(copy.GetData(), data.data(), data.size()), 0);

    // Seeking clears the EOF state left by reading to the end. GetC then consumes byte 10 and
    // moves the position to 11.
    EXPECT_EQ(in.SeekI(10), 10);
    EXPECT_FALSE(in.Eof());
    EXPECT_EQ(in.GetC(), static_cast<unsigned char>(data[10]));
    EXPECT_EQ(in.TellI(), 11);
}

// A stream on a file that cannot be opened is not OK and reads nothing.
TEST(FileStreams, MissingFile)
{
    zuFileInputStream in(zuString("/nonexistent/zu/file"));
    EXPECT_FALSE(in.IsOk());
    char c;
    in.Read(&c, 1);
    EXPECT_EQ(in.LastRead(), 0u);
    EXPECT_EQ(in.GetLastError(), zuSTREAM_READ_ERROR);
    zuFileOutputStream out(zuString("/nonexistent/zu/file"));
    EXPECT_FALSE(out.IsOk());
    out.Write("x", 1);
    EXPECT_EQ(out.LastWrite(), 0u);
    EXPECT_EQ(out.GetLastError(), zuSTREAM_WRITE_ERROR);
}

// A stream on a borrowed zuFile leaves it open; a stream on a descriptor closes it.
TEST(FileStreams, Ownership)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    zuFile f(dir.File("o"), zuFile::write);
    {
        zuFileOutputStream out(f);
        out.Write("abc", 3);
        EXPECT_TRUE(out.Close());
        EXPECT_EQ(out.GetFile(), &f);
    }
    EXPECT_TRUE(f.IsOpened());
    f.Close();

    const int fd = open(dir.File("o").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        zuFileInputStream in(fd);
        char buf[8];
        in.Read(buf, sizeof buf);
        EXPECT_EQ(std::string(buf, in.LastRead()), "abc");
        EXPECT_TRUE(in.Eof());
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}
