#ifndef ZU_URL_H
#define ZU_URL_H

// URLs opened as input streams through the protocol registry, directly or
// through an HTTP proxy.
//
// A zuURL is a zuURI that, when it is set up (construction or assignment),
// looks its scheme up in the registry whose head is ms_protocols (the
// records are zuProtoInfo objects, see <zu/protocol.h>) and makes a protocol
// object of the record's class. GetInputStream passes the user information
// to that object, connects it to the server when the scheme needs one, and
// asks it for a stream on the path, query and fragment.
//
// Proxies. A process-wide default proxy (a zuHTTP shared by every URL that
// uses it) is set by SetDefaultProxy or read from the environment variable
// "HTTP_PROXY" by the first URL set up after zuURLModule started (the base
// library's module mechanism starts it, which the application object
// zuAppConsole runs; without that, HTTP_PROXY is not read). Proxy texts, for
// the variable as for SetDefaultProxy and SetProxy, are "host:port",
// "http://host:port" or "http://host:port/", with a decimal port from 1 to
// 65535. A URL set up while a default proxy exists uses it; a
// URL can also be given a private proxy of its own with SetProxy. In proxy
// mode the proxy itself is the URL's protocol object, whatever the scheme,
// and the request sent to it names the resource by an absolute text (see
// GetURL), whose authority is also the request's "Host". Schemes that
// tunnel ("https", whose protocol object is a zuHTTPS) are the exception:
// the URL keeps its own protocol object and text, and that object reaches
// the server through the proxy's CONNECT (see <zu/https.h>); the server
// name is then resolved by the proxy. A proxy text may carry credentials,
// "user:password@host:port" (each part percent-decoded), which the proxy
// gets as "Proxy-Authorization" (zuHTTP::SetProxyCredentials).
//
// CGI. When the environment variable "REQUEST_METHOD" is set the program
// runs as a CGI script, and "HTTP_PROXY" may then be the client's "Proxy:"
// request header rather than a setting of the machine; it is ignored (the
// module does not arm the lookup and no URL reads it). SetDefaultProxy and
// SetProxy keep working.
//
// Ownership. A URL owns the protocol object it made (direct mode) and a
// proxy that SetProxy made for it; it never owns the default proxy. What it
// owns is released when replaced (assignment of a new address, SetProxy)
// and when the URL is destroyed: a protocol object with Destroy, a private
// proxy by deletion. A stream from GetInputStream reads through the URL's
// protocol object; releasing that object (the URL destroyed, assigned a new
// address or given another proxy) detaches the stream, whose reads then
// fail. URLs using the default proxy share one zuHTTP, so only one stream
// through it may be open at a time (another request is refused with
// zuPROTO_ERR_STREAMING while it is), and the default proxy may be cleared
// (SetDefaultProxy(""), zuURLModule's stop) only while no URL uses it.
//
// Threads: none of this is locked; URLs, the default proxy and the registry
// are used from one thread at a time.

#include <zu/base/defs.h>
#include <zu/base/module.h>
#include <zu/base/object.h>
#include <zu/base/stream.h>
#include <zu/base/string.h>
#include <zu/base/uri.h>
#include <zu/protocol.h>

class zuHTTP;

// Result of setting up or opening a URL. 4 is reserved and never reported.
enum zuURLError {
    zuURL_ERR_NONE = 0,
    zuURL_ERR_SYNTAX = 1,       // no scheme, a needed server missing, a bad port, credentials with CR/LF/NUL
    zuURL_ERR_NO_PROTOCOL = 2,  // no registered protocol has the scheme, or there is no protocol object
    zuURL_ERR_NO_HOST = 3,      // the server name does not resolve
    zuURL_ERR_CONNECT = 5,      // connecting the protocol object to the server failed
    zuURL_ERR_PROTOCOL = 6      // the protocol object returned no stream; GetProtocol().GetError() tells why
};

// A short English text for error: non-empty, distinct per code; the
// reserved and unknown values share one "unknown" text. Never null.
ZU_NET_API const char* zuURLErrorText(zuURLError error);

