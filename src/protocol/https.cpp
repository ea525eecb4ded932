/*
 * Makes HTTP requests run over TLS, either straight to the server or through a proxy's CONNECT
 * tunnel. OpenConnection() first gets a plain TCP connection, from zuProtocol::Connect() or from
 * OpenTunnel(), and then starts TLS on that same socket. SetTunnel() must therefore be called
 * before the connection is opened. Failures are left in m_protocolError, and the proxy's status in
 * m_responseCode and m_statusLine.
 */
#include <zu/https.h>

#include "protocol/prototext.h"

#include <zu/base/log.h>
#include <zu/base/tokenzr.h>

ZU_IMPLEMENT_DYNAMIC_CLASS(zuHTTPS, zuHTTP)

zuProtoInfo zuHTTPS::g_proto_zuHTTPS("https", "443", true, &zuHTTPS::ms_classInfo);

// zuURL's protocol table takes this object's address, which keeps the unit and its registry record
// above in a static link.
int zuHTTPSProtocolMarker = 0;

namespace {

const char kTraceMask[] = "zuSocket";
const unsigned short kHttpsPort = 443;

// A function-local static is built on first use, so static objects in other units can use it
// whatever the initialisation order.
zuTLSOptions& DefaultOptions()
{
    static zuTLSOptions options;
    return options;
}

// The host text an address was made from, or its dotted address.
zuString HostOf(const zuSockAddress* address)
{
    const zuIPV4address* v4 = zuDynamicCast(const_cast<zuSockAddress*>(address), zuIPV4address);
    if (!v4)
        return zuString();
    if (!v4->OrigHostname().IsEmpty())
        return v4->OrigHostname();
    zuIPV4address copy(*v4);
    return copy.IPAddress();
}

unsigned short PortOf(const zuSockAddress* address)
{
    const zuIPV4address* v4 = zuDynamicCast(const_cast<zuSockAddress*>(address), zuIPV4address);
    return v4 ? v4->Service() : 0;
}


} // namespace

zuHTTPS::zuHTTPS() : m_tlsOptions(DefaultOptions())
{
    m_defaultPort = kHttpsPort;
}

zuHTTPS::~zuHTTPS() = default;

bool zuHTTPS::Connect(const zuString& host, unsigned short port)
{
    return zuHTTP::Connect(host, port ? port : kHttpsPort);
}

void zuHTTPS::SetTunnel(const zuHTTP* proxy)
{
    // The old tunnel is dropped before the check, so a null proxy, or one without an address,
    // means a direct connection.
    m_tunnelProxy.reset();
    m_tunnelUser.Empty();
    m_tunnelPassword.Empty();
    if (!proxy || !proxy->m_serverAddress)
        return;
    // The address is cloned because the proxy object may be deleted or pointed elsewhere while
    // this object lives.
    m_tunnelProxy.reset(proxy->m_serverAddress->Clone());
    m_tunnelUser = proxy->m_proxyUser;
    m_tunnelPassword = proxy->m_proxyPassword;
}

void zuHTTPS::SetDefaultTLSOptions(const zuTLSOptions& options)
{
    DefaultOptions() = options;
}

const zuTLSOptions& zuHTTPS::GetDefaultTLSOptions()
{
    return DefaultOptions();
}

bool zuHTTPS::OpenConnection()
{
    if (m_tunnelProxy) {
        if (!OpenTunnel())
            return false;
    } else if (!zuProtocol::Connect(*m_serverAddress, true)) {
        return false;
    }

    // Works on a copy, so a host name filled in for this server does not stay in m_tlsOptions for
    // the next one.
    zuTLSOptions options = m_tlsOptions;
    if (options.hostName.IsEmpty())
        options.hostName = HostOf(m_serverAddress.get());
    SaveState();
    SetFlags(ExchangeFlags());
    Notify(false);
    const bool ok = StartTLS(options);
    // Restored before the result is looked at, so both outcomes leave the socket's saved state in
    // place.
    RestoreState();
    if (!ok) {
        zuLogTrace(kTraceMask, "zuHTTPS: TLS with %s failed: %s", options.hostName.c_str(),
                   GetTLSErrorText().c_str());
        m_protocolError = zuPROTO_ERR_CONNECT;
    }
    return ok;
}

