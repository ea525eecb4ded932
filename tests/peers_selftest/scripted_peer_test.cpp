/*
 * Runs the scripted TCP and UDP peers against real loopback sockets and checks both ends of each
 * exchange. A TCP test first queues steps on the peer, then starts it, connects a client to the
 * port it reports, and lets the two sides take turns. What the client reads shows what the peer
 * sent and how the connection ended; the peer's error list and recorded bytes show how the script
 * went. Waits carry a time limit, so a broken step shows up as a failed check and not as a hung
 * test.
 */
#include "peers/raw_client.h"
#include "peers/scripted_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace zutest {
namespace {

// Typed empty list, so that a failed EXPECT_EQ prints the errors the peer did collect.
const std::vector<std::string> kNoErrors;

// The peer sends exact bytes (including NUL and high bytes) and records every byte the client sent.
TEST(ScriptedPeerTest, ExchangesExactBytes) {
  // The length is given because the bytes contain NUL: built from the literal alone, the string
  // would end after "wor".
  const std::string reply("wor\0ld\xff\r\n", 9);
  ScriptedPeer peer;
  peer.ExpectBytes(5).Send(reply).ExpectUntil("\r\n").Close();
  ASSERT_TRUE(peer.Start());
  ASSERT_NE(peer.port(), 0);

  RawClient client;
  ASSERT_TRUE(client.Connect(peer.port()));
  ASSERT_TRUE(client.Send("hello"));
  // Holds back the second send until "hello" is recorded, so the two cannot reach the peer merged
  // in one read.
  ASSERT_TRUE(peer.WaitReceived(5, 5000));
  ASSERT_TRUE(client.Send(std::string("a\0b\r\n", 5)));
  EXPECT_EQ(client.ReadAll(5000), reply);
  EXPECT_TRUE(client.eof());

  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Errors(), kNoErrors);
  // Both sends in order: 5 bytes of "hello" plus the 5 bytes a, NUL, b, CR, LF.
  EXPECT_EQ(peer.Received(), std::string("helloa\0b\r\n", 10));
  EXPECT_EQ(peer.Accepted(), 1u);
  EXPECT_EQ(peer.ClientPort(), client.LocalPort());
}

// ExpectHttpRequest consumes the head and a Content-Length body (header name in any case), nothing more.
TEST(ScriptedPeerTest, ExpectHttpRequestReadsBodyByContentLength) {
  const std::string request = "POST /x HTTP/1.0\r\nconTENT-length: 3\r\n\r\nabc";
  ScriptedPeer peer;
  // The reply between the two reads pins down where the request ends. Taking more than the 3 body
  // bytes would hold the reply back, and taking fewer would let leftover body bytes count towards
  // the 4 meant for "tail".
  peer.ExpectHttpRequest().Send("HTTP/1.0 200 OK\r\n\r\n").ExpectBytes(4);
  ASSERT_TRUE(peer.Start());

  RawClient client;
  ASSERT_TRUE(client.Connect(peer.port()));
  ASSERT_TRUE(client.Send(request));
  EXPECT_EQ(client.ReadSome(5000), "HTTP/1.0 200 OK\r\n\r\n");
  ASSERT_TRUE(client.Send("tail"));
  EXPECT_EQ(client.ReadAll(5000), "");
  EXPECT_TRUE(client.eof());

  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Errors(), kNoErrors);
  EXPECT_EQ(peer.Received(), request + "tail");
}

// One unmet wait: the script to run, what the client sends, whether it then ends its sending side,
// and a part of the error text that must appear.
struct TimeoutCase {
  const char* name;
  std::function<void(PeerScript&)> script;
  std::string clientSends;
  bool clientCloses;
  const char* expectedError;
};

