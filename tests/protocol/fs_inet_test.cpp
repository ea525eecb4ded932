// The internet file-system handler against scripted peers and a stand-in
// protocol: location normalisation, CanOpen, the temporary copy (mode,
// prefix, removal with the stream), MIME types, and the failures that must
// leave no temporary file behind (a cut body, a reset, an error reported
// when the transfer ends, no temporary directory). Also the module and the
// temporary-file stream on their own.
#include "peers/scratch_dir.h"
#include "peers/scripted_peer.h"
#include "protocol/fs_inet_internal.h"
#include "protocol/url_test_util.h"

#include <zu/base/filesys.h>
#include <zu/fs_inet.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// Stands in for a protocol whose transfers report their outcome only when
// the stream is deleted (as an FTP download does with its final reply) and
// which gives no content type. It connects to nothing.
class zuTestEndReportingProtocol : public zuProtocol {
  ZU_DECLARE_DYNAMIC_CLASS(zuTestEndReportingProtocol)
 public:
  static std::string s_body;
  static bool s_failAtEnd;
  static std::vector<std::string> s_paths;

  using zuProtocol::Connect;
  bool Connect(zuSockAddress&, bool) override { return true; }
  bool Abort() override { return true; }
  zuInputStream* GetInputStream(const zuString& path) override;
  zuProtocolError GetError() override { return m_error; }

  zuProtocolError m_error = zuPROTO_ERR_NONE;
};

namespace {

class EndReportingStream : public zuMemoryInputStream {
 public:
  EndReportingStream(zuTestEndReportingProtocol* owner, const std::string& body)
      : zuMemoryInputStream(body.data(), body.size()), m_owner(owner) {}
  ~EndReportingStream() override {
    if (zuTestEndReportingProtocol::s_failAtEnd) m_owner->m_error = zuPROTO_ERR_PROTOCOL;
  }

 private:
  zuTestEndReportingProtocol* m_owner;
};

}  // namespace

std::string zuTestEndReportingProtocol::s_body;
bool zuTestEndReportingProtocol::s_failAtEnd = false;
std::vector<std::string> zuTestEndReportingProtocol::s_paths;

zuInputStream* zuTestEndReportingProtocol::GetInputStream(const zuString& path) {
  s_paths.push_back(path.str());
  m_error = zuPROTO_ERR_NONE;
  return new EndReportingStream(this, s_body);
}

ZU_IMPLEMENT_DYNAMIC_CLASS(zuTestEndReportingProtocol, zuProtocol)

// Makes ftp: locations valid URLs in this program when no FTP client is
// linked in; a class that opens nothing.
class zuTestInertFtp : public zuProtocol {
  ZU_DECLARE_DYNAMIC_CLASS(zuTestInertFtp)
 public:
  bool Abort() override { return true; }
  zuInputStream* GetInputStream(const zuString&) override { return nullptr; }
  zuProtocolError GetError() override { return zuPROTO_ERR_NO_FILE; }
};

ZU_IMPLEMENT_DYNAMIC_CLASS(zuTestInertFtp, zuProtocol)

namespace {

using urltest::Ok;
using urltest::ReadAll;
using urltest::RequestLine;
using zutest::ScratchDir;
using zutest::ScriptedPeer;
using zutest::TmpDirOverride;

zuProtoInfo g_endReportingScheme("zutest-endrep", "21", true, CLASSINFO(zuTestEndReportingProtocol));

bool HasRecordFor(const char* scheme) {
  for (const zuProtoInfo* info = zuURL::ms_protocols; info; info = info->GetNext())
    if (info->GetName() == scheme) return true;
  return false;
}

// Every test gets a private $TMPDIR, so that temporary files can be counted.
class InternetFSTest : public urltest::UrlTest {
 protected:
  void SetUp() override {
    urltest::UrlTest::SetUp();
    ASSERT_TRUE(m_tmp.ok());
    m_tmpdir.reset(new TmpDirOverride(m_tmp.path()));
    zuTestEndReportingProtocol::s_body = "ftp-like body\n";
    zuTestEndReportingProtocol::s_failAtEnd = false;
    zuTestEndReportingProtocol::s_paths.clear();
  }
  void TearDown() override {
    m_tmpdir.reset();
    urltest::UrlTest::TearDown();
  }

