#ifndef ZU_PROTOCOL_H
#define ZU_PROTOCOL_H

// The base of the protocol clients (HTTP, FTP, local files), the reader of
// CR LF terminated lines they share, and the registry of URL schemes.
//
// A protocol object is a client socket: its control connection is the
// object itself. A URL opens a resource through the uniform operations
// declared here; the stream that GetInputStream returns belongs to the
// caller.

#include <zu/base/object.h>
#include <zu/base/stream.h>
#include <zu/base/string.h>
#include <zu/socket.h>

#include <cstddef>

class zuURL;

// Result of ReadLine, GetLine and every protocol's GetError. 4, 5, 7 and 8
// are reserved and never reported.
enum zuProtocolError {
    zuPROTO_ERR_NONE = 0,
    zuPROTO_ERR_NETWORK = 1,    // the socket failed, timed out or was lost; a host did not resolve
    zuPROTO_ERR_PROTOCOL = 2,   // the peer's answer (or the request asked for) broke the protocol
    zuPROTO_ERR_CONNECT = 3,    // the connection failed, or there was nothing to connect to
    zuPROTO_ERR_NO_FILE = 6,    // the resource does not exist or was refused
    zuPROTO_ERR_STREAMING = 9   // a transfer stream is still open on the protocol
};

// A short English text for error: non-empty, distinct per code; the
// reserved and unknown values share one "unknown" text. Never null.
ZU_NET_API const char* zuProtocolErrorText(zuProtocolError error);

class ZU_NET_API zuProtocol : public zuSocketClient {
    ZU_DECLARE_ABSTRACT_CLASS(zuProtocol)
public:
    // A client socket with flags zuSOCKET_FLAG_NONE and no connection yet.
    zuProtocol();

    using zuSocketClient::Connect;
    // Connects to address and always waits for the outcome (up to the
    // socket's timeout); `wait` is ignored. True when connected.
    bool Connect(zuSockAddress& address, bool wait = true) override;
    // Connecting by host name: false here; protocols that can connect by
    // name override it.
    virtual bool Connect(const zuString& host);

    // Reads one CR LF terminated line from socket into result, without the
    // CR LF, and never consumes a byte past the LF (the rest stays in the
    // socket for the next read). Each pass waits with the socket's own
    // timeout until something can be read (pushed-back bytes count), then
    // peeks at most 4095 bytes without waiting any further, so bytes already
    // at hand are never held back waiting for more. The line is a byte
    // string: NUL bytes are kept in result like any other byte. An LF that
    // does not follow a CR stays in the line. No length limit. Every failure
    // is zuPROTO_ERR_NETWORK, and result keeps what was read before it.
    static zuProtocolError ReadLine(zuSocketBase* socket, zuString& result);
    // The same, but refuses a line longer (before its CR LF, every byte
    // counted, NUL bytes included) than maxLength bytes with zuPROTO_ERR_PROTOCOL, as soon as the bytes
    // taken so far show it; what follows them stays unread in the socket.
    // result then holds at most maxLength + 4095 bytes.
    static zuProtocolError ReadLine(zuSocketBase* socket, zuString& result, size_t maxLength);
    // ReadLine(this, result).
    virtual zuProtocolError ReadLine(zuString& result);

    // Ends the current transfer; true on success.
    virtual bool Abort() = 0;
    // Opens path and returns a new stream owned by the caller (deleting it
    // ends the transfer), or null; GetError then tells why.
    virtual zuInputStream* GetInputStream(const zuString& path) = 0;
    virtual zuProtocolError GetError() = 0;
    // The content type of the last resource opened; empty here.
    virtual zuString GetContentType();
    // Credentials for the next connection or request; ignored here.
    virtual void SetUser(const zuString& user);
    virtual void SetPassword(const zuString& password);

    // Closes the connection and connects again to the same peer through
    // the virtual Connect (so a protocol's own login runs). False when
    // there is no peer or the connect fails; the socket is closed in any
    // case before the new attempt.
    bool Reconnect();
};

// Reads one line with a single Read of at most 2048 bytes (waiting as the
// socket's flags say): result is the text before the first LF without its
// last character (the CR of a CR LF), and the bytes after the LF are pushed
// back for the next read. zuPROTO_ERR_NETWORK when the read fails or gets
// nothing; zuPROTO_ERR_PROTOCOL when the bytes read hold no LF (they are
// consumed). A line must fit in 2048 bytes, LF included.
ZU_NET_API zuProtocolError GetLine(zuSocketBase* socket, zuString& result);

// One record of the scheme registry, whose head is zuURL::ms_protocols.
// Constructing a record links it in at the head, so the newest record for a
// scheme is found first and hides older ones. Records are meant to be
// static objects: nothing unlinks a record, so it must outlive every use of
// the registry (for the library's own records: as long as it is loaded).
// The fields are set once by the constructor and only read afterwards.
class ZU_NET_API zuProtoInfo : public zuObject {
    ZU_DECLARE_ABSTRACT_CLASS(zuProtoInfo)
public:
    // name: the scheme, compared exactly with a URL's scheme; service: the
    // default port or service name for URLs that name none (null gives "");
    // needsHost: URLs of the scheme must name a server; classInfo: the
    // record through which the protocol object is created (not owned).
    zuProtoInfo(const char* name, const char* service, bool needsHost, zuClassInfo* classInfo);
    // Does not unlink the record.
    ~zuProtoInfo() override;

    zuProtoInfo* GetNext() const { return m_next; }
    const zuString& GetName() const { return m_name; }
    const zuString& GetService() const { return m_service; }
    bool NeedsHost() const { return m_needsHost; }
    zuClassInfo* GetProtocolClass() const { return m_classInfo; }

    zuProtoInfo* m_next;
    zuString m_name;
    zuString m_service;
    zuClassInfo* m_classInfo;
    bool m_needsHost;

private:
    zuProtoInfo(const zuProtoInfo&) = delete;
    zuProtoInfo& operator=(const zuProtoInfo&) = delete;
};

#endif
