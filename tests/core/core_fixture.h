#ifndef ZU_TESTS_CORE_FIXTURE_H
#define ZU_TESTS_CORE_FIXTURE_H

#include "core/gaddress.h"
#include "core/gsockcore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

// Resets the connection of descriptor fd (the peer sees a reset, not a
// close) and leaves fd open on /dev/null, so its owner can still close it.
inline void ResetConnection(int fd)
{
    struct linger hard = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null, fd);
    close(null);
}

struct AddressDeleter {
    void operator()(GAddress* a) const { if (a) GAddress_Free(a); }
};
typedef std::unique_ptr<GAddress, AddressDeleter> AddressPtr;
typedef std::unique_ptr<GSocketEndpoint> SocketPtr;

inline AddressPtr InetAddress(const char* host, unsigned short port)
{
    AddressPtr a(GAddress_Create());
    GAddress_INET_SetHost(a.get(), host);
    GAddress_INET_SetPortNumber(a.get(), port);
    return a;
}

// The core started with the built-in table, so every endpoint polls.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GSocket_SetNotificationTable(nullptr);
        ASSERT_TRUE(GSocket_Startup());
    }
    void TearDown() override
    {
        GSocket_Teardown();
        GSocket_SetNotificationTable(nullptr);
    }

    // A listening endpoint on 127.0.0.1 with an OS-chosen port.
    SocketPtr Listen(unsigned short* port)
    {
        SocketPtr server(GSocket_new());
        AddressPtr local = InetAddress("127.0.0.1", 0);
        EXPECT_EQ(server->SetLocal(local.get()), GSOCK_ERR_NONE);
        EXPECT_EQ(server->SetServer(), GSOCK_ERR_NONE);
        AddressPtr bound(server->GetLocal());
        *port = bound ? GAddress_INET_GetPortNumber(bound.get()) : 0;
        return server;
    }

    // A listening endpoint, a client connected to it and the accepted end.
    struct Connection {
        SocketPtr server, client, accepted;
    };
    Connection Connected()
    {
        unsigned short port = 0;
        Connection c;
        c.server = Listen(&port);
        c.client = ConnectTo(port);
        c.accepted.reset(c.server->AcceptConnection());
        EXPECT_TRUE(c.accepted);
        return c;
    }

    SocketPtr ConnectTo(unsigned short port, bool nonBlocking = false)
    {
        SocketPtr client(GSocket_new());
        AddressPtr peer = InetAddress("127.0.0.1", port);
        client->SetPeer(peer.get());
        client->SetTimeout(2000);
        client->SetNonBlocking(nonBlocking);
        client->Connect(GSOCK_KIND_STREAM);
        return client;
    }
};

#endif
