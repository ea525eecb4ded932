#include "socket/scktls.h"

#include <zu/base/intl.h>
#include <zu/sckaddr.h>
#include <zu/socket.h>

#include "core/gsockcore.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string.h>
#include <sys/uio.h>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// Most plaintext one non-blocking Write encrypts: it bounds the ciphertext
// kept back when the endpoint cannot take it at once.
const int kMaxNonBlockingWrite = 64 * 1024;
// With read-ahead OpenSSL asks the endpoint for this much at a time, so a
// bulk transfer needs one receive per few records instead of two per record.
const size_t kReadBuffer = 64 * 1024;
// The most plaintext one TLS record carries.
const size_t kMaxRecord = 16 * 1024;

BIO_METHOD* EndpointMethod(int (*rd)(BIO*, char*, int), int (*wr)(BIO*, const char*, int),
                           long (*ctrl)(BIO*, int, long, void*))
{
    // Made once and kept for the life of the process (OpenSSL's own
    // clean-up at exit may run after static destructors).
    static BIO_METHOD* method = [&]() {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zunet endpoint");
        if (m) {
            BIO_meth_set_read(m, rd);
            BIO_meth_set_write(m, wr);
            BIO_meth_set_ctrl(m, ctrl);
            BIO_meth_set_create(m, [](BIO* b) {
                BIO_set_init(b, 1);
                return 1;
            });
        }
        return m;
    }();
    return method;
}

bool IsRetry(GSocketError error)
{
    return error == GSOCK_ERR_WOULD_BLOCK || error == GSOCK_ERR_TIMED_OUT;
}

zuTLSError CertificateError(long result)
{
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return zuTLS_ERR_CERT_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return zuTLS_ERR_CERT_HOSTNAME;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return zuTLS_ERR_CERT_UNTRUSTED;
    default:
        return zuTLS_ERR_CERT_INVALID;
    }
}

// The reason of the newest OpenSSL error in words; "" when there is none.
std::string OpenSSLReason()
{
    const unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return std::string();
    const char* reason = ERR_reason_error_string(code);
    return reason ? std::string(reason) : std::string("error ") + std::to_string(ERR_GET_REASON(code));
}

// A client context for the options; null with *error set.
SSL_CTX* MakeContext(const zuTLSOptions& options, std::string* error)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) {
        *error = "cannot make a TLS context: " + OpenSSLReason();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (options.maxVersion == 12) {
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    } else if (options.maxVersion == 13) {
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
    } else if (options.maxVersion != 0) {
        *error = "unknown highest TLS version " + std::to_string(options.maxVersion);
        return nullptr;
    }
    if (!options.cipherList.IsEmpty() && !SSL_CTX_set_cipher_list(ctx.get(), options.cipherList.c_str())) {
        *error = "no usable cipher in \"" + options.cipherList.str() + "\"";
        return nullptr;
    }
    if (!options.cipherSuites.IsEmpty() && !SSL_CTX_set_ciphersuites(ctx.get(), options.cipherSuites.c_str())) {
        *error = "no usable cipher suite in \"" + options.cipherSuites.str() + "\"";
        return nullptr;
    }

    if (options.verifyPeer) {
        const char* file = options.caFile.IsEmpty() ? nullptr : options.caFile.c_str();
        const char* path = options.caPath.IsEmpty() ? nullptr : options.caPath.c_str();
        if (file || path) {
            if (!SSL_CTX_load_verify_locations(ctx.get(), file, path)) {
                *error = "cannot load the CA certificates from \"" +
                         (file ? options.caFile.str() : options.caPath.str()) + "\": " + OpenSSLReason();
                return nullptr;
            }
        } else if (!SSL_CTX_set_default_verify_paths(ctx.get())) {
            *error = "cannot load the system's trusted certificates: " + OpenSSLReason();
            return nullptr;
        }
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    }
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                    SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    SSL_CTX_set_default_read_buffer_len(ctx.get(), kReadBuffer);
    return ctx.release();
}

