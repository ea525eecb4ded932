// The event handler serving a conversation: every command of its table, as
// a scripted peer sends them, with the answers it writes and the callbacks
// it calls; disconnect and loss; the bounded forms.

#include "ipc_fixture.h"

#include <zu/base/log.h>

#include <memory>

using namespace ipctest;
using sockettest::Hex;
using sockettest::PumpUntil;
using zutest::ScriptedPeer;

namespace {

class HandlerTest : public IpcLoopTest {
protected:
    // A Recorder connected to a peer that accepts and then plays `script`.
    Recorder* Open(ScriptedPeer& peer)
    {
        struct Client : public zuTCPClient {
            zuConnectionBase* OnMakeConnection() override { return new Recorder; }
        } client;
        if (!peer.Start())
            return nullptr;
        return static_cast<Recorder*>(ConnectTo(peer.port(), "topic", &client));
    }
};

// The peer's one-way messages reach the callbacks with the topic, item, data and format.
TEST_F(HandlerTest, OneWayCommands)
{
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("topic").size())
        .Send(B(10))
        .Send(B(1) + B(1) + I32(4) + std::string("run\0", 4))
        .Send(B(3) + S("k") + B(2) + I32(3) + std::string("a\0b", 3))
        .Send(B(6) + S("price") + B(20) + I32(0))
        .WaitForClientClose();
    std::unique_ptr<Recorder> c(Open(peer));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return c->calls.size() == 3; }));
    EXPECT_EQ(c->calls[0].what, "execute");
    EXPECT_EQ(c->calls[0].topic, "topic");
    EXPECT_EQ(c->calls[0].data, std::string("run\0", 4));
    EXPECT_EQ(c->calls[0].format, zuIPC_TEXT);
    EXPECT_EQ(c->calls[1].what, "poke");
    EXPECT_EQ(c->calls[1].item, "k");
    EXPECT_EQ(c->calls[1].data, std::string("a\0b", 3));
    EXPECT_EQ(c->calls[1].format, zuIPC_BINARY);
    EXPECT_EQ(c->calls[2].what, "advise");
    EXPECT_EQ(c->calls[2].item, "price");
    EXPECT_EQ(c->calls[2].data, "");
    EXPECT_EQ(c->calls[2].format, zuIPC_PRIVATE);
}

// Questions are answered: a request with data (a text: its length plus one), a refused
// request, advise start and stop accepted and refused, and codes outside the table with 9.
TEST_F(HandlerTest, AnswersOfTheTable)
{
    const std::string questions = B(2) + S("a") + B(1) + B(4) + S("a") + B(7) + S("a") + B(5) + B(8) + B(9) +
                                  B(10) + B(0) + B(200);
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("topic").size()).Send(B(10)).Send(questions).ExpectBytes(10 + 8).Send(
        B(2) + S("b") + B(2) + B(4) + S("b") + B(7) + S("b")).ExpectBytes(3).WaitForClientClose();
    std::unique_ptr<Recorder> c(Open(peer));
    ASSERT_NE(c, nullptr);
    c->reply = "text";
    ASSERT_TRUE(PumpUntil([&] { return peer.Received().size() >= Hello("topic").size() + 18; }));
    ASSERT_EQ(c->calls.size(), 3u);
    c->reply = nullptr;
    c->acceptAdvise = false;
    ASSERT_TRUE(PumpUntil([&] { return peer.Received().size() >= Hello("topic").size() + 21; }));
    const std::string got = peer.Received().substr(Hello("topic").size());
    EXPECT_EQ(Hex(got), Hex(B(8) + I32(5) + std::string("text\0", 5) + B(4) + B(7) + B(9) + B(9) + B(9) + B(9) +
                            B(9) + B(9) + B(9) + B(9) + B(9)));
    ASSERT_EQ(c->calls.size(), 6u);
    EXPECT_EQ(c->calls[0].what, "request");
    EXPECT_EQ(c->calls[0].item, "a");
    EXPECT_EQ(c->calls[3].what, "request");
    EXPECT_EQ(c->calls[3].format, zuIPC_BINARY);
    EXPECT_EQ(c->calls[4].what, "start");
    EXPECT_EQ(c->calls[5].what, "stop");
    EXPECT_TRUE(c->GetConnected());
}

