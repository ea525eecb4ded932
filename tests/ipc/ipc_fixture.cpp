/*
 * Encodes wire fields, records the callbacks of a connection and provides the client ends that the
 * IPC tests use. Recorder callbacks log a call first and then run the optional hook, so the hook
 * can inspect the new entry. RawClient alternates steps of the event loop with short polls, which
 * lets a server in the same process answer it. What it receives gathers in one buffer, so waiting
 * for a close loses no bytes that a later read wants.
 */
#include "ipc_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ipctest {

std::string B(int byte)
{
    return std::string(1, (char)(unsigned char)byte);
}

std::string I32(std::int32_t value)
{
    // Shifting an unsigned value is well defined for negative input too: -1 gives four ff bytes,
    // and 1025 gives 01 04 00 00.
    std::uint32_t v = (std::uint32_t)value;
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back((char)((v >> (8 * i)) & 0xff));
    return out;
}

std::string S(const std::string& text)
{
    return I32((std::int32_t)text.size()) + text;
}

void IpcModeTest::SetUp()
{
    sockettest::ModeTest::SetUp();
    // Without a loop no application object has started the modules. The flag makes TearDown clean
    // up only what was started here.
    if (!Looping()) {
        ASSERT_TRUE(zuModule::InitializeModules());
        m_startedModules = true;
    }
    ASSERT_NE(ipcEventHandler, nullptr);
}

void IpcModeTest::TearDown()
{
    // Pending events run while the modules are still up.
    sockettest::Pump(0);
    if (m_startedModules)
        zuModule::CleanUpModules();
    sockettest::ModeTest::TearDown();
}

Recorder::~Recorder()
{
    if (destroyed)
        *destroyed = true;
}

bool Recorder::OnExecute(const zuString& topic, const void* data, int size, zuIPCFormat format)
{
    calls.push_back(Call{"execute", topic.c_str(), "", std::string(static_cast<const char*>(data), size), format});
    if (after)
        after(*this);
    return true;
}

const void* Recorder::OnRequest(const zuString& topic, const zuString& item, int* size, zuIPCFormat format)
{
    calls.push_back(Call{"request", topic.c_str(), item.c_str(), "", format});
    // With replySize at -1 the caller's size stays as it was, which marks the reply as terminated
    // text.
    if (reply && replySize >= 0)
        *size = replySize;
    if (after)
        after(*this);
    return reply;
}

bool Recorder::OnPoke(const zuString& topic, const zuString& item, const void* data, int size, zuIPCFormat format)
{
    calls.push_back(Call{"poke", topic.c_str(), item.c_str(), std::string(static_cast<const char*>(data), size), format});
    if (after)
        after(*this);
    return true;
}

bool Recorder::OnStartAdvise(const zuString& topic, const zuString& item)
{
    calls.push_back(Call{"start", topic.c_str(), item.c_str(), "", 0});
    if (after)
        after(*this);
    return acceptAdvise;
}

bool Recorder::OnStopAdvise(const zuString& topic, const zuString& item)
{
    calls.push_back(Call{"stop", topic.c_str(), item.c_str(), "", 0});
    if (after)
        after(*this);
    return acceptAdvise;
}

bool Recorder::OnAdvise(const zuString& topic, const zuString& item, const void* data, int size, zuIPCFormat format)
{
    calls.push_back(
        Call{"advise", topic.c_str(), item.c_str(), std::string(static_cast<const char*>(data), size), format});
    if (after)
        after(*this);
    return true;
}

bool Recorder::OnDisconnect()
{
    ++disconnects;
    connectedAtDisconnect = GetConnected();
    // The base version deletes this object, so the counters are set before it and no member may be
    // touched after it.
    if (deleteOnDisconnect)
        return zuTCPConnection::OnDisconnect();
    return true;
}

RawClient::RawClient(unsigned short port)
{
    m_ok = m_raw.Connect(port);
}

void RawClient::Close()
{
    m_raw.Close();
    m_ok = false;
}

bool RawClient::Send(const std::string& bytes)
{
    return m_ok && m_raw.Send(bytes);
}

bool RawClient::Pull(int ms)
{
    if (!m_ok || m_eof)
        return false;
    zuYield();
    pollfd p = {m_raw.fd(), POLLIN, 0};
    // True means keep waiting, not that data came; a poll that times out also ends here.
    if (poll(&p, 1, ms) != 1)
        return true;
    char buf[4096];
    ssize_t r = recv(m_raw.fd(), buf, sizeof(buf), MSG_DONTWAIT);
    if (r > 0)
        m_in.append(buf, (size_t)r);
    else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        m_eof = true;
    return !m_eof;
}

std::string RawClient::Read(size_t n, int ms)
{
    const long long end = sockettest::NowMs() + ms;
    // Short pulls of 1 ms keep the loop turning until enough has come.
    while (m_in.size() < n && sockettest::NowMs() < end && Pull(1)) {
    }
    // Extra bytes stay for the next call: with "abcde" received and n at 3, "abc" is returned and
    // "de" kept. A shorter result means a timeout or a close.
    std::string out = m_in.substr(0, n);
    m_in.erase(0, out.size());
    return out;
}

bool RawClient::SeesClose(int ms)
{
    const long long end = sockettest::NowMs() + ms;
    while (!m_eof && sockettest::NowMs() < end)
        Pull(1);
    return m_eof;
}

zuTCPConnection* ConnectTo(unsigned short port, const std::string& topic, zuTCPClient* client)
{
    // Recorders keep themselves after a loss, so the test owns them.
    struct Client : public zuTCPClient {
        zuConnectionBase* OnMakeConnection() override { return new Recorder; }
    } own;
    // The local client ends with this function, while the connection it made lives on with the
    // caller.
    zuTCPClient* c = client ? client : &own;
    c->SetTimeout(5);
    return c->MakeConnection("127.0.0.1", zuString::Format("%u", (unsigned)port), topic);
}

unsigned short PortOf(const zuTCPServer& server)
{
    zuIPV4address local;
    if (!server.GetLocal(local))
        return 0;
    return local.Service();
}

}  // namespace ipctest
