// Request round trips of a TCP conversation against a raw TCP ping-pong of
// the same bytes, between the same two processes, in one run.
//
// A child process serves both: a zuTCPServer whose item "x" is a 1 KiB
// reply (on its main loop), and a plain socket that answers every request
// message with the bytes of the conversation's reply (on a thread, with
// blocking calls: the best a hand-written peer can do). This process is the
// client of both and times the same number of round trips on each.
//
// usage: zu_ipc_bench [--requests N]   Exit status: 0 when the ratio of
// conversation to raw round-trip rates reaches the target, 1 when it does
// not, 2 when the benchmark could not run.

#include "loopback.h"

#include <zu/base.h>
#include <zu/net.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const double kTarget = 0.8;
const size_t kReplySize = 1024;

// The request and reply messages as the conversation puts them on the wire.
std::string RequestBytes()
{
    return std::string("\x02\x01\x00\x00\x00x\x01", 7);
}

std::string ReplyBytes()
{
    std::string out("\x08", 1);
    const unsigned n = kReplySize;
    for (int i = 0; i < 4; ++i)
        out.push_back((char)((n >> (8 * i)) & 0xff));
    out.append(kReplySize, 'r');
    return out;
}

class Reply : public zuTCPConnection {
public:
    const void* OnRequest(const zuString&, const zuString&, int* size, zuIPCFormat) override
    {
        *size = (int)kReplySize;
        return m_data.data();
    }
    std::string m_data = std::string(kReplySize, 'r');
};

class Server : public zuTCPServer {
public:
    zuConnectionBase* OnAcceptConnection(const zuString&) override { return new Reply; }
};

zuAppConsole* g_app = nullptr;

void Stop(int)
{
    if (g_app)
        g_app->ExitMainLoop();
}

[[noreturn]] void Child(int portPipe)
{
    unsigned short rawPort = 0;
    int rawListener = ListenLoopback(rawPort, 4, false);
    std::thread raw([rawListener] {
        int fd = accept(rawListener, nullptr, nullptr);
        if (fd < 0)
            return;
        SetNoDelay(fd);
        const std::string reply = ReplyBytes();
        char request[7];
        while (RecvAll(fd, request, sizeof(request)) && SendAll(fd, reply.data(), reply.size())) {
        }
        close(fd);
    });
    raw.detach();
    {
        zuAppConsole app;
        g_app = &app;
        std::signal(SIGTERM, Stop);
        Server server;
        if (!server.Create("0"))
            _exit(2);
        zuIPV4address local;
        server.GetLocal(local);
        unsigned short ports[2] = {local.Service(), rawPort};
        if (write(portPipe, ports, sizeof(ports)) != (ssize_t)sizeof(ports))
            _exit(2);
        app.MainLoop();
        g_app = nullptr;
    }
    _exit(0);
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    int requests = 20000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc)
            requests = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: zu_ipc_bench [--requests N]\n");
            return 2;
        }
    }
    int fds[2];
    if (pipe(fds) != 0)
        return 2;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Child(fds[1]);
    }
    close(fds[1]);
    unsigned short ports[2];
    if (child < 0 || read(fds[0], ports, sizeof(ports)) != (ssize_t)sizeof(ports)) {
        std::fprintf(stderr, "zu_ipc_bench: the server process did not start\n");
        return 2;
    }

    int status = 2;
    {
        zuAppConsole app;
        zuTCPClient client;
        client.SetTimeout(10);
        zuTCPConnection* c = client.MakeConnection("127.0.0.1", zuString::Format("%u", ports[0]), "bench");

        int rawFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sin = LoopbackAddress(ports[1]);
        bool rawOk = rawFd >= 0 && connect(rawFd, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) == 0;
        if (rawOk)
            SetNoDelay(rawFd);

        if (c && rawOk) {
            const std::string request = RequestBytes();
            std::string reply(ReplyBytes().size(), '\0');
            // A short warm-up of both paths.
            for (int i = 0; i < 200; ++i) {
                c->Request("x");
                SendAll(rawFd, request.data(), request.size());
                RecvAll(rawFd, &reply[0], reply.size());
            }
            auto start = std::chrono::steady_clock::now();
            int bad = 0;
            for (int i = 0; i < requests; ++i) {
                int size = 0;
                if (!c->Request("x", &size) || size != (int)kReplySize)
                    ++bad;
            }
            const double ipc = Seconds(start);
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < requests; ++i) {
                if (!SendAll(rawFd, request.data(), request.size()) || !RecvAll(rawFd, &reply[0], reply.size()))
                    ++bad;
            }
            const double raw = Seconds(start);
            const double ratio = raw / ipc;
            std::printf("IPC Request round trips: %d in %.3f s (%.1f us each)\n", requests, ipc, ipc * 1e6 / requests);
            std::printf("raw TCP ping-pong:       %d in %.3f s (%.1f us each)\n", requests, raw, raw * 1e6 / requests);
            std::printf("ratio (raw time / IPC time): %.2f, target %.2f: %s\n", ratio, kTarget,
                        bad ? "FAILED (bad replies)" : ratio >= kTarget ? "met" : "missed");
            status = bad ? 2 : ratio >= kTarget ? 0 : 1;
        } else {
            std::fprintf(stderr, "zu_ipc_bench: could not connect\n");
        }
        delete c;
        if (rawFd >= 0)
            close(rawFd);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return status;
}
