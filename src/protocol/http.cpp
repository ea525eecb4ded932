#include <zu/http.h>

#include "protocol/prototext.h"

#include <zu/base/app.h>
#include <zu/base/datetime.h>
#include <zu/base/log.h>
#include <zu/base/thread.h>
#include <zu/base/tokenzr.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

#include <string>

#include <vector>

ZU_IMPLEMENT_DYNAMIC_CLASS(zuHTTP, zuProtocol)

zuProtoInfo zuHTTP::g_proto_zuHTTP("http", "80", true, &zuHTTP::ms_classInfo);

int zuHTTPProtocolMarker = 0;

namespace {

const char kTraceMask[] = "zuSocket";

bool OnRunningMainLoop()
{
    if (!zuThread::IsMain())
        return false;
    zuAppConsole* app = zuAppConsole::GetInstance();
    return app && app->IsMainLoopRunning();
}

bool HasNul(const zuString& text)
{
    return text.str().find('\0') != std::string::npos;
}

bool IsSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// For a target in absolute form ("scheme://authority/..."), as sent to a
// proxy, the authority without user information; else "".
zuString AbsoluteTargetAuthority(const zuString& path)
{
    const std::string& text = path.str();
    const size_t sep = text.find("://");
    if (sep == std::string::npos || sep == 0)
        return zuString();
    for (size_t i = 0; i < sep; ++i)
        if (!IsSchemeChar(text[i]))
            return zuString();
    const size_t from = sep + 3;
    const size_t to = text.find_first_of("/?#", from);
    std::string authority = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    return zuString(std::move(authority));
}

// The "Host" text for a server: the host, plus ":port" unless the port is
// the scheme's default.
zuString HostText(const zuString& host, unsigned short port, unsigned short defaultPort)
{
    if (port == 0 || port == defaultPort)
        return host;
    return zuString::Format("%s:%u", host.c_str(), (unsigned)port);
}

bool IsCredentialHeader(const zuString& name)
{
    return name.CmpNoCase("Authorization") == 0 || name.CmpNoCase("Proxy-Authorization") == 0;
}

zuString Base64(const char* data, size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned long group = ((unsigned long)in[i] << 16) | ((unsigned long)in[i + 1] << 8) | in[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    if (length - i == 1) {
        const unsigned long group = (unsigned long)in[i] << 16;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += "==";
    } else if (length - i == 2) {
        const unsigned long group = ((unsigned long)in[i] << 16) | ((unsigned long)in[i + 1] << 8);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += '=';
    }
    return zuString(std::move(out));
}

} // namespace

zuHTTP::zuHTTP()
    : m_protocolError(zuPROTO_ERR_NONE),
      m_headers(100),
      m_headersFromResponse(false),
      m_proxyMode(false),
      m_responseCode(0),
      m_defaultPort(80),
      m_stream(nullptr),
      m_headLines(0),
      m_headBytes(0)
{
    SetNotify(zuSOCKET_LOST_FLAG);
}

zuHTTP::~zuHTTP()
{
    // A stream that is still out must not read through a freed object.
    if (m_stream)
        m_stream->m_http = nullptr;
    ClearHeaders();
}

bool zuHTTP::Connect(const zuString& host)
{
    return Connect(host, 0);
}

bool zuHTTP::Connect(const zuString& host, unsigned short port)
{
    if (m_serverAddress) {
        m_serverAddress.reset();
        Close();
    }
    std::unique_ptr<zuIPV4address> address(new zuIPV4address);
    if (!address->Hostname(host)) {
        m_protocolError = zuPROTO_ERR_NETWORK;
        return false;
    }
    if (port != 0)
        address->Service(port);
    else if (!address->Service(zuString("http")))
        address->Service((unsigned short)80);
    m_hostHeader = HostText(host, address->Service(), m_defaultPort);
    m_serverAddress = std::move(address);
    return true;
}

bool zuHTTP::Connect(zuSockAddress& address, bool)
{
    if (m_serverAddress) {
        m_serverAddress.reset();
        Close();
    }
    m_serverAddress.reset(address.Clone());
    m_hostHeader.Empty();
    if (const zuIPV4address* v4 = zuDynamicCast(&address, zuIPV4address))
        m_hostHeader = HostText(v4->OrigHostname(), v4->Service(), m_defaultPort);
    return true;
}

zuSocketFlags zuHTTP::ExchangeFlags()
{
    return OnRunningMainLoop() ? zuSOCKET_FLAG_NONE : zuSOCKET_FLAG_BLOCK;
}

bool zuHTTP::OpenConnection()
{
    return zuProtocol::Connect(*m_serverAddress, true);
}

bool zuHTTP::LimitWaitsToDeadline()
{
    if (m_deadlineMs == 0)
        return true;
    const long long left = m_deadlineMs - zuGetMonotonicMillis();
    if (left <= 0) {
        m_maxTimeExceeded = true;
        return false;
    }
    const long seconds = (long)((left + 999) / 1000);
    zuSocketBase::SetTimeout(seconds < m_callerTimeoutSecs ? seconds : m_callerTimeoutSecs);
    // Transfers that wait inside the endpoint honour the milliseconds.
    if (left < (long long)m_callerTimeoutSecs * 1000)
        LimitEndpointWaits(left);
    return true;
}

void zuHTTP::EndDeadline()
{
    if (m_deadlineMs == 0)
        return;
    m_deadlineMs = 0;
    zuSocketBase::SetTimeout(m_callerTimeoutSecs);
}

bool zuHTTP::Abort()
{
    return zuSocketBase::Close();
}

zuString zuHTTP::GetContentType()
{
    return GetHeader("Content-Type");
}

zuStringToStringHashMap::iterator zuHTTP::FindHeader(const zuString& name)
{
    zuStringToStringHashMap::iterator it = m_headers.begin();
    for (; it != m_headers.end(); ++it)
        if (it->first.CmpNoCase(name) == 0)
            break;
    return it;
}

zuStringToStringHashMap::const_iterator zuHTTP::FindHeader(const zuString& name) const
{
    zuStringToStringHashMap::const_iterator it = m_headers.begin();
    for (; it != m_headers.end(); ++it)
        if (it->first.CmpNoCase(name) == 0)
            break;
    return it;
}

void zuHTTP::SetHeader(const zuString& name, const zuString& value)
{
    if (m_headersFromResponse) {
        ClearHeaders();
        m_headersFromResponse = false;
    }
    zuStringToStringHashMap::iterator it = FindHeader(name);
    if (it != m_headers.end())
        it->second = value;
    else
        m_headers[name] = value;
}

zuString zuHTTP::GetHeader(const zuString& name) const
{
    zuStringToStringHashMap::const_iterator it = FindHeader(name);
    return it == m_headers.end() ? zuString() : it->second;
}

zuString zuHTTP::GenerateAuthString(const zuString& user, const zuString& password) const
{
    const zuString credentials = zuString::Format("%s:%s", user.c_str(), password.c_str());
    return "Basic " + Base64(credentials.data(), credentials.Len());
}

bool zuHTTP::IsRequestClean(const zuString& path) const
{
    if (!IsRequestTarget(path))
        return false;
    // Response headers still in the table are dropped before the request is
    // built, so only headers set for this request go out.
    if (m_headersFromResponse)
        return true;
    for (zuStringToStringHashMap::const_iterator it = m_headers.begin(); it != m_headers.end(); ++it)
        if (HasLineBreakOrNul(it->first) || HasLineBreakOrNul(it->second))
            return false;
    return true;
}

void zuHTTP::WriteAll(const char* bytes, size_t count)
{
    const zuSocketFlags flags = GetFlags();
    SetFlags(flags | zuSOCKET_FLAG_WAITALL);
    Write(bytes, (unsigned int)count);
    SetFlags(flags);
}

// A request that fits one segment of any path (the 536 bytes every IPv4
// host must accept) leaves in one write: nothing of it can wait for an
// acknowledgement. A longer one is written at once too, but under TCP_CORK,
// so that its last, partial segment is not held back by Nagle's algorithm
// until the server acknowledges the full ones before it; clearing the cork
// sends it. Where TCP_CORK does not exist, TCP_NODELAY is used.
namespace {
const size_t kSingleSegment = 536;
}

void zuHTTP::SetCork(bool on)
{
#ifdef TCP_CORK
    const int value = on ? 1 : 0;
    SetOption(IPPROTO_TCP, TCP_CORK, &value, sizeof(value));
#else
    if (on) {
        const int value = 1;
        SetOption(IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
    }
#endif
}

void zuHTTP::AppendHeaders(std::string& out) const
{
    const bool trace = zuLog::IsAllowedTraceMask(kTraceMask);
    for (zuStringToStringHashMap::const_iterator it = m_headers.begin(); it != m_headers.end(); ++it) {
        // Each part ends at its first NUL, as with "%s: %s\r\n".
        out += it->first.c_str();
        out += ": ";
        out += it->second.c_str();
        out += "\r\n";
        if (trace)
            zuLogTrace(kTraceMask, "zuHTTP: > %s: %s", it->first.c_str(),
                       IsCredentialHeader(it->first) ? "(not shown)" : it->second.c_str());
    }
}

void zuHTTP::SendHeaders()
{
    std::string lines;
    AppendHeaders(lines);
    WriteAll(lines.data(), lines.size());
}

void zuHTTP::SendRequest(std::string& head, const zuString* body)
{
    const size_t bodySize = body ? body->Len() : 0;
    if (head.size() + bodySize <= kSingleSegment) {
        if (bodySize)
            head.append(body->data(), bodySize);
        WriteAll(head.data(), head.size());
        return;
    }
    struct iovec parts[2] = {
        {&head[0], head.size()},
        {const_cast<char*>(bodySize ? body->data() : ""), bodySize},
    };
    SetCork(true);
    const zuSocketFlags flags = GetFlags();
    SetFlags(flags | zuSOCKET_FLAG_WAITALL);
    m_inWrite = true;
    _WriteV(parts, bodySize ? 2 : 1);
    m_inWrite = false;
    SetFlags(flags);
    SetCork(false);
}

bool zuHTTP::BuildRequest(const zuString& path, zuHTTP_Req kind)
{
    const char* method;
    switch (kind) {
    case zuHTTP_GET:
        method = "GET";
        break;
    case zuHTTP_POST:
        method = "POST";
        break;
    default:
        return false;
    }

    if (m_headersFromResponse) {
        ClearHeaders();
        m_headersFromResponse = false;
    }

    // What the request adds on its own belongs to this request alone: it is
    // taken out of the table once sent, so that a later request (which may
    // be for another URL through the same proxy) neither repeats it nor
    // mistakes it for a header its caller set.
    std::vector<zuString> added;
    auto addDefault = [&](const zuString& name, const zuString& value) {
        if (FindHeader(name) != m_headers.end())
            return;
        m_headers[name] = value;
        added.push_back(name);
    };
    auto dropDefaults = [&]() {
        for (const zuString& name : added)
            m_headers.erase(name);
    };

    if (kind == zuHTTP_POST)
        addDefault("Content-Length", zuString::Format("%lu", (unsigned long)m_postBuffer.Len()));
    m_responseCode = 0;
    m_statusLine.Empty();
    m_rawHeaders.Empty();
    // Through a proxy the target names the origin server, and so must Host.
    const zuString authority = AbsoluteTargetAuthority(path);
    const zuString host = authority.IsEmpty() ? m_hostHeader : authority;
    if (!host.IsEmpty())
        addDefault("Host", host);
    addDefault("User-Agent", kHTTPUserAgent);
    if (!m_proxyUser.IsEmpty() || !m_proxyPassword.IsEmpty())
        addDefault("Proxy-Authorization", GenerateAuthString(m_proxyUser, m_proxyPassword));
    if (!m_user.IsEmpty() || !m_password.IsEmpty()) {
        const zuString credentials = GenerateAuthString(m_user, m_password);
        zuStringToStringHashMap::iterator it = FindHeader("Authorization");
        if (it != m_headers.end())
            it->second = credentials;
        else
            addDefault("Authorization", credentials);
    }
    if (!IsRequestClean(path)) {
        dropDefaults();
        m_protocolError = zuPROTO_ERR_PROTOCOL;
        return false;
    }

    SaveState();
    SetFlags(ExchangeFlags());
    Notify(false);

    // The whole head, and a body that fits with it, goes out in one write.
    const zuString requestLine = zuString::Format("%s %s HTTP/1.0\r\n", method, path.c_str());
    std::string head = requestLine.mb_str();
    zuLogTrace(kTraceMask, "zuHTTP: > %s %s HTTP/1.0", method, path.c_str());
    AppendHeaders(head);
    head += "\r\n";
    SendRequest(head, kind == zuHTTP_POST ? &m_postBuffer : nullptr);
    if (kind == zuHTTP_POST)
        m_postBuffer = "";
    dropDefaults();

    m_headLines = 0;
    m_headBytes = 0;
    bool interim = false;
    for (;;) {
        zuString status;
        m_protocolError = LimitWaitsToDeadline() ? ReadLine(this, status, kMaxHeaderLine) : zuPROTO_ERR_NETWORK;
        if (m_protocolError == zuPROTO_ERR_NONE && HasNul(status))
            m_protocolError = zuPROTO_ERR_PROTOCOL;
        if (m_protocolError != zuPROTO_ERR_NONE) {
            LimitWaitsToDeadline();
            RestoreState();
            return false;
        }
        zuLogTrace(kTraceMask, "zuHTTP: < %s", status.c_str());
        m_statusLine = status;
        m_headBytes += status.Len() + 2;

        if (!status.Contains("HTTP/")) {
            if (interim) {
                // An interim answer promises a real one, not raw data.
                m_protocolError = zuPROTO_ERR_PROTOCOL;
                RestoreState();
                return false;
            }
            SetHeader("Content-Length", "-1");
            SetHeader("Content-Type", "none/none");
            // These describe the answer, not a request: the next request
            // starts afresh, or it would send "Content-Length: -1" (and a
            // POST body under that length).
            m_headersFromResponse = true;
            RestoreState();
            return true;
        }

        zuStringTokenizer tokens(status, " ");
        tokens.GetNextToken();
        const zuString code = tokens.GetNextToken();
        if (!IsStatusCode(code)) {
            m_protocolError = zuPROTO_ERR_PROTOCOL;
            RestoreState();
            return false;
        }
        m_responseCode = atoi(code.c_str());

        if (code[0] == '1') {
            // 1xx answers are interim: their head is read past and the
            // final answer follows. 101 switches to another protocol, which
            // this client never asks for.
            if (m_responseCode == 101 || ++m_headLines > kMaxHeaderLines || !ParseHeaders()) {
                if (m_protocolError == zuPROTO_ERR_NONE)
                    m_protocolError = zuPROTO_ERR_PROTOCOL;
                RestoreState();
                return false;
            }
            interim = true;
            continue;
        }
        if (code[0] == '2' || code[0] == '3') {
            const bool ok = ParseHeaders();
            RestoreState();
            return ok;
        }
        m_protocolError = zuPROTO_ERR_NO_FILE;
        RestoreState();
        return false;
    }
}

bool zuHTTP::ParseHeaders()
{
    ClearHeaders();
    m_rawHeaders.Empty();
    m_headersFromResponse = true;

    bool haveLength = false;
    zuString length;
    zuString line;
    for (;;) {
        const size_t budget = m_headBytes < kMaxHeaderBlock ? kMaxHeaderBlock - m_headBytes : 0;
        if (!LimitWaitsToDeadline()) {
            m_protocolError = zuPROTO_ERR_NETWORK;
            return false;
        }
        m_protocolError = ReadLine(this, line, budget < kMaxHeaderLine ? budget : kMaxHeaderLine);
        if (m_protocolError != zuPROTO_ERR_NONE) {
            LimitWaitsToDeadline();
            return false;
        }
        if (line.IsEmpty())
            return true;
        m_headBytes += line.Len() + 2;
        if (m_headBytes > kMaxHeaderBlock || ++m_headLines > kMaxHeaderLines || HasNul(line)) {
            m_protocolError = zuPROTO_ERR_PROTOCOL;
            return false;
        }
        // Lines end at CR LF (a lone LF stays inside a line), so the line and
        // CR LF are the bytes as they came.
        m_rawHeaders << line << "\r\n";

        const int colon = line.Find(':');
        if (colon == zuNOT_FOUND) {
            m_headers[line] = zuString();
            continue;
        }
        zuString value = line.Mid((size_t)colon + 1);
        value.Trim(true).Trim(false);
        const zuString name = line.Left((size_t)colon);
        // Two lengths that disagree leave the body's end unknown; taking
        // either could splice another response's bytes into this body.
        if (name.CmpNoCase("Content-Length") == 0) {
            if (haveLength && value != length) {
                m_protocolError = zuPROTO_ERR_PROTOCOL;
                return false;
            }
            haveLength = true;
            length = value;
        }
        m_headers[name] = value;
    }
}

zuInputStream* zuHTTP::GetInputStream(const zuString& path)
{
    // The connection still carries the body of the stream that is out: a
    // new request would take it away from under that stream.
    if (m_stream) {
        m_protocolError = zuPROTO_ERR_STREAMING;
        return nullptr;
    }
    m_protocolError = zuPROTO_ERR_CONNECT;
    EndDeadline();
    m_maxTimeExceeded = false;
    if (!m_serverAddress)
        return nullptr;
    if (!IsRequestClean(path)) {
        m_protocolError = zuPROTO_ERR_PROTOCOL;
        return nullptr;
    }
    if (m_maxTimeSecs > 0) {
        m_callerTimeoutSecs = m_timeoutSecs;
        m_deadlineMs = zuGetMonotonicMillis() + (long long)m_maxTimeSecs * 1000;
        LimitWaitsToDeadline();
    }
    if (!OpenConnection()) {
        LimitWaitsToDeadline();
        EndDeadline();
        return nullptr;
    }
    if (!LimitWaitsToDeadline()) {
        m_protocolError = zuPROTO_ERR_NETWORK;
        EndDeadline();
        return nullptr;
    }
    if (!BuildRequest(path, m_postBuffer.IsEmpty() ? zuHTTP_GET : zuHTTP_POST)) {
        EndDeadline();
        return nullptr;
    }

    zuHTTPStream* stream = new zuHTTPStream(this);
    const zuString length = GetHeader("Content-Length");
    stream->m_contentLength =
        length.IsEmpty() ? zuHTTPStream::kUnknownLength : zuHTTPStream::ParseContentLength(length);
    stream->m_bytesRead = 0;
    m_stream = stream;

    Notify(false);
    SetFlags(zuSOCKET_FLAG_WAITALL | zuSOCKET_FLAG_BLOCK);
    return stream;
}

zuHTTPStream::zuHTTPStream(zuHTTP* http)
    : zuSocketInputStream(*http), m_http(http), m_contentLength(kUnknownLength), m_bytesRead(0)
{
}

zuHTTPStream::~zuHTTPStream()
{
    if (!m_http)
        return;
    if (m_http->m_stream == this)
        m_http->m_stream = nullptr;
    m_http->EndDeadline();
    m_http->Abort();
}

size_t zuHTTPStream::GetSize() const
{
    if (m_contentLength == kUnknownLength || m_contentLength > (unsigned long long)SIZE_MAX)
        return (size_t)-1;
    return (size_t)m_contentLength;
}

zuFileOffset zuHTTPStream::GetLength() const
{
    if (m_contentLength == kUnknownLength || m_contentLength > (unsigned long long)INT64_MAX)
        return zuInvalidOffset;
    return (zuFileOffset)m_contentLength;
}

unsigned long long zuHTTPStream::ParseContentLength(const zuString& value)
{
    if (value.IsEmpty())
        return kUnknownLength;
    unsigned long long length = 0;
    for (size_t i = 0; i < value.Len(); ++i) {
        const char c = value[i];
        if (c < '0' || c > '9')
            return kUnknownLength;
        const unsigned digit = (unsigned)(c - '0');
        if (length > (kUnknownLength - digit) / 10)
            return kUnknownLength;
        length = length * 10 + digit;
    }
    return length;
}

size_t zuHTTPStream::OnSysRead(void* buffer, size_t size)
{
    if (!m_http) {
        m_lasterror = zuSTREAM_READ_ERROR;
        return 0;
    }
    if (m_contentLength != kUnknownLength) {
        if (m_bytesRead >= m_contentLength) {
            m_lasterror = zuSTREAM_EOF;
            return 0;
        }
        // Asking for no more than the rest of the body keeps a wait-all read
        // from waiting for bytes that will never come and from taking bytes
        // that are not part of the body.
        const unsigned long long remaining = m_contentLength - m_bytesRead;
        if (size > remaining)
            size = (size_t)remaining;
    }
    size_t count;
    if (m_http->m_deadlineMs != 0) {
        // A wait-all read would keep going as long as each piece comes
        // within the timeout; one transfer per call lets the deadline be
        // checked between them.
        if (!m_http->LimitWaitsToDeadline()) {
            m_lasterror = zuSTREAM_READ_ERROR;
            return 0;
        }
        const zuSocketFlags flags = m_http->GetFlags();
        m_http->SetFlags(flags & ~zuSOCKET_FLAG_WAITALL);
        count = zuSocketInputStream::OnSysRead(buffer, size);
        m_http->SetFlags(flags);
        if (m_lasterror != zuSTREAM_NO_ERROR)
            m_http->LimitWaitsToDeadline();
    } else {
        count = zuSocketInputStream::OnSysRead(buffer, size);
    }
    m_bytesRead += count;
    // Without a length only the server's orderly close ends the body. A
    // reset, a closed socket or any other failure leaves it cut short, and a
    // server that merely stops sending has not finished it.
    if (m_contentLength == kUnknownLength && m_lasterror == zuSTREAM_READ_ERROR) {
        const zuSocketError error = m_http->LastError();
        if (error != zuSOCKET_ERR_TIMED_OUT && error != zuSOCKET_ERR_IO && error != zuSOCKET_ERR_INVALID_SOCKET)
            m_lasterror = zuSTREAM_EOF;
    }
    return count;
}
