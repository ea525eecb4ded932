/*
 * Splits a URI into scheme, authority, path, query and fragment, and joins the parts again. Create
 * scans once from left to right and leaves the text between "//" and the path to ParseAuthority.
 * Parts are stored as written, without decoding percent escapes. The bits in m_fields and the
 * m_hasAuthority flag record which parts were present, since an empty query differs from none, and
 * Build relies on them to put the separators back.
 */
#include <zu/base/uri.h>

#include <cstring>

ZU_IMPLEMENT_DYNAMIC_CLASS(zuURI, zuObject)

namespace
{

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is not a hex digit, which Unescape uses to leave a malformed
// escape alone.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Position of the first of chars at or after from, or len.
size_t FindFirstOf(const zuString& s, const char* chars, size_t from)
{
    const size_t pos = s.str().find_first_of(chars, from);
    return pos == std::string::npos ? s.Len() : pos;
}

}

zuURI::zuURI() : m_hostType(zuURI_REGNAME), m_fields(0), m_hasAuthority(false) {}

// The result of Create is dropped here and in the assignment from a string; call Create directly
// to learn whether the authority was well formed.
zuURI::zuURI(const zuString& uri) : zuURI() { Create(uri); }

zuURI::zuURI(const zuURI& uri)
    : zuObject(uri), m_scheme(uri.m_scheme), m_path(uri.m_path), m_query(uri.m_query), m_fragment(uri.m_fragment),
      m_userinfo(uri.m_userinfo), m_server(uri.m_server), m_port(uri.m_port), m_hostType(uri.m_hostType),
      m_fields(uri.m_fields), m_hasAuthority(uri.m_hasAuthority)
{
}

zuURI::~zuURI() = default;

zuURI& zuURI::operator=(const zuURI& uri)
{
    if (&uri != this)
    {
        zuObject::operator=(uri);
        m_scheme = uri.m_scheme;
        m_path = uri.m_path;
        m_query = uri.m_query;
        m_fragment = uri.m_fragment;
        m_userinfo = uri.m_userinfo;
        m_server = uri.m_server;
        m_port = uri.m_port;
        m_hostType = uri.m_hostType;
        m_fields = uri.m_fields;
        m_hasAuthority = uri.m_hasAuthority;
    }
    return *this;
}

zuURI& zuURI::operator=(const zuString& uri)
{
    Create(uri);
    return *this;
}

// Scheme and server ignore ASCII case; the other parts must match exactly. Nothing is normalised,
// so "%7E" and "~" differ, as do a URI with an explicit port and one without.
bool zuURI::operator==(const zuURI& uri) const
{
    return m_fields == uri.m_fields && m_hasAuthority == uri.m_hasAuthority && m_scheme.CmpNoCase(uri.m_scheme) == 0 &&
           m_userinfo == uri.m_userinfo && m_server.CmpNoCase(uri.m_server) == 0 && m_port == uri.m_port &&
           m_path == uri.m_path && m_query == uri.m_query && m_fragment == uri.m_fragment;
}

void zuURI::Clear()
{
    m_scheme.Clear();
    m_path.Clear();
    m_query.Clear();
    m_fragment.Clear();
    m_userinfo.Clear();
    m_server.Clear();
    m_port.Clear();
    m_hostType = zuURI_REGNAME;
    m_fields = 0;
    m_hasAuthority = false;
}

// Replaces all earlier contents. It returns false only for a malformed bracketed host, and even
// then the remaining parts are filled in.
bool zuURI::Create(const zuString& uri)
{
    Clear();
    const size_t n = uri.Len();
    size_t i = 0;

    if (n > 0 && IsAsciiAlpha(uri[0]))
    {
        size_t j = 1;
        while (j < n && (IsAsciiAlpha(uri[j]) || IsAsciiDigit(uri[j]) || uri[j] == '+' || uri[j] == '-' || uri[j] == '.'))
            ++j;
        // The leading run is a scheme only if a colon ends it. "a/b:c" stops at the slash and is
        // all path, while "localhost:80" has scheme "localhost" and path "80".
        if (j < n && uri[j] == ':')
        {
            m_scheme = uri.Mid(0, j);
            m_fields |= zuURI_SCHEME;
            i = j + 1;
        }
    }

    bool ok = true;
    if (i + 1 < n && uri[i] == '/' && uri[i + 1] == '/')
    {
        i += 2;
        const size_t end = FindFirstOf(uri, "/?#", i);
        m_hasAuthority = true;
        ok = ParseAuthority(uri.Mid(i, end - i));
        i = end;
    }

    size_t end = FindFirstOf(uri, "?#", i);
    m_path = uri.Mid(i, end - i);
    if (!m_path.IsEmpty())
        m_fields |= zuURI_PATH;
    i = end;

    if (i < n && uri[i] == '?')
    {
        end = FindFirstOf(uri, "#", i + 1);
        m_query = uri.Mid(i + 1, end - i - 1);
        // Set even for an empty query, so "a?" keeps its question mark when rebuilt.
        m_fields |= zuURI_QUERY;
        i = end;
    }
    if (i < n && uri[i] == '#')
    {
        m_fragment = uri.Mid(i + 1);
        m_fields |= zuURI_FRAGMENT;
    }
    return ok;
}

