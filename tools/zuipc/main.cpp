// zuipc: a small server and client of TCP conversations on the topic "zuipc".
//
//   zuipc serve PORT                    serve an item table (PORT 0: any free port)
//   zuipc [-H HOST] PORT execute TEXT   have the server print TEXT
//   zuipc [-H HOST] PORT request ITEM   print an item's value
//   zuipc [-H HOST] PORT poke ITEM DATA set an item; advise loops on it get DATA
//   zuipc [-H HOST] PORT advise ITEM [COUNT]
//                                       print the item's updates (COUNT of them,
//                                       or until interrupted or the server goes)
//
// The server prints one line per event on standard output: "listening on
// port N", "connected", "execute: TEXT", "poke ITEM = DATA", "disconnected",
// "lost". The read-only item "#executes" counts the executes it served.
// Bytes that are not printable are shown as \xNN.
//
// Exit statuses: 0 done, 1 refused by the server, 2 usage, 3 no connection.

#include <zu/base.h>
#include <zu/net.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char kTopic[] = "zuipc";

enum { kExitOk = 0, kExitRefused = 1, kExitUsage = 2, kExitConnect = 3 };

zuAppConsole* g_app = nullptr;

void OnSignal(int)
{
    if (g_app)
        g_app->ExitMainLoop();
}

// Data as a printable line: control and non-ASCII bytes escaped, a final
// NUL (the terminator of a text) dropped.
std::string Printable(const void* data, int size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (size > 0 && p[size - 1] == 0)
        --size;
    std::string out;
    for (int i = 0; i < size; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '\\') {
            out.push_back((char)p[i]);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\x%02X", p[i]);
            out += esc;
        }
    }
    return out;
}

void Say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ---- server ----

class ItemTable;

class ServerConnection : public zuTCPConnection {
public:
    explicit ServerConnection(ItemTable& table) : m_table(table) {}

    bool OnExecute(const zuString& topic, const void* data, int size, zuIPCFormat format) override;
    const void* OnRequest(const zuString& topic, const zuString& item, int* size, zuIPCFormat format) override;
    bool OnPoke(const zuString& topic, const zuString& item, const void* data, int size, zuIPCFormat format) override;
    bool OnStartAdvise(const zuString& topic, const zuString& item) override;
    bool OnStopAdvise(const zuString& topic, const zuString& item) override;
    bool OnDisconnect() override;

    std::set<std::string> advised;

private:
    ItemTable& m_table;
    std::string m_reply;
};

class ItemTable : public zuTCPServer {
public:
    zuConnectionBase* OnAcceptConnection(const zuString& topic) override
    {
        if (topic != kTopic)
            return nullptr;
        ServerConnection* c = new ServerConnection(*this);
        conversations.insert(c);
        Say("connected");
        return c;
    }

    std::map<std::string, std::string> items;
    std::set<ServerConnection*> conversations;
    unsigned long executes = 0;
};

bool ServerConnection::OnExecute(const zuString&, const void* data, int size, zuIPCFormat)
{
    ++m_table.executes;
    Say("execute: " + Printable(data, size));
    return true;
}

const void* ServerConnection::OnRequest(const zuString&, const zuString& item, int* size, zuIPCFormat)
{
    if (item == "#executes") {
        m_reply = std::to_string(m_table.executes);
    } else {
        auto it = m_table.items.find(item.c_str());
        if (it == m_table.items.end())
            return nullptr;
        m_reply = it->second;
    }
    *size = (int)m_reply.size();
    return m_reply.data();
}

bool ServerConnection::OnPoke(const zuString&, const zuString& item, const void* data, int size, zuIPCFormat)
{
    const std::string key = item.c_str();
    std::string value(static_cast<const char*>(data), (size_t)size);
    // A text's terminator is not part of the value.
    if (!value.empty() && value.back() == '\0')
        value.pop_back();
    m_table.items[key] = value;
    Say("poke " + Printable(key.data(), (int)key.size()) + " = " + Printable(value.data(), (int)value.size()));
    // Advising may lose a conversation, which then leaves the set.
    std::vector<ServerConnection*> targets;
    for (ServerConnection* c : m_table.conversations)
        if (c->advised.count(key))
            targets.push_back(c);
    for (ServerConnection* c : targets)
        c->Advise(item, value.data(), (int)value.size(), zuIPC_TEXT);
    return true;
}

