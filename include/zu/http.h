#ifndef ZU_HTTP_H
#define ZU_HTTP_H

// The HTTP/1.0 client and its body stream.
//
// One zuHTTP serves one server (or proxy). Connect records where to go;
// GetInputStream(path) opens a fresh connection, sends one request (GET, or
// POST when a body was set), reads the status line and the response headers
// into the header table and returns the body stream, which the caller owns.
// Deleting the stream closes the connection. One stream at a time: while it
// is out, a new request is refused (zuPROTO_ERR_STREAMING). Destroying the
// zuHTTP first detaches the stream, whose reads then fail.
//
// Request on the wire: "METHOD PATH HTTP/1.0" CR LF, one "Name: value" CR LF
// line per header in table order, CR LF, then the POST body. The path goes
// out exactly as given (no escaping). Unless the caller set them (in any
// letter case), the request adds "Host" (see Connect; for a target in
// absolute form, "scheme://authority/...", as sent to a proxy, the target's
// authority without user information), "User-Agent: Zuvelle 2.x", for POST
// "Content-Length", and "Authorization: Basic ..." when a user or password
// is set. What the request adds is taken out of the table once sent, so it
// never goes out with a later request.
//
// Hardening:
// - A path holding a space or a control byte, or a header name or value that
//   contains CR, LF or NUL, is refused before anything is connected or sent:
//   GetInputStream returns null with zuPROTO_ERR_PROTOCOL.
// - A status or header line longer than 64 KiB (every byte counted), response
//   headers of more than 1 MiB in all or of more than kMaxHeaderLines lines, a
//   NUL byte in the head, a status code that is not exactly three digits, and
//   two "Content-Length" headers that disagree fail the request with
//   zuPROTO_ERR_PROTOCOL.
// - Interim 1xx answers are read past to the final one (101, which this
//   client never asks for, is zuPROTO_ERR_PROTOCOL).
// - The Authorization value never appears in traces ("zuSocket" mask).
// - The body stream never reads past "Content-Length" bytes; see
//   zuHTTPStream.

#include <zu/base/stream.h>
#include <zu/base/string.h>
#include <zu/hashmap.h>
#include <zu/protocol.h>
#include <zu/sckaddr.h>
#include <zu/sckstrm.h>

#include <memory>
#include <string>

class zuHTTPStream;

class ZU_NET_API zuHTTP : public zuProtocol {
    ZU_DECLARE_DYNAMIC_CLASS(zuHTTP)
public:
    // Request kinds; other values are refused by BuildRequest.
    enum zuHTTP_Req : int { zuHTTP_GET = 0, zuHTTP_POST = 1 };

    // Longest status or header line accepted, and the most header bytes
    // (lines without their CR LF) accepted in one response.
    static constexpr size_t kMaxHeaderLine = 64 * 1024;
    static constexpr size_t kMaxHeaderBlock = 1024 * 1024;
    // Most header lines accepted in one response (interim 1xx heads and
    // their status lines count too).
    static constexpr size_t kMaxHeaderLines = 1000;

    // No server recorded yet; asks for loss notifications only.
    zuHTTP();
    ~zuHTTP() override;

    using zuProtocol::Connect;
    // Records a copy of address as the server (no connection is opened;
    // `wait` is ignored) and, for a zuIPV4address, its original host text
    // (with ":port" unless the port is 80) as the "Host" of the following
    // requests. Returns true.
    bool Connect(zuSockAddress& address, bool wait = true) override;
    // Connect(host, 0).
    bool Connect(const zuString& host) override;
    // Ends a transfer: closes the connection. Returns true.
    bool Abort() override;
    // Connects to the recorded server, sends the request and reads the
    // status and headers. Returns a new body stream owned by the caller, or
    // null: zuPROTO_ERR_STREAMING (the previous stream is still out; nothing
    // is sent), zuPROTO_ERR_CONNECT (no server recorded, or the connection
    // could not be opened), zuPROTO_ERR_PROTOCOL (a refused request, or an
    // answer head that cannot be trusted; see Hardening), zuPROTO_ERR_NETWORK
    // (status or headers could not be read), zuPROTO_ERR_NO_FILE (a final
    // status not in 2xx-3xx; GetResponse gives it). An answer without an "HTTP/"
    // status line gives a stream over the rest of the connection, with the
    // headers "Content-Length" "-1" and "Content-Type" "none/none" added
    // beside the request's; like response headers, they are not sent again.
    // Waits with zuSOCKET_FLAG_NONE on the main thread while the main loop
    // runs, else with zuSOCKET_FLAG_BLOCK; the socket's flags and
    // notification settings are restored afterwards, then set to
    // zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_BLOCK for the body.
    zuInputStream* GetInputStream(const zuString& path) override;
    zuProtocolError GetError() override { return m_protocolError; }
    // GetHeader("Content-Type").
    zuString GetContentType() override;
    // Credentials for Basic authorization of the following requests.
    void SetUser(const zuString& user) override { m_user = user; }
    void SetPassword(const zuString& password) override { m_password = password; }