class ZU_NET_API zuURL : public zuURI {
    ZU_DECLARE_ABSTRACT_CLASS(zuURL)
public:
    // Parses url, chooses the proxy and finds the protocol. Never fails:
    // the outcome is in GetError() / IsOk().
    zuURL(const zuString& url = "");
    // The same for the text of uri's components (uri.BuildURI()).
    zuURL(const zuURI& uri);
    // Copies. The copy has the same address, URL text, error and mode, and
    // the same reference to the default proxy, but shares nothing that
    // other owns: it makes its own protocol object from the same registry
    // record, and when other has a private proxy it makes its own private
    // proxy to the same "host:port" text. The copy and the source can
    // therefore be destroyed or reassigned in any order.
    zuURL(const zuURL& other);
    zuURL& operator=(const zuURL& other);
    // Releases what the URL owns (its private proxy included), then sets it
    // up for the new address as the constructors do.
    zuURL& operator=(const zuString& url);
    zuURL& operator=(const zuURI& uri);
    // Releases the protocol object and the private proxy it owns.
    ~zuURL() override;

    // operator=(url), then GetError().
    zuURLError SetURL(const zuString& url);
    // The URL text: as given, or in proxy mode the absolute text sent to the
    // proxy ahead of the path: scheme ":" and, for schemes that need a
    // server, "//" and the server, then ":" and the port when the URL names
    // one other than the scheme's default; without user information, path,
    // query and fragment (e.g. "http://example.org:8080").
    zuString GetURL() const { return m_urlText; }
    bool IsOk() const { return m_error == zuURL_ERR_NONE; }
    zuURLError GetError() const { return m_error; }
    // The protocol object (the proxy in proxy mode); owned by the URL or,
    // for the default proxy, by the class. The URL must have one: without
    // one (see GetError) an assertion is reported and an inert object that
    // opens nothing is returned.
    zuProtocol& GetProtocol();

    // Opens the resource; the caller owns the stream (see Ownership above).
    // Null on failure with GetError() set: zuURL_ERR_NO_PROTOCOL without a
    // protocol object, zuURL_ERR_NO_HOST / zuURL_ERR_CONNECT when the server
    // cannot be resolved / connected (direct mode, schemes with a server),
    // zuURL_ERR_PROTOCOL when the protocol object gives no stream (an HTTP
    // server's 404, a refused or failed HTTP connection, a request the HTTP
    // client refuses: GetProtocol().GetError() tells which). Waits for the
    // connection and the response head, up to the protocol's timeouts.
    //
    // A URL whose port is not a decimal number from 1 to 65535 opens
    // nothing (zuURL_ERR_SYNTAX).
    //
    // Credentials: the user information is split at its first ':' into user
    // and password, each percent-decoded, and passed before anything is
    // connected; a part that decodes to CR, LF or NUL fails the call with
    // zuURL_ERR_SYNTAX. In proxy mode the proxy always gets
    // this URL's user and password, empty ones when the URL has no user
    // information (and an empty password when it has no ':'), so credentials
    // that one URL gave the shared default proxy never reach another URL's
    // request. In direct mode the protocol object is this URL's own; a URL
    // without user information leaves its defaults (e.g. an anonymous FTP
    // login), one without ':' sets only the user.
    //
    // Direct mode, scheme with a server: the server and port are resolved
    // and the protocol object connected to them, then asked for the path
    // ("/" when empty) followed by "?" query and "#" fragment when present;
    // in all three a space, control bytes and bytes from 0x80 are
    // percent-encoded, every other byte is passed as written.
    // Proxy mode: nothing is connected here; the proxy is asked for
    // GetURL() followed by that same path text. Every call opens anew.
    zuInputStream* GetInputStream();

    // Gives this URL a private proxy at "host:port" (split at the first
    // ':'; "http://" before and "/" after it are accepted); the host is
    // resolved now, and a failure shows only when GetInputStream connects.
    // A text without ':' or with a port that is not a decimal number from 1
    // to 65535 changes nothing.
    // Replaces (and deletes) a previous private proxy; the URL then opens
    // through the new proxy and GetURL() gives the proxy text.
    //
    // An empty text turns proxying off for this URL: a private proxy is
    // closed and deleted, a reference to the default proxy is dropped (the
    // default proxy stays as it is), the URL text is restored to the text
    // the URL was set up with, and the scheme is looked up again, so the
    // URL gets a protocol object of its own and GetError() is what a fresh
    // direct-mode set-up gives.
    void SetProxy(const zuString& hostAndPort);
    // Sets, moves or clears the default proxy. "host:port" (split at the
    // first ':'; "http://" before and "/" after it are accepted): a text
    // without ':', whose port is not a decimal number from 1 to 65535 or
    // whose host does not resolve changes nothing; otherwise an existing default proxy is closed and
    // pointed at the new address (the URLs using it follow), or a new one
    // is made. It affects URLs set up afterwards, and the URLs already using
    // the default proxy. An empty text closes and deletes the default proxy
    // (only while no URL uses it).
    static void SetDefaultProxy(const zuString& hostAndPort);