// Making a context is costly (loading the system's trust store alone takes
// tens of milliseconds), and every HTTPS request makes a connection. So the
// contexts of the last few option sets are kept for the life of the process
// and shared by the connections made with those options; a context is only
// read once made, and OpenSSL counts its users. The lock is there because
// sockets may run on several threads. Never destroyed: OpenSSL's own
// clean-up at exit may come before static destructors.
SSL_CTX* SharedContext(const zuTLSOptions& options, std::string* error)
{
    struct Cache {
        std::mutex mutex;
        std::deque<std::pair<std::string, SSL_CTX*>> entries;  // newest first
    };
    static Cache* cache = new Cache;
    const size_t kMaxEntries = 8;

    std::string key = std::string(options.verifyPeer ? "1" : "0") + '\n' + options.caFile.str() + '\n' +
                      options.caPath.str() + '\n' + options.cipherList.str() + '\n' +
                      options.cipherSuites.str() + '\n' + std::to_string(options.maxVersion);
    std::lock_guard<std::mutex> lock(cache->mutex);
    for (const auto& entry : cache->entries) {
        if (entry.first == key) {
            SSL_CTX_up_ref(entry.second);
            return entry.second;
        }
    }
    SSL_CTX* ctx = MakeContext(options, error);
    if (!ctx)
        return nullptr;
    if (cache->entries.size() == kMaxEntries) {
        SSL_CTX_free(cache->entries.back().second);
        cache->entries.pop_back();
    }
    SSL_CTX_up_ref(ctx);
    cache->entries.emplace_front(std::move(key), ctx);
    return ctx;
}

// Makes the endpoint non-blocking for a step that must not wait, and
// restores its mode when the step ends; with keepError, also the socket's
// last error, so that the step's own reads leave nothing behind.
class NonBlockingStep {
public:
    NonBlockingStep(GSocketEndpoint* endpoint, bool keepError)
        : m_endpoint(endpoint),
          m_nonBlocking(endpoint->nonBlocking),
          m_keepError(keepError),
          m_lastError(endpoint->lastError),
          m_osError(endpoint->osError)
    {
        endpoint->SetNonBlocking(true);
    }
    ~NonBlockingStep()
    {
        m_endpoint->SetNonBlocking(m_nonBlocking);
        if (m_keepError) {
            m_endpoint->lastError = m_lastError;
            m_endpoint->osError = m_osError;
        }
    }
    NonBlockingStep(const NonBlockingStep&) = delete;
    NonBlockingStep& operator=(const NonBlockingStep&) = delete;

private:
    GSocketEndpoint* m_endpoint;
    bool m_nonBlocking;
    bool m_keepError;
    GSocketError m_lastError;
    int m_osError;
};

} // namespace

const char* zuTLSErrorText(zuTLSError error)
{
    switch (error) {
    case zuTLS_ERR_NONE:
        return _("No TLS error");
    case zuTLS_ERR_SETUP:
        return _("TLS settings could not be applied");
    case zuTLS_ERR_HANDSHAKE:
        return _("TLS handshake failed");
    case zuTLS_ERR_CERT_UNTRUSTED:
        return _("Certificate from an unknown issuer (not trusted)");
    case zuTLS_ERR_CERT_EXPIRED:
        return _("Certificate expired or not yet valid");
    case zuTLS_ERR_CERT_HOSTNAME:
        return _("Certificate for another host name");
    case zuTLS_ERR_CERT_INVALID:
        return _("Certificate not valid");
    case zuTLS_ERR_TRUNCATED:
        return _("Connection closed without TLS close_notify");
    case zuTLS_ERR_PROTOCOL:
        return _("TLS protocol failure");
    }
    return _("Unknown TLS error");
}

zuTLSEngine::zuTLSEngine(GSocketEndpoint* endpoint)
    : m_endpoint(endpoint),
      m_ctx(nullptr),
      m_ssl(nullptr),
      m_running(false),
      m_failed(false),
      m_failOS(0),
      m_peerClosed(false),
      m_sawEOF(false),
      m_ioFailed(false),
      m_pendingPos(0),
      m_error(zuTLS_ERR_NONE)
{
}

zuTLSEngine::~zuTLSEngine()
{
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
}