  std::string Origin(const ScriptedPeer& peer) const { return "http://127.0.0.1:" + std::to_string(peer.port()); }

  zuFSFile* Open(const std::string& location) { return m_handler.OpenFile(m_fs, zuString(location)); }

  ScratchDir m_tmp{"zu_fsinet"};
  std::unique_ptr<TmpDirOverride> m_tmpdir;
  zuInternetFSHandler m_handler;
  zuFileSystem m_fs;
};

// Locations are normalised to "//" server "/" path, without scheme and anchor.
TEST(StripSchemeAndAnchor, Cases) {
  const struct {
    const char* location;
    const char* stripped;
  } cases[] = {
      {"http://host/dir/page.html#sec", "//host/dir/page.html"},
      {"http:host", "//host/"},
      {"ftp:/host/a", "//host/a"},
      {"http://host", "//host/"},
      {"http://host/", "//host/"},
      {"http://host#top", "//host/"},
      {"http:host/x#", "//host/x"},
      {"http://host/a#b#c", "//host/a#b"},
      {"http://host/p?q=1#x", "//host/p?q=1"},
      {"ftp://user:pw@host:2121/f.txt", "//user:pw@host:2121/f.txt"},
      {"http:///x", "///x"},
      {"http:", "///"},
      {"host/x", "///"},  // no scheme: nothing after a first ':'
  };
  for (const auto& c : cases) EXPECT_EQ(StripSchemeAndAnchor(c.location).str(), c.stripped) << c.location;
}

// CanOpen: http and ftp locations that make URLs with a server; no other scheme, no letter-case variants.
TEST_F(InternetFSTest, CanOpen) {
  if (!HasRecordFor("ftp")) {
    static zuProtoInfo ftpStandIn("ftp", "21", true, CLASSINFO(zuTestInertFtp));
  }
  const struct {
    const char* location;
    bool accepted;
  } cases[] = {
      {"http://host/x", true},    {"ftp://host/x", true},      {"http:host", true},
      {"ftp:/host/a#b", true},    {"http://h:8080/p?q#a", true}, {"file:/tmp/x", false},
      {"https://host/x", false},  {"HTTP://host/x", false},    {"Ftp://host/x", false},
      {"http://", false},         {"http:", false},            {"gopher://host/", false},
      {"/tmp/x", false},          {"zutest-endrep://127.0.0.1/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(m_handler.CanOpen(c.location), c.accepted) << c.location;
}

// The copy: request without the anchor, the record's location, anchor and content type, a private 0600 file.
TEST_F(InternetFSTest, OpensThroughTemporaryCopy) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest()
      .Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 6\r\n\r\nhello\n")
      .Close();
  ASSERT_TRUE(peer.Start());
  const zuDateTime before = zuDateTime::Now();
  std::unique_ptr<zuFSFile> f(Open(Origin(peer) + "/dir/page.html#part"));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(RequestLine(peer.Received()), "GET /dir/page.html HTTP/1.0");
  EXPECT_EQ(f->GetLocation().str(), Origin(peer) + "/dir/page.html");
  EXPECT_EQ(f->GetAnchor(), "part");
  EXPECT_EQ(f->GetMimeType(), "text/plain; charset=utf-8");
  EXPECT_FALSE(f->GetModificationTime() < before);

  const std::vector<std::string> entries = m_tmp.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rfind("zuhtml", 0), 0u) << entries[0];
  struct stat st;
  ASSERT_EQ(::stat((m_tmp / entries[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(zutest::ReadWholeFile(m_tmp / entries[0]), "hello\n");

  ASSERT_NE(f->GetStream(), nullptr);
  EXPECT_EQ(ReadAll(*f->GetStream()), "hello\n");
  EXPECT_TRUE(f->GetStream()->Eof());
  f.reset();
  EXPECT_EQ(m_tmp.Entries(), std::vector<std::string>{}) << "deleting the record removes the copy";
}

// A detached stream keeps the copy until the stream itself goes.
TEST_F(InternetFSTest, DetachedStreamOwnsTheCopy) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(Ok("kept")).Close();
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<zuFSFile> f(Open(Origin(peer) + "/x"));
  ASSERT_NE(f, nullptr);
  std::unique_ptr<zuInputStream> stream(f->DetachStream());
  f.reset();
  ASSERT_EQ(m_tmp.Entries().size(), 1u);
  EXPECT_EQ(ReadAll(*stream), "kept");
  stream.reset();
  EXPECT_EQ(m_tmp.Entries(), std::vector<std::string>{});
}

// Without a Content-Type the extension gives the MIME type; "http:host:port" asks for "/".
TEST_F(InternetFSTest, MimeTypeFromExtensionAndShortForm) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  peer.ExpectHttpRequest().Send(Ok("<p>x</p>")).Close();
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<zuFSFile> page(Open(Origin(peer) + "/index.HTM#top"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetMimeType(), "text/html");
  std::unique_ptr<zuFSFile> root(Open("http:127.0.0.1:" + std::to_string(peer.port())));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetMimeType(), "application/octet-stream");
  EXPECT_EQ(root->GetLocation().str(), Origin(peer) + "/");
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(RequestLine(peer.Received(0)), "GET /index.HTM HTTP/1.0");
  EXPECT_EQ(RequestLine(peer.Received(1)), "GET / HTTP/1.0");
}

// Bodies cut short (closed or reset before Content-Length) give no record and leave no file.
TEST_F(InternetFSTest, CutTransfersLeaveNothing) {
  ScriptedPeer peer;
  peer.SetConnections(2);
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n";
  peer.Script(0).ExpectHttpRequest().Send(head + std::string(5000, 'a')).Sleep(50).Close();
  peer.Script(1).ExpectHttpRequest().Send(head + std::string(5000, 'b')).Sleep(50).Reset();
  ASSERT_TRUE(peer.Start());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::unique_ptr<zuFSFile>(Open(Origin(peer) + "/big.bin")), nullptr) << "connection " << i;
    EXPECT_EQ(m_tmp.Entries(), std::vector<std::string>{}) << "connection " << i;
  }
  EXPECT_TRUE(peer.WaitDone(5000));
}

// Refused resources, unreachable servers and bad locations give null without a temporary file.
TEST_F(InternetFSTest, OpenFailuresMakeNoFile) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send("HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n").Close();
  ASSERT_TRUE(peer.Start());
  EXPECT_EQ(std::unique_ptr<zuFSFile>(Open(Origin(peer) + "/missing")), nullptr);
  EXPECT_TRUE(peer.WaitDone(5000));
  peer.Stop();
  EXPECT_EQ(std::unique_ptr<zuFSFile>(Open(Origin(peer) + "/x")), nullptr) << "nothing listens any more";
  EXPECT_EQ(std::unique_ptr<zuFSFile>(Open("http:///x")), nullptr);
  EXPECT_EQ(std::unique_ptr<zuFSFile>(Open("nosuch://h/x")), nullptr);
  EXPECT_EQ(m_tmp.Entries(), std::vector<std::string>{});
}