// Splits an authority into user info, server and port. The port text is stored without checking
// that it is a number.
bool zuURI::ParseAuthority(const zuString& authority)
{
    zuString hostport = authority;
    // Searches from the end, so in "a@b@h" the user info is "a@b" and the server is "h".
    const int at = authority.Find('@', true);
    if (at != zuNOT_FOUND)
    {
        m_userinfo = authority.Mid(0, static_cast<size_t>(at));
        m_fields |= zuURI_USERINFO;
        hostport = authority.Mid(static_cast<size_t>(at) + 1);
    }

    bool ok = true;
    zuString port;
    bool hasPort = false;
    // A bracketed address contains colons itself, so a port is looked for only after the closing
    // bracket: "[::1]:8080" gives server "[::1]" and port "8080".
    if (!hostport.IsEmpty() && hostport[0] == '[')
    {
        const int close = hostport.Find(']');
        const zuString rest = close == zuNOT_FOUND ? zuString() : hostport.Mid(static_cast<size_t>(close) + 1);
        if (close == zuNOT_FOUND || (!rest.IsEmpty() && rest[0] != ':'))
        {
            // Not a well-formed literal: keep all of it as the server so
            // that nothing of the text is lost.
            m_server = hostport;
            m_hostType = zuURI_REGNAME;
            ok = false;
        }
        else
        {
            m_server = hostport.Mid(0, static_cast<size_t>(close) + 1);
            // The server keeps its brackets, so index 1 is the first character of the address. A v
            // there marks the IPvFuture form; the address text is not validated further.
            m_hostType = (m_server.Len() > 1 && (m_server[1] == 'v' || m_server[1] == 'V')) ? zuURI_IPVFUTURE
                                                                                             : zuURI_IPV6ADDRESS;
            if (!rest.IsEmpty())
            {
                // Tracked apart from the port text so that "h:" counts as having a port, though an
                // empty one.
                hasPort = true;
                port = rest.Mid(1);
            }
        }
    }
    else
    {
        const int colon = hostport.Find(':');
        if (colon == zuNOT_FOUND)
            m_server = hostport;
        else
        {
            m_server = hostport.Mid(0, static_cast<size_t>(colon));
            hasPort = true;
            port = hostport.Mid(static_cast<size_t>(colon) + 1);
        }
        m_hostType = IsIPv4(m_server) ? zuURI_IPV4ADDRESS : zuURI_REGNAME;
    }

    if (!m_server.IsEmpty())
        m_fields |= zuURI_SERVER;
    if (hasPort)
    {
        m_port = port;
        m_fields |= zuURI_PORT;
    }
    return ok;
}

bool zuURI::IsIPv4(const zuString& host)
{
    size_t i = 0;
    const size_t n = host.Len();
    for (int octet = 0; octet < 4; ++octet)
    {
        if (octet > 0)
        {
            if (i >= n || host[i] != '.')
                return false;
            ++i;
        }
        const size_t start = i;
        unsigned value = 0;
        // Stopping after three digits keeps value small. In "1234.0.0.1" the 4 is then met where a
        // dot is required, and the host is refused.
        while (i < n && IsAsciiDigit(host[i]) && i - start < 3)
            value = value * 10 + static_cast<unsigned>(host[i++] - '0');
        const size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0'))
            return false;
    }
    return i == n;
}

zuString zuURI::GetUser() const { return m_userinfo.BeforeFirst(':'); }

// Empty when the user info has no colon. With "u:p:q" the user is "u" and the password "p:q".
zuString zuURI::GetPassword() const { return m_userinfo.AfterFirst(':'); }

// Keeps the port bit in step with the text: an empty port removes the colon from the built URI as
// well.
void zuURI::SetPort(const zuString& port)
{
    m_port = port;
    if (port.IsEmpty())
        m_fields &= ~static_cast<unsigned>(zuURI_PORT);
    else
        m_fields |= zuURI_PORT;
}

zuString zuURI::Build(bool unescape) const
{
    auto part = [unescape](const zuString& s) { return unescape ? Unescape(s) : s; };
    zuString r;
    if (HasScheme())
    {
        r += m_scheme;
        r += ':';
    }
    // The other three tests cover parts present without the flag, for example a port set through
    // SetPort on a URI that had no authority.
    if (m_hasAuthority || HasServer() || HasUserInfo() || HasPort())
    {
        r += "//";
        if (HasUserInfo())
        {
            r += part(m_userinfo);
            r += '@';
        }
        r += part(m_server);
        if (HasPort())
        {
            r += ':';
            r += m_port;
        }
    }
    r += part(m_path);
    if (HasQuery())
    {
        r += '?';
        r += part(m_query);
    }
    if (HasFragment())
    {
        r += '#';
        r += part(m_fragment);
    }
    return r;
}

zuString zuURI::BuildURI() const { return Build(false); }

// Meant for reading rather than parsing again: a path "a%3Fb" becomes "a?b", in which Create would
// see a query.
zuString zuURI::BuildUnescapedURI() const { return Build(true); }

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A percent sign without two hex
// digits after it is copied as it stands, and '+' is not turned into a space.
zuString zuURI::Unescape(const zuString& text)
{
    std::string out;
    const size_t n = text.Len();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
    {
        const char c = text[i];
        if (c == '%' && i + 2 < n)
        {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0)
            {
                out += static_cast<char>(hi * 16 + lo);
                // Together with the loop's own step this moves past all three characters of the
                // escape.
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return zuString(std::move(out));
}

// Writes every byte outside the unreserved set and keep as %XX. A percent sign is escaped too
// unless keep lists it, so escaping "%20" again gives "%2520".
zuString zuURI::Escape(const zuString& text, const char* keep)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    const size_t n = text.Len();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
    {
        const char c = text[i];
        const bool unreserved = IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
        // strchr would find the terminator of keep for a NUL byte; the first test makes sure that
        // it is written as %00.
        if (unreserved || (c != '\0' && keep && std::strchr(keep, c)))
            out += c;
        else
        {
            // A negative char would give an index outside hex when shifted. As unsigned, byte 0xE9
            // splits into 14 and 9 and becomes %E9.
            const unsigned char b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0f];
        }
    }
    return zuString(std::move(out));
}
