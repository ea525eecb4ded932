// TLS on client sockets against a scripted TLS peer: the waiting flags,
// timeouts, Peek/Unread/Discard and events keep their meaning over the
// decrypted data; framed messages; incomplete records are not input,
// decrypted bytes not yet read are; the end of the data with and without close_notify; close_notify
// from Close; a handshake that times out. Both modes (polling, main loop).
#include "peers/tls_peers.h"
#include "socket/socket_fixture.h"

#include <zu/base/app.h>

#include <memory>
#include <string>
#include <vector>

namespace sockettest {
namespace {

using zutest::CertFiles;
using zutest::TestCA;
using zutest::TlsPeer;

class TlsSocketTest : public ModeTest {
protected:
    static void SetUpTestSuite()
    {
        s_ca = new TestCA;
        s_cert = s_ca->Issue("server", "localhost");
    }
    static void TearDownTestSuite()
    {
        delete s_ca;
        s_ca = nullptr;
    }

    static zuTLSOptions Options()
    {
        zuTLSOptions options;
        options.caFile = s_ca->caFile();
        options.hostName = "localhost";
        return options;
    }

    // A client connected to the peer with TLS running, or null (with a failure).
    std::unique_ptr<zuSocketClient> Connect(TlsPeer& peer, zuSocketFlags flags = zuSOCKET_FLAG_NONE)
    {
        if (!peer.Start())
            return nullptr;
        std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port(), flags);
        if (!client || !client->IsConnected()) {
            ADD_FAILURE() << "cannot connect to the TLS peer";
            return nullptr;
        }
        if (!client->StartTLS(Options())) {
            ADD_FAILURE() << "handshake: " << client->GetTLSErrorText().str();
            return nullptr;
        }
        return client;
    }

    static std::string ReadText(zuSocketBase& socket, unsigned int n)
    {
        std::string bytes(n, '\0');
        socket.Read(&bytes[0], n);
        bytes.resize(socket.LastCount());
        return bytes;
    }

    static TestCA* s_ca;
    static CertFiles s_cert;
};

TestCA* TlsSocketTest::s_ca = nullptr;
CertFiles TlsSocketTest::s_cert;

// Data both ways after the handshake; the peer's data is read with each flag set.
TEST_P(TlsSocketTest, TransfersWithEveryFlagSet)
{
    ASSERT_TRUE(s_ca->ok());
    TlsPeer peer(s_cert);
    peer.Send("hello").Expect(4).Send("0123456789").Send("abc").CloseNotify();
    std::unique_ptr<zuSocketClient> client = Connect(peer);
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->IsTLS());

    EXPECT_EQ(ReadText(*client, 5), "hello");
    client->Write("ping", 4);
    EXPECT_EQ(client->LastCount(), 4u);
    EXPECT_FALSE(client->Error());

    client->SetFlags(zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_BLOCK);
    EXPECT_EQ(ReadText(*client, 12), "0123456789ab");
    client->SetFlags(zuSOCKET_FLAG_WAITALL);
    EXPECT_EQ(ReadText(*client, 1), "c");
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Received(), "ping");
    EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
}

// Nothing decrypted: a NOWAIT read would block, a timed wait runs out, and
// the data that comes later is read normally.
TEST_P(TlsSocketTest, WaitsAndNoWaitReadsBeforeDataComes)
{
    ASSERT_TRUE(s_ca->ok());
    TlsPeer peer(s_cert);
    peer.Sleep(400).Send("late").CloseNotify();
    std::unique_ptr<zuSocketClient> client = Connect(peer);
    ASSERT_TRUE(client);

    client->SetFlags(zuSOCKET_FLAG_NOWAIT);
    char byte;
    client->Read(&byte, 1);
    EXPECT_EQ(client->LastCount(), 0u);
    EXPECT_TRUE(client->Error());
    EXPECT_EQ(client->LastError(), zuSOCKET_ERR_WOULD_BLOCK);

    EXPECT_FALSE(client->WaitForRead(0, 100));
    EXPECT_FALSE(client->IsData());
    EXPECT_TRUE(client->WaitForRead(3, 0));
    client->SetFlags(zuSOCKET_FLAG_NOWAIT);
    EXPECT_EQ(ReadText(*client, 10), "late");
}

// A record that has only partly arrived is not input: waits go on until it
// is whole.
TEST_P(TlsSocketTest, IncompleteRecordIsNotInput)
{
    ASSERT_TRUE(s_ca->ok());
    TlsPeer peer(s_cert);
    peer.SendSplit(std::string(1000, 'x'), 20, 600).CloseNotify();
    std::unique_ptr<zuSocketClient> client = Connect(peer);
    ASSERT_TRUE(client);

    ASSERT_TRUE(WaitReadable(*client, 20, 3000));
    EXPECT_FALSE(client->WaitForRead(0, 200));
    EXPECT_FALSE(client->IsData());
    const long long start = NowMs();
    EXPECT_TRUE(client->WaitForRead(3, 0));
    EXPECT_GE(NowMs() - start, 100);
    client->SetFlags(zuSOCKET_FLAG_WAITALL);
    EXPECT_EQ(ReadText(*client, 1000), std::string(1000, 'x'));
}