    // Resolves host (blocking) and records it as the server with the port,
    // or the "http" service (80 when it is unknown) when port is 0; the
    // following requests send "Host" as host exactly as given, with ":port"
    // unless the port is 80. No connection is opened. A host that does not
    // resolve: false, no server, zuPROTO_ERR_NETWORK.
    virtual bool Connect(const zuString& host, unsigned short port);

    // Sets a request header. The first call after a response empties the
    // table (which then holds the response headers). An existing entry whose
    // name matches without regard to ASCII case keeps its name and gets the
    // new value; otherwise the entry is added under name as given.
    void SetHeader(const zuString& name, const zuString& value);
    // The value of the first entry whose name matches without regard to
    // ASCII case; "" when there is none. After a response: its headers.
    zuString GetHeader(const zuString& name) const;
    // A non-empty body makes the next request a POST; it is sent once.
    void SetPostBuffer(const zuString& body) { m_postBuffer = body; }
    // Recorded only; requests are the same in both modes.
    void SetProxyMode(bool on) { m_proxyMode = on; }
    // The status code of the last response; 0 before one was read.
    int GetResponse() const { return m_responseCode; }
    // The status line of the last response as received (without CR LF);
    // empty before one was read.
    zuString GetStatusLine() const { return m_statusLine; }
    // The header table: after a response, that response's headers (in the
    // table's order); before, the headers set for the next request.
    const zuStringToStringHashMap& GetHeaders() const { return m_headers; }
    // The header lines of the last response exactly as received and in
    // their order, repeated names included, each followed by CR LF; without
    // the status line and the empty line that ends them. Empty before a
    // response was read, and for an answer without an "HTTP/" status line.
    zuString GetRawHeaders() const { return m_rawHeaders; }

    // Bounds each following request as a whole: connecting, sending, the
    // response head and every read of its body must be done within seconds
    // of the GetInputStream call; 0 (the default) sets no bound. Each wait
    // is still bounded by the socket's timeout as well; while a request
    // runs under a bound the socket's timeout is lowered to what is left
    // (rounded up to whole seconds for the waits between reads) and set
    // back when the stream is deleted. When the time is up, the request
    // fails as a timed-out wait does (zuPROTO_ERR_CONNECT while connecting,
    // zuPROTO_ERR_NETWORK during the exchange, a read error on the stream)
    // and MaxTimeExceeded() becomes true.
    void SetMaxTime(long seconds) { m_maxTimeSecs = seconds > 0 ? seconds : 0; }
    long GetMaxTime() const { return m_maxTimeSecs; }
    // Whether the last request ran out of its SetMaxTime bound.
    bool MaxTimeExceeded() const { return m_maxTimeExceeded; }

    // The "http" registry record: service "80", needs a server.
    static zuProtoInfo g_proto_zuHTTP;

protected:
    zuStringToStringHashMap::iterator FindHeader(const zuString& name);
    zuStringToStringHashMap::const_iterator FindHeader(const zuString& name) const;
    void ClearHeaders() { m_headers.clear(); }
    // Writes one "Name: value" CR LF line per table entry, all in one Write.
    void SendHeaders();
    // "Basic " and the RFC 4648 Base64 form of user ":" password (each part
    // ending at its first NUL).
    zuString GenerateAuthString(const zuString& user, const zuString& password) const;
    // Sends the request on the open connection and reads status and
    // headers; false on failure with m_protocolError set (an unknown kind
    // returns false at once and changes nothing).
    bool BuildRequest(const zuString& path, zuHTTP_Req kind);
    // Reads the response headers into the table (name before the first ':'
    // as received, value after it trimmed; a line without ':' is a name with
    // an empty value; a repeated name replaces the earlier value). Fails with
    // zuPROTO_ERR_PROTOCOL on the limits, a NUL byte or conflicting lengths.
    bool ParseHeaders();

