#include "socket_fixture.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace sockettest;
using zutest::ScriptedPeer;

namespace {

class MsgTest : public ModeTest {};

const unsigned long kHeader = 0xFEEDDEADUL;
const unsigned long kTrailer = 0xDEADFEEDUL;

// The peak virtual size of the process in KiB, from /proc/self/status.
long long PeakVirtualKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "VmPeak:") == 0)
            return std::stoll(line.substr(7));
    }
    return -1;
}

// A client connected to a peer that sends `wire` and then waits for the client to close.
struct Feed {
    ScriptedPeer peer;
    std::unique_ptr<zuSocketClient> client;

    explicit Feed(const std::string& wire, bool closeAfter = false)
    {
        peer.Send(wire);
        if (closeAfter)
            peer.Close();
        else
            peer.WaitForClientClose();
        EXPECT_TRUE(peer.Start());
        client = ConnectTo(peer.port());
    }
};

// The data segments the socket's connection has sent so far (TCP_INFO).
unsigned int DataSegmentsOut(const zuSocketBase& s)
{
    struct tcp_info info = {};
    socklen_t length = sizeof(info);
    if (getsockopt(Inspect::Descriptor(s), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    return info.tcpi_data_segs_out;
}

std::string ReadOne(zuSocketBase& s, unsigned int capacity)
{
    std::vector<char> buf(capacity + 1, '\0');
    s.ReadMsg(buf.data(), capacity);
    return std::string(buf.data(), s.LastCount());
}

}  // namespace

// WriteMsg of "abc" puts exactly the 19 framed bytes on the wire and leaves the transfer flags set.
TEST_P(MsgTest, WriteMsgWireBytes)
{
    ScriptedPeer peer;
    peer.ExpectBytes(19).Close();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), zuSOCKET_FLAG_NOWAIT);
    client->WriteMsg("abc", 3);
    EXPECT_EQ(client->LastCount(), 3u);
    EXPECT_FALSE(client->Error());
    EXPECT_EQ(client->GetFlags(), zuSOCKET_FLAG_WAITALL);
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(Hex(peer.Received()), "AD DE ED FE 03 00 00 00 61 62 63 ED FE AD DE 00 00 00 00");
}

// An empty message is header and trailer only, and reads back as a success with no bytes.
TEST_P(MsgTest, EmptyMessage)
{
    ScriptedPeer peer;
    peer.ExpectBytes(16).Close();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    client->WriteMsg("", 0);
    EXPECT_EQ(client->LastCount(), 0u);
    EXPECT_FALSE(client->Error());
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(Hex(peer.Received()), "AD DE ED FE 00 00 00 00 ED FE AD DE 00 00 00 00");

    Feed feed(Frame(""));
    char buf[4];
    feed.client->ReadMsg(buf, sizeof(buf));
    EXPECT_EQ(feed.client->LastCount(), 0u);
    EXPECT_FALSE(feed.client->Error());
}

// The flags after WriteMsg (BLOCK kept, WAITALL set) and after ReadMsg (the caller's, restored).
TEST_P(MsgTest, FlagsAroundMessages)
{
    struct Case {
        zuSocketFlags before;
        zuSocketFlags afterWrite;
    };
    const Case cases[] = {
        {zuSOCKET_FLAG_NONE, zuSOCKET_FLAG_WAITALL},
        {zuSOCKET_FLAG_NOWAIT, zuSOCKET_FLAG_WAITALL},
        {zuSOCKET_FLAG_BLOCK, zuSOCKET_FLAG_BLOCK | zuSOCKET_FLAG_WAITALL},
        {zuSOCKET_FLAG_NOWAIT | zuSOCKET_FLAG_BLOCK, zuSOCKET_FLAG_BLOCK | zuSOCKET_FLAG_WAITALL},
        {zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_REUSEADDR, zuSOCKET_FLAG_WAITALL},
    };
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        p.client->SetFlags(c.before);
        p.client->WriteMsg("xy", 2);
        EXPECT_FALSE(p.client->Error());
        EXPECT_EQ(p.client->GetFlags(), c.afterWrite);

        p.accepted->SetFlags(c.before);
        EXPECT_EQ(ReadOne(*p.accepted, 8), "xy");
        EXPECT_FALSE(p.accepted->Error());
        EXPECT_EQ(p.accepted->GetFlags(), c.before);
    }
    p.accepted->SetFlags(zuSOCKET_FLAG_NOWAIT);
    p.client->Close();
    char buf[4];
    p.accepted->ReadMsg(buf, sizeof(buf));
    EXPECT_TRUE(p.accepted->Error());
    EXPECT_EQ(p.accepted->GetFlags(), zuSOCKET_FLAG_NOWAIT) << "restored on failure too";
}

