#include <zu/ftp.h>

#include <zu/base/datetime.h>
#include <zu/base/log.h>

#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "ftp_test_util.h"
#include "peers/ftp_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using ftptest::Login;
using ftptest::Loopback;
using ftptest::Pattern;
using ftptest::ProbeFTP;
using ftptest::ReadStream;
using zutest::FtpPeer;
using zutest::FtpSession;

struct FtpTraces {
  FtpTraces() { zuLog::AddTraceMask("ftp"); }
  ~FtpTraces() { zuLog::RemoveTraceMask("ftp"); }
};

// The command lines after the login.
std::string AfterLogin(const FtpPeer& peer) {
  const std::string text = peer.CommandText();
  const std::string login = "USER bob|PASS secret|";
  return text.compare(0, login.size(), login) == 0 ? text.substr(login.size()) : text;
}

// A passive download: TYPE I, PASV, RETR with the escapes decoded; the stream ends at the server's close and the 226 leaves the client ready.
TEST(FtpDownload, PassiveLinesAndContent) {
  FtpPeer peer;
  const std::string body = Pattern(300000);
  peer.SetFile("dir/a b", body);
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("dir/a%20b"));
  ASSERT_TRUE(in);
  EXPECT_TRUE(ftp->TransferOpen());
  EXPECT_EQ(ReadStream(*in), body);
  EXPECT_TRUE(in->Eof());
  in.reset();
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NONE);
  EXPECT_FALSE(ftp->TransferOpen());
  EXPECT_EQ(ftp->Pwd().str(), "/");
  EXPECT_EQ(AfterLogin(peer), "TYPE I|PASV|RETR dir/a b|PWD");
  EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
}

// After SetAscii no TYPE line goes out before a download; an empty file gives an empty stream at its end.
TEST(FtpDownload, ChosenTypeStaysAndEmptyFile) {
  FtpPeer peer;
  peer.SetFile("empty", "");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  ASSERT_TRUE(ftp->SetAscii());
  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("empty"));
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadStream(*in), "");
  EXPECT_TRUE(in->Eof());
  in.reset();
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NONE);
  EXPECT_EQ(AfterLogin(peer), "TYPE A|PASV|RETR empty");
}

// A refused RETR gives no stream, closes the data connection and reports zuPROTO_ERR_NO_FILE; the client stays usable.
TEST(FtpDownload, Refused) {
  FtpPeer peer;
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  EXPECT_EQ(ftp->GetInputStream("missing"), nullptr);
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NO_FILE);
  EXPECT_FALSE(ftp->TransferOpen());
  EXPECT_EQ(ftp->Pwd().str(), "/");
}

// Active mode: the PORT line names the control connection's local address and the listening port, and the download works.
TEST(FtpDownload, ActiveMode) {
  FtpPeer peer;
  peer.SetFile("f", "active bytes");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  ftp->SetPassive(false);
  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("f"));
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadStream(*in), "active bytes");
  in.reset();
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NONE);
  const std::vector<std::string> commands = peer.Commands();
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(commands[3].substr(0, 15), "PORT 127,0,0,1,");
  EXPECT_EQ(commands[4], "RETR f");
}

// GetPortCmdArgument: 10.0.0.7 and port 770 give "10,0,0,7,3,2".
TEST(FtpDownload, PortArgument) {
  ProbeFTP ftp;
  zuIPV4address local, listening;
  local.Hostname("10.0.0.7");
  listening.Hostname("127.0.0.1");
  listening.Service(770);
  EXPECT_EQ(ftp.GetPortCmdArgument(local, listening).str(), "10,0,0,7,3,2");
}

