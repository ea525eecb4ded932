#ifndef ZU_TESTS_IPC_FIXTURE_H
#define ZU_TESTS_IPC_FIXTURE_H

// Shared set-up of the IPC tests: the socket fixture's two waiting modes
// with the IPC module running, wire encodings, a connection that records
// its callbacks, and a raw loopback client that reads while the loop runs.

#include <zu/base/module.h>
#include <zu/net.h>

#include "ipc/tcphandler.h"
#include "peers/raw_client.h"
#include "socket/socket_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ipctest {

using sockettest::Mode;

// Wire encodings of the fields: one byte, a little-endian int32, a string
// (int32 length and its bytes).
std::string B(int byte);
std::string I32(std::int32_t value);
std::string S(const std::string& text);
// The client's handshake on `topic`.
inline std::string Hello(const std::string& topic) { return B(10) + S(topic); }

// Both modes, with the IPC module started (by the application object in
// the loop mode, by hand without one).
class IpcModeTest : public sockettest::ModeTest {
protected:
    void SetUp() override;
    void TearDown() override;
    bool m_startedModules = false;
};

// The loop mode only: the handler needs socket events.
class IpcLoopTest : public sockettest::LoopTest {};

// A connection that records what the peer sent to it.
class Recorder : public zuTCPConnection {
public:
    struct Call {
        std::string what;  // "execute", "request", "poke", ...
        std::string topic;
        std::string item;
        std::string data;
        int format;
    };
    Recorder() = default;
    Recorder(void* buffer, size_t size) : zuTCPConnection(buffer, size) {}
    ~Recorder() override;

    bool OnExecute(const zuString& topic, const void* data, int size, zuIPCFormat format) override;
    const void* OnRequest(const zuString& topic, const zuString& item, int* size, zuIPCFormat format) override;
    bool OnPoke(const zuString& topic, const zuString& item, const void* data, int size,
                zuIPCFormat format) override;
    bool OnStartAdvise(const zuString& topic, const zuString& item) override;
    bool OnStopAdvise(const zuString& topic, const zuString& item) override;
    bool OnAdvise(const zuString& topic, const zuString& item, const void* data, int size,
                  zuIPCFormat format) override;
    // Records the call; deletes the connection when deleteOnDisconnect.
    bool OnDisconnect() override;

    zuSocketBase* Socket() const { return m_socket; }

    std::vector<Call> calls;
    int disconnects = 0;
    bool connectedAtDisconnect = false;
    bool deleteOnDisconnect = false;
    // Answers of OnRequest (null: refuse; size -1: a NUL-terminated text).
    const char* reply = nullptr;
    int replySize = -1;
    bool acceptAdvise = true;
    // Set to true by the destructor when not null.
    bool* destroyed = nullptr;
    // Called after each recorded call.
    std::function<void(Recorder&)> after;
};

// A raw TCP client of 127.0.0.1 that runs loop steps while it waits, so
// that a server in this process can answer it.
class RawClient {
public:
    explicit RawClient(unsigned short port);
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool ok() const { return m_ok; }
    bool Send(const std::string& bytes);
    // Bytes until `n` came, the peer closed or `ms` passed; pumps the loop.
    std::string Read(size_t n, int ms = 5000);
    // Whether the peer closed within `ms` (bytes that come first are kept
    // for Read); pumps the loop.
    bool SeesClose(int ms = 5000);
    void Close();

private:
    bool Pull(int ms);
    zutest::RawClient m_raw;
    bool m_ok = false;
    bool m_eof = false;
    std::string m_in;
};

// The connection made to a scripted peer on 127.0.0.1, or null; without a
// client of the test's own, a Recorder.
zuTCPConnection* ConnectTo(unsigned short port, const std::string& topic, zuTCPClient* client = nullptr);

// The port a server listens on.
unsigned short PortOf(const zuTCPServer& server);

}  // namespace ipctest

#endif
