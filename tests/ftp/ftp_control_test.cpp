#include <zu/ftp.h>

#include <zu/base/log.h>
#include <zu/base/utils.h>
#include <zu/url.h>

#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "ftp_test_util.h"
#include "peers/ftp_peer.h"
#include "peers/servers.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using ftptest::Login;
using ftptest::Loopback;
using ftptest::ProbeFTP;
using zutest::FtpPeer;
using zutest::FtpSession;

// Turns the "ftp" trace mask on for one test.
struct FtpTraces {
  FtpTraces() { zuLog::AddTraceMask("ftp"); }
  ~FtpTraces() { zuLog::RemoveTraceMask("ftp"); }
};

bool HasTrace(const LogCapture& log, const std::string& text) {
  for (const LogCapture::Message& m : log.Messages())
    if (m.level == zuLOG_TRACE && m.mask == "ftp" && m.text == text) return true;
  return false;
}

// A fresh client: anonymous, the default password user@host, passive, a 60 s timeout, no transfer type.
TEST(FtpControl, Defaults) {
  ProbeFTP ftp;
  EXPECT_EQ(ftp.UserName().str(), "anonymous");
  EXPECT_NE(ftp.Password().Find('@'), zuNOT_FOUND);
  EXPECT_EQ(ftp.Password().str(), (zuGetUserId() + "@" + zuGetFullHostName()).str());
  EXPECT_EQ(ftp.Mode(), zuFTP::TRANSFER_UNSET);
  EXPECT_EQ(ftp.GetError(), zuPROTO_ERR_NONE);
  EXPECT_EQ(ftp.GetFlags(), zuSOCKET_FLAG_NOWAIT);
  EXPECT_EQ(ftp.GetContentType().str(), "");
  EXPECT_TRUE(ftp.Abort());
}

// The "ftp" record: service "ftp", needs a server, makes a zuFTP.
TEST(FtpControl, RegistryRecord) {
  zuProtoInfo* found = nullptr;
  for (zuProtoInfo* info = zuURL::ms_protocols; info; info = info->m_next)
    if (info->m_name == "ftp" && !found) found = info;
  ASSERT_EQ(found, &zuFTP::g_proto_zuFTP);
  EXPECT_EQ(found->m_service.str(), "ftp");
  EXPECT_TRUE(found->m_needsHost);
  std::unique_ptr<zuObject> object(found->m_classInfo->CreateObject());
  EXPECT_NE(zuDynamicCast(object.get(), zuFTP), nullptr);
}

// Login sends "USER bob" and "PASS secret"; the trace shows the reply lines and the password only as stars.
TEST(FtpControl, LoginLinesAndTraces) {
  FtpPeer peer;
  ASSERT_TRUE(peer.Start());
  LogCapture log;
  FtpTraces traces;
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  EXPECT_EQ(ftp->GetLastResult().str(), "230 Logged in.");
  EXPECT_EQ(peer.CommandText(), "USER bob|PASS secret");
  EXPECT_TRUE(HasTrace(log, "<== 220 fake ready"));
  EXPECT_TRUE(HasTrace(log, "==> USER bob"));
  EXPECT_TRUE(HasTrace(log, "==> PASS ******"));
  for (const LogCapture::Message& m : log.Messages()) EXPECT_EQ(m.text.find("secret"), std::string::npos) << m.text;
  EXPECT_TRUE(ftp->Close());
  EXPECT_EQ(peer.CommandText(), "USER bob|PASS secret|QUIT");
  EXPECT_FALSE(ftp->IsConnected());
}

// A server that logs in on USER alone gets no PASS.
TEST(FtpControl, LoginWithoutPassword) {
  FtpPeer peer;
  peer.Answer("USER", "230 Welcome.\r\n");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  ftp.reset();
  EXPECT_EQ(peer.CommandText(), "USER bob|QUIT");
}

// A refused login closes the connection (QUIT first) and leaves no error for the well-formed refusal.
TEST(FtpControl, RefusedLogin) {
  FtpPeer peer;
  peer.Answer("PASS", "530 Login incorrect.\r\n");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port(), "bob", "wrong", false);
  EXPECT_FALSE(ftp->IsConnected());
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NONE);
  EXPECT_EQ(peer.CommandText(), "USER bob|PASS wrong|QUIT");
}

// A greeting other than 2xx, and an empty user name (which leaves the socket connected).
TEST(FtpControl, GreetingAndEmptyUser) {
  {
    FtpPeer peer;
    peer.SetGreeting("421 Too many users.\r\n");
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ProbeFTP> ftp = Login(peer.port(), "bob", "x", false);
    EXPECT_FALSE(ftp->IsConnected());
    EXPECT_EQ(peer.CommandText(), "QUIT");
  }
  {
    FtpPeer peer;
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ProbeFTP> ftp = Login(peer.port(), "", "x", false);
    EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_CONNECT);
    EXPECT_TRUE(ftp->IsConnected());
  }
  {
    ProbeFTP ftp;
    ftp.SetDefaultTimeout(2);
    zuIPV4address nobody = Loopback(zutest::FindFreeTcpPort());
    EXPECT_FALSE(ftp.Connect(nobody, true));
    EXPECT_EQ(ftp.GetError(), zuPROTO_ERR_NETWORK);
  }
}

