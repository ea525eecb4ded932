#include <zu/url.h>

#include "protocol/prototext.h"

#include <zu/base/log.h>
#include <zu/fileproto.h>
#include <zu/ftp.h>
#include <zu/http.h>
#include <zu/https.h>
#include <zu/sckaddr.h>

#include <cstdlib>

ZU_IMPLEMENT_ABSTRACT_CLASS(zuURL, zuURI)
ZU_IMPLEMENT_DYNAMIC_CLASS(zuURLModule, zuModule)

zuProtoInfo* zuURL::ms_protocols = nullptr;
zuHTTP* zuURL::ms_proxyDefault = nullptr;
bool zuURL::ms_useDefaultProxy = false;

namespace {

// Each protocol unit defines a marker object. Referring to the markers from
// this constant-initialised table makes a static link pull those units, and
// with them their registry records, into every program that uses zuURL. A
// new protocol unit adds its marker here.
[[gnu::used]] const void* const kProtocolUnits[] = {
    &zuHTTPProtocolMarker,
    &zuHTTPSProtocolMarker,
    &zuFTPProtocolMarker,
    &zuFileProtoProtocolMarker,
};

// Under CGI the server passes the client's "Proxy:" request header as
// HTTP_PROXY, so a client could redirect the program's own requests.
bool RunningAsCGI()
{
    return std::getenv("REQUEST_METHOD") != nullptr;
}

// A port text that is a decimal number from 1 to 65535 (digits only), or 0.
unsigned short DecimalPort(const zuString& text)
{
    unsigned long value = 0;
    if (text.Len() > 5 || !text.IsNumber() || !text.ToULong(&value) || value > 65535)
        return 0;
    return (unsigned short)value;
}

// The port number a port text (a number or a service name) stands for; 0
// when it stands for none.
unsigned short PortNumber(const zuString& text)
{
    const unsigned short port = DecimalPort(text);
    if (port != 0 || text.IsEmpty())
        return port;
    zuIPV4address address;
    return address.Service(text) ? address.Service() : 0;
}

// Splits user information at its first ':' (so that an encoded ':' stays
// inside the user or the password) and percent-decodes each part (RFC 3986);
// false when a part decodes to CR, LF or NUL.
bool DecodeUserInfo(const zuString& info, zuString& user, zuString& password)
{
    user = zuURI::Unescape(info.BeforeFirst(':'));
    password = zuURI::Unescape(info.AfterFirst(':'));
    return !HasLineBreakOrNul(user) && !HasLineBreakOrNul(password);
}

// Splits a proxy text "host:port" at the first ':', accepting the usual
// "http://host:port" and "http://host:port/" forms of proxy settings and
// credentials before the host ("user:password@host:port", each part
// percent-decoded); false when there is no ':', the port is not a decimal
// number from 1 to 65535, or a credential decodes to CR, LF or NUL.
bool SplitHostAndPort(const zuString& text, zuString& host, unsigned short& port, zuString* user = nullptr,
                      zuString* password = nullptr)
{
    zuString rest = text;
    if (rest.Len() >= 7 && rest.Left(7).CmpNoCase("http://") == 0)
        rest = rest.Mid(7);
    if (!rest.IsEmpty() && rest.Last() == '/')
        rest.RemoveLast(1);
    const size_t at = rest.str().rfind('@');
    if (at != std::string::npos) {
        const zuString info = rest.Left(at);
        rest = rest.Mid(at + 1);
        zuString name, secret;
        if (!DecodeUserInfo(info, name, secret))
            return false;
        if (user)
            *user = name;
        if (password)
            *password = secret;
    }
    int colon = rest.Find(':');
    if (colon == zuNOT_FOUND)
        return false;
    host = rest.Left(static_cast<size_t>(colon));
    port = DecimalPort(rest.Mid(static_cast<size_t>(colon) + 1));
    return port != 0;
}

// Percent-encodes the bytes that cannot stand in a request line: space,
// control bytes and bytes from 0x80. Every other byte, '%' included, stays,
// so a text that is already encoded goes out unchanged.
zuString EncodeForRequest(const zuString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.Len());
    for (size_t i = 0; i < text.Len(); ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += (char)c;
        }
    }
    return zuString(std::move(out));
}

