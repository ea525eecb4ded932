// The client side of a conversation against a scripted loopback peer: the
// handshake and every message layout as it goes on the wire, the answers,
// and the safe forms (bounded sizes, answers that never came).

#include "ipc_fixture.h"

#include <zu/base/log.h>

#include <memory>

using namespace ipctest;
using sockettest::Hex;
using sockettest::Mode;
using sockettest::ModeName;
using zutest::ScriptedPeer;

namespace {

// IpcModeTest supplies both waiting modes, so each TEST_P body below has to hold with a running
// event loop and without one.
class ConnectionTest : public IpcModeTest {};
SOCKET_MODES(ConnectionTest);

// Counts the precondition reports whose message contains a text.
struct AssertCount {
    // These are static because the hook receives no context argument. Only one AssertCount can
    // therefore be in use at a time.
    static std::string* text;
    static int count;
    static void Hook(const char*, int, const char*, const char* cond, const char* msg)
    {
        // The null checks come first because building a std::string from a null pointer is
        // undefined. Only reports whose condition text is exactly "data != NULL" count, so other
        // failures with a similar message are ignored.
        if (msg && text && std::string(msg).find(*text) != std::string::npos && cond &&
            std::string(cond) == "data != NULL")
            ++count;
    }
    explicit AssertCount(std::string t) : m_text(std::move(t))
    {
        // The text and the counter are set before the hook goes in, so the first report already
        // sees the new values. The pointer refers to a member, so a copy of this object would not
        // be the one searched for.
        text = &m_text;
        count = 0;
        m_prev = zuSetAssertHook(&Hook);
    }
    ~AssertCount()
    {
        // The earlier hook is put back before the pointer is cleared, since m_text dies with this
        // object.
        zuSetAssertHook(m_prev);
        text = nullptr;
    }
    std::string m_text;
    zuAssertHook m_prev;
};
std::string* AssertCount::text = nullptr;
int AssertCount::count = 0;

// The handshake sends byte 10 and the topic; an answer of 10 opens the conversation.
TEST_P(ConnectionTest, HandshakeAccepted)
{
    ScriptedPeer peer;
    // Hello("prices") is 11 bytes: the code, a four-byte length and six letters. The script
    // answers only after that many have come.
    peer.ExpectBytes(Hello("prices").size()).Send(B(10)).WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "prices"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetTopic(), "prices");
    EXPECT_TRUE(c->GetConnected());
    EXPECT_EQ(Hex(peer.Received()), Hex(Hello("prices")));
    // Destroying the connection says goodbye with byte 11 and closes the socket, which lets the
    // script finish. That is why the bytes are compared once before and once after this line.
    c.reset();
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(Hex(peer.Received()), Hex(Hello("prices") + B(11)));
}

// Any answer but 10, or none, refuses the conversation and closes the socket.
TEST_P(ConnectionTest, HandshakeRefused)
{
    // The empty string stands for no answer at all: the peer reads the handshake and closes at
    // once.
    for (const std::string& answer : {B(9), B(4), std::string()}) {
        ScriptedPeer peer;
        peer.ExpectBytes(Hello("t").size()).Send(answer).Close();
        ASSERT_TRUE(peer.Start());
        EXPECT_EQ(ConnectTo(peer.port(), "t"), nullptr) << Hex(answer);
        EXPECT_TRUE(peer.WaitDone(5000));
    }
}

// A refused TCP connection gives null.
TEST_P(ConnectionTest, ConnectRefused)
{
    sockettest::ClosedPort closed;
    EXPECT_EQ(ConnectTo(closed.port(), "t"), nullptr);
}