// Bytes that TLS decrypted but the caller has not read are input for waits,
// IsData and events, although the OS has nothing left to read.
TEST_P(TlsSocketTest, DecryptedBytesNotYetReadAreInput)
{
    ASSERT_TRUE(s_ca->ok());
    TlsPeer peer(s_cert);
    peer.Send("abc").Send("defgh").Sleep(300).CloseNotify();
    std::unique_ptr<zuSocketClient> client = Connect(peer);
    ASSERT_TRUE(client);
    EventRecorder recorder;
    client->SetEventHandler(recorder, 7);
    client->SetNotify(zuSOCKET_INPUT_FLAG);
    client->Notify(true);

    ASSERT_TRUE(client->WaitForRead(3, 0));
    Pump(100);  // both records are on the socket now
    recorder.seen.clear();
    EXPECT_EQ(ReadText(*client, 2), "ab");
    EXPECT_EQ(Inspect::Readable(*client), 0);
    EXPECT_TRUE(client->IsData());
    EXPECT_TRUE(client->WaitForRead(0, 0));
    if (Looping()) {
        EXPECT_TRUE(PumpUntil([&] { return recorder.Count(zuSOCKET_INPUT) > 0; }, 2000));
    }
    recorder.seen.clear();
    client->OnRequest(zuSOCKET_INPUT);
    Pump(20);
    EXPECT_EQ(recorder.Count(zuSOCKET_INPUT), 1);
    client->Notify(false);

    // Like a plain socket's, a read takes everything at hand, across records.
    client->SetFlags(zuSOCKET_FLAG_NOWAIT);
    EXPECT_EQ(ReadText(*client, 10), "cdefgh");
}

// A blocking read with nothing coming ends with TIMED_OUT after the
// timeout; the connection stays usable and later data is read.
TEST_P(TlsSocketTest, BlockingReadTimesOutAndConnectionStaysUsable)
{
    ASSERT_TRUE(s_ca->ok());
    TlsPeer peer(s_cert);
    peer.Sleep(1800).Send("after").CloseNotify();
    std::unique_ptr<zuSocketClient> client = Connect(peer);
    ASSERT_TRUE(client);

    client->SetTimeout(1);
    client->SetFlags(zuSOCKET_FLAG_BLOCK);
    const long long start = NowMs();
    char byte;
    client->Read(&byte, 1);
    const long long took = NowMs() - start;
    EXPECT_TRUE(client->Error());
    EXPECT_EQ(client->LastError(), zuSOCKET_ERR_TIMED_OUT);
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 1700);

    client->SetTimeout(5);
    EXPECT_EQ(ReadText(*client, 5), "after");
    EXPECT_EQ(client->GetTLSError(), zuTLS_ERR_NONE);
}

// Peek, Unread and Discard work over the decrypted bytes.
TEST_P(TlsSocketTest, PeekUnreadAndDiscard)
{
    ASSERT_TRUE(s_ca->ok());
    TlsPeer peer(s_cert);
    peer.Send("line one\r\n").Sleep(200).Send("rest of it").Expect(2).Send("tail").CloseNotify();
    std::unique_ptr<zuSocketClient> client = Connect(peer);
    ASSERT_TRUE(client);

    char buf[4];
    client->Peek(buf, 4);
    ASSERT_EQ(client->LastCount(), 4u);
    EXPECT_EQ(std::string(buf, 4), "line");
    EXPECT_EQ(ReadText(*client, 4), "line");
    client->Unread("XY", 2);
    EXPECT_EQ(ReadText(*client, 3), "XY ");

    Pump(400);
    ASSERT_TRUE(client->WaitForRead(3, 0));
    client->Discard();
    EXPECT_EQ(client->LastCount(), std::string("one\r\nrest of it").size());
    EXPECT_FALSE(client->WaitForRead(0, 0));
    client->SetFlags(zuSOCKET_FLAG_NONE);
    client->Write("ok", 2);
    EXPECT_EQ(ReadText(*client, 4), "tail");
}