// Well-formed frames read with various capacities: what is stored, and the next message still reads intact.
TEST_P(MsgTest, ReadMsgCapacities)
{
    const std::string big(30000, 'b');
    struct Case {
        const char* name;
        std::string wire;
        unsigned int capacity;
        std::string stored;
    };
    const Case cases[] = {
        {"fits", Frame("12345"), 16, "12345"},
        {"exact", Frame("12345"), 5, "12345"},
        {"truncated", Frame("0123456789"), 4, "0123"},
        {"capacity 0", Frame("0123456789"), 0, ""},
        {"drained in several reads", Frame(big), 100, std::string(100, 'b')},
        {"drained, nothing stored", Frame(big), 0, ""},
        {"trailer length arbitrary", Frame("hello", 5, kHeader, kTrailer, 0x78563412UL), 16, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed feed(c.wire + Frame("next"));
        EXPECT_EQ(ReadOne(*feed.client, c.capacity), c.stored);
        EXPECT_FALSE(feed.client->Error());
        EXPECT_EQ(ReadOne(*feed.client, 16), "next");
        EXPECT_FALSE(feed.client->Error());
    }
}

// A frame with the wrong header signature: warning, 8 bytes consumed, Error and no count.
TEST_P(MsgTest, WrongHeaderSignature)
{
    Feed feed("XXXXXXXXYYYY");
    LogCapture log;
    char buf[16];
    feed.client->ReadMsg(buf, sizeof(buf));
    EXPECT_TRUE(feed.client->Error());
    EXPECT_EQ(feed.client->LastCount(), 0u);
    EXPECT_EQ(log.Count(zuLOG_WARNING, "zuSocket: invalid signature in ReadMsg."), 1);
    feed.client->Read(buf, 4);
    EXPECT_EQ(std::string(buf, feed.client->LastCount()), "YYYY");
}

// A wrong trailer signature after a whole payload: the payload is stored and counted, but Error is set.
TEST_P(MsgTest, WrongTrailerSignature)
{
    Feed feed(Frame("hello", 5, kHeader, 0x11111111UL));
    LogCapture log;
    EXPECT_EQ(ReadOne(*feed.client, 16), "hello");
    EXPECT_TRUE(feed.client->Error());
    EXPECT_EQ(log.Count(zuLOG_WARNING, "zuSocket: invalid signature in ReadMsg."), 1);
}

// Connections cut inside a frame: Error, with the payload bytes that arrived counted.
TEST_P(MsgTest, CutInsideFrame)
{
    const std::string header10 = Frame("", 10).substr(0, 8);
    struct Case {
        const char* name;
        std::string wire;
        unsigned int capacity;
        unsigned int count;
    };
    const Case cases[] = {
        {"inside the header", header10.substr(0, 5), 16, 0},
        {"inside the payload", header10 + "012345", 16, 6},
        {"inside the drained part", header10 + "012345", 4, 4},
        {"inside the trailer", Frame("0123456789").substr(0, 21), 16, 10},
        {"before the trailer", Frame("0123456789").substr(0, 18), 16, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed feed(c.wire, true);
        ASSERT_TRUE(feed.peer.WaitDone(5000));
        std::vector<char> buf(c.capacity + 1);
        feed.client->ReadMsg(buf.data(), c.capacity);
        EXPECT_TRUE(feed.client->Error());
        EXPECT_EQ(feed.client->LastCount(), c.count);
    }
}

// A length far beyond what is sent, then a cut: ReadMsg fails without memory in proportion to the claim,
// and a fresh connection works.
TEST_P(MsgTest, HugeClaimedLength)
{
    const long long peakBefore = PeakVirtualKiB();
    {
        Feed feed(Frame("", 0xFFFFFFF0UL).substr(0, 8) + "01234", true);
        ASSERT_TRUE(feed.peer.WaitDone(5000));
        char buf[4];
        feed.client->ReadMsg(buf, sizeof(buf));
        EXPECT_TRUE(feed.client->Error());
        EXPECT_EQ(feed.client->LastCount(), 4u);
        feed.client->ReadMsg(buf, 0);
        EXPECT_TRUE(feed.client->Error());
    }
    const long long peakAfter = PeakVirtualKiB();
    ASSERT_GT(peakBefore, 0);
    EXPECT_LT(peakAfter - peakBefore, 512 * 1024) << "KiB of address space added";

    Feed fresh(Frame("ok"));
    EXPECT_EQ(ReadOne(*fresh.client, 8), "ok");
    EXPECT_FALSE(fresh.client->Error());
}

// Bytes pushed back are part of the next frame.
TEST_P(MsgTest, ReadMsgTakesPushbackFirst)
{
    const std::string wire = Frame("pushed");
    Feed feed(wire.substr(3));
    ASSERT_TRUE(WaitReadable(*feed.client, (int)wire.size() - 3));
    feed.client->Unread(wire.data(), 3);
    EXPECT_EQ(ReadOne(*feed.client, 16), "pushed");
    EXPECT_FALSE(feed.client->Error());
}

// Messages of many sizes between two library sockets, each followed by an intact small one.
TEST_P(MsgTest, RoundTrip)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    const unsigned int sizes[] = {0, 1, 7, 10240, 10241, 40000};
    for (unsigned int n : sizes) {
        SCOPED_TRACE(n);
        std::string payload(n, '\0');
        for (unsigned int i = 0; i < n; ++i)
            payload[i] = (char)('a' + i % 26);
        p.client->WriteMsg(payload.data(), n);
        EXPECT_EQ(p.client->LastCount(), n);
        EXPECT_FALSE(p.client->Error());
        p.client->WriteMsg("end", 3);
        EXPECT_EQ(ReadOne(*p.accepted, n / 2), payload.substr(0, n / 2));
        EXPECT_FALSE(p.accepted->Error());
        EXPECT_EQ(ReadOne(*p.accepted, 3), "end");
    }
}

// With default socket options a small message leaves as one segment, so
// no piece of it waits for the acknowledgement of another.
TEST_P(MsgTest, SmallMessageIsOneSegment)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    for (const std::string& payload : {std::string("abc"), std::string(1024, 'k'), std::string()}) {
        SCOPED_TRACE(payload.size());
        const unsigned int before = DataSegmentsOut(*p.client);
        p.client->WriteMsg(payload.data(), (unsigned int)payload.size());
        EXPECT_FALSE(p.client->Error());
        ASSERT_TRUE(WaitReadable(*p.accepted, (int)payload.size() + 16));
        EXPECT_EQ(DataSegmentsOut(*p.client) - before, 1u);
        EXPECT_EQ(ReadOne(*p.accepted, (unsigned int)payload.size()), payload);
        EXPECT_FALSE(p.accepted->Error());
    }
}

