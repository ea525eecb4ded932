#ifndef ZU_BASE_IPCBASE_H
#define ZU_BASE_IPCBASE_H

// The conversation model of inter-process communication: a client opens a
// conversation on a named topic with a server; either end then executes
// commands, requests and pokes items, and runs advise loops in which one end
// pushes item updates to the other. A transport (the network library's TCP
// IPC) derives its connection, client and server classes from these bases.

#include <zu/base/defs.h>
#include <zu/base/object.h>
#include <zu/base/string.h>

#include <cstddef>

// The kind of data that a message carries. Travels as one byte, so values
// up to 255 are possible; applications number their own kinds from
// zuIPC_PRIVATE on.
enum zuIPCFormat : int
{
    zuIPC_INVALID = 0,
    // Text in 8-bit characters; a size of -1 stands for a NUL-terminated text.
    zuIPC_TEXT = 1,
    // Bytes without any structure the library knows of.
    zuIPC_BINARY = 2,
    zuIPC_PRIVATE = 20
};

// One end of one conversation. It keeps the connected flag and the buffer
// into which a transport reads incoming data, and it receives what the peer
// sends through the On... callbacks below. Every callback refuses by
// default; applications override the ones they serve.
class ZU_BASE_API zuConnectionBase : public zuObject
{
public:
    // With a buffer of its own that grows on demand.
    zuConnectionBase();
    // With the application's buffer of `size` bytes, which must outlive the
    // connection; it never grows, so data larger than it cannot be taken.
    zuConnectionBase(void* buffer, size_t size);
    ~zuConnectionBase() override;
    zuConnectionBase(const zuConnectionBase&) = delete;
    zuConnectionBase& operator=(const zuConnectionBase&) = delete;

    // A buffer of at least `bytes` bytes (at least 1), valid until the next
    // call; its earlier contents are not kept. Null when the application's
    // buffer is smaller or memory runs out.
    void* GetBufferAtLeast(size_t bytes);
    // Whether the buffer is the application's.
    bool IsBufferOwnedByApplication() const { return !m_ownsBuffer; }

    // True from construction until the conversation is ended.
    bool GetConnected() const { return m_connected; }
    void SetConnected(bool connected) { m_connected = connected; }

    // The peer asks to execute `data` (`size` bytes). The pointer is valid
    // during the call only. Default: refuses (false).
    virtual bool OnExecute(const zuString& topic, const void* data, int size, zuIPCFormat format);
    // The peer asks for an item. Return its data (which stays the
    // application's and must live until the next callback) and set *size to
    // its length, or leave *size at -1 for a NUL-terminated text; null
    // refuses. Default: null.
    virtual const void* OnRequest(const zuString& topic, const zuString& item, int* size, zuIPCFormat format);
    // The peer sends data for an item. Default: refuses (false).
    virtual bool OnPoke(const zuString& topic, const zuString& item, const void* data, int size,
                        zuIPCFormat format);
    // The peer asks for updates of an item; true accepts. Default: false.
    virtual bool OnStartAdvise(const zuString& topic, const zuString& item);
    // The peer asks to stop the updates of an item; true accepts. Default: false.
    virtual bool OnStopAdvise(const zuString& topic, const zuString& item);
    // An update of an item that this end asked to be advised of. Default:
    // refuses (false).
    virtual bool OnAdvise(const zuString& topic, const zuString& item, const void* data, int size,
                          zuIPCFormat format);

    ZU_DECLARE_ABSTRACT_CLASS(zuConnectionBase)

private:
    char* m_buffer;
    size_t m_bufferSize;
    bool m_ownsBuffer;
    bool m_connected;
};

// Opens conversations with servers.
class ZU_BASE_API zuClientBase : public zuObject
{
public:
    zuClientBase();
    ~zuClientBase() override;

    // Whether `host` names a reachable kind of host (for a network
    // transport: whether it resolves).
    virtual bool ValidHost(const zuString& host) = 0;
    // Opens a conversation on `topic` with the server at host and service;
    // the new connection belongs to the caller. Null on failure or refusal.
    virtual zuConnectionBase* MakeConnection(const zuString& host, const zuString& service,
                                             const zuString& topic) = 0;
    // The factory of client-side connections, called once the server has
    // accepted; null refuses. The result belongs to the caller.
    virtual zuConnectionBase* OnMakeConnection() = 0;

    ZU_DECLARE_ABSTRACT_CLASS(zuClientBase)
};

// Accepts conversations on a service.
class ZU_BASE_API zuServerBase : public zuObject
{
public:
    zuServerBase();
    ~zuServerBase() override;

    // Starts serving; true when the server is ready for clients.
    virtual bool Create(const zuString& service) = 0;
    // The factory of server-side connections, asked for every conversation
    // that a client opens on `topic`; null refuses it. The result belongs
    // to the transport until the conversation ends.
    virtual zuConnectionBase* OnAcceptConnection(const zuString& topic) = 0;

    ZU_DECLARE_ABSTRACT_CLASS(zuServerBase)
};

#endif
