#ifndef ZU_SOCKET_SCKTLS_H
#define ZU_SOCKET_SCKTLS_H

// The TLS engine of a client socket: one OpenSSL connection whose
// ciphertext moves only through the socket's endpoint (GSocketEndpoint::Read
// and Write), so the socket core stays the only code that calls the OS.
//
// Transfers behave like the endpoint's own: they honour its non-blocking
// switch and wait limit, return the bytes moved (0 once the peer's
// close_notify came) or -1 with the endpoint's error set
// (GSOCK_ERR_WOULD_BLOCK, GSOCK_ERR_TIMED_OUT, GSOCK_ERR_IO; a TLS failure
// is GSOCK_ERR_IO with Error() telling why). A timeout is not fatal: the
// transfer can be tried again.
//
// Ciphertext that the endpoint cannot take at once is kept here and goes
// out before anything else (a non-blocking write therefore never has to be
// repeated with the same bytes, as OpenSSL would otherwise demand).

#include "core/gsockendpoint.h"
#include <zu/scktls.h>

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

class zuTLSEngine {
public:
    enum Step { kDone, kWantInput, kFailed };

    // endpoint: not owned; must outlive the engine's use (End releases it).
    explicit zuTLSEngine(GSocketEndpoint* endpoint);
    ~zuTLSEngine();

    // Makes the context and the connection from the options; host is the
    // name checked against the certificate and sent as SNI (an IP address
    // is checked as such and not sent). False with Error() set.
    bool Setup(const zuTLSOptions& options, const zuString& host);
    // One step of the handshake in the endpoint's current mode. kWantInput:
    // a non-blocking endpoint has nothing to read yet (flush pending output,
    // then wait for input); a blocking one timed out (the endpoint's error).
    Step Handshake();
    // After a successful handshake, until End: transfers go through TLS.
    bool Running() const { return m_running; }

    int Read(char* buffer, int size);
    int Write(const char* buffer, int size);
    // A gathering write: the pieces in order, as one record when they fit
    // in one; the bytes written (stopping at the first short write), or -1
    // when nothing could be written.
    int WriteV(const struct iovec* buffers, int count);

    // Events TLS holds without asking the OS: input when decrypted bytes
    // wait (or the end of the data, or a failure a read will report).
    GSocketEventFlags Ready(GSocketEventFlags wanted);
    // Corrects the endpoint's events: readable ciphertext is input only once
    // it gives application data (or the end); output holds only once the
    // pending ciphertext is gone. Never waits.
    GSocketEventFlags Filter(GSocketEventFlags events);

    bool HasPendingOutput() const { return m_pendingPos < m_pending.size(); }
    // Sends pending ciphertext in the endpoint's mode; true when none is left.
    bool Flush();

    // Sends close_notify without waiting (when the connection is sound) and
    // releases the connection; Error() and ErrorText() stay.
    void End();

    zuTLSError Error() const { return m_error; }
    void SetError(zuTLSError error, const std::string& text);
    // The reason in words, e.g. "certificate has expired"; "" without error.
    const zuString& ErrorText() const { return m_errorText; }

private:
    static int BioRead(BIO* bio, char* buffer, int size);
    static int BioWrite(BIO* bio, const char* buffer, int size);
    static long BioCtrl(BIO* bio, int cmd, long num, void* ptr);

    int ReadCipher(char* buffer, int size);
    int ReadMore(char* buffer, int size);
    int WriteCipher(const char* buffer, int size);
    void Keep(const char* buffer, size_t size);
    // Whether a read would return at once; processes buffered or readable
    // ciphertext without waiting.
    bool HasInput();
    // Records why the last OpenSSL call failed (result of SSL_get_error).
    void Failed(int sslError, bool handshake);

    GSocketEndpoint* m_endpoint;
    SSL_CTX* m_ctx;
    SSL* m_ssl;
    bool m_running;
    bool m_failed;        // the connection is unusable; reads and writes fail
    int m_failOS;         // the OS reason behind m_failed, 0 for a TLS reason
    bool m_peerClosed;    // close_notify came
    bool m_sawEOF;        // the endpoint reported the end of the data
    bool m_ioFailed;      // the endpoint failed under the last OpenSSL call
    std::string m_pending;
    size_t m_pendingPos;
    zuTLSError m_error;
    zuString m_errorText;

    zuTLSEngine(const zuTLSEngine&) = delete;
    zuTLSEngine& operator=(const zuTLSEngine&) = delete;
};

#endif