// In active mode a connection from another host is closed and the wait goes on for the server's own.
TEST(FtpDownload, ActiveModeAcceptsOnlyTheServer) {
  FtpPeer peer;
  int strangerSaw = -2;
  peer.On("RETR", [&](FtpSession& s, const std::string&) {
    int stranger = s.ConnectFrom("127.0.0.2");
    s.Send("150 Opening.\r\n");
    char byte;
    // The client closes the stranger's connection: it reads end of stream.
    if (stranger >= 0) {
      struct timeval tv{5, 0};
      setsockopt(stranger, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      strangerSaw = (int)recv(stranger, &byte, 1, 0);
      close(stranger);
    }
    if (!s.OpenData()) return;
    s.SendData("from the server");
    s.CloseData();
    s.Send("226 Done.\r\n");
  });
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  ftp->SetPassive(false);
  LogCapture log;
  FtpTraces traces;
  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("f"));
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadStream(*in), "from the server");
  in.reset();
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NONE);
  EXPECT_EQ(strangerSaw, 0);
  EXPECT_EQ(log.Count(zuLOG_TRACE, "Closed a data connection from 127.0.0.2"), 1u);
}

// In active mode a server that never connects times out with zuPROTO_ERR_CONNECT and the error message.
TEST(FtpDownload, ActiveModeServerNeverConnects) {
  FtpPeer peer;
  peer.On("RETR", [](FtpSession& s, const std::string&) {
    s.Send("150 Opening.\r\n");
    s.NextCommand();
  });
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  ftp->SetPassive(false);
  ftp->SetDefaultTimeout(1);
  LogCapture log;
  EXPECT_EQ(ftp->GetInputStream("f"), nullptr);
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_CONNECT);
  EXPECT_EQ(log.Count(zuLOG_ERROR, "Timeout while waiting for FTP server to connect, try passive mode."), 1u);
}

// PASV replies without parentheses, with fewer than six numbers or with numbers above 255 give no data connection and break the control connection.
TEST(FtpDownload, BadPasvReplies) {
  for (const char* reply : {"227 Entering Passive Mode 127,0,0,1,4,1\r\n", "227 Entering Passive Mode (127,0,0,1,4)\r\n",
                            "227 Entering Passive Mode (127,0,0,1,4,256)\r\n"}) {
    for (bool listing : {true, false}) {
      FtpPeer peer;
      peer.Answer("PASV", reply);
      ASSERT_TRUE(peer.Start());
      std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
      if (listing) {
        zuArrayString files;
        EXPECT_FALSE(ftp->GetFilesList(files));
        EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_PROTOCOL) << reply;
      } else {
        EXPECT_EQ(ftp->GetInputStream("f"), nullptr);
        EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NETWORK) << reply;
      }
      EXPECT_TRUE(ftp->ControlBroken());
      EXPECT_EQ(ftp->SendCommand("NOOP"), 0);
    }
  }
}

// A refused PASV logs the passive-mode error.
TEST(FtpDownload, PasvRefused) {
  FtpPeer peer;
  peer.Answer("PASV", "502 No.\r\n");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  LogCapture log;
  EXPECT_EQ(ftp->GetInputStream("f"), nullptr);
  EXPECT_EQ(log.Count(zuLOG_ERROR, "The FTP server doesn't support passive mode."), 1u);
}

// A PASV reply naming a third host is traced and the data connection goes to the control connection's peer.
TEST(FtpDownload, PasvOtherHost) {
  FtpPeer peer;
  peer.SetFile("f", "safe");
  peer.On("PASV", [](FtpSession& s, const std::string&) {
    const unsigned short port = s.ListenData();
    s.Send("227 Entering Passive Mode (10,9,8,7," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff) +
           ")\r\n");
  });
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  LogCapture log;
  FtpTraces traces;
  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("f"));
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadStream(*in), "safe");
  in.reset();
  EXPECT_EQ(log.Count(zuLOG_TRACE, "PASV reply names 10.9.8.7; connecting to the server's address 127.0.0.1"), 1u);
}

// A 426 after the transfer: the stream still ends, GetError reports the failure, and commands are refused until Abort.
TEST(FtpDownload, FinalReply426) {
  FtpPeer peer;
  peer.On("RETR", [](FtpSession& s, const std::string&) {
    s.Send("150 Opening.\r\n");
    if (!s.OpenData()) return;
    s.SendData("partial");
    s.CloseData();
    s.Send("426 Connection closed; transfer aborted.\r\n");
  });
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("f"));
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadStream(*in), "partial");
  EXPECT_TRUE(in->Eof());
  in.reset();
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NO_FILE);
  EXPECT_EQ(ftp->SendCommand("NOOP"), 0);
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_STREAMING);
  EXPECT_FALSE(ftp->Close());
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_STREAMING);
  EXPECT_TRUE(ftp->IsConnected());
  EXPECT_TRUE(ftp->Abort());
  EXPECT_EQ(ftp->Pwd().str(), "/");
  EXPECT_EQ(AfterLogin(peer), "TYPE I|PASV|RETR f|ABOR|PWD");
}

