// zuipc run as server and client processes: every command, its output and
// exit status, and the advise loop that a poke feeds.

#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using ipctest::Process;

// They need the zuipc tool (a build with the tools).
#ifdef ZUIPC_PATH

namespace {

const std::string kTool = ZUIPC_PATH;

class ZuipcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start({kTool, "serve", "0"}));
        std::string port;
        ASSERT_TRUE(m_server.WaitForPrefix("listening on port ", &port));
        m_port = port;
    }
    void TearDown() override
    {
        m_server.Kill(SIGTERM);
        EXPECT_EQ(m_server.Wait(5000), 0);
    }
    int Client(const std::vector<std::string>& args, std::vector<std::string>* out = nullptr)
    {
        std::vector<std::string> argv = {kTool, "-H", "127.0.0.1", m_port};
        argv.insert(argv.end(), args.begin(), args.end());
        return ipctest::Run(argv, out);
    }
    Process m_server;
    std::string m_port;
};

// Poke, request, execute and the execute count, with the server's account of each.
TEST_F(ZuipcTest, Commands)
{
    std::vector<std::string> out;
    EXPECT_EQ(Client({"poke", "price", "12"}), 0);
    EXPECT_EQ(Client({"request", "price"}, &out), 0);
    EXPECT_EQ(out, std::vector<std::string>{"12"});
    EXPECT_EQ(Client({"execute", "hello there"}), 0);
    EXPECT_EQ(Client({"request", "#executes"}, &out), 0);
    EXPECT_EQ(out, std::vector<std::string>{"1"});
    EXPECT_EQ(Client({"request", "missing"}, &out), 1);
    EXPECT_EQ(out, std::vector<std::string>{"zuipc: no item missing"});
    EXPECT_TRUE(m_server.WaitFor("poke price = 12"));
    EXPECT_TRUE(m_server.WaitFor("execute: hello there"));
    EXPECT_TRUE(m_server.WaitFor("disconnected", 5));
    EXPECT_EQ(m_server.Count("connected"), 5);
}

// Control characters from a client are shown escaped, never passed to the terminal.
TEST_F(ZuipcTest, OutputIsEscaped)
{
    EXPECT_EQ(Client({"execute", "a\033[2Jb\\"}), 0);
    EXPECT_TRUE(m_server.WaitFor("execute: a\\x1B[2Jb\\x5C"));
}

// An advise client prints the updates that pokes of others push, and ends after its count.
TEST_F(ZuipcTest, AdviseLoop)
{
    Process advised;
    ASSERT_TRUE(advised.Start({kTool, m_port, "advise", "price", "2"}));
    ASSERT_TRUE(m_server.WaitFor("connected"));
    // Wait until the advise loop has started: a request answers after it.
    EXPECT_EQ(Client({"poke", "other", "x"}), 0);
    for (int i = 0; i < 100 && Client({"request", "other"}) != 0; ++i) {
    }
    EXPECT_EQ(Client({"poke", "price", "12"}), 0);
    EXPECT_EQ(Client({"poke", "price", "13"}), 0);
    EXPECT_EQ(advised.Wait(5000), 0);
    EXPECT_EQ(advised.Lines(), (std::vector<std::string>{"price = 12", "price = 13"}));
}

// Usage errors exit 2; a port without server exits 3.
TEST(ZuipcUsage, Statuses)
{
    std::vector<std::string> out;
    EXPECT_EQ(ipctest::Run({kTool}), 2);
    EXPECT_EQ(ipctest::Run({kTool, "1", "frobnicate", "x"}), 2);
    EXPECT_EQ(ipctest::Run({kTool, "1", "poke", "x"}), 2);
    EXPECT_EQ(ipctest::Run({kTool, "serve"}), 2);
    EXPECT_EQ(ipctest::Run({kTool, "1", "request", "x"}, &out), 3);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "zuipc: no conversation with 127.0.0.1 port 1");
}

}  // namespace

#endif