// A reply with an explicit size sends exactly that many bytes.
TEST_F(HandlerTest, ReplyWithSize)
{
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("topic").size()).Send(B(10)).Send(B(2) + S("a") + B(2)).ExpectBytes(7).WaitForClientClose();
    std::unique_ptr<Recorder> c(Open(peer));
    ASSERT_NE(c, nullptr);
    c->reply = "xy\0z";
    c->replySize = 2;
    ASSERT_TRUE(PumpUntil([&] { return peer.Received().size() >= Hello("topic").size() + 7; }));
    EXPECT_EQ(Hex(peer.Received().substr(Hello("topic").size())), Hex(B(8) + I32(2) + "xy"));
}

// A received disconnect clears the connected flag before OnDisconnect; the
// default OnDisconnect deletes the connection.
TEST_F(HandlerTest, PeerDisconnects)
{
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("topic").size()).Send(B(10)).Send(B(11)).WaitForClientClose();
    std::unique_ptr<Recorder> c(Open(peer));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return c->disconnects == 1; }));
    EXPECT_FALSE(c->connectedAtDisconnect);
    EXPECT_FALSE(c->Execute("x"));
    EXPECT_TRUE(peer.WaitDone(5000));

    ScriptedPeer again;
    again.ExpectBytes(Hello("topic").size()).Send(B(10)).Send(B(11)).WaitForClientClose();
    Recorder* d = Open(again);
    ASSERT_NE(d, nullptr);
    bool destroyed = false;
    d->destroyed = &destroyed;
    d->deleteOnDisconnect = true;
    EXPECT_TRUE(PumpUntil([&] { return destroyed; }));
    EXPECT_TRUE(again.WaitDone(5000));
    EXPECT_EQ(Hex(again.Received()), Hex(Hello("topic")));
}

// Loss of the socket calls OnDisconnect once, with the connected flag still set.
TEST_F(HandlerTest, PeerGoesAway)
{
    for (bool reset : {false, true}) {
        ScriptedPeer peer;
        peer.ExpectBytes(Hello("topic").size()).Send(B(10));
        if (reset)
            peer.Reset();
        else
            peer.Close();
        std::unique_ptr<Recorder> c(Open(peer));
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return c->disconnects == 1; })) << reset;
        EXPECT_TRUE(c->connectedAtDisconnect);
        sockettest::Pump(50);
        EXPECT_EQ(c->disconnects, 1);
        EXPECT_FALSE(c->Execute("x"));
    }
}

// Sizes that are negative or above the limit, and items above it, end the
// conversation as a loss without a callback and without allocating.
TEST_F(HandlerTest, BoundedMessages)
{
    const std::vector<std::string> messages = {
        B(1) + B(1) + I32(-1),
        B(1) + B(1) + I32(0x7fffffff),
        B(1) + B(1) + I32(1025),
        B(3) + S("k") + B(1) + I32(-5),
        B(6) + I32(2000) + "k",
        B(2) + I32(0x7fffffff),
        B(4) + I32(-1),
    };
    for (const std::string& m : messages) {
        ScriptedPeer peer;
        peer.ExpectBytes(Hello("topic").size()).Send(B(10)).Send(m).Sleep(2000);
        std::unique_ptr<Recorder> c(Open(peer));
        ASSERT_NE(c, nullptr);
        c->SetMaxMessageSize(1024);
        const long long start = sockettest::NowMs();
        ASSERT_TRUE(PumpUntil([&] { return c->disconnects == 1; }, 3000)) << Hex(m);
        EXPECT_LT(sockettest::NowMs() - start, 1000) << Hex(m);
        EXPECT_TRUE(c->calls.empty()) << Hex(m);
        peer.Stop();
    }
}

// A peer that stops in the middle of a message holds the loop only for the
// message timeout; then the conversation is lost.
TEST_F(HandlerTest, StalledMessage)
{
    for (const std::string& part : {B(1), B(1) + B(1) + I32(10) + "abc", B(2) + I32(5) + "ab"}) {
        ScriptedPeer peer;
        peer.ExpectBytes(Hello("topic").size()).Send(B(10)).Send(part).Sleep(3000);
        std::unique_ptr<Recorder> c(Open(peer));
        ASSERT_NE(c, nullptr);
        c->SetMessageTimeout(300);
        const long long start = sockettest::NowMs();
        ASSERT_TRUE(PumpUntil([&] { return c->disconnects == 1; }, 3000)) << Hex(part);
        const long long took = sockettest::NowMs() - start;
        EXPECT_GE(took, 250) << Hex(part);
        EXPECT_LT(took, 1500) << Hex(part);
        EXPECT_TRUE(c->calls.empty());
        peer.Stop();
    }
}