// No final reply (the server closes the control connection): the stream ends, the client aborts and closes, and the error is kept.
TEST(FtpDownload, NoFinalReply) {
  FtpPeer peer;
  peer.On("RETR", [](FtpSession& s, const std::string&) {
    s.Send("150 Opening.\r\n");
    if (!s.OpenData()) return;
    s.SendData("data");
    s.CloseData();
    s.CloseControl();
  });
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("f"));
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadStream(*in), "data");
  in.reset();
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NETWORK);
  EXPECT_FALSE(ftp->TransferOpen());
  EXPECT_FALSE(ftp->IsConnected());
}

// A data connection that stalls is a read error after the timeout, not the end of the stream.
TEST(FtpDownload, StalledDataIsReadError) {
  FtpPeer peer;
  peer.On("RETR", [](FtpSession& s, const std::string&) {
    s.Send("150 Opening.\r\n");
    if (!s.OpenData()) return;
    s.SendData("some");
    if (s.NextCommand() == "ABOR") s.Send("426 Aborted.\r\n226 ABOR ok.\r\n");
  });
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  ftp->SetDefaultTimeout(1);
  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("f"));
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadStream(*in), "some");
  EXPECT_EQ(in->GetLastError(), zuSTREAM_READ_ERROR);
  EXPECT_TRUE(ftp->Abort());
  in.reset();
  EXPECT_EQ(ftp->Pwd().str(), "/");
}

// Abort in the middle of a download leaves the client ready at once, whatever the server answers to ABOR.
TEST(FtpDownload, AbortMidTransfer) {
  struct Variant {
    const char* name;
    std::function<void(FtpSession&)> answer;  // after the ABOR line
    bool finishFirst;                          // the server completes the transfer before ABOR
  };
  const std::vector<Variant> variants = {
      {"426 then 226", [](FtpSession& s) { s.Send("426 Transfer aborted.\r\n226 ABOR successful.\r\n"); }, false},
      {"225 alone", [](FtpSession& s) { s.Send("225 ABOR successful.\r\n"); }, false},
      {"late",
       [](FtpSession& s) {
         s.Sleep(1500);
         s.Send("426 Transfer aborted.\r\n");
         s.Sleep(300);
         s.Send("226 ABOR successful.\r\n");
       },
       false},
      {"226 then 225", [](FtpSession& s) { s.Send("225 No transfer to ABOR.\r\n"); }, true},
  };
  const std::string body = Pattern(8 * 1024 * 1024);
  for (const Variant& v : variants) {
    FtpPeer peer;
    peer.On("RETR", [&](FtpSession& s, const std::string&) {
      s.Send("150 Opening.\r\n");
      if (!s.OpenData()) return;
      if (v.finishFirst) {
        s.SendData("small file");
        s.CloseData();
        s.Send("226 Transfer complete.\r\n");
      } else {
        s.SendData(body);  // fails once the client closes the connection
        s.CloseData();
      }
      if (s.NextCommand() == "ABOR") v.answer(s);
    });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
    std::unique_ptr<zuInputStream> in(ftp->GetInputStream("f"));
    ASSERT_TRUE(in) << v.name;
    char buffer[4096];
    in->Read(buffer, sizeof buffer);
    EXPECT_GT(in->LastRead(), 0u) << v.name;
    EXPECT_TRUE(ftp->Abort()) << v.name;
    const long long start = zuGetMonotonicMillis();
    in.reset();
    EXPECT_LT(zuGetMonotonicMillis() - start, 500) << v.name;
    EXPECT_FALSE(ftp->ControlBroken()) << v.name;
    EXPECT_EQ(ftp->Pwd().str(), "/") << v.name;
    EXPECT_EQ(AfterLogin(peer), "TYPE I|PASV|RETR f|ABOR|PWD") << v.name;
  }
}

