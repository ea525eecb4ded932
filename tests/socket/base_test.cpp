#include "socket_fixture.h"

#include <string.h>
#include <sys/socket.h>

#include <memory>
#include <string>

using namespace sockettest;
using zutest::ScriptedPeer;

namespace {

class BaseTest : public ModeTest {};

struct ReadRow {
    const char* name;
    zuSocketFlags flags;
    unsigned int count;
    bool error;
    zuSocketError lastError;
    unsigned int againCount;
    bool againError;
    zuSocketError againLastError;
};

// One read of 10 bytes, then a second one, against a peer that has sent "abcd".
void CheckReads(const ReadRow& row, zuSocketClient& client)
{
    char buf[10] = {};
    client.Read(buf, sizeof(buf));
    EXPECT_EQ(client.LastCount(), row.count);
    EXPECT_EQ(client.Error(), row.error);
    EXPECT_EQ(client.LastError(), row.lastError);
    EXPECT_EQ(std::string(buf, client.LastCount()), std::string("abcd", row.count));
    client.Read(buf, sizeof(buf));
    EXPECT_EQ(client.LastCount(), row.againCount);
    EXPECT_EQ(client.Error(), row.againError);
    EXPECT_EQ(client.LastError(), row.againLastError);
}

}  // namespace

// Each flag set against a peer that sends 4 of 10 bytes and closes: count, Error and LastError of two reads.
TEST_P(BaseTest, FlagTablePeerCloses)
{
    const ReadRow rows[] = {
        {"none", zuSOCKET_FLAG_NONE, 4, false, zuSOCKET_ERR_NONE, 0, true, zuSOCKET_ERR_NONE},
        {"nowait", zuSOCKET_FLAG_NOWAIT, 4, false, zuSOCKET_ERR_NONE, 0, true, zuSOCKET_ERR_NONE},
        {"waitall", zuSOCKET_FLAG_WAITALL, 4, true, zuSOCKET_ERR_NONE, 0, true, zuSOCKET_ERR_NONE},
        {"block", zuSOCKET_FLAG_BLOCK, 4, false, zuSOCKET_ERR_NONE, 0, true, zuSOCKET_ERR_NONE},
        {"waitall|block", zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_BLOCK, 4, true, zuSOCKET_ERR_NONE, 0, true,
         zuSOCKET_ERR_NONE},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer;
        peer.Send("abcd").Close();
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), row.flags);
        ASSERT_TRUE(peer.WaitDone(5000));
        ASSERT_TRUE(WaitReadable(*client, 4));
        ASSERT_TRUE(WaitPeerClosed(*client));
        CheckReads(row, *client);
        EXPECT_EQ(peer.Errors(), std::vector<std::string>());
    }
}

// Each flag set against a peer that sends 4 of 10 bytes and stays silent (1 s timeout): how waits end;
// a wait that ran out reports zuSOCKET_ERR_TIMED_OUT whatever the flags, unlike the end of the stream.
TEST_P(BaseTest, FlagTablePeerSilent)
{
    const ReadRow rows[] = {
        {"none", zuSOCKET_FLAG_NONE, 4, false, zuSOCKET_ERR_NONE, 0, true, zuSOCKET_ERR_TIMED_OUT},
        {"nowait", zuSOCKET_FLAG_NOWAIT, 4, false, zuSOCKET_ERR_NONE, 0, true, zuSOCKET_ERR_WOULD_BLOCK},
        {"waitall", zuSOCKET_FLAG_WAITALL, 4, true, zuSOCKET_ERR_TIMED_OUT, 0, true, zuSOCKET_ERR_TIMED_OUT},
        {"block", zuSOCKET_FLAG_BLOCK, 4, false, zuSOCKET_ERR_NONE, 0, true, zuSOCKET_ERR_TIMED_OUT},
        {"waitall|block", zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_BLOCK, 4, true, zuSOCKET_ERR_TIMED_OUT, 0, true,
         zuSOCKET_ERR_TIMED_OUT},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer;
        peer.Send("abcd").WaitForClientClose();
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), row.flags);
        client->SetTimeout(1);
        ASSERT_TRUE(WaitReadable(*client, 4));
        CheckReads(row, *client);
        EXPECT_TRUE(client->IsConnected());
        client.reset();
        EXPECT_TRUE(peer.WaitDone(5000));
    }
}

// Writes under each flag set reach the peer whole when the peer reads.
TEST_P(BaseTest, WriteUnderEachFlagSet)
{
    const zuSocketFlags flags[] = {zuSOCKET_FLAG_NONE, zuSOCKET_FLAG_NOWAIT, zuSOCKET_FLAG_WAITALL,
                                   zuSOCKET_FLAG_BLOCK, zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_BLOCK};
    for (zuSocketFlags f : flags) {
        SCOPED_TRACE(f);
        ScriptedPeer peer;
        peer.ExpectBytes(5).Close();
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), f);
        client->Write("hello", 5);
        EXPECT_EQ(client->LastCount(), 5u);
        EXPECT_FALSE(client->Error());
        EXPECT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(peer.Received(), "hello");
    }
}

