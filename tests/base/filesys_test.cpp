/*
 * Checks how locations, given as URLs or plain paths, are split, turned into local names and
 * opened through registered handlers, and how temporary files are created. Handlers live in a
 * process-wide list behind static zuFileSystem calls, so tests that register some go through
 * FileSystemTest, whose TearDown takes them out again. An opened location comes back as a zuFSFile
 * that the caller owns and that owns its stream in turn. The tests on disk work in a ScratchDir,
 * and TmpDirOverride redirects the temporary directory where the result depends on it.
 */
#include <zu/base/filesys.h>

#include <zu/base/filename.h>
#include <zu/base/file.h>
#include <zu/base/stream.h>
#include <zu/base/wfstream.h>

#include "peers/scratch_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace
{

using zutest::ReadWholeFile;
using zutest::ScratchDir;
using zutest::TmpDirOverride;

// Appends what Read delivered before testing for the end, so a last chunk that comes together with
// EOF is kept. Stops on an empty read or a stream that is not OK; the loop limit keeps an endless
// stream from hanging the test, at about 40 MB.
std::string ReadAll(zuInputStream& in)
{
    std::string out;
    char buf[4096];
    for (int i = 0; i < 10000; ++i)
    {
        in.Read(buf, sizeof buf);
        out.append(buf, in.LastRead());
        if (in.LastRead() == 0 || !in.IsOk())
            break;
    }
    return out;
}

// A stream that counts its destructions.
class CountingStream : public zuMemoryInputStream
{
public:
    explicit CountingStream(int* deaths) : zuMemoryInputStream("x", 1), m_deaths(deaths) {}
    ~CountingStream() override { ++*m_deaths; }

private:
    int* m_deaths;
};

// A handler that takes locations with a given scheme and records its calls.
class SchemeHandler : public zuFileSystemHandler
{
public:
    // The log is borrowed and can be shared by several handlers, so that the order of calls across
    // them shows in one list.
    SchemeHandler(const char* scheme, std::vector<std::string>* log) : m_scheme(scheme), m_log(log) {}
    bool CanOpen(const zuString& location) override
    {
        m_log->push_back(m_scheme + " can " + location.str());
        return GetProtocol(location) == m_scheme.c_str();
    }
    zuFSFile* OpenFile(zuFileSystem&, const zuString& location) override
    {
        m_log->push_back(m_scheme + " open " + location.str());
        // The content is the scheme itself, so reading the file tells which handler opened it.
        return new zuFSFile(new zuMemoryInputStream(m_scheme.data(), m_scheme.size()), location, "text/plain",
                            GetAnchor(location), zuDateTime::Now());
    }

private:
    std::string m_scheme;
    std::vector<std::string>* m_log;
};

// Unregisters every handler the test registered, also when it fails.
class FileSystemTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // RemoveHandler returns the handler while it is registered and null afterwards, so delete
        // does nothing for one that a test has already taken out. Such a handler is left to the
        // test to free.
        for (zuFileSystemHandler* h : m_added)
            delete zuFileSystem::RemoveHandler(h);
    }
    zuFileSystemHandler* Add(zuFileSystemHandler* h)
    {
        m_added.push_back(h);
        zuFileSystem::AddHandler(h);
        return h;
    }
    std::vector<zuFileSystemHandler*> m_added;
};

}

