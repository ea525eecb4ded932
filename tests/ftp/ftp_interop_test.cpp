/*
 * Runs the FTP client against real server processes, with passive and active data connections, and
 * compares what the client reports with what lies on the server's disk. The fixture creates the
 * server for the current parameter but leaves it stopped, so a test first places its files, then
 * calls Start, and only then logs in, since the login needs the server's port. Transfers go
 * through streams whose outcome is checked after the stream is destroyed.
 */
#include <zu/ftp.h>

#include <zu/base/datetime.h>

#include <gtest/gtest.h>

#include "ftp_test_util.h"
#include "peers/ftp_servers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using ftptest::Login;
using ftptest::Pattern;
using ftptest::ProbeFTP;
using ftptest::ReadStream;

struct Setup {
  const char* server;  // "vsftpd" or "pyftpdlib"
  bool passive;
};

// googletest finds this by argument-dependent lookup and uses it to print the parameter in failure
// messages.
void PrintTo(const Setup& setup, std::ostream* os) {
  *os << setup.server << (setup.passive ? " passive" : " active");
}

// Forms the test name's suffix, such as "vsftpdPassive". googletest wants these unique and made of
// letters, digits and underscores, so a server name with a hyphen would not do.
std::string Name(const testing::TestParamInfo<Setup>& info) {
  return std::string(info.param.server) + (info.param.passive ? "Passive" : "Active");
}

class FtpInterop : public testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    if (std::string(GetParam().server) == "vsftpd")
      m_server.reset(new zutest::VsftpdServer);
    else
      m_server.reset(new zutest::PyftpdlibServer);
  }

  bool Start() { return static_cast<bool>(m_server) && m_server->Start(); }

  // A failed login is recorded by Login as a non-fatal failure, so the client is returned and the
  // test runs on even then.
  std::unique_ptr<ProbeFTP> Client() {
    std::unique_ptr<ProbeFTP> ftp = Login(m_server->port(), m_server->user(), m_server->password());
    ftp->SetPassive(GetParam().passive);
    return ftp;
  }

  // Uploads bytes through the client and checks the final reply.
  void Upload(zuFTP& ftp, const std::string& name, const std::string& bytes) {
    std::unique_ptr<zuOutputStream> out(ftp.GetOutputStream(name));
    // A fatal assertion leaves only this helper; the calling test continues with its next line.
    ASSERT_TRUE(out) << ftp.GetLastResult().str();
    out->Write(bytes.data(), bytes.size());
    EXPECT_EQ(out->LastWrite(), bytes.size());
    // The server learns the end of an upload from the closing of the data connection, so its final
    // reply can only be checked once the stream is gone.
    out.reset();
    EXPECT_EQ(ftp.GetError(), zuPROTO_ERR_NONE) << ftp.GetLastResult().str();
  }

  // Fatal assertions need a void function, so a missing stream is recorded and an empty string
  // returned.
  std::string Download(zuFTP& ftp, const std::string& name) {
    std::unique_ptr<zuInputStream> in(ftp.GetInputStream(name));
    EXPECT_TRUE(in) << ftp.GetLastResult().str();
    if (!in) return std::string();
    std::string bytes = ReadStream(*in);
    // ReadStream also stops on a stream error; Eof tells a complete read from a broken one and
    // must be asked before the reset.
    EXPECT_TRUE(in->Eof());
    in.reset();
    EXPECT_EQ(ftp.GetError(), zuPROTO_ERR_NONE) << ftp.GetLastResult().str();
    return bytes;
  }

  std::unique_ptr<zutest::FtpServerProcess> m_server;
};

// A login the server refuses fails and closes the connection.
TEST_P(FtpInterop, BadLogin) {
  ASSERT_TRUE(Start());
  const std::string user = std::string(GetParam().server) == "vsftpd" ? "bob" : "zu";
  // The false turns off Login's own success check, as failure is expected here.
  std::unique_ptr<ProbeFTP> ftp = Login(m_server->port(), user, "wrong", false);
  EXPECT_FALSE(ftp->IsConnected());
  // The refusal shows in the lost connection, not in the error code.
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NONE);
}

// Directory and file commands take effect on disk.
TEST_P(FtpInterop, FileCommands) {
  ASSERT_TRUE(Start());
  std::unique_ptr<ProbeFTP> ftp = Client();
  EXPECT_TRUE(ftp->MkDir("d1"));
  EXPECT_TRUE(m_server->Exists("d1"));
  const zuString top = ftp->Pwd();
  EXPECT_FALSE(top.IsEmpty());
  EXPECT_TRUE(ftp->ChDir("d1"));
  EXPECT_TRUE(ftp->Pwd().EndsWith("/d1")) << ftp->Pwd().str();
  Upload(*ftp, "f.txt", "text\n");
  EXPECT_EQ(m_server->ReadFile("d1/f.txt"), "text\n");
  EXPECT_TRUE(ftp->ChDir(".."));
  EXPECT_EQ(ftp->Pwd().str(), top.str());
  EXPECT_TRUE(ftp->Rename("d1/f.txt", "g.txt"));
  EXPECT_FALSE(m_server->Exists("d1/f.txt"));
  EXPECT_EQ(m_server->ReadFile("g.txt"), "text\n");
  EXPECT_FALSE(ftp->Rename("missing", "x"));
  EXPECT_TRUE(ftp->RmFile("g.txt"));
  EXPECT_FALSE(m_server->Exists("g.txt"));
  // The rename moved the file out of d1, so the directory is empty by now and can be removed.
  EXPECT_TRUE(ftp->RmDir("d1"));
  EXPECT_FALSE(m_server->Exists("d1"));
  EXPECT_FALSE(ftp->ChDir("d1"));
  EXPECT_TRUE(ftp->SetAscii());
  EXPECT_TRUE(ftp->SetBinary());
  EXPECT_TRUE(ftp->Close());
}