// A multi-line reply with foreign lines is read whole, its lines joined by LF.
TEST(FtpControl, MultiLineReply) {
  FtpPeer peer;
  peer.Answer("PASS", "230-Welcome\r\nsome text\r\n999 other\r\n230-more\r\n230 done\r\n");
  peer.Answer("PWD", "257 \"/\"\r\n");
  ASSERT_TRUE(peer.Start());
  LogCapture log;
  FtpTraces traces;
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  EXPECT_EQ(ftp->GetLastResult().str(), "230-Welcome\nsome text\n999 other\n230-more\n230 done");
  EXPECT_TRUE(HasTrace(log, "<== 230 some text"));
  EXPECT_TRUE(HasTrace(log, "<== 230 999 other"));
  EXPECT_TRUE(HasTrace(log, "<== 230 done"));
  EXPECT_EQ(ftp->Pwd().str(), "/");
}

// Replies shorter than four characters or with a fourth character other than ' ' or '-' are broken; the next command works.
TEST(FtpControl, BrokenReplies) {
  for (const char* bad : {"22\r\n", "220x hello\r\n", "\r\n"}) {
    FtpPeer peer;
    peer.Answer("CWD", bad);
    ASSERT_TRUE(peer.Start());
    LogCapture log;
    std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
    EXPECT_FALSE(ftp->ChDir("x")) << bad;
    EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_PROTOCOL) << bad;
    EXPECT_EQ(log.Count(zuLOG_DEBUG, "Broken FTP server: '"), 1u) << bad;
    EXPECT_EQ(ftp->Pwd().str(), "/") << bad;
    EXPECT_FALSE(ftp->ControlBroken());
  }
}

// A server that stops answering in the middle of a reply breaks the control connection for good: later commands are still written but yield 0, also after a new Connect.
TEST(FtpControl, StopsAnsweringMidReply) {
  FtpPeer peer;
  peer.SetConnections(2);
  peer.On("CWD", [](FtpSession& s, const std::string&) {
    s.Send("250-first line\r\n");
    s.NextCommand();
  });
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  ftp->SetDefaultTimeout(1);
  EXPECT_FALSE(ftp->ChDir("x"));
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NETWORK);
  EXPECT_TRUE(ftp->ControlBroken());
  EXPECT_EQ(ftp->GetLastResult().str(), "250-first line");
  EXPECT_EQ(ftp->SendCommand("NOOP"), 0);
  EXPECT_TRUE(peer.WaitCommands(4, 5000));
  EXPECT_EQ(peer.CommandText(), "USER bob|PASS secret|CWD x|NOOP");

  zuIPV4address again = Loopback(peer.port());
  EXPECT_FALSE(ftp->Connect(again, true));
  EXPECT_TRUE(ftp->ControlBroken());
}

// TYPE goes out only when the mode changes; an unknown mode is reported and sent as 'I'.
TEST(FtpControl, TransferType) {
  FtpPeer peer;
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  EXPECT_TRUE(ftp->SetBinary());
  EXPECT_TRUE(ftp->SetBinary());
  EXPECT_TRUE(ftp->SetAscii());
  EXPECT_EQ(ftp->Mode(), zuFTP::TRANSFER_ASCII);
  {
    LogCapture log;
    EXPECT_TRUE(ftp->SetTransferMode(static_cast<zuFTP::TransferMode>(7)));
    EXPECT_EQ(log.Count(zuLOG_ASSERT, "unknown FTP transfer mode"), 1u);
  }
  EXPECT_EQ(peer.CommandText(), "USER bob|PASS secret|TYPE I|TYPE A|TYPE I");
}

// A refused TYPE is an error message and leaves the mode as it was.
TEST(FtpControl, TransferTypeRefused) {
  FtpPeer peer;
  peer.Answer("TYPE", "504 No.\r\n");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  LogCapture log;
  EXPECT_FALSE(ftp->SetAscii());
  EXPECT_EQ(log.Count(zuLOG_ERROR, "Failed to set FTP transfer mode to ASCII."), 1u);
  EXPECT_EQ(ftp->Mode(), zuFTP::TRANSFER_UNSET);
}

// The lines of the file-management commands, exactly as sent.
TEST(FtpControl, CommandLines) {
  FtpPeer peer;
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  EXPECT_TRUE(ftp->ChDir(""));
  EXPECT_TRUE(ftp->ChDir("a dir"));
  EXPECT_TRUE(ftp->MkDir("new"));
  EXPECT_TRUE(ftp->RmDir("old"));
  EXPECT_TRUE(ftp->RmFile("f.txt"));
  EXPECT_TRUE(ftp->Rename("from", "to"));
  EXPECT_EQ(ftp->Pwd().str(), "/");
  EXPECT_EQ(ftp->SendCommand("NOOP"), '5');
  EXPECT_EQ(peer.CommandText(),
            "USER bob|PASS secret|CWD|CWD a dir|MKD new|RMD old|DELE f.txt|RNFR from|RNTO to|PWD|NOOP");
}