// The client's factory decides the class; an unsuitable object is deleted and refuses.
TEST_P(ConnectionTest, ClientFactory)
{
    struct Client : public zuTCPClient {
        int made = 0;
        bool give = true;
        zuConnectionBase* OnMakeConnection() override
        {
            ++made;
            return give ? new Recorder : nullptr;
        }
    };
    ScriptedPeer peer;
    // The client connects twice, first with a Recorder from the factory and then with null.
    peer.SetConnections(2);
    peer.ExpectBytes(Hello("t").size()).Send(B(10)).WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    Client client;
    std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "t", &client));
    EXPECT_NE(dynamic_cast<Recorder*>(c.get()), nullptr);
    c.reset();
    client.give = false;
    EXPECT_EQ(ConnectTo(peer.port(), "t", &client), nullptr);
    // A count of 2 shows that the second attempt got as far as the factory, so its null result is
    // not just a failed connect.
    EXPECT_EQ(client.made, 2);
    EXPECT_TRUE(peer.WaitDone(5000));
}

// Every one-way message, byte for byte.
TEST_P(ConnectionTest, OneWayLayouts)
{
    struct Case {
        const char* name;
        std::function<bool(zuTCPConnection&)> send;
        std::string wire;
    };
    // The explicit length keeps the zero in the middle; without it the string would end after "a".
    const std::string bin("a\0b", 3);
    // Calls without a size send text with its terminating zero counted, so "abc" travels with size
    // 4. Calls with a size send exactly that many bytes and add nothing, so the last case ends
    // after a size of 0. Format codes on the wire here are 1 for text, 2 for binary and 20 for
    // private.
    const std::vector<Case> cases = {
        {"execute text", [](zuTCPConnection& c) { return c.Execute(zuString("abc")); },
         B(1) + B(1) + I32(4) + std::string("abc\0", 4)},
        {"execute data", [&](zuTCPConnection& c) { return c.Execute(bin.data(), 3, zuIPC_BINARY); },
         B(1) + B(2) + I32(3) + bin},
        {"execute c string", [](zuTCPConnection& c) { return c.Execute("hi"); },
         B(1) + B(1) + I32(3) + std::string("hi\0", 3)},
        {"poke", [&](zuTCPConnection& c) { return c.Poke("price", bin.data(), 3, zuIPC_PRIVATE); },
         B(3) + S("price") + B(20) + I32(3) + bin},
        {"poke text", [](zuTCPConnection& c) { return c.Poke("k", "v"); },
         B(3) + S("k") + B(1) + I32(2) + std::string("v\0", 2)},
        {"advise", [](zuTCPConnection& c) { return c.Advise("k", "xy", 2, zuIPC_BINARY); },
         B(6) + S("k") + B(2) + I32(2) + "xy"},
        {"empty data", [](zuTCPConnection& c) { return c.Poke("", "", 0); }, B(3) + S("") + B(1) + I32(0)},
    };
    for (const Case& k : cases) {
        ScriptedPeer peer;
        peer.ExpectBytes(Hello("t").size()).Send(B(10)).ExpectBytes(k.wire.size()).WaitForClientClose();
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "t"));
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(k.send(*c)) << k.name;
        // A successful send only means the bytes were handed over, so the test waits until the
        // peer has read them before it compares.
        ASSERT_TRUE(peer.WaitReceived(Hello("t").size() + k.wire.size(), 5000)) << k.name;
        EXPECT_EQ(Hex(peer.Received().substr(Hello("t").size())), Hex(k.wire)) << k.name;
    }
}

