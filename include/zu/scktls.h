#ifndef ZU_SCKTLS_H
#define ZU_SCKTLS_H

// TLS settings and failure reasons for client sockets (see
// zuSocketClient::StartTLS in <zu/socket.h>).
//
// What is checked by default: the server's certificate chain against the
// system's trust store (or caFile / caPath when given), the certificate's
// validity dates, and that it names the host (a DNS name in its subject
// alternative names, or an IP address for a numeric host). The host name
// goes out as SNI. TLS 1.2 is the lowest version accepted. A peer that ends
// the connection without TLS's close_notify makes the read fail
// (zuTLS_ERR_TRUNCATED): the data cannot be told from a cut-off stream.
// Only verifyPeer = false turns the certificate checks off.
//
// The trusted certificates are loaded once per set of options and kept for
// the process (the last few sets), so later connections do not pay for it;
// a CA file or folder changed afterwards is seen by new option sets only.

#include <zu/base/defs.h>
#include <zu/base/string.h>

struct zuTLSOptions {
    // Check the certificate chain, its dates and the host name. Turning it
    // off accepts any certificate, so any machine on the path can read and
    // change the traffic; for tests and known hosts only.
    bool verifyPeer = true;
    // A PEM file of trusted CA certificates; empty: the system's store
    // (unless caPath is given).
    zuString caFile;
    // A folder of trusted CA certificates named by subject hash (as
    // c_rehash / "openssl rehash" make it); empty: none.
    zuString caPath;
    // The name the certificate must carry and that goes out as SNI; empty:
    // the host text the peer address was made from (zuIPV4address's
    // OrigHostname), or its dotted address.
    zuString hostName;
    // OpenSSL cipher list for TLS 1.2 and suites for TLS 1.3; empty: the
    // library's defaults.
    zuString cipherList;
    zuString cipherSuites;
    // Highest version offered: 0 for the newest the library has, 12 for
    // TLS 1.2 only, 13 for TLS 1.3. The lowest is always TLS 1.2.
    int maxVersion = 0;
};

// Why TLS failed on a socket; zuSocketClient::GetTLSError.
enum zuTLSError {
    zuTLS_ERR_NONE = 0,
    zuTLS_ERR_SETUP,            // the options could not be applied (unreadable CA file, bad cipher list...)
    zuTLS_ERR_HANDSHAKE,        // the handshake failed: no common version or cipher, not TLS, alert, connection lost
    zuTLS_ERR_CERT_UNTRUSTED,   // the certificate does not lead to a trusted CA (unknown issuer, self-signed)
    zuTLS_ERR_CERT_EXPIRED,     // the certificate (or one in its chain) has expired or is not yet valid
    zuTLS_ERR_CERT_HOSTNAME,    // the certificate does not name the host
    zuTLS_ERR_CERT_INVALID,     // any other certificate failure (revoked, bad signature, wrong purpose...)
    zuTLS_ERR_TRUNCATED,        // the peer closed the connection without close_notify
    zuTLS_ERR_PROTOCOL          // a TLS failure after the handshake (corrupt record, alert)
};

// A short English text for error: non-empty, distinct per code. Never null.
ZU_NET_API const char* zuTLSErrorText(zuTLSError error);

#endif