void zuTLSEngine::SetError(zuTLSError error, const std::string& text)
{
    m_error = error;
    m_errorText = zuString(text);
}

bool zuTLSEngine::Setup(const zuTLSOptions& options, const zuString& host)
{
    ERR_clear_error();
    std::string error;
    m_ctx = SharedContext(options, &error);
    if (!m_ctx) {
        SetError(zuTLS_ERR_SETUP, error);
        return false;
    }

    m_ssl = SSL_new(m_ctx);
    BIO* bio = m_ssl ? BIO_new(EndpointMethod(BioRead, BioWrite, BioCtrl)) : nullptr;
    if (!bio) {
        SetError(zuTLS_ERR_SETUP, "cannot make a TLS connection: " + OpenSSLReason());
        return false;
    }
    BIO_set_data(bio, this);
    SSL_set_bio(m_ssl, bio, bio);

    if (!host.IsEmpty()) {
        // A numeric host is checked against the certificate's IP addresses
        // and never sent as SNI, which names hosts only.
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (!SSL_set1_host(m_ssl, host.c_str()) || !SSL_set_tlsext_host_name(m_ssl, host.c_str())) {
                SetError(zuTLS_ERR_SETUP, "cannot use the host name \"" + host.str() + "\"");
                return false;
            }
        }
    } else if (options.verifyPeer) {
        SetError(zuTLS_ERR_SETUP, "no host name to check the certificate against");
        return false;
    }
    SSL_set_connect_state(m_ssl);
    return true;
}

