#ifndef ZU_HTTPS_H
#define ZU_HTTPS_H

// HTTP over TLS: the HTTP/1.0 client of <zu/http.h> whose connections run
// TLS (see <zu/scktls.h> for what is verified), directly or through an HTTP
// proxy's CONNECT tunnel.

#include <zu/http.h>
#include <zu/scktls.h>

#include <memory>

// Requests, headers, the body stream and every limit are zuHTTP's. Each
// request's connection first runs TLS with the options (by default those
// of SetDefaultTLSOptions): the certificate must name the host that Connect
// was given (the options' hostName, when set, takes its place), and it also
// goes out as SNI. "Host" leaves out the port 443. A failed handshake makes
// GetInputStream return null with zuPROTO_ERR_CONNECT; GetTLSError tells why
// (an untrusted, expired or wrongly named certificate, ...).
//
// Tunnel: with SetTunnel, each request connects to the proxy instead and
// sends "CONNECT host:port HTTP/1.0" (with "Host" and, when the proxy has
// credentials, "Proxy-Authorization"); only a 2xx answer opens the tunnel,
// in which TLS then runs with the server as above. The proxy sees neither
// the request nor the answer. A refused tunnel gives zuPROTO_ERR_CONNECT,
// with the proxy's status code in GetResponse (e.g. 407); an answer that is
// not HTTP, or whose head breaks the limits, zuPROTO_ERR_PROTOCOL; a proxy
// that cannot be reached or read, zuPROTO_ERR_CONNECT / zuPROTO_ERR_NETWORK.
class ZU_NET_API zuHTTPS : public zuHTTP {
    ZU_DECLARE_DYNAMIC_CLASS(zuHTTPS)
public:
    // No server yet; TLS options from GetDefaultTLSOptions().
    zuHTTPS();
    ~zuHTTPS() override;

    using zuHTTP::Connect;
    // As zuHTTP's, with the "https" service (443) when port is 0.
    bool Connect(const zuString& host, unsigned short port) override;

    void SetTLSOptions(const zuTLSOptions& options) { m_tlsOptions = options; }
    const zuTLSOptions& GetTLSOptions() const { return m_tlsOptions; }

    // The following requests tunnel through proxy (its recorded server and
    // its proxy credentials are copied now); null ends tunnelling.
    void SetTunnel(const zuHTTP* proxy);
    bool IsTunnelling() const { return m_tunnelProxy != nullptr; }

    // The TLS options that new zuHTTPS objects start with (zuURL's https
    // URLs among them); the library's defaults until set. Not locked: set
    // them before other threads make requests.
    static void SetDefaultTLSOptions(const zuTLSOptions& options);
    static const zuTLSOptions& GetDefaultTLSOptions();

    // The "https" registry record: service "443", needs a server.
    static zuProtoInfo g_proto_zuHTTPS;

protected:
    bool OpenConnection() override;

private:
    // Asks the proxy for the tunnel and reads its answer.
    bool OpenTunnel();

    zuTLSOptions m_tlsOptions;
    std::unique_ptr<zuSockAddress> m_tunnelProxy;
    zuString m_tunnelUser;
    zuString m_tunnelPassword;
};

// Referenced by the URL unit so that the "https" record is linked wherever
// zuURL is; library-internal.
extern int zuHTTPSProtocolMarker;

#endif