// A waiting step that cannot complete records an error naming the step, ends the connection, and does not hang.
TEST(ScriptedPeerTest, UnmetWaitRecordsErrorAndEndsConnection) {
  // Each row stops short of what its step needs. In "http body" the head is complete but only 2 of
  // the 9 announced bytes follow, so the error must name the body. In "close" the Send is step 0,
  // which makes the failing step number 1.
  const std::vector<TimeoutCase> cases = {
      {"bytes", [](PeerScript& s) { s.ExpectBytes(10); }, "abc", false,
       "step 0 ExpectBytes(10): timed out after 300 ms"},
      {"terminator", [](PeerScript& s) { s.ExpectUntil("\r\n\r\n"); }, "GET / HTTP/1.0\r\n", false,
       "ExpectUntil(\"\\r\\n\\r\\n\"): timed out"},
      {"http body", [](PeerScript& s) { s.ExpectHttpRequest(); }, "POST / HTTP/1.0\r\nContent-Length: 9\r\n\r\nab",
       false, "ExpectHttpRequest(): timed out after 300 ms waiting for the request body"},
      {"close", [](PeerScript& s) { s.Send("x").ReadUntilClose(); }, "", false,
       "step 1 ReadUntilClose(): timed out"},
      {"early close", [](PeerScript& s) { s.ExpectBytes(10); }, "abc", true,
       "ExpectBytes(10): client closed before 10 bytes"},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    // Far below the 5000 ms given to WaitDone, so the peer's own timeout fires first.
    peer.SetTimeout(300);
    c.script(peer);
    ASSERT_TRUE(peer.Start());
    RawClient client;
    ASSERT_TRUE(client.Connect(peer.port()));
    ASSERT_TRUE(client.Send(c.clientSends));
    // Ends only the client's sending side: the peer sees end of stream after 3 of 10 bytes, while
    // the client can still read how the connection ends.
    if (c.clientCloses) client.ShutdownWrite();

    EXPECT_TRUE(peer.WaitDone(5000));
    std::vector<std::string> errors = peer.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.expectedError), std::string::npos) << errors[0];
    EXPECT_EQ(peer.Received(), c.clientSends);
    client.ReadAll(5000);
    // Checks only that the read did not run out of time, without asking for a clean end of stream.
    EXPECT_FALSE(client.timedOut()) << "the peer did not end the connection";
  }
}

// A client that never connects is reported after the timeout instead of blocking the peer.
TEST(ScriptedPeerTest, MissingConnectionTimesOut) {
  ScriptedPeer peer;
  peer.SetTimeout(200);
  peer.ExpectBytes(1);
  ASSERT_TRUE(peer.Start());
  // Running into the timeout counts as done, unlike being stopped.
  EXPECT_TRUE(peer.WaitDone(5000));
  ASSERT_EQ(peer.Errors().size(), 1u);
  EXPECT_NE(peer.Errors()[0].find("no client connected within 200 ms"), std::string::npos);
  EXPECT_EQ(peer.Accepted(), 0u);
}

// Stop() interrupts a long wait at once; the unfinished script is not reported as done.
TEST(ScriptedPeerTest, StopInterruptsWaitingStep) {
  ScriptedPeer peer;
  // Timeout and sleep are both 60 s, so within the client's 5 s read only Stop() can end the
  // connection.
  peer.SetTimeout(60000);
  peer.Sleep(60000);
  ASSERT_TRUE(peer.Start());
  RawClient client;
  ASSERT_TRUE(client.Connect(peer.port()));
  ASSERT_TRUE(peer.WaitReceived(0, 5000));
  peer.Stop();
  EXPECT_FALSE(peer.WaitDone(0));
  EXPECT_EQ(peer.Errors(), kNoErrors);
  client.ReadAll(5000);
  EXPECT_TRUE(client.eof());
}