// Stands in for a missing protocol object so that GetProtocol() can keep
// its reference result: it opens nothing.
class zuInertProtocol : public zuProtocol {
public:
    bool Abort() override { return false; }
    zuInputStream* GetInputStream(const zuString&) override { return nullptr; }
    zuProtocolError GetError() override { return zuPROTO_ERR_CONNECT; }
};

zuProtocol* NewProtocol(const zuProtoInfo* info)
{
    if (!info || !info->m_classInfo)
        return nullptr;
    zuObject* object = info->m_classInfo->CreateObject();
    zuProtocol* protocol = zuDynamicCast(object, zuProtocol);
    if (!protocol)
        delete object;
    return protocol;
}

// A proxy client pointed at "host:port"; null for a text without ':'. The
// resolution results are not checked: a bad address shows when the request
// is made.
zuHTTP* NewPrivateProxy(const zuString& hostAndPort)
{
    zuString host;
    unsigned short port = 0;
    zuString user;
    zuString password;
    if (!SplitHostAndPort(hostAndPort, host, port, &user, &password))
        return nullptr;
    zuIPV4address address;
    address.Hostname(host);
    address.Service(port);
    zuHTTP* proxy = new zuHTTP;
    proxy->Connect(address, true);
    proxy->SetProxyCredentials(user, password);
    return proxy;
}

// Schemes whose protocol object reaches its server through a proxy's
// CONNECT tunnel rather than by handing the proxy the request.
bool Tunnels(zuProtocol* protocol)
{
    return protocol && zuDynamicCast(protocol, zuHTTPS) != nullptr;
}

}

zuURL::zuURL(const zuString& url)
    : zuURI(url),
      m_proxy(nullptr),
      m_protoInfo(nullptr),
      m_protocol(nullptr),
      m_error(zuURL_ERR_NONE),
      m_useProxy(false),
      m_ownsProxy(false),
      m_badPort(false)
{
    Init(url);
    ParseURL();
}

zuURL::zuURL(const zuURI& uri)
    : zuURI(uri),
      m_proxy(nullptr),
      m_protoInfo(nullptr),
      m_protocol(nullptr),
      m_error(zuURL_ERR_NONE),
      m_useProxy(false),
      m_ownsProxy(false),
      m_badPort(false)
{
    Init(uri.BuildURI());
    ParseURL();
}

zuURL::zuURL(const zuURL& other)
    : zuURI(other),
      m_proxy(nullptr),
      m_protoInfo(nullptr),
      m_protocol(nullptr),
      m_error(zuURL_ERR_NONE),
      m_useProxy(false),
      m_ownsProxy(false),
      m_badPort(false)
{
    CopyFrom(other);
}

zuURL::~zuURL()
{
    CleanData();
    ReleaseOwnProxy();
}

zuURL& zuURL::operator=(const zuURL& other)
{
    if (this == &other)
        return *this;
    CleanData();
    ReleaseOwnProxy();
    zuURI::operator=(other);
    CopyFrom(other);
    return *this;
}

zuURL& zuURL::operator=(const zuString& url)
{
    CleanData();
    ReleaseOwnProxy();
    zuURI::operator=(url);
    Init(url);
    ParseURL();
    return *this;
}

zuURL& zuURL::operator=(const zuURI& uri)
{
    if (static_cast<const zuURI*>(this) == &uri)
        return *this;
    CleanData();
    ReleaseOwnProxy();
    zuURI::operator=(uri);
    Init(uri.BuildURI());
    ParseURL();
    return *this;
}

zuURLError zuURL::SetURL(const zuString& url)
{
    *this = url;
    return m_error;
}

bool zuURL::OwnsProtocol() const
{
    return m_protocol != nullptr && m_protocol != m_proxy;
}

void zuURL::ReleaseOwnProxy()
{
    if (m_ownsProxy && m_proxy) {
        if (m_protocol == m_proxy)
            m_protocol = nullptr;
        m_proxy->Close();
        delete m_proxy;
    }
    if (m_ownsProxy)
        m_proxy = nullptr;
    m_ownsProxy = false;
    m_proxyText.Empty();
}