    zuProtocolError m_protocolError;
    zuStringToStringHashMap m_headers;
    bool m_headersFromResponse;
    bool m_proxyMode;
    // Where GetInputStream connects; made by Connect.
    std::unique_ptr<zuSockAddress> m_serverAddress;
    zuString m_postBuffer;
    int m_responseCode;
    zuString m_statusLine;
    zuString m_rawHeaders;
    zuString m_user;
    zuString m_password;
    // "Host" for requests in origin form: the host text given to Connect,
    // with ":port" unless the port is 80.
    zuString m_hostHeader;

private:
    // Under a SetMaxTime bound: false (and MaxTimeExceeded) once the
    // deadline has passed; otherwise lowers the socket's timeout to the time
    // left and returns true. Always true without a bound.
    bool LimitWaitsToDeadline();
    // Ends the bound of the current request: the caller's timeout returns.
    void EndDeadline();
    // Whether the path and every header that the next request would send
    // are free of CR, LF and NUL.
    bool IsRequestClean(const zuString& path) const;
    // Writes all of the bytes (one Write, repeated until done or failed).
    void WriteAll(const char* bytes, size_t count);
    void SetCork(bool on);
    // Appends the header lines of SendHeaders to `out`.
    void AppendHeaders(std::string& out) const;
    // Sends the request head (changed: a small body may be appended) and
    // the body, in as few writes as their size allows.
    void SendRequest(std::string& head, const zuString* body);

    long m_maxTimeSecs = 0;
    bool m_maxTimeExceeded = false;
    // Monotonic milliseconds at which the current request must be done; 0
    // when it runs without a bound.
    long long m_deadlineMs = 0;
    // The socket's timeout as the caller set it, restored by EndDeadline.
    long m_callerTimeoutSecs = 0;
    // The stream handed out by GetInputStream and not yet deleted.
    zuHTTPStream* m_stream;
    // Lines and bytes of the response head read so far.
    size_t m_headLines;
    size_t m_headBytes;

    friend class zuHTTPStream;
};

// The body of one response, read from the zuHTTP's connection (with the
// socket's flags zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_BLOCK, so each raw
// read waits inside the endpoint up to the socket's timeout).
//
// With a "Content-Length" (a decimal number of up to 64 bits): each raw read
// asks the socket for no more than the bytes that remain, so bytes after the
// body are never delivered and a read never waits for bytes the server will
// not send; once the length is reached the stream reports end of stream
// (at once for "Content-Length: 0"). A connection that ends early gives a
// short read with the read error. Without a length (none, "-1", or a value
// that is not a decimal number): the body runs to the server's orderly
// close, which is reported as end of stream, not as a read error; a reset,
// any other failure of the connection and a wait that runs out before the
// server closes stay read errors.
// Deleting the stream closes the connection (the zuHTTP's Abort). A stream
// whose zuHTTP was destroyed is detached: its reads fail with the read error
// and deleting it touches nothing else.
class ZU_NET_API zuHTTPStream : public zuSocketInputStream {
public:
    // All bits set: the response gave no usable length.
    static constexpr unsigned long long kUnknownLength = ~0ull;

    explicit zuHTTPStream(zuHTTP* http);
    ~zuHTTPStream() override;

    // The body length; (size_t)-1 when it is unknown.
    size_t GetSize() const override;
    // The body length; zuInvalidOffset when it is unknown (or above the
    // largest zuFileOffset).
    zuFileOffset GetLength() const override;

    // The length parsed from a "Content-Length" value: a run of decimal
    // digits that fits in 64 bits (and is not all bits set), else
    // kUnknownLength.
    static unsigned long long ParseContentLength(const zuString& value);

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

    zuHTTP* m_http;
    unsigned long long m_contentLength;
    unsigned long long m_bytesRead;

    friend class zuHTTP;
};

// Referenced by the URL unit so that the "http" record is linked wherever
// zuURL is; library-internal.
extern int zuHTTPProtocolMarker;

#endif