// A 10 MiB download and upload arrive byte for byte.
TEST_P(FtpInterop, LargeTransfers) {
  const std::string body = Pattern(10 * 1024 * 1024);
  ASSERT_TRUE(m_server->WriteFile("big.bin", body));
  ASSERT_TRUE(Start());
  std::unique_ptr<ProbeFTP> ftp = Client();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 10 MiB strings.
  EXPECT_TRUE(Download(*ftp, "big.bin") == body);
  Upload(*ftp, "up.bin", body);
  EXPECT_TRUE(m_server->ReadFile("up.bin") == body);
}

// Downloads decode percent-escapes (a name with a space); uploads keep the name as given.
TEST_P(FtpInterop, NamesWithSpaceAndEscapes) {
  ASSERT_TRUE(m_server->WriteFile("a b.txt", "spaced"));
  ASSERT_TRUE(Start());
  std::unique_ptr<ProbeFTP> ftp = Client();
  EXPECT_EQ(Download(*ftp, "a%20b.txt"), "spaced");
  EXPECT_EQ(Download(*ftp, "a b.txt"), "spaced");
  Upload(*ftp, "c%20d.txt", "kept");
  EXPECT_EQ(m_server->ReadFile("c%20d.txt"), "kept");
  EXPECT_FALSE(m_server->Exists("c d.txt"));
}

// NLST and LIST, FileExists and GetFileSize through SIZE.
TEST_P(FtpInterop, ListingsAndSizes) {
  ASSERT_TRUE(m_server->WriteFile("one.txt", "1"));
  ASSERT_TRUE(m_server->WriteFile("two.txt", std::string(123456, 'x')));
  ASSERT_TRUE(Start());
  std::unique_ptr<ProbeFTP> ftp = Client();
  zuArrayString files;
  ASSERT_TRUE(ftp->GetFilesList(files));
  std::vector<std::string> names;
  for (const zuString& f : files) names.push_back(f.AfterLast('/').str());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt"}));
  // The array still holds the two names from above; the count of 2 holds only if GetDirList
  // replaces them, as appending would give 4.
  ASSERT_TRUE(ftp->GetDirList(files));
  ASSERT_EQ(files.Count(), 2u);
  bool sawSize = false;
  for (const zuString& line : files) sawSize |= line.Contains("123456") && line.Contains("two.txt");
  EXPECT_TRUE(sawSize);
  EXPECT_TRUE(ftp->FileExists("two.txt"));
  EXPECT_FALSE(ftp->FileExists("three.txt"));
  EXPECT_EQ(ftp->GetFileSize("two.txt"), 123456);
  EXPECT_EQ(ftp->GetFileSize("three.txt"), -1);
  // Also shows that replies still match their commands after the failed queries for three.txt.
  EXPECT_EQ(ftp->Pwd().Left(1).str(), "/");
}

// A download aborted half way leaves the client ready for the next command and the next transfer.
TEST_P(FtpInterop, AbortHalfWay) {
  const std::string body = Pattern(10 * 1024 * 1024);
  ASSERT_TRUE(m_server->WriteFile("big.bin", body));
  ASSERT_TRUE(m_server->WriteFile("small.txt", "small"));
  ASSERT_TRUE(Start());
  std::unique_ptr<ProbeFTP> ftp = Client();
  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("big.bin"));
  ASSERT_TRUE(in);
  std::vector<char> buffer(1024 * 1024);
  // Takes 1 MiB of the 10, so most of the file is still outstanding when Abort is called.
  in->Read(buffer.data(), buffer.size());
  EXPECT_EQ(in->LastRead(), buffer.size());
  const long long start = zuGetMonotonicMillis();
  EXPECT_TRUE(ftp->Abort()) << ftp->GetLastResult().str();
  in.reset();
  // The limit of 3000 ms lies below the client's 5 second timeout, so an abort that merely waits
  // for that timeout fails here.
  EXPECT_LT(zuGetMonotonicMillis() - start, 3000);
  EXPECT_FALSE(ftp->ControlBroken());
  // A reply left over from the aborted transfer would be taken for the answer to this command.
  EXPECT_FALSE(ftp->Pwd().IsEmpty()) << ftp->GetLastResult().str();
  EXPECT_EQ(Download(*ftp, "small.txt"), "small");
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpInterop,
                         testing::Values(Setup{"vsftpd", true}, Setup{"vsftpd", false}, Setup{"pyftpdlib", true},
                                         Setup{"pyftpdlib", false}),
                         Name);

}  // namespace