// Request: the question's layout, the data of a reply, and a refusal that leaves the size alone.
TEST_P(ConnectionTest, RequestAnswers)
{
    ScriptedPeer peer;
    // The question is 10 bytes: the code, the item as a length and four letters, and the wanted
    // format.
    const std::string question = B(2) + S("item") + B(1);
    peer.ExpectBytes(Hello("t").size())
        .Send(B(10))
        .ExpectBytes(question.size())
        .Send(B(8) + I32(5) + "hello")
        .ExpectBytes(question.size())
        .Send(B(9))
        .ExpectBytes(question.size())
        .Send(B(8) + I32(0))
        .WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "t"));
    ASSERT_NE(c, nullptr);
    // No valid size is negative, so a -7 that survives a call proves the call did not write to it.
    int size = -7;
    const void* data = c->Request("item", &size);
    ASSERT_NE(data, nullptr);
    // The reply carries no terminating zero, so the text must be built from the pointer and the
    // size together.
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "hello");
    size = -7;
    EXPECT_EQ(c->Request("item", &size), nullptr);
    EXPECT_EQ(size, -7);
    // An empty reply is still an answer: the pointer is not null although the size is 0. Callers
    // must test the pointer, not the size, to tell it from a refusal.
    EXPECT_NE(c->Request("item", &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(Hex(peer.Received().substr(Hello("t").size())), Hex(question + question + question));
}

// StartAdvise and StopAdvise: any answer byte but 9 accepts; 9 or no answer refuses.
TEST_P(ConnectionTest, AdviseAnswers)
{
    struct Case {
        bool start;
        std::string answer;
        bool expected;
    };
    // 0x55 for a start and 1 for a stop show that the value of an accepting byte is not checked.
    // In the empty cases the peer closes straight after the question, so the call fails on the
    // closed socket and not on a timeout.
    const std::vector<Case> cases = {
        {true, B(4), true}, {true, B(0x55), true}, {true, B(9), false}, {true, "", false},
        {false, B(7), true}, {false, B(1), true}, {false, B(9), false}, {false, "", false},
    };
    for (const Case& k : cases) {
        // Unlike a request, these questions have no format byte: code, length and two letters make
        // 7 bytes.
        const std::string question = B(k.start ? 4 : 7) + S("it");
        ScriptedPeer peer;
        peer.ExpectBytes(Hello("t").size()).Send(B(10)).ExpectBytes(question.size()).Send(k.answer).Close();
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "t"));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(k.start ? c->StartAdvise("it") : c->StopAdvise("it"), k.expected) << Hex(k.answer);
        EXPECT_TRUE(peer.WaitDone(5000));
        EXPECT_EQ(Hex(peer.Received().substr(Hello("t").size(), question.size())), Hex(question));
    }
}

// An answer that never comes whole is a failure, not success: a peer that closes,
// a reply cut short, and a peer that stays silent past the timeout.
TEST_P(ConnectionTest, AnswersThatNeverCame)
{
    const std::string question = B(2) + S("i") + B(1);
    // The answers break off at three different points: before the code, after the code, and after
    // 3 of 10 announced bytes.
    for (const std::string& answer : {std::string(), B(8), B(8) + I32(10) + "abc"}) {
        ScriptedPeer peer;
        peer.ExpectBytes(Hello("t").size()).Send(B(10)).ExpectBytes(question.size()).Send(answer).Close();
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "t"));
        ASSERT_NE(c, nullptr);
        int size = -7;
        EXPECT_EQ(c->Request("i", &size), nullptr) << Hex(answer);
        // In the third case the size 10 did arrive, yet it must not reach the caller, because the
        // data never came whole.
        EXPECT_EQ(size, -7);
    }
    ScriptedPeer silent;
    // The peer stays connected for 3 seconds, longer than the upper bound below, so a failure
    // within the bounds comes from the client's own timeout.
    silent.ExpectBytes(Hello("t").size()).Send(B(10)).Sleep(3000);
    ASSERT_TRUE(silent.Start());
    std::unique_ptr<zuTCPConnection> c(ConnectTo(silent.port(), "t"));
    ASSERT_NE(c, nullptr);
    // The timeout is in seconds and is set after the handshake, so it governs only the question.
    // The bounds of 900 and 2500 ms leave slack around the expected 1000.
    c->SetTimeout(1);
    const long long start = sockettest::NowMs();
    EXPECT_FALSE(c->StartAdvise("i"));
    EXPECT_LT(sockettest::NowMs() - start, 2500);
    EXPECT_GE(sockettest::NowMs() - start, 900);
    // The script is still in its sleep, so the peer is stopped instead of being waited for.
    silent.Stop();
}