// The copy shares only the default proxy, which neither URL owns; what the
// source owns is made anew, so each URL releases only its own objects.
void zuURL::CopyFrom(const zuURL& other)
{
    m_urlText = other.m_urlText;
    m_origText = other.m_origText;
    m_maxTimeSecs = other.m_maxTimeSecs;
    m_error = other.m_error;
    m_badPort = other.m_badPort;
    m_useProxy = other.m_useProxy;
    m_protoInfo = other.m_protoInfo;
    m_protocol = nullptr;
    m_proxy = nullptr;
    m_ownsProxy = false;
    m_proxyText.Empty();

    if (other.m_ownsProxy) {
        m_proxy = NewPrivateProxy(other.m_proxyText);
        m_ownsProxy = m_proxy != nullptr;
        if (m_ownsProxy)
            m_proxyText = other.m_proxyText;
    } else {
        m_proxy = other.m_proxy;
    }

    if (!other.m_protocol)
        return;
    if (other.m_protocol == other.m_proxy)
        m_protocol = m_proxy;
    else
        m_protocol = NewProtocol(m_protoInfo);
}

void zuURL::Init(const zuString& url)
{
    m_protocol = nullptr;
    m_error = zuURL_ERR_NONE;
    m_urlText = url;
    m_origText = url;
    m_badPort = false;

    if (ms_useDefaultProxy && !ms_proxyDefault) {
        const char* env = RunningAsCGI() ? nullptr : std::getenv("HTTP_PROXY");
        SetDefaultProxy(zuString(env));
        if (!ms_proxyDefault)
            ms_useDefaultProxy = false;
    }

    m_useProxy = ms_proxyDefault != nullptr;
    m_proxy = ms_proxyDefault;
    m_ownsProxy = false;
    m_proxyText.Empty();
}

bool zuURL::ParseURL()
{
    if (!m_protocol) {
        if (!HasScheme()) {
            m_error = zuURL_ERR_SYNTAX;
            return false;
        }
        // Checked before the scheme's default fills an empty port in.
        m_badPort = !GetPort().IsEmpty() && DecimalPort(GetPort()) == 0;
        if (!FetchProtocol()) {
            m_error = zuURL_ERR_NO_PROTOCOL;
            return false;
        }
        if (m_protoInfo->m_needsHost && !HasServer()) {
            m_error = zuURL_ERR_SYNTAX;
            return false;
        }
    }
    if (m_badPort) {
        m_error = zuURL_ERR_SYNTAX;
        return false;
    }

    if (m_useProxy && m_proxy && !Tunnels(m_protocol)) {
        m_urlText = GetScheme() + ":";
        if (m_protoInfo && m_protoInfo->m_needsHost) {
            m_urlText += "//" + GetServer();
            // The proxy connects where the text says: a port other than the
            // scheme's default must be in it.
            const unsigned short port = PortNumber(GetPort());
            if (port != 0 && port != PortNumber(m_protoInfo->m_service))
                m_urlText << ":" << zuString::Format("%u", (unsigned)port);
        }
        CleanData();
        m_protocol = m_proxy;
    }

    m_error = zuURL_ERR_NONE;
    return true;
}

bool zuURL::FetchProtocol()
{
    for (zuProtoInfo* info = ms_protocols; info; info = info->m_next) {
        if (info->m_name != GetScheme())
            continue;
        zuProtocol* protocol = NewProtocol(info);
        if (!protocol)
            return false;
        if (GetPort().IsEmpty())
            SetPort(info->m_service);
        m_protoInfo = info;
        m_protocol = protocol;
        return true;
    }
    return false;
}

void zuURL::CleanData()
{
    if (OwnsProtocol())
        m_protocol->Destroy();
    m_protocol = nullptr;
}

zuProtocol& zuURL::GetProtocol()
{
    zuASSERT_MSG(m_protocol != nullptr, "the URL has no protocol object");
    if (m_protocol)
        return *m_protocol;
    static zuProtocol* inert = new zuInertProtocol;
    return *inert;
}