    // Bounds each following GetInputStream of an HTTP request (direct, or
    // through a proxy whatever the scheme) as a whole, as zuHTTP::SetMaxTime
    // does: connecting, the response head and reading the body must be done
    // within seconds; resolving the server's name is not counted. 0 (the
    // default) sets no bound. The bound is given to the protocol object at
    // every GetInputStream, so a shared default proxy carries this URL's
    // own bound (or none) for this URL's requests. Protocols other than
    // HTTP ignore it. Copies keep it, and so does a new address.
    void SetMaxTime(long seconds) { m_maxTimeSecs = seconds > 0 ? seconds : 0; }
    long GetMaxTime() const { return m_maxTimeSecs; }

    // Head of the protocol registry (the newest record first); null before
    // any record is linked in.
    static zuProtoInfo* ms_protocols;
    // The default proxy, owned by the class; null when there is none.
    static zuHTTP* ms_proxyDefault;
    // Read "HTTP_PROXY" when the next URL is set up and no default proxy
    // exists. Set by zuURLModule's start; cleared once the lookup gives no
    // proxy, so the environment is consulted only until then.
    static bool ms_useDefaultProxy;

protected:
    // Resets the state for a new address: no protocol object, no error,
    // URL text = url; reads "HTTP_PROXY" when ms_useDefaultProxy asks for it
    // (not under CGI), then takes the default proxy, if any, as this URL's
    // proxy (proxy mode).
    void Init(const zuString& url);
    // Without a protocol object: no scheme gives zuURL_ERR_SYNTAX, an
    // unknown scheme zuURL_ERR_NO_PROTOCOL, a scheme needing a server
    // without one zuURL_ERR_SYNTAX (the protocol object then stays, so that
    // GetInputStream reports zuURL_ERR_NO_HOST). In proxy mode it then
    // rewrites the URL text for the proxy, releases a protocol object of the
    // URL's own and takes the proxy as the protocol object. True on success.
    bool ParseURL();
    // Finds the first record whose scheme equals this URL's scheme exactly
    // (letter case matters); gives the URL the record's default service when
    // it names no port, and a new protocol object of the record's class.
    // False when no record matches or the record's class cannot be made.
    bool FetchProtocol();
    // Releases a protocol object the URL owns (with Destroy); the URL then
    // has no protocol object (a proxy reference stays in m_proxy).
    void CleanData();

    // The default proxy (not owned) or the private one (owned); null when
    // there is none.
    zuHTTP* m_proxy;
    zuProtoInfo* m_protoInfo;
    // In direct mode an object of the record's class, owned; in proxy mode
    // m_proxy itself.
    zuProtocol* m_protocol;
    zuURLError m_error;
    zuString m_urlText;
    bool m_useProxy;

private:
    // The protocol object is the URL's own (not its proxy).
    bool OwnsProtocol() const;
    void ReleaseOwnProxy();
    void CopyFrom(const zuURL& other);
    void SetUp(const zuString& text);

    // m_proxy was made by SetProxy (or copied from a private proxy).
    bool m_ownsProxy;
    // The "host:port" text of the private proxy, for copies.
    zuString m_proxyText;
    // The text the URL was set up with, restored by SetProxy("").
    zuString m_origText;
    long m_maxTimeSecs = 0;
    // The URL gave a port that is not a decimal number from 1 to 65535.
    bool m_badPort;
};

// Arms the "HTTP_PROXY" lookup at start (unless "REQUEST_METHOD" is set)
// and deletes the default proxy at stop. Created and run by the base
// library's module mechanism.
class ZU_NET_API zuURLModule : public zuModule {
    ZU_DECLARE_DYNAMIC_CLASS(zuURLModule)
public:
    zuURLModule() {}
    // Sets zuURL::ms_useDefaultProxy when "HTTP_PROXY" exists (whatever its
    // value) and "REQUEST_METHOD" does not. Always succeeds.
    bool OnInit() override;
    // Deletes the default proxy, if any.
    void OnExit() override;
};

#endif
