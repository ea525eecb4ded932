#include "socket_fixture.h"

#include <zu/sckstrm.h>

#include <memory>
#include <string>

using namespace sockettest;
using zutest::ScriptedPeer;

namespace {

class StreamTest : public ModeTest {};

// Exposes the raw transfer so that one socket read can be looked at alone.
class RawInput : public zuSocketInputStream {
public:
    explicit RawInput(zuSocketBase& s) : zuSocketInputStream(s) {}
    using zuSocketInputStream::OnSysRead;
};

class RawOutput : public zuSocketOutputStream {
public:
    explicit RawOutput(zuSocketBase& s) : zuSocketOutputStream(s) {}
    using zuSocketOutputStream::OnSysWrite;
};

}  // namespace

// Socket streams do not seek: every seek and tell gives -1.
TEST_P(StreamTest, NoSeeking)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    zuSocketStream both(*p.client);
    zuSocketInputStream in(*p.client);
    zuSocketOutputStream out(*p.client);
    const zuSeekMode modes[] = {zuFromStart, zuFromCurrent, zuFromEnd};
    for (zuSeekMode m : modes) {
        for (zuFileOffset pos : {(zuFileOffset)0, (zuFileOffset)10, (zuFileOffset)-5}) {
            EXPECT_EQ(in.SeekI(pos, m), zuInvalidOffset);
            EXPECT_EQ(both.SeekI(pos, m), zuInvalidOffset);
            EXPECT_EQ(out.SeekO(pos, m), zuInvalidOffset);
            EXPECT_EQ(both.SeekO(pos, m), zuInvalidOffset);
        }
    }
    EXPECT_EQ(in.TellI(), zuInvalidOffset);
    EXPECT_EQ(both.TellI(), zuInvalidOffset);
    EXPECT_EQ(out.TellO(), zuInvalidOffset);
    EXPECT_EQ(both.TellO(), zuInvalidOffset);
}

// With flags NONE a raw read of 100 with 40 arrived returns the 40 and no error.
TEST_P(StreamTest, RawReadReturnsWhatArrived)
{
    ScriptedPeer peer;
    peer.Send(std::string(40, 'x')).WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    ASSERT_TRUE(WaitReadable(*client, 40));
    RawInput in(*client);
    char buf[100];
    EXPECT_EQ(in.OnSysRead(buf, sizeof(buf)), 40u);
    EXPECT_EQ(in.GetLastError(), zuSTREAM_NO_ERROR);
    EXPECT_TRUE(in.IsOk());
}

// With WAITALL a raw read waits for all 100 bytes; a peer that closes after 40 gives 40 and the read error.
TEST_P(StreamTest, RawReadWithWaitAll)
{
    struct Case {
        const char* name;
        bool closeEarly;
        size_t count;
        zuStreamError error;
    };
    const Case cases[] = {{"all arrive", false, 100, zuSTREAM_NO_ERROR}, {"peer closes", true, 40, zuSTREAM_READ_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.Send(std::string(40, 'x')).Sleep(200);
        if (c.closeEarly)
            peer.Close();
        else
            peer.Send(std::string(60, 'y')).WaitForClientClose();
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), zuSOCKET_FLAG_WAITALL);
        RawInput in(*client);
        char buf[100];
        EXPECT_EQ(in.OnSysRead(buf, sizeof(buf)), c.count);
        EXPECT_EQ(in.GetLastError(), c.error);
        EXPECT_FALSE(in.Eof());
    }
}

// A read after the peer closed gives 0 bytes and the read error, never end of file.
TEST_P(StreamTest, ReadAfterPeerClosed)
{
    ScriptedPeer peer;
    peer.Close();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    ASSERT_TRUE(peer.WaitDone(5000));
    RawInput raw(*client);
    char buf[10];
    EXPECT_EQ(raw.OnSysRead(buf, sizeof(buf)), 0u);
    EXPECT_EQ(raw.GetLastError(), zuSTREAM_READ_ERROR);
    EXPECT_FALSE(raw.Eof());

    zuSocketInputStream in(*client);
    in.Read(buf, sizeof(buf));
    EXPECT_EQ(in.LastRead(), 0u);
    EXPECT_EQ(in.GetLastError(), zuSTREAM_READ_ERROR);
    EXPECT_FALSE(in.Eof());
    EXPECT_EQ(in.GetC(), -1);
}

// Bytes pushed back on the socket come out of the stream first.
TEST_P(StreamTest, PushbackComesFirst)
{
    ScriptedPeer peer;
    peer.Send("cdef").WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), zuSOCKET_FLAG_WAITALL);
    client->Unread("ab", 2);
    zuSocketInputStream in(*client);
    char buf[6] = {};
    in.Read(buf, sizeof(buf));
    EXPECT_EQ(in.LastRead(), 6u);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_TRUE(in.IsOk());
}

// Writes through the stream reach the peer; after Close they give the write error.
TEST_P(StreamTest, Writes)
{
    ScriptedPeer peer;
    peer.ExpectBytes(5).Close();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    RawOutput out(*client);
    EXPECT_EQ(out.OnSysWrite("hello", 5), 5u);
    EXPECT_EQ(out.GetLastError(), zuSTREAM_NO_ERROR);
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Received(), "hello");

    client->Close();
    EXPECT_EQ(out.OnSysWrite("x", 1), 0u);
    EXPECT_EQ(out.GetLastError(), zuSTREAM_WRITE_ERROR);
    zuSocketOutputStream plain(*client);
    plain.Write("x", 1);
    EXPECT_EQ(plain.LastWrite(), 0u);
    EXPECT_EQ(plain.GetLastError(), zuSTREAM_WRITE_ERROR);
}

// Destroying a zuSocketStream leaves its socket open and usable.
TEST_P(StreamTest, DestroyingStreamKeepsSocket)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    {
        std::unique_ptr<zuSocketStream> s(new zuSocketStream(*p.client));
        static_cast<zuOutputStream&>(*s).Write("one", 3);
        EXPECT_EQ(s->LastWrite(), 3u);
    }
    EXPECT_TRUE(p.client->IsOk());
    EXPECT_TRUE(p.client->IsConnected());
    p.client->Write("two", 3);
    EXPECT_FALSE(p.client->Error());
    p.accepted->SetFlags(zuSOCKET_FLAG_WAITALL);
    char buf[6];
    p.accepted->Read(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, p.accepted->LastCount()), "onetwo");

    p.accepted->Write("back", 4);
    p.client->SetFlags(zuSOCKET_FLAG_WAITALL);
    p.client->Read(buf, 4);
    EXPECT_EQ(std::string(buf, p.client->LastCount()), "back");
}

SOCKET_MODES(StreamTest);