// A reply whose size is negative or above the limit ends the conversation as a
// loss at once, without taking a buffer of the claimed size.
TEST_P(ConnectionTest, ReplySizeBounded)
{
    // With the limit at 1024, 1025 is the first size too large and 0x7fffffff the largest
    // possible. The other two are negative, one of them the lowest int32.
    for (std::int32_t claimed : {-1, (std::int32_t)0x80000000, 1025, 0x7fffffff}) {
        ScriptedPeer peer;
        // The 7 bytes are Request("i"): code, four-byte length, one letter and format. The peer
        // then keeps the socket open, so the loss must come from the client rejecting the size.
        peer.ExpectBytes(Hello("t").size()).Send(B(10)).ExpectBytes(7).Send(B(8) + I32(claimed)).Sleep(3000);
        ASSERT_TRUE(peer.Start());
        zuTCPClient client;
        struct Client : public zuTCPClient {
            char buffer[8];
            zuConnectionBase* OnMakeConnection() override { return new Recorder(buffer, sizeof(buffer)); }
        } small;
        Recorder* c = static_cast<Recorder*>(ConnectTo(peer.port(), "t", &small));
        ASSERT_NE(c, nullptr);
        bool destroyed = false;
        c->destroyed = &destroyed;
        c->SetMaxMessageSize(1024);
        // No report is expected: the size has to be rejected before the 8-byte buffer is
        // considered, or 1025 would count as data that does not fit.
        AssertCount asserts("Buffer too small");
        const long long start = sockettest::NowMs();
        EXPECT_EQ(c->Request("i"), nullptr) << claimed;
        EXPECT_LT(sockettest::NowMs() - start, 1000) << claimed;
        EXPECT_EQ(AssertCount::count, 0) << claimed;
        // The loss reaches OnDisconnect through the handler.
        EXPECT_TRUE(sockettest::PumpUntil([&] { return c->disconnects == 1; }, 3000)) << claimed;
        EXPECT_FALSE(c->Execute("x"));
        // A Recorder does not delete itself on disconnect unless told to, so the test still owns
        // it here.
        delete c;
        peer.Stop();
    }
}

// Data that does not fit an application buffer is reported and skipped; the
// conversation stays in step.
TEST_P(ConnectionTest, RequestIntoSmallBuffer)
{
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("t").size())
        .Send(B(10))
        .ExpectBytes(7)
        .Send(B(8) + I32(10) + "0123456789")
        .ExpectBytes(7)
        .Send(B(8) + I32(3) + "abc")
        .WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    struct Client : public zuTCPClient {
        char buffer[4];
        zuConnectionBase* OnMakeConnection() override { return new Recorder(buffer, sizeof(buffer)); }
    } client;
    // The client is declared before the connection and so destroyed after it, which keeps the
    // buffer alive for as long as the connection uses it.
    std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "t", &client));
    ASSERT_NE(c, nullptr);
    AssertCount asserts("Buffer too small in zuTCPConnection::Request");
    int size = -7;
    EXPECT_EQ(c->Request("i", &size), nullptr);
    EXPECT_EQ(AssertCount::count, 1);
    EXPECT_EQ(size, -7);
    // This works only if all ten digits of the first reply were read and dropped; otherwise "0"
    // would be taken for the answer code. Three bytes fit the buffer of four.
    const void* data = c->Request("i", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "abc");
    // The result points into the application's own buffer, not at a copy.
    EXPECT_EQ(data, client.buffer);
}

// Disconnect sends byte 11 once; afterwards nothing is sent and every operation fails.
TEST_P(ConnectionTest, DisconnectOnce)
{
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("t").size()).Send(B(10)).WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "t"));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->Disconnect());
    EXPECT_FALSE(c->GetConnected());
    // Disconnecting again succeeds but does nothing.
    EXPECT_TRUE(c->Disconnect());
    EXPECT_FALSE(c->Execute("x"));
    EXPECT_FALSE(c->Execute("x", 1, zuIPC_BINARY));
    EXPECT_EQ(c->Request("x"), nullptr);
    EXPECT_FALSE(c->Poke("x", "y"));
    EXPECT_FALSE(c->Advise("x", "y"));
    EXPECT_FALSE(c->StartAdvise("x"));
    EXPECT_FALSE(c->StopAdvise("x"));
    c.reset();
    EXPECT_TRUE(peer.WaitDone(5000));
    // A single 11 after the handshake shows that the second Disconnect, the seven failed calls and
    // the destructor added nothing.
    EXPECT_EQ(Hex(peer.Received()), Hex(Hello("t") + B(11)));
}