zuTLSEngine::Step zuTLSEngine::Handshake()
{
    if (!m_ssl || m_failed)
        return kFailed;
    ERR_clear_error();
    m_ioFailed = false;
    const int r = SSL_do_handshake(m_ssl);
    if (r == 1) {
        m_running = true;
        return kDone;
    }
    const int err = SSL_get_error(m_ssl, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return kWantInput;
    Failed(err, true);
    return kFailed;
}

void zuTLSEngine::Failed(int sslError, bool handshake)
{
    m_failed = true;
    m_failOS = 0;
    if (handshake) {
        const long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK && SSL_get_verify_mode(m_ssl) != SSL_VERIFY_NONE) {
            SetError(CertificateError(verify),
                     std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
            return;
        }
    }
    if (m_ioFailed) {
        // The endpoint failed under OpenSSL; its error and OS reason stand.
        m_failOS = m_endpoint->GetOSError();
        if (handshake)
            SetError(zuTLS_ERR_HANDSHAKE, "the connection failed during the TLS handshake");
        return;
    }
    if (m_sawEOF) {
        if (handshake)
            SetError(zuTLS_ERR_HANDSHAKE, "the peer closed the connection during the TLS handshake");
        else
            SetError(zuTLS_ERR_TRUNCATED, "the peer closed the connection without TLS close_notify");
        return;
    }
    std::string reason = OpenSSLReason();
    if (reason.empty())
        reason = sslError == SSL_ERROR_SYSCALL ? "the connection failed" : "unknown failure";
    SetError(handshake ? zuTLS_ERR_HANDSHAKE : zuTLS_ERR_PROTOCOL, reason);
}

int zuTLSEngine::ReadCipher(char* buffer, int size)
{
    const int r = m_endpoint->Read(buffer, size);
    if (r == 0)
        m_sawEOF = true;
    return r;
}

int zuTLSEngine::BioRead(BIO* bio, char* buffer, int size)
{
    zuTLSEngine* self = static_cast<zuTLSEngine*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const int r = self->ReadCipher(buffer, size);
    if (r >= 0)
        return r;
    // A wait that ran out can be tried again; OpenSSL takes anything else
    // as the end of the connection.
    if (IsRetry(self->m_endpoint->GetError()))
        BIO_set_retry_read(bio);
    else
        self->m_ioFailed = true;
    return -1;
}

void zuTLSEngine::Keep(const char* buffer, size_t size)
{
    if (m_pendingPos == m_pending.size()) {
        m_pending.clear();
        m_pendingPos = 0;
    }
    m_pending.append(buffer, size);
}

int zuTLSEngine::WriteCipher(const char* buffer, int size)
{
    // Order first: what is kept back leaves before anything newer.
    if (HasPendingOutput()) {
        Keep(buffer, (size_t)size);
        return size;
    }
    int done = 0;
    while (done < size) {
        const int w = m_endpoint->Write(buffer + done, size - done);
        if (w > 0) {
            done += w;
            if (m_endpoint->nonBlocking)
                break;
            continue;
        }
        if (w < 0 && !IsRetry(m_endpoint->GetError())) {
            m_ioFailed = true;
            return -1;
        }
        break;
    }
    // The rest is kept back: by a non-blocking endpoint that is full, or a
    // blocking one whose wait ran out (the next transfer or wait sends it).
    if (done < size)
        Keep(buffer + done, (size_t)(size - done));
    return size;
}

int zuTLSEngine::BioWrite(BIO* bio, const char* buffer, int size)
{
    zuTLSEngine* self = static_cast<zuTLSEngine*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    return self->WriteCipher(buffer, size);
}

long zuTLSEngine::BioCtrl(BIO*, int cmd, long, void*)
{
    // Writes reach the endpoint at once; there is nothing to flush below.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

bool zuTLSEngine::Flush()
{
    while (HasPendingOutput()) {
        const int w = m_endpoint->Write(m_pending.data() + m_pendingPos, (int)(m_pending.size() - m_pendingPos));
        if (w <= 0) {
            if (w < 0 && !IsRetry(m_endpoint->GetError())) {
                m_failed = true;
                m_failOS = m_endpoint->GetOSError();
            }
            return false;
        }
        m_pendingPos += (size_t)w;
    }
    m_pending.clear();
    m_pendingPos = 0;
    return true;
}

int zuTLSEngine::Read(char* buffer, int size)
{
    // An answer waits for what was sent before it.
    if (HasPendingOutput() && !Flush() && !m_endpoint->nonBlocking)
        return -1;
    if (m_failed || !m_ssl) {
        m_endpoint->Fail(GSOCK_ERR_IO, m_failOS);
        return -1;
    }
    if (m_peerClosed)
        return 0;
    ERR_clear_error();
    m_ioFailed = false;
    const int n = SSL_read(m_ssl, buffer, size);
    if (n > 0)
        return n < size ? n + ReadMore(buffer + n, size - n) : n;
    const int err = SSL_get_error(m_ssl, n);
    switch (err) {
    case SSL_ERROR_ZERO_RETURN:
        m_peerClosed = true;
        return 0;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        // The endpoint's wait ran out or it has nothing now; its error says which.
        return -1;
    default:
        Failed(err, false);
        if (!m_ioFailed)
            m_endpoint->Fail(GSOCK_ERR_IO);
        return -1;
    }
}

// SSL_read gives one record at a time. A plain socket's read takes all
// that has arrived, so the rest that can be had without waiting is taken
// too; what ends it (the end of the data, a failure) is kept for the next read.
int zuTLSEngine::ReadMore(char* buffer, int size)
{
    NonBlockingStep step(m_endpoint, true);
    int total = 0;
    while (total < size) {
        ERR_clear_error();
        m_ioFailed = false;
        const int n = SSL_read(m_ssl, buffer + total, size - total);
        if (n > 0) {
            total += n;
            continue;
        }
        const int err = SSL_get_error(m_ssl, n);
        if (err == SSL_ERROR_ZERO_RETURN)
            m_peerClosed = true;
        else if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
            Failed(err, false);
        break;
    }
    return total;
}

int zuTLSEngine::Write(const char* buffer, int size)
{
    if (m_failed || !m_ssl) {
        m_endpoint->Fail(GSOCK_ERR_IO, m_failOS);
        return -1;
    }
    if (!Flush()) {
        if (!m_failed && m_endpoint->nonBlocking)
            m_endpoint->Fail(GSOCK_ERR_WOULD_BLOCK);
        return -1;
    }
    if (size <= 0)
        return 0;
    if (m_endpoint->nonBlocking && size > kMaxNonBlockingWrite)
        size = kMaxNonBlockingWrite;
    ERR_clear_error();
    m_ioFailed = false;
    const int n = SSL_write(m_ssl, buffer, size);
    if (n > 0)
        return n;
    const int err = SSL_get_error(m_ssl, n);
    Failed(err, false);
    if (!m_ioFailed)
        m_endpoint->Fail(GSOCK_ERR_IO);
    return -1;
}

int zuTLSEngine::WriteV(const struct iovec* buffers, int count)
{
    // Small pieces (a request head, a frame's header and trailer) are sent
    // as one record, so the peer gets them in one segment and one decryption.
    char gathered[kMaxRecord];
    size_t total = 0;
    for (int i = 0; i < count && total <= sizeof(gathered); ++i)
        total += buffers[i].iov_len;
    if (total <= sizeof(gathered)) {
        size_t at = 0;
        for (int i = 0; i < count; ++i) {
            memcpy(gathered + at, buffers[i].iov_base, buffers[i].iov_len);
            at += buffers[i].iov_len;
        }
        return Write(gathered, (int)total);
    }
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const size_t length = buffers[i].iov_len;
        if (length == 0)
            continue;
        const int step = length > 0x7fffffff - (size_t)done ? 0x7fffffff - done : (int)length;
        const int r = Write(static_cast<const char*>(buffers[i].iov_base), step);
        if (r < 0)
            return done > 0 ? done : -1;
        done += r;
        if ((size_t)r < length || done == 0x7fffffff)
            break;
    }
    return done;
}

bool zuTLSEngine::HasInput()
{
    if (m_failed || m_peerClosed || !m_ssl)
        return true;
    if (SSL_pending(m_ssl) > 0)
        return true;
    // Processing records may read from the endpoint: without waiting, and
    // without leaving that read's error behind as the socket's.
    NonBlockingStep step(m_endpoint, true);
    ERR_clear_error();
    m_ioFailed = false;
    char byte;
    const int n = SSL_peek(m_ssl, &byte, 1);
    bool input = true;
    if (n <= 0) {
        const int err = SSL_get_error(m_ssl, n);
        if (err == SSL_ERROR_ZERO_RETURN)
            m_peerClosed = true;
        else if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
            input = false;
        else
            Failed(err, false);
    }
    return input;
}

GSocketEventFlags zuTLSEngine::Ready(GSocketEventFlags wanted)
{
    if (HasPendingOutput()) {
        NonBlockingStep step(m_endpoint, false);
        Flush();
    }
    if (!(wanted & GSOCK_INPUT_FLAG))
        return 0;
    if (m_failed || m_peerClosed || (m_ssl && (SSL_pending(m_ssl) > 0 || (SSL_has_pending(m_ssl) && HasInput()))))
        return GSOCK_INPUT_FLAG;
    return 0;
}

GSocketEventFlags zuTLSEngine::Filter(GSocketEventFlags events)
{
    if ((events & GSOCK_OUTPUT_FLAG) && HasPendingOutput()) {
        NonBlockingStep step(m_endpoint, false);
        if (!Flush())
            events &= ~GSOCK_OUTPUT_FLAG;
    }
    if ((events & GSOCK_INPUT_FLAG) && !HasInput())
        events &= ~GSOCK_INPUT_FLAG;
    return events;
}

void zuTLSEngine::End()
{
    if (m_ssl && m_running && !m_failed && m_endpoint && m_endpoint->descriptor != -1) {
        // Best effort: the socket is being closed and must not wait for it.
        NonBlockingStep step(m_endpoint, true);
        ERR_clear_error();
        SSL_shutdown(m_ssl);
        Flush();
    }
    ERR_clear_error();
    SSL_free(m_ssl);
    m_ssl = nullptr;
    SSL_CTX_free(m_ctx);
    m_ctx = nullptr;
    m_running = false;
    m_pending.clear();
    m_pendingPos = 0;
}

// The socket's side: the hooks through which its transfers and event checks
// pass TLS while it runs.

int zuSocketBase::EndpointRead(char* buffer, int size)
{
    return m_tls && m_tls->Running() ? m_tls->Read(buffer, size) : m_socket->Read(buffer, size);
}

int zuSocketBase::EndpointWrite(const char* buffer, int size)
{
    return m_tls && m_tls->Running() ? m_tls->Write(buffer, size) : m_socket->Write(buffer, size);
}

int zuSocketBase::EndpointWriteV(const struct iovec* buffers, int count)
{
    return m_tls && m_tls->Running() ? m_tls->WriteV(buffers, count) : m_socket->WriteV(buffers, count);
}

GSocketEventFlags zuSocketBase::TLSReady(GSocketEventFlags wanted)
{
    return m_tls && m_tls->Running() ? m_tls->Ready(wanted) : 0;
}

GSocketEventFlags zuSocketBase::TLSFilter(GSocketEventFlags events)
{
    return m_tls && m_tls->Running() ? m_tls->Filter(events) : events;
}

void zuSocketBase::TLSAfterRead()
{
    if (!m_tls || !m_tls->Running())
        return;
    GSocketGUIFunctionsTable* table = GSocket_GetNotificationTable();
    if (table && table->HostDetectsEvents() && m_tls->Ready(GSOCK_INPUT_FLAG))
        OnRequest(zuSOCKET_INPUT);
}

void zuSocketBase::EndTLS()
{
    if (m_tls)
        m_tls->End();
}

bool zuSocketClient::StartTLS(const zuTLSOptions& options)
{
    m_tls.reset(new zuTLSEngine(m_socket));
    if (!m_socket || !m_isConnected) {
        m_tls->SetError(zuTLS_ERR_SETUP, "the socket is not connected");
        return false;
    }
    zuString host = options.hostName;
    if (host.IsEmpty()) {
        zuIPV4address peer;
        if (GetPeer(peer))
            host = peer.IPAddress();
    }
    if (!m_tls->Setup(options, host)) {
        Close();
        return false;
    }

    // The handshake waits as the flags say: inside the endpoint with
    // zuSOCKET_FLAG_BLOCK, else through the socket's own waits (which give
    // the event loop its turns); each wait is bounded by the timeout.
    const bool block = (m_ioFlags & zuSOCKET_FLAG_BLOCK) != 0;
    const bool nonBlocking = m_socket->nonBlocking;
    m_socket->SetNonBlocking(!block);
    // Sends what the handshake left back, waiting for output as needed.
    auto flush = [&]() {
        bool ready = true;
        while (ready && m_tls->HasPendingOutput() && !m_tls->Flush())
            ready = !block && m_socket->GetError() == GSOCK_ERR_WOULD_BLOCK && _Wait(-1, 0, GSOCK_OUTPUT_FLAG);
        return ready;
    };
    zuTLSEngine::Step step;
    for (;;) {
        step = m_tls->Handshake();
        // Blocking, a step that wants input means the endpoint's wait ran out.
        if (step != zuTLSEngine::kWantInput || block)
            break;
        if (!flush() || !_Wait(-1, 0, GSOCK_INPUT_FLAG | GSOCK_LOST_FLAG))
            break;
    }
    // The server's side of the handshake ends with the last bytes sent here.
    if (step == zuTLSEngine::kDone && !flush())
        step = zuTLSEngine::kWantInput;
    m_socket->SetNonBlocking(nonBlocking);
    if (step == zuTLSEngine::kDone)
        return true;
    if (m_tls->Error() == zuTLS_ERR_NONE) {
        // The wait's own outcome: it ran out, was interrupted, or the
        // connection ended.
        const bool timedOut = m_socket->GetError() == GSOCK_ERR_TIMED_OUT || IsConnected();
        if (timedOut)
            m_socket->Fail(GSOCK_ERR_TIMED_OUT);
        m_tls->SetError(zuTLS_ERR_HANDSHAKE, timedOut ? "the TLS handshake timed out"
                                                      : "the connection ended during the TLS handshake");
    }
    Close();
    return false;
}

bool zuSocketClient::IsTLS() const
{
    return m_tls && m_tls->Running();
}

zuTLSError zuSocketClient::GetTLSError() const
{
    return m_tls ? m_tls->Error() : zuTLS_ERR_NONE;
}

zuString zuSocketClient::GetTLSErrorText() const
{
    return m_tls ? m_tls->ErrorText() : zuString();
}