// An upload sends every byte (wait-all) and the 226 gives no error; STOR carries the path unchanged.
TEST(FtpUpload, BytesAndLines) {
  FtpPeer peer;
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  const std::string body = Pattern(3 * 1024 * 1024 + 7);
  std::unique_ptr<zuOutputStream> out(ftp->GetOutputStream("dir/a%20b"));
  ASSERT_TRUE(out);
  out->Write(body.data(), body.size());
  EXPECT_EQ(out->LastWrite(), body.size());
  EXPECT_TRUE(out->IsOk());
  out.reset();
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NONE);
  EXPECT_FALSE(ftp->TransferOpen());
  EXPECT_TRUE(peer.Upload("dir/a%20b") == body);
  EXPECT_EQ(AfterLogin(peer), "TYPE I|PASV|STOR dir/a%20b");
}

// A 452 after an upload is reported by GetError after the stream is deleted; the client stays usable.
TEST(FtpUpload, FinalReply452) {
  FtpPeer peer;
  peer.On("STOR", [](FtpSession& s, const std::string&) {
    s.Send("150 Ready.\r\n");
    if (!s.OpenData()) return;
    s.ReceiveData();
    s.CloseData();
    s.Send("452 Insufficient storage space.\r\n");
  });
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  std::unique_ptr<zuOutputStream> out(ftp->GetOutputStream("f"));
  ASSERT_TRUE(out);
  out->Write("abc", 3);
  out.reset();
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NO_FILE);
  EXPECT_EQ(ftp->Pwd().str(), "/");
}

// Without a data connection an upload stops before STOR, like a download.
TEST(FtpUpload, NoDataConnection) {
  FtpPeer peer;
  peer.Answer("PASV", "500 No.\r\n");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  EXPECT_EQ(ftp->GetOutputStream("f"), nullptr);
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NETWORK);
  EXPECT_EQ(AfterLogin(peer), "TYPE I|PASV");
}

// A server that closes the data connection during an upload makes the write fail; the stream aborts and reports the failure.
TEST(FtpUpload, DataClosedEarly) {
  FtpPeer peer;
  peer.On("STOR", [](FtpSession& s, const std::string&) {
    s.Send("150 Ready.\r\n");
    if (!s.OpenData()) return;
    s.ResetData();
    s.Send("426 Connection closed.\r\n");
    if (s.NextCommand() == "ABOR") s.Send("226 ABOR ok.\r\n");
  });
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  std::unique_ptr<zuOutputStream> out(ftp->GetOutputStream("f"));
  ASSERT_TRUE(out);
  const std::string body = Pattern(16 * 1024 * 1024);
  out->Write(body.data(), body.size());
  EXPECT_FALSE(out->IsOk());
  out.reset();
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_NETWORK);
  EXPECT_FALSE(ftp->TransferOpen());
  EXPECT_EQ(ftp->Pwd().str(), "/");
}

// NLST and LIST: the lines, the wildcard, an empty listing, a refusal; a second transfer while a stream is open is refused.
TEST(FtpList, Listings) {
  FtpPeer peer;
  peer.SetListing({"a.txt", "b c.txt"});
  peer.SetFile("f", "x");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  zuArrayString files;
  EXPECT_TRUE(ftp->GetFilesList(files, "*.txt"));
  ASSERT_EQ(files.Count(), 2u);
  EXPECT_EQ(files[1].str(), "b c.txt");
  EXPECT_TRUE(ftp->GetDirList(files));
  EXPECT_EQ(files.Count(), 2u);
  EXPECT_EQ(AfterLogin(peer), "PASV|NLST *.txt|PASV|LIST");

  std::unique_ptr<zuInputStream> in(ftp->GetInputStream("f"));
  ASSERT_TRUE(in);
  EXPECT_FALSE(ftp->GetFilesList(files));
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_STREAMING);
  EXPECT_EQ(ftp->GetInputStream("f"), nullptr);
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_STREAMING);
  ReadStream(*in);
  in.reset();
  EXPECT_FALSE(ftp->ControlBroken());
}