// NOWAIT with nothing to read: no bytes, Error, WOULD_BLOCK.
TEST_P(BaseTest, NoWaitWithNothingToRead)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    p.client->SetFlags(zuSOCKET_FLAG_NOWAIT);
    EXPECT_TRUE(p.client->IsNoWait());
    char buf[8];
    p.client->Read(buf, sizeof(buf));
    EXPECT_EQ(p.client->LastCount(), 0u);
    EXPECT_TRUE(p.client->Error());
    EXPECT_EQ(p.client->LastError(), zuSOCKET_ERR_WOULD_BLOCK);
}

// Unread, Peek and partial reads: pushed-back bytes come first, newest first, then the endpoint.
TEST_P(BaseTest, PushbackOrder)
{
    ScriptedPeer peer;
    peer.Send("XYZ").WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    ASSERT_TRUE(WaitReadable(*client, 3));

    char buf[16] = {};
    client->Unread("abcde", 5);
    EXPECT_EQ(client->LastCount(), 5u);
    EXPECT_FALSE(client->Error());
    client->Read(buf, 2);
    EXPECT_EQ(std::string(buf, client->LastCount()), "ab");
    EXPECT_EQ(Inspect::Readable(*client), 3) << "the endpoint was read";
    client->Unread("12", 2);
    client->Peek(buf, 4);
    EXPECT_EQ(std::string(buf, client->LastCount()), "12cd");
    EXPECT_FALSE(client->Error());
    client->Read(buf, 4);
    EXPECT_EQ(std::string(buf, client->LastCount()), "12cd");
    client->Read(buf, 10);
    EXPECT_EQ(std::string(buf, client->LastCount()), "eXYZ");
    EXPECT_FALSE(client->Error());
}

// Peek of n bytes straight from the endpoint, then Read of n, gives the same bytes twice.
TEST_P(BaseTest, PeekThenRead)
{
    ScriptedPeer peer;
    peer.Send("hello world").WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), zuSOCKET_FLAG_WAITALL);
    char a[5] = {}, b[5] = {}, rest[6] = {};
    client->Peek(a, 5);
    EXPECT_EQ(client->LastCount(), 5u);
    EXPECT_FALSE(client->Error());
    client->Read(b, 5);
    EXPECT_EQ(std::string(a, 5), "hello");
    EXPECT_EQ(std::string(b, 5), "hello");
    client->Read(rest, 6);
    EXPECT_EQ(std::string(rest, client->LastCount()), " world");
}

// Without an endpoint, reads deliver only pushed-back bytes and IsData follows them.
TEST_P(BaseTest, PushbackWithoutEndpoint)
{
    zuSocketBase s;
    EXPECT_FALSE(s.IsOk());
    EXPECT_FALSE(s.IsData());
    s.Unread("abcde", 5);
    EXPECT_TRUE(s.IsData());
    char buf[10] = {};
    s.Read(buf, 3);
    EXPECT_EQ(std::string(buf, s.LastCount()), "abc");
    EXPECT_FALSE(s.Error());
    s.Read(buf, 10);
    EXPECT_EQ(std::string(buf, s.LastCount()), "de");
    EXPECT_FALSE(s.Error());
    EXPECT_FALSE(s.IsData());
    s.Read(buf, 10);
    EXPECT_EQ(s.LastCount(), 0u);
    EXPECT_TRUE(s.Error());
}

// Discard throws away pushed-back and readable bytes, leaves NOWAIT, counts them and never fails.
TEST_P(BaseTest, Discard)
{
    const std::string data(25000, 'q');
    ScriptedPeer peer;
    peer.Send(data).Send("tail").WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), zuSOCKET_FLAG_WAITALL);
    ASSERT_TRUE(WaitReadable(*client, (int)data.size() + 4));
    client->Unread("abc", 3);
    client->Discard();
    EXPECT_EQ(client->GetFlags(), zuSOCKET_FLAG_NOWAIT);
    EXPECT_EQ(client->LastCount(), 25007u);
    EXPECT_FALSE(client->Error());
    EXPECT_EQ(Inspect::Readable(*client), 0);

    client->Discard();
    EXPECT_EQ(client->LastCount(), 0u);
    EXPECT_FALSE(client->Error());
}

// A read of 0 bytes returns at once: Error without WAITALL, none with it.
TEST_P(BaseTest, ReadOfZeroBytes)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    struct Case {
        zuSocketFlags flags;
        bool error;
    };
    const Case cases[] = {{zuSOCKET_FLAG_NONE, true},
                          {zuSOCKET_FLAG_WAITALL, false},
                          {zuSOCKET_FLAG_NOWAIT, true},
                          {zuSOCKET_FLAG_BLOCK, true}};
    char buf[1];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        p.client->SetFlags(c.flags);
        const long long start = NowMs();
        p.client->Read(buf, 0);
        EXPECT_LT(NowMs() - start, 2500);
        EXPECT_EQ(p.client->LastCount(), 0u);
        EXPECT_EQ(p.client->Error(), c.error);
    }
}