bool ServerConnection::OnStartAdvise(const zuString&, const zuString& item)
{
    advised.insert(item.c_str());
    return true;
}

bool ServerConnection::OnStopAdvise(const zuString&, const zuString& item)
{
    return advised.erase(item.c_str()) > 0;
}

bool ServerConnection::OnDisconnect()
{
    Say(GetConnected() ? "lost" : "disconnected");
    m_table.conversations.erase(this);
    delete this;
    return true;
}

int Serve(const std::string& port)
{
    ItemTable server;
    if (!server.Create(port.c_str())) {
        std::fprintf(stderr, "zuipc: cannot listen on port %s\n", port.c_str());
        return kExitConnect;
    }
    zuIPV4address local;
    server.GetLocal(local);
    Say("listening on port " + std::to_string(local.Service()));
    g_app->MainLoop();
    // Conversations end before the server object goes.
    std::set<ServerConnection*> open = server.conversations;
    server.conversations.clear();
    for (ServerConnection* c : open)
        delete c;
    return kExitOk;
}

// ---- client ----

class ClientConnection : public zuTCPConnection {
public:
    bool OnAdvise(const zuString&, const zuString& item, const void* data, int size, zuIPCFormat) override
    {
        Say(std::string(item.c_str()) + " = " + Printable(data, size));
        if (remaining > 0 && --remaining == 0)
            g_app->ExitMainLoop();
        return true;
    }
    bool OnDisconnect() override
    {
        ended = true;
        g_app->ExitMainLoop();
        return true;
    }

    long remaining = 0;
    bool ended = false;
};

class Client : public zuTCPClient {
public:
    zuConnectionBase* OnMakeConnection() override { return new ClientConnection; }
};

int Usage()
{
    std::fputs("usage: zuipc serve PORT\n"
               "       zuipc [-H HOST] PORT execute TEXT\n"
               "       zuipc [-H HOST] PORT request ITEM\n"
               "       zuipc [-H HOST] PORT poke ITEM DATA\n"
               "       zuipc [-H HOST] PORT advise ITEM [COUNT]\n",
               stderr);
    return kExitUsage;
}

int RunClient(const std::string& host, const std::vector<std::string>& args)
{
    const std::string& port = args[0];
    const std::string& command = args[1];
    const size_t want = command == "poke" ? 4 : 3;
    if (args.size() != want && !(command == "advise" && args.size() == 4))
        return Usage();
    if (command != "execute" && command != "request" && command != "poke" && command != "advise")
        return Usage();

    Client client;
    ClientConnection* c = static_cast<ClientConnection*>(client.MakeConnection(host.c_str(), port.c_str(), kTopic));
    if (!c) {
        std::fprintf(stderr, "zuipc: no conversation with %s port %s\n", host.c_str(), port.c_str());
        return kExitConnect;
    }
    int status = kExitOk;
    if (command == "execute") {
        if (!c->Execute(args[2].c_str()))
            status = kExitRefused;
    } else if (command == "request") {
        int size = 0;
        const void* data = c->Request(args[2].c_str(), &size);
        if (data)
            Say(Printable(data, size));
        else {
            std::fprintf(stderr, "zuipc: no item %s\n", Printable(args[2].data(), (int)args[2].size()).c_str());
            status = kExitRefused;
        }
    } else if (command == "poke") {
        if (!c->Poke(args[2].c_str(), args[3].c_str()))
            status = kExitRefused;
    } else {
        c->remaining = args.size() == 4 ? std::atol(args[3].c_str()) : 0;
        if (!c->StartAdvise(args[2].c_str())) {
            std::fprintf(stderr, "zuipc: advise refused\n");
            status = kExitRefused;
        } else {
            g_app->MainLoop();
        }
    }
    delete c;
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string host = "127.0.0.1";
    if (args.size() >= 2 && args[0] == "-H") {
        host = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2)
        return Usage();

    zuAppConsole app;
    g_app = &app;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    int status = args[0] == "serve" ? (args.size() == 2 ? Serve(args[1]) : Usage()) : RunClient(host, args);
    g_app = nullptr;
    return status;
}
