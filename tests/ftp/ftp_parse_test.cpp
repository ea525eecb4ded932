#include "ftp/ftpparse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zuftp::ReplyAssembler;

struct ReplyCase {
  std::vector<std::string> lines;
  ReplyAssembler::State state;  // after the last line
  std::string code;
};

// Reply assembly: single and multi-line replies, foreign and short lines inside, and the first-line rules.
TEST(FtpReplyAssembler, Cases) {
  const std::vector<ReplyCase> cases = {
      {{"220 ready"}, ReplyAssembler::kComplete, "220"},
      {{"230-Welcome", "some text", "230-more", "230 done"}, ReplyAssembler::kComplete, "230"},
      {{"230-Welcome", "999 other"}, ReplyAssembler::kMore, "230"},
      {{"230-Welcome", "ab", "230 done"}, ReplyAssembler::kComplete, "230"},
      {{"230-Welcome", "231 not ours", "230-still", "230"}, ReplyAssembler::kMore, "230"},
      {{"22"}, ReplyAssembler::kBroken, ""},
      {{"220x"}, ReplyAssembler::kBroken, "220"},
      {{""}, ReplyAssembler::kBroken, ""},
      {{"abc ok"}, ReplyAssembler::kComplete, "abc"},
  };
  for (const ReplyCase& c : cases) {
    ReplyAssembler reply;
    zuString code, text;
    for (const std::string& line : c.lines) reply.Add(line, &code, &text);
    EXPECT_EQ(reply.GetState(), c.state) << c.lines.front() << " ... " << c.lines.back();
    EXPECT_EQ(reply.GetCode().str(), c.code) << c.lines.front();
  }
}

// What each reply line traces: code and text after the mark, or the whole line for a foreign one.
TEST(FtpReplyAssembler, TraceParts) {
  ReplyAssembler reply;
  zuString code, text;
  reply.Add("230-Welcome", &code, &text);
  EXPECT_EQ(code.str() + "|" + text.str(), "230|Welcome");
  reply.Add("some text", &code, &text);
  EXPECT_EQ(code.str() + "|" + text.str(), "230|some text");
  reply.Add("230 done", &code, &text);
  EXPECT_EQ(code.str() + "|" + text.str(), "230|done");
  ReplyAssembler shortFirst;
  shortFirst.Add("22", &code, &text);
  EXPECT_TRUE(code.IsEmpty());
}

struct PasvCase {
  std::string reply;
  bool ok;
  unsigned long host;
  unsigned short port;
};

// PASV replies: the six numbers between parentheses, and every malformed form refused.
TEST(FtpParse, PasvReply) {
  const std::vector<PasvCase> cases = {
      {"227 Entering Passive Mode (192,168,1,2,3,2)", true, 0xC0A80102ul, 770},
      {"227 Entering Passive Mode (127, 0, 0, 1, 255, 255).", true, 0x7F000001ul, 65535},
      {"227 =127,0,0,1,4,1", false, 0, 0},
      {"227 Entering Passive Mode 127,0,0,1,4,1)", false, 0, 0},
      {"227 Entering Passive Mode (127,0,0,1,4,1", false, 0, 0},
      {"227 Entering Passive Mode (127,0,0,1,4)", false, 0, 0},
      {"227 Entering Passive Mode (127,0,0,1,4,256)", false, 0, 0},
      {"227 Entering Passive Mode (300,0,0,1,4,1)", false, 0, 0},
      {"227 Entering Passive Mode (127,0,0,1,4,-1)", false, 0, 0},
      {"227 Entering Passive Mode (127,0,0,1,4,99999999999999999999)", false, 0, 0},
      {"227 ()", false, 0, 0},
  };
  for (const PasvCase& c : cases) {
    unsigned long host = 0;
    unsigned short port = 0;
    EXPECT_EQ(zuftp::ParsePasvReply(c.reply, &host, &port), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.reply;
      EXPECT_EQ(port, c.port) << c.reply;
    }
  }
}

// PWD replies: doubled quotes, a closing quote at the very end, a missing closing or opening quote.
TEST(FtpParse, PwdReply) {
  struct Case {
    std::string reply;
    bool ok;
    std::string path;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"257 \"/home/user\" is the current directory", true, "/home/user", true},
      {"257 \"/a \"\"quoted\"\" dir\" here", true, "/a \"quoted\" dir", true},
      {"257 \"/end\"", true, "/end", true},
      {"257 \"/open", true, "/open", false},
      {"257 \"/x\"\"", true, "/x\"", false},
      {"257 /noquote", false, "", false},
      {"257", false, "", false},
  };
  for (const Case& c : cases) {
    zuString path;
    bool closed = false;
    EXPECT_EQ(zuftp::ParsePwdReply(c.reply, &path, &closed), c.ok) << c.reply;
    EXPECT_EQ(path.str(), c.path) << c.reply;
    EXPECT_EQ(closed, c.closed) << c.reply;
  }
}

