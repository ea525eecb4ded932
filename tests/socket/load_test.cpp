/*
 * Puts the socket classes under load and checks that closing connections gives every descriptor
 * back. One test cycles connections one at a time through a single server, the other holds 1,500
 * client and server pairs open at once in one process. Both count the process's open descriptors
 * before the server exists and again after it is gone, and the two counts must match. Client,
 * server and checks run in sequence in the test body, so each step relies on the kernel to finish
 * handshakes and buffer data until the other end is served. Wall-clock deadlines turn a stall into
 * a failure.
 */
#include "socket_fixture.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace sockettest;

namespace {

class LoadTest : public ModeTest {};

// Open descriptors of this process.
int OpenDescriptors()
{
    // The count includes the "." and ".." entries and the descriptor opendir itself holds, so it
    // is 3 too high. The excess is the same on each call, so results are fit for comparing with
    // each other, not as absolute numbers.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int n = 0;
    while (readdir(dir))
        ++n;
    closedir(dir);
    return n;
}

// A raw client connected to 127.0.0.1:port; the kernel completes it from the listen queue.
int RawConnect(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    // A failed attempt closes its descriptor before returning -1, so it cannot distort later
    // counts.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Raises the descriptor limit as far as the hard limit allows; returns the new soft limit.
rlim_t RaiseDescriptorLimit()
{
    rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        // Reading the limit back reports what is really in force, even if setrlimit failed. A
        // raised limit stays in place for the rest of the process.
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    return lim.rlim_cur;
}

}  // namespace

// A server that accepts and closes 5,000 connections one after another leaks no descriptor.
TEST_P(LoadTest, AcceptAndClose5000)
{
    const int connections = 5000;
    const long long deadline = NowMs() + 120000;
    const int before = OpenDescriptors();
    {
        unsigned short port = 0;
        std::unique_ptr<zuSocketServer> server = Listen(&port);
        ASSERT_TRUE(server->IsOk());
        const int withServer = OpenDescriptors();
        int done = 0;
        for (int i = 0; i < connections; ++i) {
            if (NowMs() > deadline) {
                ADD_FAILURE() << "too slow: " << i << " connections in 120 s";
                break;
            }
            int fd = RawConnect(port);
            ASSERT_GE(fd, 0) << "connection " << i;
            zuSocketBase* accepted = nullptr;
            // Even rounds let Accept do the waiting and odd rounds wait first and then accept
            // without blocking, so both paths get 2,500 connections. The same parity picks delete
            // or Destroy() below.
            if (i % 2 == 0) {
                accepted = server->Accept(true);
            } else {
                EXPECT_TRUE(server->WaitForAccept(5, 0));
                accepted = server->Accept(false);
            }
            if (!accepted) {
                close(fd);
                ADD_FAILURE() << "connection " << i << " not accepted";
                break;
            }
            EXPECT_TRUE(accepted->IsConnected());
            if (i % 2 == 0)
                delete accepted;
            else
                accepted->Destroy();
            // The raw end stays open until it sees the end of the stream, which proves that this
            // round's accepted socket was really closed before the next round begins.
            const bool eof = RawSeesEof(fd, 5000);
            close(fd);
            if (!eof) {
                ADD_FAILURE() << "connection " << i << " was not closed";
                break;
            }
            // Only complete rounds count, so any early break also shows up as a mismatch with the
            // 5,000 expected.
            ++done;
        }
        EXPECT_EQ(done, connections);
        Pump(20);
        EXPECT_EQ(OpenDescriptors(), withServer);
    }
    Pump(20);
    EXPECT_EQ(OpenDescriptors(), before);
}

// 1,500 simultaneous loopback connections connect, carry data both ways and close, with descriptors above 1024.
TEST_P(LoadTest, Simultaneous1500)
{
    const size_t connections = 1500;
    const rlim_t limit = RaiseDescriptorLimit();
    // Each connection needs two descriptors here, 3,000 in all, which leaves 200 for the listener
    // and whatever else is open.
    if (limit < 3200)
        GTEST_SKIP() << "descriptor limit " << limit << " is below 3200";
    const long long deadline = NowMs() + 180000;
    const int before = OpenDescriptors();
    {
        unsigned short port = 0;
        std::unique_ptr<zuSocketServer> server = Listen(&port);
        ASSERT_TRUE(server->IsOk());
        zuIPV4address peer = Loopback(port);
        std::vector<std::unique_ptr<zuSocketClient>> clients;
        std::vector<std::unique_ptr<zuSocketBase>> accepted;
        clients.reserve(connections);
        accepted.reserve(connections);

        // The listen queue is short, so each connection is accepted as soon as it is started.
        for (size_t i = 0; i < connections && NowMs() < deadline; ++i) {
            clients.emplace_back(new zuSocketClient(zuSOCKET_FLAG_WAITALL));
            clients.back()->SetTimeout(10);
            const bool now = clients.back()->Connect(peer, false);
            // A non-waiting Connect may finish at once or stay pending; anything else is a
            // failure.
            ASSERT_TRUE(now || Inspect::ConnectPending(*clients.back())) << "connection " << i;
            zuSocketBase* a = server->Accept(true);
            ASSERT_NE(a, nullptr) << "connection " << i;
            a->SetFlags(zuSOCKET_FLAG_WAITALL);
            // This replaces the accepted socket's 600-second default, which would outlast the
            // test's own 180-second deadline.
            a->SetTimeout(10);
            accepted.emplace_back(a);
        }
        ASSERT_EQ(clients.size(), connections);
        int highest = -1;
        for (size_t i = 0; i < connections; ++i) {
            ASSERT_TRUE(clients[i]->WaitOnConnect(10, 0)) << "connection " << i;
            ASSERT_TRUE(clients[i]->IsConnected()) << "connection " << i;
            highest = std::max(highest, std::max(Inspect::Descriptor(*clients[i]), Inspect::Descriptor(*accepted[i])));
        }
        // Descriptors above 1024 do not fit a standard select() fd_set, so the exchanges below
        // also cover that range.
        EXPECT_GT(highest, 1024);

        for (size_t i = 0; i < connections; ++i) {
            // Three letters and five digits make 8 characters plus the terminator: i = 42 gives
            // "msg00042". Only the 8 characters are sent, and the index in them exposes data that
            // reaches the wrong connection.
            char msg[9];
            snprintf(msg, sizeof(msg), "msg%05u", (unsigned)i);
            clients[i]->Write(msg, 8);
            ASSERT_FALSE(clients[i]->Error()) << "connection " << i;
        }
        for (size_t i = 0; i < connections && NowMs() < deadline; ++i) {
            char expected[9], got[8];
            snprintf(expected, sizeof(expected), "msg%05u", (unsigned)i);
            accepted[i]->Read(got, 8);
            ASSERT_FALSE(accepted[i]->Error()) << "connection " << i;
            ASSERT_EQ(std::string(got, 8), expected) << "connection " << i;
            accepted[i]->Write(got, 8);
            ASSERT_FALSE(accepted[i]->Error()) << "connection " << i;
        }
        for (size_t i = 0; i < connections && NowMs() < deadline; ++i) {
            char expected[9], got[8];
            snprintf(expected, sizeof(expected), "msg%05u", (unsigned)i);
            clients[i]->Read(got, 8);
            ASSERT_FALSE(clients[i]->Error()) << "connection " << i;
            ASSERT_EQ(std::string(got, 8), expected) << "connection " << i;
        }

        // All server ends close together. Each client has already read its 8 bytes, so one more
        // read must return 0 bytes and an error; a leftover byte would make the count 1.
        accepted.clear();
        for (size_t i = 0; i < connections && NowMs() < deadline; ++i) {
            char c;
            clients[i]->Read(&c, 1);
            ASSERT_EQ(clients[i]->LastCount(), 0u) << "connection " << i;
            ASSERT_TRUE(clients[i]->Error()) << "connection " << i;
        }
        // The loops above end quietly when time runs out, so this check is what reports
        // connections they skipped.
        EXPECT_LT(NowMs(), deadline) << "too slow";
    }
    Pump(20);
    EXPECT_EQ(OpenDescriptors(), before);
}

SOCKET_MODES(LoadTest);
