// The internet file-system handler against nginx (and tinyproxy as the
// default proxy): files come back byte for byte through their temporary
// copies with nginx's content types, the copies go with their records, and
// a copy that cannot be written whole (file size limit) is no record.
#include "peers/scratch_dir.h"
#include "peers/servers.h"
#include "protocol/url_test_util.h"

#include <zu/base/filesys.h>
#include <zu/fs_inet.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using urltest::ReadAll;
using zutest::NginxServer;
using zutest::PatternBytes;
using zutest::ScratchDir;
using zutest::TinyproxyServer;
using zutest::TmpDirOverride;

// Lowers this process's file size limit for the scope, with SIGXFSZ
// ignored so that an oversized write fails with EFBIG instead of ending
// the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = m_old;
    lowered.rlim_cur = bytes;
    m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  bool ok() const { return m_ok; }

 private:
  struct rlimit m_old {};
  void (*m_oldHandler)(int) = SIG_DFL;
  bool m_ok = false;
};

class InternetFSNginxTest : public urltest::UrlTest {
 protected:
  void SetUp() override {
    urltest::UrlTest::SetUp();
    ASSERT_TRUE(m_tmp.ok());
    m_tmpdir.reset(new TmpDirOverride(m_tmp.path()));
    ASSERT_TRUE(m_nginx.WriteFile("dir/page.html", "<html><body>page</body></html>\n"));
    ASSERT_TRUE(m_nginx.WriteFile("notes.txt", PatternBytes(3000)));
    ASSERT_TRUE(m_nginx.WriteFile("data/big.bin", PatternBytes(4u << 20)));
    ASSERT_TRUE(m_nginx.Start());
    ASSERT_TRUE(m_module.OnInit());
  }
  void TearDown() override {
    m_module.OnExit();
    m_tmpdir.reset();
    urltest::UrlTest::TearDown();
  }

  // The temporary copies in $TMPDIR (fixtures may keep directories there).
  std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (const std::string& name : m_tmp.Entries())
      if (name.rfind("zuhtml", 0) == 0) copies.push_back(name);
    return copies;
  }

  std::unique_ptr<zuFSFile> Open(const std::string& location) {
    return std::unique_ptr<zuFSFile>(m_fs.OpenFile(zuString(location)));
  }

  ScratchDir m_tmp{"zu_fsnginx"};
  std::unique_ptr<TmpDirOverride> m_tmpdir;
  NginxServer m_nginx;
  zuFileSystemInternetModule m_module;
  zuFileSystem m_fs;
};

// Files open through the file system with nginx's types; each copy lives as long as its record.
TEST_F(InternetFSNginxTest, FilesComeBackWhole) {
  const struct {
    std::string path;
    std::string body;
    const char* type;
  } files[] = {
      {"/dir/page.html", "<html><body>page</body></html>\n", "text/html"},
      {"/notes.txt", PatternBytes(3000), "text/plain"},
      {"/data/big.bin", PatternBytes(4u << 20), "application/octet-stream"},
  };
  std::vector<std::unique_ptr<zuFSFile>> open;
  for (const auto& file : files) {
    std::unique_ptr<zuFSFile> f = Open(m_nginx.url(file.path) + "#anchor");
    ASSERT_NE(f, nullptr) << file.path;
    EXPECT_EQ(f->GetLocation().str(), m_nginx.url(file.path));
    EXPECT_EQ(f->GetAnchor(), "anchor");
    EXPECT_EQ(f->GetMimeType().str(), file.type);
    EXPECT_TRUE(ReadAll(*f->GetStream(), 8u << 20) == file.body) << file.path << " differs";
    open.push_back(std::move(f));
  }
  EXPECT_EQ(Copies().size(), 3u);
  open.erase(open.begin());
  EXPECT_EQ(Copies().size(), 2u);
  open.clear();
  EXPECT_EQ(Copies(), std::vector<std::string>{});
}

// A missing file is no record and no temporary file.
TEST_F(InternetFSNginxTest, MissingFile) {
  EXPECT_EQ(Open(m_nginx.url("/nothing.html")), nullptr);
  EXPECT_EQ(Copies(), std::vector<std::string>{});
}

// A copy that hits the file size limit half way is dropped: null, nothing left behind.
TEST_F(InternetFSNginxTest, FileSizeLimitDropsTheCopy) {
  {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(Open(m_nginx.url("/data/big.bin")), nullptr);
    std::unique_ptr<zuFSFile> small = Open(m_nginx.url("/notes.txt"));
    EXPECT_NE(small, nullptr) << "a copy below the limit still works";
  }
  EXPECT_EQ(Copies(), std::vector<std::string>{});
}

// With a default proxy the download goes through it.
TEST_F(InternetFSNginxTest, ThroughTheDefaultProxy) {
  TinyproxyServer proxy;
  proxy.AddConfig("Upstream http 127.0.0.1:" + std::to_string(m_nginx.port()) + "\n");
  ASSERT_TRUE(proxy.Start());
  zuURL::SetDefaultProxy(zuString(HostPort(proxy.port())));
  std::unique_ptr<zuFSFile> f = Open("http://127.0.0.1/dir/page.html");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(*f->GetStream()), "<html><body>page</body></html>\n");
  EXPECT_EQ(f->GetMimeType(), "text/html");
  f.reset();
  zuURL::SetDefaultProxy("");
  EXPECT_EQ(Copies(), std::vector<std::string>{});
}

}  // namespace