// SIZE replies: decimal sizes above 4 GiB without overflow, leading zeros decimal, junk refused.
TEST(FtpParse, SizeReply) {
  EXPECT_EQ(zuftp::ParseSizeReply("213 1234"), 1234);
  EXPECT_EQ(zuftp::ParseSizeReply("213 5368709120"), 5368709120LL);
  EXPECT_EQ(zuftp::ParseSizeReply("213 0100"), 100);
  EXPECT_EQ(zuftp::ParseSizeReply("213 9223372036854775807"), 9223372036854775807LL);
  EXPECT_EQ(zuftp::ParseSizeReply("213 9223372036854775808"), -1);
  EXPECT_EQ(zuftp::ParseSizeReply("213 "), -1);
  EXPECT_EQ(zuftp::ParseSizeReply("213"), -1);
  EXPECT_EQ(zuftp::ParseSizeReply("213 -5"), -1);
}

// LIST lines: the Unix fifth field and the DOS third field, 64-bit sizes, directories and short lines.
TEST(FtpParse, ListSize) {
  EXPECT_EQ(zuftp::ParseListSize("-rw-r--r-- 1 owner group 1234 Jan 1 10:00 name"), 1234);
  EXPECT_EQ(zuftp::ParseListSize("-rw-r--r--    1 0        0    3221225472 Dec 22 08:55 big.bin"), 3221225472LL);
  EXPECT_EQ(zuftp::ParseListSize("01-01-09 10:00AM 1234 name"), 1234);
  EXPECT_EQ(zuftp::ParseListSize("01-01-09  10:00AM       5000000000 big name"), 5000000000LL);
  EXPECT_EQ(zuftp::ParseListSize("01-01-09 10:00AM <DIR> name"), -1);
  EXPECT_EQ(zuftp::ParseListSize("-rw-r--r-- 1 owner"), -1);
  EXPECT_EQ(zuftp::ParseListSize("-rw-r--r-- 1 owner group 12ab Jan 1 10:00 name"), -1);
  EXPECT_EQ(zuftp::ParseListSize("-rw-r--r-- 1 owner group 99999999999999999999 Jan 1 name"), -1);
  EXPECT_EQ(zuftp::ParseListSize(""), -1);
}

// Traces of PASS lines show the length of the password only, in any letter case of the verb.
TEST(FtpParse, TraceForm) {
  EXPECT_EQ(zuftp::TraceForm("PASS secret").str(), "PASS ******");
  EXPECT_EQ(zuftp::TraceForm("pass secret").str(), "PASS ******");
  EXPECT_EQ(zuftp::TraceForm("PaSs ").str(), "PASS ");
  EXPECT_EQ(zuftp::TraceForm("USER bob").str(), "USER bob");
  EXPECT_EQ(zuftp::TraceForm("PASSWORD").str(), "PASSWORD");
}

// The PORT argument: the host's dots become commas, then the port's two bytes.
TEST(FtpParse, PortArgument) {
  EXPECT_EQ(zuftp::PortArgument("10.0.0.7", 770).str(), "10,0,0,7,3,2");
  EXPECT_EQ(zuftp::PortArgument("127.0.0.1", 65535).str(), "127,0,0,1,255,255");
  EXPECT_EQ(zuftp::PortArgument("127.0.0.1", 21).str(), "127,0,0,1,0,21");
}

// CR, LF and NUL anywhere make an argument unsafe.
TEST(FtpParse, LineBreakOrNul) {
  EXPECT_FALSE(zuftp::HasLineBreakOrNul("a b%0d"));
  EXPECT_TRUE(zuftp::HasLineBreakOrNul("a\rb"));
  EXPECT_TRUE(zuftp::HasLineBreakOrNul("a\nb"));
  EXPECT_TRUE(zuftp::HasLineBreakOrNul(zuString("a\0b", 3)));
}

// Listings split at CR LF or bare LF, across feeds, keeping a last line without line end.
TEST(FtpParse, ListingSplitter) {
  zuArrayString lines;
  zuftp::ListingSplitter splitter(lines);
  const std::string bytes = "one\r\ntwo\nthr";
  splitter.Feed(bytes.data(), bytes.size());
  splitter.Feed("ee\r", 3);
  splitter.Feed("\nlast", 5);
  splitter.Finish();
  ASSERT_EQ(lines.Count(), 4u);
  EXPECT_EQ(lines[0].str(), "one");
  EXPECT_EQ(lines[1].str(), "two");
  EXPECT_EQ(lines[2].str(), "three");
  EXPECT_EQ(lines[3].str(), "last");

  zuArrayString empty;
  zuftp::ListingSplitter none(empty);
  none.Finish();
  EXPECT_EQ(empty.Count(), 0u);
}

// Splitting a listing of 100,000 lines fed in small pieces is linear (finishes and counts every line).
TEST(FtpParse, ListingSplitterManyLines) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += "file" + std::to_string(i) + "\r\n";
  zuArrayString lines;
  zuftp::ListingSplitter splitter(lines);
  for (size_t i = 0; i < bytes.size(); i += 7) splitter.Feed(bytes.data() + i, std::min<size_t>(7, bytes.size() - i));
  splitter.Finish();
  ASSERT_EQ(lines.Count(), 100000u);
  EXPECT_EQ(lines[99999].str(), "file99999");
}

}  // namespace