// The scheme of a location, "file" for plain paths and for texts before ':' that are no scheme.
TEST(FileSystemHandler, GetProtocol)
{
    const struct
    {
        const char* location;
        const char* protocol;
    } cases[] = {
        {"http://host/x", "http"},  {"ftp:/host/a", "ftp"},     {"HTTP://h/", "HTTP"},  {"file:///tmp/x", "file"},
        {"/tmp/a:b", "file"},       {"relative/x.txt", "file"}, {"", "file"},           {"a+b.c-d:x", "a+b.c-d"},
        {"1http://h/", "file"},     {"my file:x", "file"},      {":x", "file"},         {"x#y:z", "file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zuFileSystemHandler::GetProtocol(c.location), c.protocol) << c.location;
}

// The anchor is the text after the last '#'.
TEST(FileSystemHandler, GetAnchor)
{
    EXPECT_EQ(zuFileSystemHandler::GetAnchor("http://h/page.html#part"), "part");
    EXPECT_EQ(zuFileSystemHandler::GetAnchor("http://h/p#a#b"), "b");
    EXPECT_EQ(zuFileSystemHandler::GetAnchor("http://h/p#"), "");
    EXPECT_EQ(zuFileSystemHandler::GetAnchor("http://h/p"), "");
    EXPECT_EQ(zuFileSystemHandler::GetAnchor("/tmp/x#sec"), "sec");
}

// MIME types come from the last segment's extension, any letter case, past anchor and query.
TEST(FileSystemHandler, GetMimeTypeFromExt)
{
    // Anchor and query go first, or page.html#sec.pdf would count as PDF and img.gif?v=1.2 would
    // have the extension 2. Just the last segment counts, so dir.html/readme has none, and of
    // x.tar.gz only gz is used. Unlisted, empty and missing extensions share the generic binary
    // type.
    const struct
    {
        const char* location;
        const char* type;
    } cases[] = {
        {"http://h/index.html", "text/html"},
        {"a.htm", "text/html"},
        {"/tmp/notes.txt", "text/plain"},
        {"x.xml", "text/xml"},
        {"x.json", "application/json"},
        {"ftp://h/pic.PNG", "image/png"},
        {"x.jpg", "image/jpeg"},
        {"x.jpeg", "image/jpeg"},
        {"x.gif", "image/gif"},
        {"x.css", "text/css"},
        {"x.js", "text/javascript"},
        {"x.pdf", "application/pdf"},
        {"x.zip", "application/zip"},
        {"x.tar.gz", "application/gzip"},
        {"http://h/page.html#sec.pdf", "text/html"},
        {"http://h/img.gif?v=1.2", "image/gif"},
        {"http://h/dir.html/readme", "application/octet-stream"},
        {"http://h/", "application/octet-stream"},
        {"x.exe", "application/octet-stream"},
        {"x.", "application/octet-stream"},
        {"noext", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zuFileSystemHandler::GetMimeTypeFromExt(c.location), c.type) << c.location;
}

// The default directory listing finds nothing.
TEST(FileSystemHandler, FindDefaultsFindNothing)
{
    std::vector<std::string> log;
    SchemeHandler h("x", &log);
    EXPECT_EQ(h.FindFirst("*"), "");
    EXPECT_EQ(h.FindNext(), "");
}

// Local file names from file: URLs and plain paths; other hosts, schemes and NULs give none.
TEST(FileSystem, URLToFileName)
{
    // Percent escapes are decoded in file: URLs but left alone in plain paths, where %20 is part
    // of the name. The anchor is cut off before decoding: in a%23b#part the real '#' ends the name
    // and the escaped one becomes part of it, giving a#b. The host may be empty or localhost in
    // either letter case. Locations are std::string so that the last row, built with its length of
    // 8, keeps its NUL.
    const struct
    {
        std::string location;
        std::string name;
    } cases[] = {
        {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
        {"file:/tmp/a%20b.txt", "/tmp/a b.txt"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"FILE://LocalHost/tmp/x", "/tmp/x"},
        {"file:///tmp/x#part", "/tmp/x"},
        {"file:///tmp/a%23b#part", "/tmp/a#b"},
        {"file:rel/x", "rel/x"},
        {"/tmp/a%20b", "/tmp/a%20b"},
        {"/tmp/x#sec", "/tmp/x"},
        {"file://otherhost/tmp/x", ""},
        {"file://localhost", ""},
        {"http://h/x", ""},
        {"file:///tmp/a%00b", ""},
        {std::string("/tmp/a\0b", 8), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zuFileSystem::URLToFileName(zuString(c.location)).str(), c.name) << c.location;
}

// A local file opens by path and by file: URL, with its MIME type, anchor, location and time.
TEST_F(FileSystemTest, OpensLocalFiles)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.Write("a b.html", "<p>local</p>\n"));
    struct utimbuf times = {1000000000, 1000000000};
    ASSERT_EQ(::utime((dir / "a b.html").c_str(), &times), 0);

    zuFileSystem fs;
    const std::string url = "file://" + dir.path() + "/a%20b.html#top";
    for (const std::string& location : {url, dir / "a b.html"})
    {
        std::unique_ptr<zuFSFile> f(fs.OpenFile(zuString(location)));
        ASSERT_NE(f, nullptr) << location;
        ASSERT_NE(f->GetStream(), nullptr);
        EXPECT_EQ(ReadAll(*f->GetStream()), "<p>local</p>\n");
        EXPECT_EQ(f->GetMimeType(), "text/html");
        EXPECT_EQ(f->GetModificationTime().GetTicks(), 1000000000);
    }
    // The anchor is stored apart from the location, which keeps its %20 undecoded.
    std::unique_ptr<zuFSFile> f(fs.OpenFile(zuString(url)));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetAnchor(), "top");
    EXPECT_EQ(f->GetLocation().str(), "file://" + dir.path() + "/a%20b.html");
    EXPECT_TRUE(zuFileSystem::HasHandlerForPath(zuString(url)));
}

// Missing files, directories, other hosts and names with NUL open nothing.
TEST_F(FileSystemTest, LocalFailures)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.Write("a", "secret"));
    zuFileSystem fs;
    // The wrong-host and %00 rows point at the existing file a: ignoring the host, or cutting the
    // name at the NUL, would open it. The directory is given both with and without a final slash.
    const std::vector<std::string> locations = {
        dir / "missing", "file://" + dir.path() + "/missing", dir.path(), "file://" + dir.path() + "/",
        "file://elsewhere" + dir.path() + "/a", "file://" + dir.path() + "/a%00.txt",
    };
    for (const std::string& location : locations)
        EXPECT_EQ(std::unique_ptr<zuFSFile>(fs.OpenFile(zuString(location))), nullptr) << location;
    EXPECT_EQ(std::unique_ptr<zuFSFile>(fs.OpenFile("nosuchscheme://h/x")), nullptr);
    EXPECT_FALSE(zuFileSystem::HasHandlerForPath("nosuchscheme://h/x"));
}

