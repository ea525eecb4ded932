// ftp: locations through the internet file-system handler, against the
// fake FTP server: the copy carries the MIME type of its extension, and a
// final reply other than success after a full data connection is no
// record and leaves no temporary file.
#include "peers/ftp_peer.h"
#include "peers/scratch_dir.h"
#include "protocol/url_test_util.h"

#include <zu/base/filesys.h>
#include <zu/fs_inet.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using urltest::ReadAll;
using zutest::FtpPeer;
using zutest::FtpSession;
using zutest::ScratchDir;
using zutest::TmpDirOverride;

class InternetFSFtpTest : public urltest::UrlTest {
 protected:
  void SetUp() override {
    urltest::UrlTest::SetUp();
    ASSERT_TRUE(m_tmp.ok());
    m_tmpdir.reset(new TmpDirOverride(m_tmp.path()));
    m_peer.SetFile("/pub/notes.txt", "notes over ftp\r\n");
  }
  void TearDown() override {
    m_peer.Stop();
    m_tmpdir.reset();
    urltest::UrlTest::TearDown();
  }
  std::string Location(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(m_peer.port()) + path;
  }

  ScratchDir m_tmp{"zu_fsftp"};
  std::unique_ptr<TmpDirOverride> m_tmpdir;
  FtpPeer m_peer;
  zuInternetFSHandler m_handler;
  zuFileSystem m_fs;
};

// A downloaded file: its bytes, the extension's MIME type, the anchor, and the copy gone with the record.
TEST_F(InternetFSFtpTest, DownloadsThroughTemporaryCopy) {
  ASSERT_TRUE(m_peer.Start());
  const std::string location = Location("/pub/notes.txt#top");
  EXPECT_TRUE(m_handler.CanOpen(zuString(location)));
  std::unique_ptr<zuFSFile> f(m_handler.OpenFile(m_fs, zuString(location)));
  ASSERT_NE(f, nullptr) << m_peer.CommandText();
  EXPECT_EQ(f->GetLocation().str(), Location("/pub/notes.txt"));
  EXPECT_EQ(f->GetAnchor(), "top");
  EXPECT_EQ(f->GetMimeType(), "text/plain");
  EXPECT_EQ(ReadAll(*f->GetStream()), "notes over ftp\r\n");
  EXPECT_EQ(m_tmp.Entries().size(), 1u);
  f.reset();
  EXPECT_EQ(m_tmp.Entries(), std::vector<std::string>{});
  EXPECT_EQ(m_peer.Errors(), std::vector<std::string>{});
}

// Data sent whole but a failing final reply (451): null, and nothing left in $TMPDIR.
TEST_F(InternetFSFtpTest, FailingFinalReplyDropsTheCopy) {
  m_peer.On("RETR", [](FtpSession& s, const std::string&) {
    s.Send("150 Opening data connection.\r\n");
    if (!s.OpenData()) return;
    s.SendData("partial");
    s.CloseData();
    s.Send("451 Local error in processing.\r\n");
  });
  m_peer.SetConnections(2);
  ASSERT_TRUE(m_peer.Start());
  EXPECT_EQ(std::unique_ptr<zuFSFile>(m_handler.OpenFile(m_fs, zuString(Location("/pub/notes.txt")))), nullptr);
  EXPECT_EQ(m_tmp.Entries(), std::vector<std::string>{});
  EXPECT_EQ(std::unique_ptr<zuFSFile>(m_handler.OpenFile(m_fs, zuString(Location("/pub/none.txt")))), nullptr)
      << "a 550 opens nothing";
  EXPECT_EQ(m_tmp.Entries(), std::vector<std::string>{});
  EXPECT_TRUE(m_peer.WaitCommands(1, 5000, 1));
  const std::vector<std::string> second = m_peer.Commands(1);
  EXPECT_NE(std::find(second.begin(), second.end(), "RETR /pub/none.txt"), second.end()) << m_peer.CommandText(1);
}

}  // namespace
