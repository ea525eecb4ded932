#include <zu/url.h>

#include <zu/base/log.h>
#include <zu/fileproto.h>
#include <zu/ftp.h>
#include <zu/http.h>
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
    &zuFTPProtocolMarker,
    &zuFileProtoProtocolMarker,
};

// Under CGI the server passes the client's "Proxy:" request header as
// HTTP_PROXY, so a client could redirect the program's own requests.
bool RunningAsCGI()
{
    return std::getenv("REQUEST_METHOD") != nullptr;
}

// Splits "host:port" at the first ':'; false when there is none.
bool SplitHostAndPort(const zuString& text, zuString& host, zuString& port)
{
    int colon = text.Find(':');
    if (colon == zuNOT_FOUND)
        return false;
    host = text.Left(static_cast<size_t>(colon));
    port = text.Mid(static_cast<size_t>(colon) + 1);
    return true;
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
    zuString host, port;
    if (!SplitHostAndPort(hostAndPort, host, port))
        return nullptr;
    zuIPV4address address;
    address.Hostname(host);
    address.Service(port);
    zuHTTP* proxy = new zuHTTP;
    proxy->Connect(address, true);
    return proxy;
}

}

zuURL::zuURL(const zuString& url)
    : zuURI(url),
      m_proxy(nullptr),
      m_protoInfo(nullptr),
      m_protocol(nullptr),
      m_error(zuURL_ERR_NONE),
      m_useProxy(false),
      m_ownsProxy(false)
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
      m_ownsProxy(false)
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
      m_ownsProxy(false)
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
        if (!FetchProtocol()) {
            m_error = zuURL_ERR_NO_PROTOCOL;
            return false;
        }
        if (m_protoInfo->m_needsHost && !HasServer()) {
            m_error = zuURL_ERR_SYNTAX;
            return false;
        }
    }

    if (m_useProxy && m_proxy) {
        m_urlText = GetScheme() + ":";
        if (m_protoInfo && m_protoInfo->m_needsHost)
            m_urlText += "//" + GetServer();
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
    m_error = zuURL_ERR_NONE;

    // After a failed set-up in proxy mode the URL may still hold the
    // protocol object made for its own scheme; that object is opened
    // directly, so its missing server is reported as such.
    const bool viaProxy = m_protocol == m_proxy;

    if (HasUserInfo()) {
        const zuString& info = GetUserInfo();
        int colon = info.Find(':');
        if (colon == zuNOT_FOUND) {
            m_protocol->SetUser(info);
            if (viaProxy)
                m_protocol->SetPassword(zuString());
        } else {
            m_protocol->SetUser(info.Left(static_cast<size_t>(colon)));
            m_protocol->SetPassword(info.Mid(static_cast<size_t>(colon) + 1));
        }
    } else if (viaProxy) {
        // The default proxy is shared: whatever an earlier URL set on it
        // must not go out with this URL's request.
        m_protocol->SetUser(zuString());
        m_protocol->SetPassword(zuString());
    }

    if (!viaProxy && m_protoInfo && m_protoInfo->m_needsHost) {
        zuIPV4address address;
        if (!address.Hostname(GetServer())) {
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
    path += GetPath().IsEmpty() ? zuString("/") : GetPath();
    if (HasQuery())
        path << "?" << GetQuery();
    if (HasFragment())
        path << "#" << GetFragment();

    if (zuHTTP* http = zuDynamicCast(m_protocol, zuHTTP))
        http->SetMaxTime(m_maxTimeSecs);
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

    zuString host, port;
    if (!SplitHostAndPort(hostAndPort, host, port))
        return;
    // The port is checked first: a text such as "http://proxy:3128" then
    // fails on its port without sending "http" to the name resolver.
    zuIPV4address address;
    if (!address.Service(port) || !address.Hostname(host))
        return;

    if (ms_proxyDefault)
        ms_proxyDefault->Close();
    else
        ms_proxyDefault = new zuHTTP;
    ms_proxyDefault->Connect(address, true);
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