// Write with a null buffer moves nothing and leaves the endpoint alone.
TEST_P(BaseTest, WriteNullBuffer)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    p.client->Write(nullptr, 10);
    EXPECT_EQ(p.client->LastCount(), 0u);
    EXPECT_TRUE(p.client->Error());
    EXPECT_EQ(p.client->LastError(), zuSOCKET_ERR_NONE);
    p.client->Write("z", 1);
    EXPECT_EQ(p.client->LastCount(), 1u);
    char c = 0;
    p.accepted->Read(&c, 1);
    EXPECT_EQ(p.accepted->LastCount(), 1u);
    EXPECT_EQ(c, 'z');
}

// After Close: IsOk stays, IsConnected is false, transfers fail with INVALID_SOCKET, the peer sees the end.
TEST_P(BaseTest, AfterClose)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p.client->Close());
    EXPECT_TRUE(p.client->IsOk());
    EXPECT_FALSE(p.client->IsConnected());
    EXPECT_TRUE(p.client->IsDisconnected());
    char buf[4];
    p.client->Read(buf, sizeof(buf));
    EXPECT_EQ(p.client->LastCount(), 0u);
    EXPECT_TRUE(p.client->Error());
    EXPECT_EQ(p.client->LastError(), zuSOCKET_ERR_INVALID_SOCKET);
    p.client->SetFlags(zuSOCKET_FLAG_BLOCK);
    p.client->Write("x", 1);
    EXPECT_TRUE(p.client->Error());
    EXPECT_EQ(p.client->LastError(), zuSOCKET_ERR_INVALID_SOCKET);

    p.accepted->Read(buf, sizeof(buf));
    EXPECT_EQ(p.accepted->LastCount(), 0u);
    EXPECT_TRUE(p.accepted->Error());
}

// SetLocal refuses an address that holds nothing and takes one with a host.
TEST_P(BaseTest, SetLocal)
{
    zuSocketClient client;
    zuIPV4address fresh;
    EXPECT_FALSE(client.SetLocal(fresh));
    zuIPV4address some = Loopback(0);
    EXPECT_TRUE(client.SetLocal(some));
}

// A socket without endpoint: writes give 0, addresses are unknown, waits fail at once.
TEST_P(BaseTest, WithoutEndpoint)
{
    zuSocketBase s;
    EXPECT_EQ(s.GetType(), zuSOCKET_TYPE_UNINIT);
    EXPECT_FALSE(s.IsConnected());
    s.Write("abc", 3);
    EXPECT_EQ(s.LastCount(), 0u);
    EXPECT_TRUE(s.Error());
    s.SetFlags(zuSOCKET_FLAG_WAITALL);
    s.Write("abc", 0);
    EXPECT_FALSE(s.Error());
    zuIPV4address a;
    EXPECT_FALSE(s.GetLocal(a));
    EXPECT_FALSE(s.GetPeer(a));
    LogCapture log;
    int value = 1;
    int len = sizeof(value);
    EXPECT_FALSE(s.SetOption(SOL_SOCKET, SO_KEEPALIVE, &value, len));
    EXPECT_FALSE(s.GetOption(SOL_SOCKET, SO_KEEPALIVE, &value, &len));
    EXPECT_EQ(log.Count(zuLOG_ASSERT, "Socket not initialised"), 2);
    const long long start = NowMs();
    EXPECT_FALSE(s.Wait(5, 0));
    EXPECT_FALSE(s.WaitForWrite(5, 0));
    EXPECT_FALSE(s.WaitForLost(5, 0));
    EXPECT_LT(NowMs() - start, 2500);
}

// Local and peer addresses of a connected pair match each other.
TEST_P(BaseTest, LocalAndPeerAddresses)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    zuIPV4address clientLocal, clientPeer, acceptedLocal, acceptedPeer;
    ASSERT_TRUE(p.client->GetLocal(clientLocal));
    ASSERT_TRUE(p.client->GetPeer(clientPeer));
    ASSERT_TRUE(p.accepted->GetLocal(acceptedLocal));
    ASSERT_TRUE(p.accepted->GetPeer(acceptedPeer));
    EXPECT_TRUE(clientLocal == acceptedPeer);
    EXPECT_TRUE(clientPeer == acceptedLocal);
    EXPECT_EQ(clientPeer.Service(), LocalPort(*p.server));
    EXPECT_EQ(clientPeer.IPAddress(), "127.0.0.1");
}

// Socket options pass through to the OS.
TEST_P(BaseTest, Options)
{
    Pair p = MakePair();
    ASSERT_TRUE(p.ok());
    int on = 1;
    EXPECT_TRUE(p.client->SetOption(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)));
    int value = 0;
    int len = sizeof(value);
    EXPECT_TRUE(p.client->GetOption(SOL_SOCKET, SO_KEEPALIVE, &value, &len));
    EXPECT_NE(value, 0);
    EXPECT_FALSE(p.client->SetOption(SOL_SOCKET, 12345, &on, sizeof(on)));
}

SOCKET_MODES(BaseTest);
