#include <zu/protocol.h>

#include <gtest/gtest.h>

#include "http_test_util.h"
#include "peers/scripted_peer.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

using httptest::ConnectClient;
using zutest::ScriptedPeer;

// Reads `n` raw bytes (waiting for all of them) from the socket.
std::string ReadRaw(zuSocketBase& socket, unsigned int n) {
  std::string out(n, '\0');
  const zuSocketFlags flags = socket.GetFlags();
  socket.SetFlags(zuSOCKET_FLAG_WAITALL);
  socket.Read(&out[0], n);
  socket.SetFlags(flags);
  out.resize(socket.LastCount());
  return out;
}

struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};
// Test output names the case instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ReadLineCases : public ::testing::TestWithParam<LineCase> {};

// Each input, sent at once, is read back as the given lines by consecutive ReadLine calls.
TEST_P(ReadLineCases, ReturnsTheLines) {
  const LineCase& c = GetParam();
  ScriptedPeer peer;
  peer.Send(c.input).WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  auto client = ConnectClient(peer.port());
  ASSERT_TRUE(client);

  for (const std::string& expected : c.lines) {
    zuString line;
    ASSERT_EQ(zuProtocol::ReadLine(client.get(), line), zuPROTO_ERR_NONE);
    EXPECT_EQ(line.ToStdString(), expected);
  }
  client->Close();
  EXPECT_TRUE(peer.WaitDone(5000));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineCases,
    ::testing::Values(LineCase{"TwoLines", "abc\r\ndef\r\n", {"abc", "def"}},
                      LineCase{"BareLfStaysInLine", "a\nb\r\n", {"a\nb"}},
                      LineCase{"EmptyLine", "\r\n", {""}},
                      LineCase{"LeadingLf", "\nx\r\n", {"\nx"}},
                      LineCase{"LongLine", std::string(10000, 'q') + "\r\n" + "next\r\n",
                               {std::string(10000, 'q'), "next"}},
                      LineCase{"NulIsAByte", std::string("a\0b\r\nnext\r\n", 11), {std::string("a\0b", 3), "next"}},
                      LineCase{"NulAfterLf", std::string("x\r\n\0\r\n", 6), {"x", std::string(1, '\0')}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// ReadLine never consumes past the line end: the next line is still in the socket.
TEST(ReadLine, LeavesTheRestUnread) {
  ScriptedPeer peer;
  peer.Send("abc\r\ndef\r\n").WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  auto client = ConnectClient(peer.port());
  ASSERT_TRUE(client);

  zuString line;
  ASSERT_EQ(zuProtocol::ReadLine(client.get(), line), zuPROTO_ERR_NONE);
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(ReadRaw(*client, 5), "def\r\n");
  client->Close();
  EXPECT_TRUE(peer.WaitDone(5000));
}

struct SplitCase {
  const char* name;
  size_t chunk;
};
// Test output names the case instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ReadLineSplit : public ::testing::TestWithParam<SplitCase> {};

// Lines arriving in separate segments (a CR at the end of one, its LF at the start of the next) still end correctly.
TEST_P(ReadLineSplit, JoinsSegments) {
  ScriptedPeer peer;
  peer.SendSlowly("abc\r\ndef\r\nlast\r\n", GetParam().chunk, 30).WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  auto client = ConnectClient(peer.port());
  ASSERT_TRUE(client);

  for (const char* expected : {"abc", "def", "last"}) {
    zuString line;
    ASSERT_EQ(zuProtocol::ReadLine(client.get(), line), zuPROTO_ERR_NONE);
    EXPECT_EQ(line, expected);
  }
  client->Close();
  EXPECT_TRUE(peer.WaitDone(5000));
}

INSTANTIATE_TEST_SUITE_P(Segments, ReadLineSplit,
                         ::testing::Values(SplitCase{"CrLfSplit", 4}, SplitCase{"ByteByByte", 1}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// A peer that closes in the middle of a line: zuPROTO_ERR_NETWORK, with the part received kept in the result.
TEST(ReadLine, PeerClosesMidLine) {
  ScriptedPeer peer;
  peer.Send("partial").Close();
  ASSERT_TRUE(peer.Start());
  auto client = ConnectClient(peer.port());
  ASSERT_TRUE(client);

  zuString line;
  EXPECT_EQ(zuProtocol::ReadLine(client.get(), line), zuPROTO_ERR_NETWORK);
  EXPECT_EQ(line, "partial");
  EXPECT_TRUE(peer.WaitDone(5000));
}

// Lines already received are returned while the peer keeps the connection open and sends nothing more.
TEST(ReadLine, DoesNotWaitForMoreThanIsAtHand) {
  ScriptedPeer peer;
  peer.Send("one\r\ntwo\r\nthree\r\n").Sleep(3000).Close();
  ASSERT_TRUE(peer.Start());
  auto client = ConnectClient(peer.port());
  ASSERT_TRUE(client);
  client->SetTimeout(20);

  for (const char* expected : {"one", "two", "three"}) {
    zuString line;
    ASSERT_EQ(zuProtocol::ReadLine(client.get(), line), zuPROTO_ERR_NONE);
    EXPECT_EQ(line, expected);
  }
  EXPECT_FALSE(peer.Done()) << "the lines came only after the peer closed";
  peer.Stop();
}

// The virtual ReadLine of a protocol reads from the protocol's own connection.
TEST(ReadLine, VirtualFormReadsOwnSocket) {
  class LineProtocol : public zuProtocol {
   public:
    bool Abort() override { return true; }
    zuInputStream* GetInputStream(const zuString&) override { return nullptr; }
    zuProtocolError GetError() override { return zuPROTO_ERR_NONE; }
  };
  ScriptedPeer peer;
  peer.Send("hello\r\n").WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  LineProtocol protocol;
  protocol.SetTimeout(httptest::kClientTimeout);
  zuIPV4address address = httptest::Loopback(peer.port());
  ASSERT_TRUE(protocol.Connect(address, false));

  zuString line;
  EXPECT_EQ(protocol.ReadLine(line), zuPROTO_ERR_NONE);
  EXPECT_EQ(line, "hello");
  protocol.Close();
  EXPECT_TRUE(peer.WaitDone(5000));
}

struct LimitCase {
  const char* name;
  std::string input;
  size_t chunk;  // 0: sent at once
  size_t limit;
  zuProtocolError error;
  std::string line;
};
// Test output names the case instead of dumping its bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ReadLineLimit : public ::testing::TestWithParam<LimitCase> {};

// The limited ReadLine accepts lines up to the limit (a CR LF split at the limit included) and refuses longer ones.
TEST_P(ReadLineLimit, EnforcesMaximum) {
  const LimitCase& c = GetParam();
  ScriptedPeer peer;
  if (c.chunk)
    peer.SendSlowly(c.input, c.chunk, 30);
  else
    peer.Send(c.input);
  peer.WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  auto client = ConnectClient(peer.port());
  ASSERT_TRUE(client);

  zuString line;
  EXPECT_EQ(zuProtocol::ReadLine(client.get(), line, c.limit), c.error);
  if (c.error == zuPROTO_ERR_NONE) {
    EXPECT_EQ(line.ToStdString(), c.line);
  }
  client->Close();
  EXPECT_TRUE(peer.WaitDone(5000));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ReadLineLimit,
    ::testing::Values(LimitCase{"AtLimit", "0123456789\r\n", 0, 10, zuPROTO_ERR_NONE, "0123456789"},
                      LimitCase{"OneOver", "0123456789A\r\n", 0, 10, zuPROTO_ERR_PROTOCOL, ""},
                      LimitCase{"CrAtLimitLfLater", "0123456789\r\n", 11, 10, zuPROTO_ERR_NONE, "0123456789"},
                      LimitCase{"OverAcrossPeeks", std::string(9000, 'x') + "\r\n", 0, 8192, zuPROTO_ERR_PROTOCOL,
                                ""},
                      LimitCase{"LongUnderLimit", std::string(9000, 'x') + "\r\n", 0, 9000, zuPROTO_ERR_NONE,
                                std::string(9000, 'x')},
                      LimitCase{"NulBytesCount", "a" + std::string(9000, '\0') + "\r\n", 0, 8192,
                                zuPROTO_ERR_PROTOCOL, ""}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// GetLine on "x" LF "rest": the text before the LF less its last character, and the rest is read next.
TEST(GetLine, PushesBackTheRest) {
  ScriptedPeer peer;
  peer.Send("x\nrest").WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  auto client = ConnectClient(peer.port());
  ASSERT_TRUE(client);
  // The peer sent the six bytes at once, so the single read of GetLine takes them together.
  ASSERT_TRUE(client->WaitForRead(httptest::kClientTimeout, 0));

  zuString line("old");
  ASSERT_EQ(GetLine(client.get(), line), zuPROTO_ERR_NONE);
  EXPECT_EQ(line, "");
  EXPECT_EQ(ReadRaw(*client, 4), "rest");
  client->Close();
  EXPECT_TRUE(peer.WaitDone(5000));
}

// GetLine strips the CR of a CR LF ending and returns zuPROTO_ERR_PROTOCOL, data consumed, when there is no LF.
TEST(GetLine, CrLfAndMissingLf) {
  ScriptedPeer peer;
  peer.Send("line one\r\n").Sleep(200).Send("no end").Sleep(200).Send("ok\r\n").WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  auto client = ConnectClient(peer.port());
  ASSERT_TRUE(client);

  zuString line;
  ASSERT_EQ(GetLine(client.get(), line), zuPROTO_ERR_NONE);
  EXPECT_EQ(line, "line one");
  EXPECT_EQ(GetLine(client.get(), line), zuPROTO_ERR_PROTOCOL);
  ASSERT_EQ(GetLine(client.get(), line), zuPROTO_ERR_NONE);
  EXPECT_EQ(line, "ok");
  client->Close();
  EXPECT_TRUE(peer.WaitDone(5000));
}

// GetLine on a connection the peer closed without sending: zuPROTO_ERR_NETWORK.
TEST(GetLine, NothingToRead) {
  ScriptedPeer peer;
  peer.Close();
  ASSERT_TRUE(peer.Start());
  auto client = ConnectClient(peer.port());
  ASSERT_TRUE(client);
  zuString line;
  EXPECT_EQ(GetLine(client.get(), line), zuPROTO_ERR_NETWORK);
  EXPECT_TRUE(peer.WaitDone(5000));
}

}  // namespace
