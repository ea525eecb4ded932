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

SOCKET_MODES(FaultTest);
