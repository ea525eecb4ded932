// Under load, across processes: a zuipc server process and this process as
// the client, each with its own main loop.

#include "ipc_fixture.h"
#include "process.h"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

using namespace ipctest;

// They need the zuipc tool (a build with the tools).
#ifdef ZUIPC_PATH

namespace {

const std::string kTool = ZUIPC_PATH;

class IpcLoadTest : public IpcLoopTest {
protected:
    void SetUp() override
    {
        IpcLoopTest::SetUp();
        ASSERT_TRUE(m_server.Start({kTool, "serve", "0"}));
        ASSERT_TRUE(m_server.WaitForPrefix("listening on port ", &m_port));
    }
    void TearDown() override
    {
        m_conversations.clear();
        m_server.Kill(SIGTERM);
        EXPECT_EQ(m_server.Wait(10000), 0);
        IpcLoopTest::TearDown();
    }
    Recorder* Open()
    {
        Recorder* c = static_cast<Recorder*>(ConnectTo((unsigned short)std::stoi(m_port), "zuipc"));
        if (c)
            m_conversations.emplace_back(c);
        return c;
    }
    Process m_server;
    std::string m_port;
    std::vector<std::unique_ptr<Recorder>> m_conversations;
};

// 200 conversations at once, 1,000 requests each, every reply checked.
TEST_F(IpcLoadTest, ManyConversations)
{
    const int kConversations = 200;
    const int kRequests = 1000;
    for (int i = 0; i < kConversations; ++i) {
        Recorder* c = Open();
        ASSERT_NE(c, nullptr) << i;
        const std::string value = "value of " + std::to_string(i);
        ASSERT_TRUE(c->Poke(zuString::Format("item%d", i), value.data(), (int)value.size()));
    }
    int wrong = 0;
    for (int round = 0; round < kRequests; ++round) {
        for (int i = 0; i < kConversations; ++i) {
            int size = 0;
            const void* data = m_conversations[i]->Request(zuString::Format("item%d", (i + round) % kConversations), &size);
            const std::string expected = "value of " + std::to_string((i + round) % kConversations);
            if (!data || std::string(static_cast<const char*>(data), size) != expected)
                ++wrong;
        }
        ASSERT_EQ(wrong, 0) << "round " << round;
    }
}

// A client process that is killed is a loss for the server, which keeps
// serving the others (their advise loops and requests go on).
TEST_F(IpcLoadTest, KilledClientIsALoss)
{
    std::vector<std::unique_ptr<Process>> advised;
    for (int i = 0; i < 3; ++i) {
        advised.emplace_back(new Process);
        ASSERT_TRUE(advised.back()->Start({kTool, m_port, "advise", "price"}));
    }
    Recorder* c = Open();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(m_server.WaitFor("connected", 4));
    // The advise loops have started once pokes reach them.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(c->Poke("price", "1", 1));
        bool all = true;
        for (auto& p : advised)
            all = all && p->Count("price = 1") > 0;
        if (all)
            break;
        sockettest::Pump(20);
    }
    advised[1]->Kill(SIGKILL);
    EXPECT_EQ(advised[1]->Wait(5000), -1);
    EXPECT_TRUE(m_server.WaitFor("lost", 1, 5000));
    ASSERT_TRUE(c->Poke("price", "2", 1));
    EXPECT_TRUE(advised[0]->WaitFor("price = 2"));
    EXPECT_TRUE(advised[2]->WaitFor("price = 2"));
    int size = 0;
    const void* data = c->Request("price", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "2");
    EXPECT_EQ(m_server.Count("lost"), 1);
}

// A client that floods executes while the server is busy with another
// conversation's large replies loses none of them.
TEST_F(IpcLoadTest, FloodOfExecutes)
{
    Recorder* flood = Open();
    Recorder* busy = Open();
    ASSERT_NE(flood, nullptr);
    ASSERT_NE(busy, nullptr);
    const std::string big(1 << 20, 'b');
    ASSERT_TRUE(busy->Poke("big", big.data(), (int)big.size()));
    const int kExecutes = 20000;
    int sent = 0;
    for (int i = 0; i < kExecutes; ++i) {
        if (flood->Execute(zuString::Format("job %d", i)))
            ++sent;
        if (i % 2000 == 0) {
            int size = 0;
            const void* data = busy->Request("big", &size);
            ASSERT_NE(data, nullptr);
            ASSERT_EQ(size, (int)big.size());
        }
    }
    EXPECT_EQ(sent, kExecutes);
    int size = 0;
    const void* count = flood->Request("#executes", &size);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(count), size), std::to_string(kExecutes));
    EXPECT_TRUE(m_server.WaitFor("execute: job 19999", 1, 10000));
}

}  // namespace

#endif