bool zuHTTPS::OpenTunnel()
{
    m_responseCode = 0;
    m_statusLine.Empty();
    const zuString target = zuString::Format("%s:%u", HostOf(m_serverAddress.get()).c_str(),
                                             (unsigned)PortOf(m_serverAddress.get()));
    // Tested before connecting: a host with a space or control byte fails without any contact with
    // the proxy.
    if (target.IsEmpty() || !IsRequestTarget(target)) {
        m_protocolError = zuPROTO_ERR_PROTOCOL;
        return false;
    }
    if (!zuProtocol::Connect(*m_tunnelProxy, true)) {
        m_protocolError = zuPROTO_ERR_CONNECT;
        return false;
    }

    zuString request = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\nUser-Agent: " + kHTTPUserAgent +
                       "\r\n";
    if (!m_tunnelUser.IsEmpty() || !m_tunnelPassword.IsEmpty())
        request << "Proxy-Authorization: " << GenerateAuthString(m_tunnelUser, m_tunnelPassword) << "\r\n";
    request << "\r\n";
    // Traces the request line alone, which keeps the proxy credentials out of the log.
    zuLogTrace(kTraceMask, "zuHTTPS: > CONNECT %s HTTP/1.0", target.c_str());

    SaveState();
    SetFlags(ExchangeFlags() | zuSOCKET_FLAG_WAITALL);
    Notify(false);
    // Every failure after SaveState() must leave through here, so that the state is restored and
    // the half-open tunnel closed.
    auto fail = [this](zuProtocolError error) {
        m_protocolError = error;
        RestoreState();
        Close();
        return false;
    };

    Write(request.data(), (unsigned int)request.Len());
    if (Error())
        return fail(zuPROTO_ERR_NETWORK);

    zuString line;
    zuProtocolError error = ReadLine(this, line, kMaxHeaderLine);
    if (error != zuPROTO_ERR_NONE)
        return fail(error);
    zuLogTrace(kTraceMask, "zuHTTPS: < %s", line.c_str());
    m_statusLine = line;
    zuStringTokenizer tokens(line, " ");
    const zuString version = tokens.GetNextToken();
    const zuString code = tokens.GetNextToken();
    if (!version.StartsWith("HTTP/") || !IsStatusCode(code))
        return fail(zuPROTO_ERR_PROTOCOL);
    m_responseCode = atoi(code.c_str());

    // The answer's head is read past; its limits are those of any answer.
    size_t lines = 0;
    // ReadLine() strips the line end, so 2 is added for CR LF: "HTTP/1.0 200 OK" counts as 17
    // bytes.
    size_t bytes = line.Len() + 2;
    for (;;) {
        error = ReadLine(this, line, kMaxHeaderLine);
        if (error != zuPROTO_ERR_NONE)
            return fail(error);
        if (line.IsEmpty())
            break;
        bytes += line.Len() + 2;
        if (++lines > kMaxHeaderLines || bytes > kMaxHeaderBlock)
            return fail(zuPROTO_ERR_PROTOCOL);
    }
    // Any 2xx opens the tunnel. A 407 fails here, but stays readable in m_responseCode.
    if (code[0] != '2')
        return fail(zuPROTO_ERR_CONNECT);
    // The server speaks only after the handshake begins: bytes already
    // here came from the proxy and would be taken for TLS.
    if (m_pushbackSize > m_pushbackPos)
        return fail(zuPROTO_ERR_PROTOCOL);
    // The socket stays open, for OpenConnection() to start TLS on.
    RestoreState();
    return true;
}