// A listing whose data connection closes without a line gives an empty array and the final reply's result; a refused LIST is a protocol error.
TEST(FtpList, EmptyAndRefused) {
  FtpPeer peer;
  peer.Answer("LIST", "550 No files.\r\n");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  zuArrayString files;
  files.Add("stale");
  EXPECT_TRUE(ftp->GetFilesList(files));
  EXPECT_EQ(files.Count(), 0u);
  LogCapture log;
  EXPECT_FALSE(ftp->GetDirList(files));
  EXPECT_EQ(ftp->GetError(), zuPROTO_ERR_PROTOCOL);
  EXPECT_EQ(log.Count(zuLOG_DEBUG, "FTP 'LIST' command returned unexpected result from server"), 1u);
  EXPECT_FALSE(ftp->FileExists("x"));
  EXPECT_EQ(ftp->Pwd().str(), "/");
}

// Listing 10,000 names in active mode.
TEST(FtpList, ManyNamesActive) {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) names.push_back("name-" + std::to_string(i));
  FtpPeer peer;
  peer.SetListing(names);
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  ftp->SetPassive(false);
  zuArrayString files;
  EXPECT_TRUE(ftp->GetFilesList(files));
  ASSERT_EQ(files.Count(), 10000u);
  EXPECT_EQ(files[9999].str(), "name-9999");
}

// GetFileSize: SIZE, with TYPE I before it and the old type after it; an unset type stays binary; sizes above 4 GiB.
TEST(FtpSize, SizeCommand) {
  FtpPeer peer;
  peer.SetListing({"big"});
  peer.Answer("SIZE", "213 5368709120\r\n");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  EXPECT_EQ(ftp->GetFileSize("big"), 5368709120LL);
  EXPECT_EQ(ftp->Mode(), zuFTP::TRANSFER_BINARY);
  ASSERT_TRUE(ftp->SetAscii());
  EXPECT_EQ(ftp->GetFileSize("big"), 5368709120LL);
  EXPECT_EQ(ftp->Mode(), zuFTP::TRANSFER_ASCII);
  EXPECT_EQ(AfterLogin(peer), "PASV|NLST big|TYPE I|SIZE big|TYPE A|PASV|NLST big|TYPE I|SIZE big|TYPE A");
}

// GetFileSize with SIZE refused reads Unix and DOS LIST lines; a DOS directory line gives -1 and a trace; a missing file -1.
TEST(FtpSize, ListFallbacks) {
  struct Case {
    std::string line;
    long long size;
    std::string trace;
  };
  const std::vector<Case> cases = {
      {"-rw-r--r-- 1 owner group 1234 Jan 1 10:00 name", 1234, ""},
      {"-rw-r--r-- 1 owner group 3221225472 Jan 1 10:00 NAME", 3221225472LL, ""},
      {"01-01-09 10:00AM 1234 name", 1234, ""},
      {"01-01-09 10:00AM <DIR> name", -1, "Invalid or unknown LIST response"},
      {"-rw-r--r-- 1 owner group x name", -1, "Invalid LIST response"},
  };
  for (const Case& c : cases) {
    FtpPeer peer;
    peer.SetListing({c.line});
    peer.Answer("SIZE", "550 No SIZE here.\r\n");
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
    LogCapture log;
    FtpTraces traces;
    EXPECT_EQ(ftp->GetFileSize("name"), c.size) << c.line;
    if (!c.trace.empty()) {
      EXPECT_EQ(log.Count(zuLOG_TRACE, c.trace), 1u) << c.line;
    }
    EXPECT_EQ(AfterLogin(peer), "PASV|NLST name|TYPE I|SIZE name|PASV|LIST name") << c.line;
  }
  FtpPeer peer;
  peer.Answer("NLST", "550 No such file.\r\n");
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<ProbeFTP> ftp = Login(peer.port());
  EXPECT_EQ(ftp->GetFileSize("missing"), -1);
}

}  // namespace