// Rename stops after RNFR when the server does not answer it with '3'; failed simple commands leave a debug line.
TEST(FtpControl, RenameRefused) {
  FtpPeer peer;
  peer.Answer("RNFR", "550 No such file.\r\n");
  peer.Answer("MKD", "550 Exists.\r\n");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  LogCapture log;
  EXPECT_FALSE(ftp->Rename("a", "b"));
  EXPECT_FALSE(ftp->MkDir("d"));
  EXPECT_EQ(log.Count(zuLOG_DEBUG, "FTP command 'MKD d' failed."), 1u);
  EXPECT_EQ(peer.CommandText(), "USER bob|PASS secret|RNFR a|MKD d");
}

// PWD replies: doubled quotes, no closing quote (debug), no opening quote (debug, empty), refusal.
TEST(FtpControl, PwdReplies) {
  struct Case {
    std::string reply;
    std::string path;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {"257 \"/a \"\"b\"\"\" is current.\r\n", "/a \"b\"", ""},
      {"257 \"/end\"\r\n", "/end", ""},
      {"257 \"/open\r\n", "/open", "Missing ending quote in reply for PWD: \"/open"},
      {"257 /bare\r\n", "", "Missing starting quote in reply for PWD: /bare"},
      {"550 No.\r\n", "", "FTP PWD command failed."},
  };
  for (const Case& c : cases) {
    FtpPeer peer;
    peer.Answer("PWD", c.reply);
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
    LogCapture log;
    EXPECT_EQ(ftp->Pwd().str(), c.path) << c.reply;
    if (c.debug.empty()) {
      EXPECT_EQ(log.Count(zuLOG_DEBUG), 0u) << c.reply;
    } else {
      EXPECT_EQ(log.Count(zuLOG_DEBUG, c.debug), 1u) << c.reply;
    }
  }
}

// Arguments with CR, LF or NUL are refused with zuPROTO_ERR_PROTOCOL and nothing of them reaches the server.
TEST(FtpControl, CommandInjectionRefused) {
  FtpPeer peer;
  peer.SetFile("f", "x");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  const std::string before = peer.CommandText();
  const zuString nul("a\0DELE x", 8);
  std::vector<std::function<bool()>> operations = {
      [&] { return ftp->ChDir("a\r\nDELE x"); },
      [&] { return ftp->MkDir("a\nDELE x"); },
      [&] { return ftp->RmDir(nul); },
      [&] { return ftp->RmFile("a\rDELE x"); },
      [&] { return ftp->Rename("a", "b\r\nDELE x"); },
      [&] { return ftp->Rename("a\r\nDELE x", "b"); },
      [&] { return ftp->SendCommand("NOOP\r\nDELE x") != 0; },
      [&] { return ftp->GetFileSize("f\r\nDELE x") >= 0; },
      [&] {
        zuArrayString files;
        return ftp->GetFilesList(files, "*\r\nDELE x");
      },
      [&] {
        std::unique_ptr<zuInputStream> in(ftp->GetInputStream("f%0d%0aDELE x"));
        return in != nullptr;
      },
      [&] {
        std::unique_ptr<zuOutputStream> out(ftp->GetOutputStream("f\nDELE x"));
        return out != nullptr;
      },
  };
  for (size_t i = 0; i < operations.size(); ++i) {
    EXPECT_FALSE(operations[i]()) << "operation " << i;
    EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_PROTOCOL) << "operation " << i;
  }
  EXPECT_EQ(ftp->Pwd().str(), "/");
  EXPECT_EQ(peer.CommandText(), before + "|PWD");
  EXPECT_FALSE(ftp->ControlBroken());
}

// A user or password with a line break is refused before anything is connected.
TEST(FtpControl, LoginInjectionRefused) {
  FtpPeer peer;
  ASSERT_TRUE(peer.Start());
  for (const auto& credentials : std::vector<std::pair<std::string, std::string>>{
           {"bob\r\nDELE x", "secret"}, {"bob", "secret\r\nDELE x"}}) {
    std::unique_ptr<ProbeFTP> ftp = Login(peer.port(), credentials.first, credentials.second, false);
    EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_PROTOCOL);
    EXPECT_FALSE(ftp->IsConnected());
  }
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  ftp.reset();
  EXPECT_EQ(peer.CommandText(), "USER bob|PASS secret|QUIT");
}

// Abort without a transfer sends nothing and succeeds.
TEST(FtpControl, AbortWithoutTransfer) {
  FtpPeer peer;
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  EXPECT_TRUE(ftp->Abort());
  EXPECT_EQ(peer.CommandText(), "USER bob|PASS secret");
}

}  // namespace