// A message far larger than the socket buffers goes out in many partial
// gathering sends: the peer gets exactly the frame, and the whole payload
// is counted.
TEST_P(MsgTest, LargeMessageThroughFullBuffers)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    std::string payload(8 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = (char)(i * 131 / 7);
    const std::string frame = Frame(payload);
    const int fd = Inspect::Descriptor(*p.accepted);
    std::string got;
    std::thread reader([&] { got = RawRead(fd, frame.size(), 20000); });
    p.client->WriteMsg(payload.data(), (unsigned int)payload.size());
    reader.join();
    EXPECT_FALSE(p.client->Error());
    EXPECT_EQ(p.client->LastCount(), payload.size());
    ASSERT_EQ(got.size(), frame.size());
    EXPECT_TRUE(got == frame);
}

// WriteMsg without a payload buffer sends the header alone and fails, as a
// failed payload write always did.
TEST_P(MsgTest, WriteMsgWithoutBuffer)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    p.client->WriteMsg(nullptr, 5);
    EXPECT_TRUE(p.client->Error());
    EXPECT_EQ(p.client->LastCount(), 0u);
    ASSERT_TRUE(WaitReadable(*p.accepted, 8));
    EXPECT_EQ(Hex(RawRead(Inspect::Descriptor(*p.accepted), 8)), "AD DE ED FE 05 00 00 00");
}

// Payloads around the size read together with their trailer come through
// intact, and a ReadMsg never takes bytes of the next frame from the socket.
TEST_P(MsgTest, ReadMsgTakesOnlyItsFrame)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    for (unsigned int n : {0u, 1u, 4095u, 4096u, 4097u}) {
        SCOPED_TRACE(n);
        std::string payload(n, '\0');
        for (unsigned int i = 0; i < n; ++i)
            payload[i] = (char)('A' + i % 23);
        p.client->WriteMsg(payload.data(), n);
        p.client->WriteMsg("next", 4);
        ASSERT_TRUE(WaitReadable(*p.accepted, (int)n + 16 + 20));
        EXPECT_EQ(ReadOne(*p.accepted, n), payload);
        EXPECT_FALSE(p.accepted->Error());
        EXPECT_EQ(Inspect::Readable(*p.accepted), 20);
        EXPECT_EQ(ReadOne(*p.accepted, 4), "next");
        EXPECT_FALSE(p.accepted->Error());
    }
}

// WriteMsg on a closed socket fails without counting payload.
TEST_P(MsgTest, WriteMsgOnClosedSocket)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    p.client->Close();
    p.client->WriteMsg("abc", 3);
    EXPECT_TRUE(p.client->Error());
    EXPECT_EQ(p.client->LastCount(), 0u);
}

SOCKET_MODES(MsgTest);