// Registered handlers are asked in order of registration, before the local one; removal gives them back.
TEST_F(FileSystemTest, HandlerOrderAndRemoval)
{
    std::vector<std::string> log;
    zuFileSystemHandler* a = Add(new SchemeHandler("zua", &log));
    zuFileSystemHandler* b = Add(new SchemeHandler("zub", &log));
    zuFileSystem::AddHandler(a);  // already there: ignored
    zuFileSystem::AddHandler(nullptr);

    zuFileSystem fs;
    std::unique_ptr<zuFSFile> f(fs.OpenFile("zub:thing#x"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(*f->GetStream()), "zub");
    EXPECT_EQ(f->GetAnchor(), "x");
    // zua appears once although it was added twice, and the search ends at zub, the first handler
    // to accept.
    EXPECT_EQ(log, (std::vector<std::string>{"zua can zub:thing#x", "zub can zub:thing#x", "zub open zub:thing#x"}));

    EXPECT_EQ(zuFileSystem::RemoveHandler(b), b);
    EXPECT_EQ(zuFileSystem::RemoveHandler(b), nullptr);
    EXPECT_EQ(zuFileSystem::RemoveHandler(nullptr), nullptr);
    EXPECT_FALSE(zuFileSystem::HasHandlerForPath("zub:thing"));
    EXPECT_TRUE(zuFileSystem::HasHandlerForPath("zua:thing"));
    EXPECT_EQ(std::unique_ptr<zuFSFile>(fs.OpenFile("zub:thing")), nullptr);
    // The test now owns b, so it deletes it and drops it from m_added. pop_back hits the right
    // entry because b was added last; a stays for TearDown.
    delete b;
    m_added.pop_back();
}

// The record owns its stream; DetachStream hands it over.
TEST(FSFile, OwnsStreamUntilDetached)
{
    int deaths = 0;
    {
        zuFSFile f(new CountingStream(&deaths), "loc", "text/plain", "a", zuDateTime(5));
        EXPECT_EQ(f.GetLocation(), "loc");
        EXPECT_EQ(f.GetMimeType(), "text/plain");
        EXPECT_EQ(f.GetAnchor(), "a");
        EXPECT_EQ(f.GetModificationTime().GetTicks(), 5);
    }
    EXPECT_EQ(deaths, 1);
    std::unique_ptr<zuInputStream> taken;
    {
        zuFSFile f(new CountingStream(&deaths), "loc", "", "", zuDateTime::Now());
        taken.reset(f.DetachStream());
        EXPECT_EQ(f.GetStream(), nullptr);
        EXPECT_EQ(f.DetachStream(), nullptr);
    }
    // Destroying f after the detach freed nothing, so the count is still 1 from the first block;
    // it reaches 2 when taken lets go.
    EXPECT_EQ(deaths, 1);
    taken.reset();
    EXPECT_EQ(deaths, 2);
}

// Temporary files are created at once, exclusively, mode 0600, under $TMPDIR with the prefix.
TEST(FileName, CreateTempFileName)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    TmpDirOverride tmp(dir.path());
    ::mode_t old = ::umask(0);
    // With umask 0 the file gets exactly the mode asked for at creation, so a mode wider than 0600
    // would show. The old mask is put back before the next assertion, which could leave the test.
    const zuString a = zuFileName::CreateTempFileName("zuhtml");
    const zuString b = zuFileName::CreateTempFileName("zuhtml");
    ::umask(old);
    ASSERT_FALSE(a.IsEmpty());
    ASSERT_NE(a, b);
    EXPECT_TRUE(a.StartsWith(zuString(dir.path() + "/zuhtml"))) << a.str();
    // Directory, one slash, the six letters of zuhtml and a six-character suffix.
    EXPECT_EQ(a.Len(), dir.path().size() + 1 + 6 + 6);
    struct stat st;
    ASSERT_EQ(::lstat(a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "no umask widens the mode";
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(dir.Entries().size(), 2u);
}

// With a file object the new file stays open for writing and reading back.
TEST(FileName, CreateTempFileNameKeepsFileOpen)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    TmpDirOverride tmp(dir.path());
    zuFile file;
    const zuString name = zuFileName::CreateTempFileName("t", &file);
    ASSERT_FALSE(name.IsEmpty());
    ASSERT_TRUE(file.IsOpened());
    EXPECT_TRUE(file.Write(zuString("abc")));
    EXPECT_EQ(file.Seek(0), 0);
    char buf[8] = {};
    EXPECT_EQ(file.Read(buf, sizeof buf), 3);
    // Reading by name while file is still open shows that both refer to the same file and that the
    // written bytes are visible without a close.
    EXPECT_EQ(ReadWholeFile(name.str()), "abc");
    EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(zuRemoveFile(name));
}

// A prefix with '/' is a path; a missing directory, a relative $TMPDIR and a NUL are handled.
TEST(FileName, CreateTempFileNamePrefixAndFailures)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const zuString inDir = zuFileName::CreateTempFileName(zuString(dir / "pre"));
    EXPECT_TRUE(inDir.StartsWith(zuString(dir / "pre"))) << inDir.str();
    EXPECT_EQ(zuFileName::CreateTempFileName(zuString(dir / "missing/pre")), "");
    EXPECT_EQ(zuFileName::CreateTempFileName(zuString("x\0y", 3)), "");
    {
        // A missing temporary directory makes the call fail and leaves the file object closed,
        // whereas the relative $TMPDIR below is passed over in favour of /tmp.
        TmpDirOverride tmp(dir / "missing");
        zuFile file;
        EXPECT_EQ(zuFileName::CreateTempFileName("zuhtml", &file), "");
        EXPECT_FALSE(file.IsOpened());
    }
    {
        TmpDirOverride tmp("relative/dir");
        EXPECT_EQ(zuFileName::GetTempDir(), "/tmp");
    }
    EXPECT_EQ(dir.Entries().size(), 1u);
}

// Names with a NUL byte are refused instead of being cut short by the OS.
TEST(File, NamesWithNulAreRefused)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.Write("a", "x"));
    // The five added bytes are a NUL and .txt. A C call would stop at the NUL and see the existing
    // file a, which must still be there at the end.
    const zuString cut(std::string(dir / "a") + std::string("\0.txt", 5));
    zuFile f;
    EXPECT_FALSE(f.Open(cut));
    EXPECT_EQ(f.GetLastErrno(), EINVAL);
    EXPECT_FALSE(zuFileInputStream(cut).IsOk());
    EXPECT_FALSE(zuRemoveFile(cut));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a"});
}