// Items and data above the limit are refused before anything is sent.
TEST_P(ConnectionTest, SendingBounded)
{
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("t").size()).Send(B(10)).WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "t"));
    ASSERT_NE(c, nullptr);
    c->SetMaxMessageSize(4);
    EXPECT_FALSE(c->Execute("abcd"));  // 5 bytes with the terminator
    // The item is checked on its own: its 8 bytes exceed 4 although the data is a single byte.
    EXPECT_FALSE(c->Poke("itemname", "x", 1));
    // Here the item fits and the 5 bytes of data do not.
    EXPECT_FALSE(c->Advise("i", "abcde", 5));
    EXPECT_EQ(c->Request("itemname"), nullptr);
    EXPECT_FALSE(c->StartAdvise("itemname"));
    // With its terminator "abc" is exactly 4 bytes, so the limit itself is allowed, and the
    // earlier refusals have not harmed the conversation.
    EXPECT_TRUE(c->Execute("abc"));
    c.reset();
    EXPECT_TRUE(peer.WaitDone(5000));
    // A refused call that had sent even its command byte would show up here.
    EXPECT_EQ(Hex(peer.Received()), Hex(Hello("t") + B(1) + B(1) + I32(4) + std::string("abc\0", 4) + B(11)));
}

// Compress has no effect on what goes out.
TEST_P(ConnectionTest, CompressChangesNothing)
{
    ScriptedPeer peer;
    peer.ExpectBytes(Hello("t").size()).Send(B(10)).WaitForClientClose();
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<zuTCPConnection> c(ConnectTo(peer.port(), "t"));
    ASSERT_NE(c, nullptr);
    c->Compress(true);
    EXPECT_TRUE(c->Execute("a", 1, zuIPC_BINARY));
    // The message is 7 bytes: code, format, four-byte size and one byte of data.
    ASSERT_TRUE(peer.WaitReceived(Hello("t").size() + 7, 5000));
    EXPECT_EQ(Hex(peer.Received().substr(Hello("t").size())), Hex(B(1) + B(2) + I32(1) + "a"));
}

// The class records of the IPC classes.
TEST(IpcClasses, Records)
{
    const zuClassInfo* conn = zuClassInfo::FindClass("zuTCPConnection");
    ASSERT_NE(conn, nullptr);
    // A class that is not dynamic cannot be created from its record, whereas the client below can.
    EXPECT_FALSE(conn->IsDynamic());
    EXPECT_STREQ(conn->GetBaseClassName1(), "zuConnectionBase");
    const zuClassInfo* client = zuClassInfo::FindClass("zuTCPClient");
    ASSERT_NE(client, nullptr);
    EXPECT_STREQ(client->GetBaseClassName1(), "zuClientBase");
    // CreateObject hands over a new object, which the pointer deletes through the zuObject base.
    std::unique_ptr<zuObject> made(client->CreateObject());
    EXPECT_TRUE(made && made->IsKindOf(CLASSINFO(zuTCPClient)));
    const zuClassInfo* server = zuClassInfo::FindClass("zuTCPServer");
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(server->GetBaseClassName1(), "zuServerBase");
    EXPECT_TRUE(server->IsDynamic());
    const zuClassInfo* module = zuClassInfo::FindClass("zuTCPEventHandlerModule");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->IsKindOf(CLASSINFO(zuModule)));
    EXPECT_TRUE(module->IsDynamic());
}

}  // namespace
