#include "socket_fixture.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <memory>
#include <set>
#include <string>

using namespace sockettest;
using zutest::ScriptedPeer;

namespace {

class FaultTest : public ModeTest {};

}  // namespace

// A refused connect keeps the OS reason: LastOSError is ECONNREFUSED, waiting or not.
TEST_P(FaultTest, RefusedConnectKeepsOSReason)
{
    ClosedPort closed;
    zuIPV4address target = Loopback(closed.port());
    {
        zuSocketClient client;
        client.SetTimeout(5);
        EXPECT_FALSE(client.Connect(target, true));
        EXPECT_EQ(client.LastError(), zuSOCKET_ERR_IO);
        EXPECT_EQ(client.LastOSError(), ECONNREFUSED) << strerror(client.LastOSError());
    }
    {
        zuSocketClient client;
        client.SetTimeout(5);
        if (!client.Connect(target, false)) {
            ASSERT_TRUE(client.WaitOnConnect(-1, 0));
        }
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.LastError(), zuSOCKET_ERR_IO);
        EXPECT_EQ(client.LastOSError(), ECONNREFUSED) << strerror(client.LastOSError());
    }
}

// Without an endpoint, or after success, LastOSError is 0.
TEST_P(FaultTest, OSReasonZeroWithoutOSFailure)
{
    zuSocketClient idle;
    EXPECT_EQ(idle.LastOSError(), 0);
    ScriptedPeer peer;
    peer.WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuSocketClient> client = ConnectTo(peer.port());
    ASSERT_TRUE(client->IsConnected());
    EXPECT_EQ(client->LastOSError(), 0);
}

// Every error code, known or not, has its own non-empty text.
TEST(SocketErrorText, DistinctAndNonEmptyPerCode)
{
    std::set<std::string> texts;
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, 1000};
    for (int code : codes) {
        const char* text = zuSocketErrorText(static_cast<zuSocketError>(code));
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(strlen(text), 0u) << code;
        if (code <= 9 && code >= 0) {
            EXPECT_TRUE(texts.insert(text).second) << "duplicate text for " << code << ": " << text;
        }
    }
    // Codes outside the enumeration share one text, which no real code uses.
    EXPECT_EQ(texts.count(zuSocketErrorText(static_cast<zuSocketError>(1000))), 0u);
    EXPECT_STREQ(zuSocketErrorText(zuSOCKET_ERR_TIMED_OUT), "Timed out");
}

// Bytes peeked on one connection never come out of the next one, after Close or a replacing Connect.
TEST_P(FaultTest, PushbackDoesNotOutliveConnection)
{
    for (bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "Close, then Connect" : "Connect over the old connection");
        ScriptedPeer first;
        first.Send("old").WaitForClientClose();
        ScriptedPeer second;
        second.Send("new").WaitForClientClose();
        ASSERT_TRUE(first.Start());
        ASSERT_TRUE(second.Start());

        std::unique_ptr<zuSocketClient> client = ConnectTo(first.port());
        char buf[3] = {};
        client->Peek(buf, 3);
        ASSERT_EQ(client->LastCount(), 3u);
        if (closeFirst)
            client->Close();
        zuIPV4address target = Loopback(second.port());
        ASSERT_TRUE(client->Connect(target, true));
        client->SetFlags(zuSOCKET_FLAG_WAITALL);
        client->Read(buf, 3);
        ASSERT_EQ(client->LastCount(), 3u);
        EXPECT_EQ(std::string(buf, 3), "new");
    }
}

// A socket filled by an accept starts without bytes pushed back before.
TEST_P(FaultTest, AcceptStartsWithEmptyPushback)
{
    unsigned short port = 0;
    std::unique_ptr<zuSocketServer> server = Listen(&port);
    ASSERT_TRUE(server && server->IsOk());
    zuSocketBase socket;
    socket.Unread("stale", 5);
    ASSERT_TRUE(socket.IsData());

    std::unique_ptr<zuSocketClient> client = ConnectTo(port);
    ASSERT_TRUE(client->IsConnected());
    ASSERT_TRUE(server->AcceptWith(socket, true));
    client->Write("fresh", 5);
    socket.SetTimeout(5);
    socket.SetFlags(zuSOCKET_FLAG_WAITALL);
    char buf[5] = {};
    socket.Read(buf, 5);
    ASSERT_EQ(socket.LastCount(), 5u);
    EXPECT_EQ(std::string(buf, 5), "fresh");
}

SOCKET_MODES(FaultTest);