// SendSlowly delivers its pieces as separate segments, so the client reads them one at a time.
TEST(ScriptedPeerTest, SendSlowlyProducesSeparateReads) {
  ScriptedPeer peer;
  // Seven bytes in pieces of 3 give "abc", "def" and "g"; the 150 ms pauses give the client time
  // to read each piece before the next arrives.
  peer.SendSlowly("abcdefg", 3, 150).Close();
  ASSERT_TRUE(peer.Start());
  RawClient client;
  ASSERT_TRUE(client.Connect(peer.port()));
  std::vector<std::string> reads;
  for (int i = 0; i < 10; ++i) {
    std::string part = client.ReadSome(5000);
    // An empty read ends the loop whatever its cause, hence the eof() check after it.
    if (part.empty()) break;
    reads.push_back(part);
  }
  EXPECT_TRUE(client.eof());
  EXPECT_EQ(reads, (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Errors(), kNoErrors);
}

// Connections are served one after another, each with its own script; once all are served the port refuses.
TEST(ScriptedPeerTest, ServesConnectionsInTurnWithOwnScripts) {
  ScriptedPeer peer;
  peer.SetConnections(3);
  peer.ExpectBytes(2).Send("default");
  // Connections count from 0, so this script serves the second one. Its client sends a single
  // byte, which would leave the default script waiting for 2.
  peer.Script(1).ExpectBytes(1).Send("second");
  ASSERT_TRUE(peer.Start());

  const std::vector<std::pair<std::string, std::string>> exchanges = {
      {"c0", "default"}, {"1", "second"}, {"c2", "default"}};
  for (const auto& e : exchanges) {
    RawClient client;
    ASSERT_TRUE(client.Connect(peer.port()));
    ASSERT_TRUE(client.Send(e.first));
    // Reading to the end means the peer has finished with this client before the next one
    // connects.
    EXPECT_EQ(client.ReadAll(5000), e.second);
    EXPECT_TRUE(client.eof());
  }
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Errors(), kNoErrors);
  EXPECT_EQ(peer.Accepted(), 3u);
  EXPECT_EQ(peer.Received(0), "c0");
  EXPECT_EQ(peer.Received(1), "1");
  EXPECT_EQ(peer.Received(2), "c2");

  RawClient late;
  EXPECT_FALSE(late.Connect(peer.port(), 2000));
}

// Reset() makes the client see a connection reset; ShutdownWrite() gives it end of stream while the peer still reads.
TEST(ScriptedPeerTest, ResetAndShutdownWriteAsSeenByClient) {
  {
    ScriptedPeer peer;
    peer.ExpectBytes(1).Reset();
    ASSERT_TRUE(peer.Start());
    RawClient client;
    ASSERT_TRUE(client.Connect(peer.port()));
    ASSERT_TRUE(client.Send("x"));
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(client.ReadSome(5000), "");
    // The empty read alone could also be a normal end of stream; this tells the two apart.
    EXPECT_TRUE(client.reset());
  }
  {
    ScriptedPeer peer;
    peer.Send("bye").ShutdownWrite().ExpectBytes(3).WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    RawClient client;
    ASSERT_TRUE(client.Connect(peer.port()));
    EXPECT_EQ(client.ReadAll(5000), "bye");
    EXPECT_TRUE(client.eof());
    // The client has already seen end of stream here, so this send shows that the other direction
    // is still open.
    ASSERT_TRUE(client.Send("xyz"));
    ASSERT_TRUE(peer.WaitReceived(3, 5000));
    client.Close();
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Errors(), kNoErrors);
    EXPECT_EQ(peer.Received(), "xyz");
  }
}

// A step written after Close() is reported, not silently dropped.
TEST(ScriptedPeerTest, StepsAfterCloseAreReported) {
  ScriptedPeer peer;
  // Close() ends the script, so the one Send behind it is counted in the error and the client
  // reads nothing.
  peer.Close().Send("never");
  ASSERT_TRUE(peer.Start());
  RawClient client;
  ASSERT_TRUE(client.Connect(peer.port()));
  EXPECT_EQ(client.ReadAll(5000), "");
  EXPECT_TRUE(peer.WaitDone(5000));
  ASSERT_EQ(peer.Errors().size(), 1u);
  EXPECT_NE(peer.Errors()[0].find("Close(): 1 step(s) after it are not run"), std::string::npos);
}

// The UDP peer records the datagram and its sender and answers that sender.
TEST(ScriptedUdpPeerTest, RecordsDatagramAndReplies) {
  ScriptedUdpPeer peer;
  peer.SetReply(std::string("po\0ng", 5));
  ASSERT_TRUE(peer.Start());

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof local;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  // The bind left the port at 0, so the kernel chose one; this fetches it for the comparison with
  // the recorded sender port.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(peer.port());
  ASSERT_EQ(::sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);

  // Bounds the wait, since the recv below would otherwise block forever if no reply came.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char buf[64];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  // A failed recv returns -1, which would become a huge length when cast, so it is turned into an
  // empty string.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), std::string("po\0ng", 5));

  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_TRUE(peer.Errors().empty());
  std::vector<Datagram> got = peer.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "ping");
  EXPECT_EQ(got[0].senderHost, "127.0.0.1");
  // The socket address holds the port in network byte order, while the peer reports it in host
  // order.
  EXPECT_EQ(got[0].senderPort, ntohs(local.sin_port));
}

}  // namespace
}  // namespace zutest