// The peer's close_notify is the orderly end (a read of 0 bytes); a close
// without it fails the read with its own reason.
TEST_P(TlsSocketTest, EndWithAndWithoutCloseNotify)
{
    ASSERT_TRUE(s_ca->ok());
    {
        TlsPeer peer(s_cert);
        peer.Send("all").CloseNotify();
        std::unique_ptr<zuSocketClient> client = Connect(peer);
        ASSERT_TRUE(client);
        client->SetFlags(zuSOCKET_FLAG_WAITALL);
        EXPECT_EQ(ReadText(*client, 10), "all");
        EXPECT_TRUE(client->Error());
        EXPECT_NE(client->LastError(), zuSOCKET_ERR_IO);
        EXPECT_EQ(client->GetTLSError(), zuTLS_ERR_NONE);
        EXPECT_TRUE(client->WaitForRead(0, 0));
    }
    {
        TlsPeer peer(s_cert);
        peer.Send("cut").CloseAbruptly();
        std::unique_ptr<zuSocketClient> client = Connect(peer);
        ASSERT_TRUE(client);
        client->SetFlags(zuSOCKET_FLAG_WAITALL);
        EXPECT_EQ(ReadText(*client, 10), "cut");
        EXPECT_TRUE(client->Error());
        EXPECT_EQ(client->LastError(), zuSOCKET_ERR_IO);
        EXPECT_EQ(client->GetTLSError(), zuTLS_ERR_TRUNCATED);
        EXPECT_TRUE(client->WaitForRead(0, 0));
        char byte;
        client->Read(&byte, 1);
        EXPECT_TRUE(client->Error());
        EXPECT_EQ(client->LastError(), zuSOCKET_ERR_IO);
    }
}

// Close sends close_notify, and a new connect runs without TLS.
TEST_P(TlsSocketTest, CloseSendsCloseNotify)
{
    ASSERT_TRUE(s_ca->ok());
    TlsPeer peer(s_cert);
    peer.Expect(3).WaitForClientClose();
    std::unique_ptr<zuSocketClient> client = Connect(peer);
    ASSERT_TRUE(client);
    client->Write("bye", 3);
    client->Close();
    EXPECT_FALSE(client->IsTLS());
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_TRUE(peer.ClientSentCloseNotify());
    EXPECT_EQ(peer.Errors(), std::vector<std::string>{});
}

// Framed messages, whose parts leave in one gathering write, go through TLS
// both ways.
TEST_P(TlsSocketTest, FramedMessagesGoThroughTLS)
{
    ASSERT_TRUE(s_ca->ok());
    TlsPeer peer(s_cert);
    peer.Expect(Frame("hello").size()).Send(Frame("back")).CloseNotify();
    std::unique_ptr<zuSocketClient> client = Connect(peer);
    ASSERT_TRUE(client);
    client->WriteMsg("hello", 5);
    EXPECT_FALSE(client->Error());
    EXPECT_EQ(client->LastCount(), 5u);
    char buf[16] = {};
    client->ReadMsg(buf, sizeof buf);
    EXPECT_FALSE(client->Error());
    EXPECT_EQ(std::string(buf, client->LastCount()), "back");
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Received(), Frame("hello"));
}

// A megabyte each way with wait-all transfers.
TEST_P(TlsSocketTest, LargeTransfersBothWays)
{
    ASSERT_TRUE(s_ca->ok());
    const std::string big(1 << 20, 'q');
    TlsPeer peer(s_cert);
    peer.Expect(big.size());
    for (int i = 0; i < 64; ++i)
        peer.Send(std::string(16384, static_cast<char>('a' + i % 26)));
    peer.CloseNotify();
    std::unique_ptr<zuSocketClient> client = Connect(peer);
    ASSERT_TRUE(client);
    client->SetFlags(zuSOCKET_FLAG_WAITALL);
    client->Write(big.data(), static_cast<unsigned int>(big.size()));
    EXPECT_EQ(client->LastCount(), big.size());
    std::string got = ReadText(*client, 1 << 20);
    ASSERT_EQ(got.size(), static_cast<size_t>(1 << 20));
    EXPECT_EQ(got.substr(16384 * 27, 3), "bbb");
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Received(), big);
}

// A server that never answers the handshake: StartTLS gives up after the
// timeout with TIMED_OUT and closes the connection; so does a wrong name.
TEST_P(TlsSocketTest, HandshakeTimeoutAndRefusedCertificate)
{
    ASSERT_TRUE(s_ca->ok());
    {
        zutest::ScriptedPeer silent;
        silent.Sleep(2500).Close();
        ASSERT_TRUE(silent.Start());
        std::unique_ptr<zuSocketClient> client = ConnectTo(silent.port());
        ASSERT_TRUE(client && client->IsConnected());
        client->SetTimeout(1);
        const long long start = NowMs();
        EXPECT_FALSE(client->StartTLS(Options()));
        EXPECT_LT(NowMs() - start, 2000);
        EXPECT_EQ(client->GetTLSError(), zuTLS_ERR_HANDSHAKE);
        EXPECT_EQ(client->LastError(), zuSOCKET_ERR_TIMED_OUT);
        EXPECT_FALSE(client->IsConnected());
        silent.Stop();
    }
    {
        TlsPeer peer(s_cert);
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
        ASSERT_TRUE(client);
        zuTLSOptions options = Options();
        options.hostName = "elsewhere.example";
        EXPECT_FALSE(client->StartTLS(options));
        EXPECT_EQ(client->GetTLSError(), zuTLS_ERR_CERT_HOSTNAME);
        EXPECT_NE(client->GetTLSErrorText().str().find("hostname mismatch"), std::string::npos)
            << client->GetTLSErrorText().str();
        EXPECT_FALSE(client->IsConnected());
    }
}

SOCKET_MODES(TlsSocketTest);

} // namespace
} // namespace sockettest
