#ifndef ZU_BASE_URI_H
#define ZU_BASE_URI_H

#include <zu/base/defs.h>
#include <zu/base/object.h>
#include <zu/base/string.h>

// Kind of the server component.
enum zuURIHostType
{
    zuURI_REGNAME,      // a registered name (or empty)
    zuURI_IPV4ADDRESS,  // four dotted decimal octets
    zuURI_IPV6ADDRESS,  // an IP literal in brackets
    zuURI_IPVFUTURE     // an IP literal in brackets starting with 'v'
};

// Bits of the presence mask.
enum zuURIFieldType
{
    zuURI_SCHEME = 1,
    zuURI_USERINFO = 2,
    zuURI_SERVER = 4,
    zuURI_PORT = 8,
    zuURI_PATH = 16,
    zuURI_QUERY = 32,
    zuURI_FRAGMENT = 64
};

// A URI split into the components of RFC 3986:
//   [scheme ":"] ["//" [userinfo "@"] server [":" port]] path ["?" query] ["#" fragment]
// A text without a scheme is a relative reference and parses as well.
//
// Parsing follows the structure of the RFC but is lenient about characters:
// components keep their text exactly as given, percent escapes included
// and characters the RFC does not allow (spaces, for example) untouched, so
// that a path can be sent on as it came. A component is present when its
// delimiter is: "http://h:/p" has an empty port, "http://h/p?" an empty
// query. The path is present when it is not empty. The server is present
// when it is not empty; an empty authority ("file:///etc") is remembered
// so that BuildURI gives it back. The user information runs to the last '@'
// of the authority; an IP literal keeps its brackets in GetServer(). The
// port text is not checked for digits (it may be a service name).
class ZU_BASE_API zuURI : public zuObject
{
    ZU_DECLARE_DYNAMIC_CLASS(zuURI)

public:
    zuURI();
    explicit zuURI(const zuString& uri);
    zuURI(const zuURI& uri);
    ~zuURI() override;

    zuURI& operator=(const zuURI& uri);
    zuURI& operator=(const zuString& uri);

    // Equal when the same components are present with the same texts; the
    // scheme and the server compare without regard to ASCII letter case.
    bool operator==(const zuURI& uri) const;
    bool operator!=(const zuURI& uri) const { return !(*this == uri); }

    // Replaces the contents with the parse of uri. Returns false only for an
    // IP literal without its closing ']' (the rest of the authority is then
    // taken as the server); the components are filled either way.
    bool Create(const zuString& uri);
    // Removes every component.
    void Clear();

    bool HasScheme() const { return (m_fields & zuURI_SCHEME) != 0; }
    bool HasUserInfo() const { return (m_fields & zuURI_USERINFO) != 0; }
    bool HasServer() const { return (m_fields & zuURI_SERVER) != 0; }
    bool HasPort() const { return (m_fields & zuURI_PORT) != 0; }
    bool HasPath() const { return (m_fields & zuURI_PATH) != 0; }
    bool HasQuery() const { return (m_fields & zuURI_QUERY) != 0; }
    bool HasFragment() const { return (m_fields & zuURI_FRAGMENT) != 0; }
    // No scheme: a relative reference.
    bool IsReference() const { return !HasScheme(); }

    // Component texts, without their delimiters; empty when absent.
    const zuString& GetScheme() const { return m_scheme; }
    const zuString& GetUserInfo() const { return m_userinfo; }
    // The user information before its first ':' (all of it without one).
    zuString GetUser() const;
    // The user information after its first ':' (empty without one).
    zuString GetPassword() const;
    const zuString& GetServer() const { return m_server; }
    zuURIHostType GetHostType() const { return m_hostType; }
    const zuString& GetPort() const { return m_port; }
    const zuString& GetPath() const { return m_path; }
    const zuString& GetQuery() const { return m_query; }
    const zuString& GetFragment() const { return m_fragment; }

    // Sets the port text and marks it present; an empty text removes it.
    void SetPort(const zuString& port);

    // The text of the components present, with their delimiters; "//"
    // precedes the authority when the text had one or when a server, user
    // information or port is present.
    zuString BuildURI() const;
    // As BuildURI with every component unescaped.
    zuString BuildUnescapedURI() const;

    // Decodes every %XX (two hex digits) into its byte; a '%' not followed
    // by two hex digits stays as it is. '+' is not changed.
    static zuString Unescape(const zuString& text);
    // Encodes every byte that is not an unreserved character of the RFC
    // (letters, digits, "-._~") and not in keep as %XX (upper-case hex).
    static zuString Escape(const zuString& text, const char* keep = "");

protected:
    zuString m_scheme;
    zuString m_path;
    zuString m_query;
    zuString m_fragment;
    zuString m_userinfo;
    zuString m_server;
    zuString m_port;
    zuURIHostType m_hostType;
    // zuURIFieldType bits of the components present.
    unsigned m_fields;
    // The text had an authority ("//"), possibly empty.
    bool m_hasAuthority;

private:
    zuString Build(bool unescape) const;
    bool ParseAuthority(const zuString& authority);
    static bool IsIPv4(const zuString& host);
};

#endif