// When no temporary file can be made the download is dropped: null.
TEST_F(InternetFSTest, NoTemporaryDirectory) {
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(Ok("body")).Close();
  ASSERT_TRUE(peer.Start());
  TmpDirOverride missing(m_tmp / "gone");
  EXPECT_EQ(std::unique_ptr<zuFSFile>(Open(Origin(peer) + "/x")), nullptr);
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(m_tmp.Entries(), std::vector<std::string>{});
}

// A protocol that gives no content type and reports its outcome when the stream goes (as FTP does).
TEST_F(InternetFSTest, OutcomeReportedAtTheEndOfTheTransfer) {
  std::unique_ptr<zuFSFile> ok(Open("zutest-endrep://127.0.0.1/pub/notes.txt#s"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(zuTestEndReportingProtocol::s_paths, std::vector<std::string>{"/pub/notes.txt"});
  EXPECT_EQ(ok->GetMimeType(), "text/plain");
  EXPECT_EQ(ok->GetLocation(), "zutest-endrep://127.0.0.1/pub/notes.txt");
  EXPECT_EQ(ReadAll(*ok->GetStream()), "ftp-like body\n");
  ok.reset();

  zuTestEndReportingProtocol::s_failAtEnd = true;
  EXPECT_EQ(std::unique_ptr<zuFSFile>(Open("zutest-endrep://127.0.0.1/pub/notes.txt")), nullptr);
  EXPECT_EQ(m_tmp.Entries(), std::vector<std::string>{});
}

// An empty resource is a complete copy too.
TEST_F(InternetFSTest, EmptyResource) {
  zuTestEndReportingProtocol::s_body.clear();
  std::unique_ptr<zuFSFile> f(Open("zutest-endrep://127.0.0.1/empty.zip"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetMimeType(), "application/zip");
  EXPECT_EQ(ReadAll(*f->GetStream()), "");
  EXPECT_TRUE(f->GetStream()->Eof());
}

// Gives tests the handler that the module made.
class ModuleProbe : public zuFileSystemInternetModule {
 public:
  zuFileSystemHandler* Handler() const { return m_handler; }
};

// The module registers its handler at start and removes and deletes it at stop.
TEST_F(InternetFSTest, ModuleRegistersAndRemovesHandler) {
  const zuClassInfo* record = zuClassInfo::FindClass("zuFileSystemInternetModule");
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->GetBaseClassName1(), "zuModule");
  std::unique_ptr<zuObject> made(record->CreateObject());
  EXPECT_NE(zuDynamicCast(made.get(), zuFileSystemInternetModule), nullptr);

  ASSERT_FALSE(zuFileSystem::HasHandlerForPath("http://127.0.0.1/x"));
  {
    ModuleProbe module;
    ASSERT_TRUE(module.OnInit());
    EXPECT_TRUE(zuFileSystem::HasHandlerForPath("http://127.0.0.1/x"));

    ScriptedPeer peer;
    peer.ExpectHttpRequest().Send(Ok("via the file system")).Close();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuFSFile> f(m_fs.OpenFile(zuString(Origin(peer) + "/a.txt")));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(*f->GetStream()), "via the file system");

    module.OnExit();
    EXPECT_FALSE(zuFileSystem::HasHandlerForPath("http://127.0.0.1/x"));
  }
  {
    // Removed by the application first: the module leaves it alone.
    ModuleProbe module;
    ASSERT_TRUE(module.OnInit());
    std::unique_ptr<zuFileSystemHandler> taken(zuFileSystem::RemoveHandler(module.Handler()));
    ASSERT_NE(taken, nullptr);
    module.OnExit();
    EXPECT_FALSE(zuFileSystem::HasHandlerForPath("http://127.0.0.1/x"));
  }
}

// The temporary-file stream reads its file and removes it when it goes, opened or not.
TEST(TemporaryFileInputStream, RemovesItsFile) {
  ScratchDir dir("zu_tmpstream");
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("t", "temporary"));
  {
    zuTemporaryFileInputStream in(zuString(dir / "t"));
    ASSERT_TRUE(in.IsOk());
    EXPECT_EQ(in.GetFileName().str(), dir / "t");
    EXPECT_EQ(ReadAll(in), "temporary");
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
  {
    zuTemporaryFileInputStream missing(zuString(dir / "none"));
    EXPECT_FALSE(missing.IsOk());
    zuTemporaryFileInputStream empty(nullptr, zuString(dir / "none"));
    EXPECT_FALSE(empty.IsOk());
  }
}

}  // namespace