// Messages that arrive together, or a message in slow pieces, are all read.
TEST_F(HandlerTest, MessagesTogetherAndInPieces)
{
    std::string many;
    for (int i = 0; i < 50; ++i)
        many += B(1) + B(2) + I32(1) + std::string(1, (char)('0' + i % 10));
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("topic").size())
        .Send(B(10))
        .Send(many)
        .SendSlowly(B(3) + S("item") + B(1) + I32(3) + "xyz", 2, 20)
        .WaitForClientClose();
    std::unique_ptr<Recorder> c(Open(peer));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return c->calls.size() == 51; }));
    EXPECT_EQ(c->calls[49].data, "9");
    EXPECT_EQ(c->calls[50].what, "poke");
    EXPECT_EQ(c->calls[50].data, "xyz");
    EXPECT_EQ(c->disconnects, 0);
}

// Incoming data larger than an application buffer is reported and skipped; the next message is served.
TEST_F(HandlerTest, DataTooLargeForBuffer)
{
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("topic").size())
        .Send(B(10))
        .Send(B(1) + B(1) + I32(10) + "0123456789" + B(1) + B(1) + I32(2) + "ok")
        .WaitForClientClose();
    struct Client : public zuTCPClient {
        char buffer[4];
        zuConnectionBase* OnMakeConnection() override { return new Recorder(buffer, sizeof(buffer)); }
    } client;
    int reports = 0;
    static int* counter;
    counter = &reports;
    zuAssertHook prev = zuSetAssertHook([](const char*, int, const char*, const char* cond, const char* msg) {
        if (cond && std::string(cond) == "data != NULL" && msg &&
            std::string(msg) == "Buffer too small in zuTCPEventHandler::Client_OnRequest")
            ++*counter;
    });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<Recorder> c(static_cast<Recorder*>(ConnectTo(peer.port(), "topic", &client)));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return c->calls.size() == 1; }));
    zuSetAssertHook(prev);
    EXPECT_EQ(reports, 1);
    ASSERT_EQ(c->calls.size(), 1u);
    EXPECT_EQ(c->calls[0].data, "ok");
    EXPECT_EQ(c->disconnects, 0);
}

}  // namespace

// Input that the loop sees while this end is busy with a message (a callback
// that runs loop steps, a send that waits for room) is served afterwards.
TEST_F(HandlerTest, InputSeenWhileBusyIsServedAfter)
{
    const std::string second = B(1) + B(1) + I32(1) + "2";
    {
        ScriptedPeer peer;
        peer.ExpectBytes(Hello("topic").size())
            .Send(B(10))
            .Send(B(1) + B(1) + I32(1) + "1")
            .Sleep(50)
            .Send(second)
            .WaitForClientClose();
        std::unique_ptr<Recorder> c(Open(peer));
        ASSERT_NE(c, nullptr);
        // The first callback runs steps of the loop until the second message is in.
        c->after = [&](Recorder& self) {
            if (self.calls.size() == 1)
                PumpUntil([&] { return self.Socket()->IsDataSeen(); });
        };
        ASSERT_TRUE(PumpUntil([&] { return c->calls.size() == 2; }));
        EXPECT_EQ(c->calls[1].data, "2");
    }
    {
        // A payload larger than the socket buffers, to a peer that pushes
        // an advise while the send waits, and reads only later.
        const std::string big(15 * 1024 * 1024, 'b');
        ScriptedPeer peer;
        peer.ExpectBytes(Hello("topic").size())
            .Send(B(10))
            .Sleep(100)
            .Send(B(6) + S("k") + B(1) + I32(1) + "v")
            .Sleep(200)
            .ExpectBytes(1 + 1 + 4 + big.size())
            .WaitForClientClose();
        std::unique_ptr<Recorder> c(Open(peer));
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->Execute(big.data(), (int)big.size(), zuIPC_BINARY));
        ASSERT_TRUE(PumpUntil([&] { return c->calls.size() == 1; }));
        EXPECT_EQ(c->calls[0].what, "advise");
        EXPECT_EQ(c->calls[0].data, "v");
    }
}