zuInputStream* zuURL::GetInputStream()
{
    if (!m_protocol) {
        m_error = zuURL_ERR_NO_PROTOCOL;
        return nullptr;
    }
    if (m_badPort) {
        m_error = zuURL_ERR_SYNTAX;
        return nullptr;
    }
    m_error = zuURL_ERR_NONE;

    // After a failed set-up in proxy mode the URL may still hold the
    // protocol object made for its own scheme; that object is opened
    // directly, so its missing server is reported as such.
    const bool viaProxy = m_protocol == m_proxy;

    if (HasUserInfo()) {
        const zuString& info = GetUserInfo();
        zuString user, password;
        if (!DecodeUserInfo(info, user, password)) {
            m_error = zuURL_ERR_SYNTAX;
            return nullptr;
        }
        m_protocol->SetUser(user);
        if (info.Find(':') != zuNOT_FOUND || viaProxy)
            m_protocol->SetPassword(password);
    } else if (viaProxy) {
        // The default proxy is shared: whatever an earlier URL set on it
        // must not go out with this URL's request.
        m_protocol->SetUser(zuString());
        m_protocol->SetPassword(zuString());
    }

    // A tunnel names the server to the proxy, which resolves it.
    const bool tunnel = m_useProxy && m_proxy && Tunnels(m_protocol);
    if (!viaProxy && m_protoInfo && m_protoInfo->m_needsHost) {
        zuIPV4address address;
        if (!address.Hostname(GetServer()) && !tunnel) {
            m_error = zuURL_ERR_NO_HOST;
            return nullptr;
        }
        address.Service(GetPort());
        if (!m_protocol->Connect(address, true)) {
            m_error = zuURL_ERR_CONNECT;
            return nullptr;
        }
    }

    zuString path;
    if (viaProxy)
        path = m_urlText;
    path += GetPath().IsEmpty() ? zuString("/") : EncodeForRequest(GetPath());
    if (HasQuery())
        path << "?" << EncodeForRequest(GetQuery());
    if (HasFragment())
        path << "#" << EncodeForRequest(GetFragment());

    if (zuHTTP* http = zuDynamicCast(m_protocol, zuHTTP))
        http->SetMaxTime(m_maxTimeSecs);
    if (Tunnels(m_protocol))
        static_cast<zuHTTPS*>(m_protocol)->SetTunnel(tunnel ? m_proxy : nullptr);
    zuInputStream* stream = m_protocol->GetInputStream(path);
    if (!stream) {
        m_error = zuURL_ERR_PROTOCOL;
        return nullptr;
    }
    return stream;
}

void zuURL::SetProxy(const zuString& hostAndPort)
{
    if (hostAndPort.IsEmpty()) {
        CleanData();
        ReleaseOwnProxy();
        m_proxy = nullptr;
        m_useProxy = false;
        m_urlText = m_origText;
        m_error = zuURL_ERR_NONE;
        ParseURL();
        return;
    }

    zuHTTP* proxy = NewPrivateProxy(hostAndPort);
    if (!proxy)
        return;
    CleanData();
    ReleaseOwnProxy();
    m_proxy = proxy;
    m_ownsProxy = true;
    m_proxyText = hostAndPort;
    m_useProxy = true;
    ParseURL();
}

void zuURL::SetDefaultProxy(const zuString& hostAndPort)
{
    if (hostAndPort.IsEmpty()) {
        if (ms_proxyDefault) {
            ms_proxyDefault->Close();
            delete ms_proxyDefault;
            ms_proxyDefault = nullptr;
        }
        return;
    }

    zuString host;
    unsigned short port = 0;
    zuString user;
    zuString password;
    if (!SplitHostAndPort(hostAndPort, host, port, &user, &password))
        return;
    zuIPV4address address;
    if (!address.Service(port) || !address.Hostname(host))
        return;

    if (ms_proxyDefault)
        ms_proxyDefault->Close();
    else
        ms_proxyDefault = new zuHTTP;
    ms_proxyDefault->Connect(address, true);
    ms_proxyDefault->SetProxyCredentials(user, password);
}

const char* zuURLErrorText(zuURLError error)
{
    switch (error) {
    case zuURL_ERR_NONE:
        return "no error";
    case zuURL_ERR_SYNTAX:
        return "malformed URL: no scheme, a missing server, a bad port or bad credentials";
    case zuURL_ERR_NO_PROTOCOL:
        return "no protocol for the URL's scheme";
    case zuURL_ERR_NO_HOST:
        return "the server name does not resolve";
    case zuURL_ERR_CONNECT:
        return "cannot connect to the server";
    case zuURL_ERR_PROTOCOL:
        return "the protocol returned no stream (see the protocol's error)";
    }
    return "unknown URL error";
}

bool zuURLModule::OnInit()
{
    if (std::getenv("HTTP_PROXY") && !RunningAsCGI())
        zuURL::ms_useDefaultProxy = true;
    return true;
}

void zuURLModule::OnExit()
{
    delete zuURL::ms_proxyDefault;
    zuURL::ms_proxyDefault = nullptr;
}
