#include "fetch.h"

#include "output.h"
#include "progress.h"
#include "status.h"
#include "urltext.h"

#include <zu/base/log.h>
#include <zu/base/string.h>
#include <zu/http.h>
#include <zu/https.h>
#include <zu/protocol.h>
#include <zu/sckaddr.h>
#include <zu/url.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace zuget {

namespace {

// The progress line currently on the terminal, so that log messages and the
// final error line can erase it first.
ProgressMeter* g_progress = nullptr;
bool g_verboseLog = false;

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void WriteStderr(const std::string& text)
{
    WriteAll(STDERR_FILENO, text);
}

void ClearProgress()
{
    if (g_progress)
        g_progress->Clear();
}

const char* LevelName(int level)
{
    switch (level) {
    case zuLOG_ERROR: return "error";
    case zuLOG_WARNING: return "warning";
    case zuLOG_DEBUG: return "debug";
    case zuLOG_TRACE: return "trace";
    case zuLOG_ASSERT: return "assert";
    }
    return "log";
}

void LogHook(int level, const char* mask, const char* message)
{
    if (!g_verboseLog)
        return;
    ClearProgress();
    std::string line = "zuget: ";
    line += LevelName(level);
    if (mask) {
        line += " (";
        line += mask;
        line += ')';
    }
    line += ": ";
    line += message ? message : "";
    line += '\n';
    WriteStderr(line);
}

double MonotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

size_t TerminalWidth(int fd)
{
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// The response head as -i writes it: the status line as received (an
// answer without one gets "HTTP/1.0 CODE"), then the response headers.
std::string ResponseHead(const zuHTTP& http)
{
    std::string status = http.GetStatusLine().str();
    if (status.empty())
        status = "HTTP/1.0 " + std::to_string(http.GetResponse());
    std::string head = status + "\r\n";
    const zuStringToStringHashMap& headers = http.GetHeaders();
    for (zuStringToStringHashMap::const_iterator it = headers.begin(); it != headers.end(); ++it)
        head += it->first.str() + ": " + it->second.str() + "\r\n";
    head += "\r\n";
    return head;
}

bool HasHeader(const Options& options, const char* name)
{
    for (const HeaderField& field : options.headers)
        if (zuString(field.name).CmpNoCase(name) == 0)
            return true;
    return false;
}

// The known size of a body, or kUnknownTotal. GetLength is the stream's
// own account; GetSize stands in for streams that only implement it (0 and
// all bits set both mean "unknown" there).
long long KnownLength(const zuInputStream& stream)
{
    const zuFileOffset length = stream.GetLength();
    if (length != zuInvalidOffset && length >= 0)
        return length;
    const size_t size = stream.GetSize();
    if (size != 0 && size != static_cast<size_t>(-1))
        return static_cast<long long>(size);
    return kUnknownTotal;
}

class Transfer {
public:
    explicit Transfer(const Options& options)
        : m_options(options), m_shownURL(RedactPassword(options.url))
    {
    }

    int Run();

private:
    int Fail(int status, const std::string& what);
    int SetUp();
    int SetUpFailure();
    bool IsLocalFile() const { return m_url && m_url->GetScheme() == "file"; }
    int OpenFailure();
    // The exit for a failed TLS handshake or refused tunnel; kExitOk for other failures.
    int TLSFailure();
    int CopyBody();

    const Options& m_options;
    std::string m_shownURL;
    // Declared before the stream: the stream reads through the URL's
    // protocol object and must go first.
    std::unique_ptr<zuURL> m_url;
    std::unique_ptr<zuInputStream> m_stream;
    zuHTTP* m_http = nullptr;
    bool m_viaProxy = false;
    std::string m_proxyText;
    OutputSink m_sink;
};

int Transfer::Fail(int status, const std::string& what)
{
    ClearProgress();
    WriteStderr("zuget: " + what + "\n");
    return status;
}

int Transfer::SetUp()
{
    const std::string text = m_options.hasUser ? StripUserInfo(m_options.url) : m_options.url;
    m_url.reset(new zuURL(zuString(text)));

    if (!m_url->IsOk())
        return SetUpFailure();

    // A local file is read here, as curl does, never asked of a proxy.
    if (IsLocalFile()) {
        if (m_url->GetProtocol().IsKindOf(CLASSINFO(zuHTTP)))
            m_url->SetProxy("");
    } else if (m_options.hasProxy && !m_options.proxy.empty()) {
        const std::string host = m_options.proxy.substr(0, m_options.proxy.find(':'));
        zuIPV4address probe;
        if (!probe.Hostname(zuString(host)))
            return Fail(kExitNoHost, "proxy host " + host + " not found");
    }
    if (m_options.hasProxy && !IsLocalFile()) {
        m_url->SetProxy(zuString(m_options.proxy));
        if (!m_url->IsOk())
            return SetUpFailure();
    }

    zuProtocol& protocol = m_url->GetProtocol();
    m_http = zuDynamicCast(&protocol, zuHTTP);
    if (IsLocalFile()) {
        m_viaProxy = false;
    } else if (m_options.hasProxy && !m_options.proxy.empty()) {
        m_viaProxy = true;
        m_proxyText = m_options.proxy;
    } else if (!m_options.hasProxy && zuURL::ms_proxyDefault && m_http == zuURL::ms_proxyDefault) {
        m_viaProxy = true;
        const char* env = std::getenv("HTTP_PROXY");
        m_proxyText = env ? env : "";
    }

    if (!m_http && (!m_options.headers.empty() || m_options.hasData))
        return Fail(kExitUsage, m_shownURL + ": -H and --data apply to HTTP only");

    if (m_options.timeout > 0)
        protocol.SetTimeout(m_options.timeout);
    if (zuHTTPS* https = zuDynamicCast(&protocol, zuHTTPS)) {
        zuTLSOptions tls = https->GetTLSOptions();
        tls.verifyPeer = !m_options.insecure;
        tls.caFile = zuString(m_options.caFile);
        tls.caPath = zuString(m_options.caPath);
        https->SetTLSOptions(tls);
    }

    if (m_http) {
        for (const HeaderField& field : m_options.headers)
            m_http->SetHeader(zuString(field.name), zuString(field.value));
        if (m_options.hasData && !m_options.data.empty()) {
            m_http->SetPostBuffer(zuString(m_options.data));
            if (!HasHeader(m_options, "Content-Type"))
                m_http->SetHeader("Content-Type", "application/x-www-form-urlencoded");
        }
    }

    if (m_options.hasUser) {
        // Through a proxy the URL hands the proxy its own (here: no) user
        // information before every request, which would drop credentials
        // given to the protocol object; the header survives that.
        if (m_http && m_viaProxy) {
            m_http->SetHeader("Authorization",
                              zuString(BasicAuthorization(m_options.user, m_options.password)));
        } else {
            protocol.SetUser(zuString(m_options.user));
            protocol.SetPassword(zuString(m_options.password));
        }
    }
    return kExitOk;
}

int Transfer::SetUpFailure()
{
    if (m_url->GetError() == zuURL_ERR_NO_PROTOCOL)
        return Fail(kExitNoProtocol, m_shownURL + ": no protocol for the scheme \"" + m_url->GetScheme().str() + "\"");
    if (!m_url->HasScheme())
        return Fail(kExitBadURL, m_shownURL + ": bad URL: no scheme (such as \"http://\")");
    return Fail(kExitBadURL, m_shownURL + ": bad URL: no server name");
}

int Transfer::OpenFailure()
{
    const std::string server = m_url->GetServer().str() + ":" + m_url->GetPort().str();
    switch (m_url->GetError()) {
    case zuURL_ERR_NO_PROTOCOL:
        return Fail(kExitNoProtocol, m_shownURL + ": no protocol for the scheme \"" + m_url->GetScheme().str() + "\"");
    case zuURL_ERR_NO_HOST:
        return Fail(kExitNoHost, m_shownURL + ": host " + m_url->GetServer().str() + " not found");
    case zuURL_ERR_CONNECT:
        return Fail(kExitConnect, m_shownURL + ": cannot connect to " + server);
    case zuURL_ERR_SYNTAX:
        return Fail(kExitBadURL, m_shownURL + ": bad URL");
    case zuURL_ERR_NONE:
    case zuURL_ERR_PROTOCOL:
        break;
    }

    if (const int status = TLSFailure())
        return status;
    switch (m_url->GetProtocol().GetError()) {
    case zuPROTO_ERR_CONNECT:
        if (m_viaProxy)
            return Fail(kExitConnect, m_shownURL + ": cannot connect to the proxy " + m_proxyText);
        return Fail(kExitConnect, m_shownURL + ": cannot connect to " + server);
    case zuPROTO_ERR_NO_FILE:
        if (IsLocalFile())
            return Fail(kExitRefused, m_shownURL + ": cannot open the file (missing, a directory, or not readable)");
        if (m_http && m_http->GetResponse() > 0)
            return Fail(kExitRefused, m_shownURL + ": server answered " + std::to_string(m_http->GetResponse()));
        return Fail(kExitRefused, m_shownURL + ": no such resource, or access refused");
    case zuPROTO_ERR_PROTOCOL:
        return Fail(kExitProtocol, m_shownURL + ": the server's answer broke the protocol");
    case zuPROTO_ERR_NETWORK:
        return Fail(kExitProtocol,
                    m_shownURL + ": no answer from the server (the connection was closed, failed or timed out)");
    case zuPROTO_ERR_STREAMING:
        return Fail(kExitProtocol, m_shownURL + ": another transfer is still open on the connection");
    case zuPROTO_ERR_NONE:
        break;
    }
    return Fail(kExitProtocol, m_shownURL + ": the resource could not be opened");
}

int Transfer::TLSFailure()
{
    zuHTTPS* https = zuDynamicCast(&m_url->GetProtocol(), zuHTTPS);
    if (!https || https->GetError() != zuPROTO_ERR_CONNECT)
        return kExitOk;
    const std::string reason = https->GetTLSErrorText().str();
    switch (https->GetTLSError()) {
    case zuTLS_ERR_CERT_UNTRUSTED:
    case zuTLS_ERR_CERT_EXPIRED:
    case zuTLS_ERR_CERT_HOSTNAME:
    case zuTLS_ERR_CERT_INVALID:
        return Fail(kExitCertificate, m_shownURL + ": server certificate refused: " +
                                          zuTLSErrorText(https->GetTLSError()) + " (" + reason +
                                          "); --cacert, --capath or -k (insecure) change what is accepted");
    case zuTLS_ERR_NONE:
        break;
    default:
        return Fail(kExitConnect, m_shownURL + ": TLS with " + m_url->GetServer().str() + " failed: " + reason);
    }
    if (https->IsTunnelling() && https->GetResponse() > 0)
        return Fail(kExitConnect, m_shownURL + ": the proxy refused the tunnel: " + https->GetStatusLine().str());
    return kExitOk;
}

int Transfer::CopyBody()
{
    const long long total = KnownLength(*m_stream);
    std::unique_ptr<ProgressMeter> progress;
    if (!m_options.quiet && isatty(STDERR_FILENO)) {
        progress.reset(new ProgressMeter([](const std::string& text) { WriteStderr(text); }, MonotonicSeconds,
                                         total, TerminalWidth(STDERR_FILENO)));
        g_progress = progress.get();
    }
    struct ProgressReset {
        ~ProgressReset()
        {
            ClearProgress();
            g_progress = nullptr;
        }
    } progressReset;

    std::vector<char> buffer(kBlockSize);
    unsigned long long received = 0;
    bool readError = false;
    if (progress)
        progress->Update(0);
    for (;;) {
        m_stream->Read(buffer.data(), buffer.size());
        const size_t n = m_stream->LastRead();
        if (n > 0) {
            if (!m_sink.Write(buffer.data(), n))
                return Fail(kExitWrite, m_sink.ErrorText());
            received += n;
            if (progress)
                progress->Update(received);
        }
        const zuStreamError state = m_stream->GetLastError();
        if (state == zuSTREAM_EOF)
            break;
        if (state != zuSTREAM_NO_ERROR) {
            readError = true;
            break;
        }
        if (n == 0)
            break;
    }

    if (total != kUnknownTotal && received < static_cast<unsigned long long>(total))
        return Fail(kExitCutShort, m_shownURL + ": transfer cut short after " + std::to_string(received) + " of " +
                                       std::to_string(total) + " bytes");
    zuHTTPS* https = zuDynamicCast(m_http, zuHTTPS);
    if (readError && https && https->GetTLSError() != zuTLS_ERR_NONE)
        return Fail(kExitCutShort, m_shownURL + ": transfer failed after " + std::to_string(received) +
                                       " bytes: " + https->GetTLSErrorText().str());
    if (readError)
        return Fail(kExitCutShort, m_shownURL + ": transfer failed after " + std::to_string(received) +
                                       " bytes (read error)");
    return kExitOk;
}

int Transfer::Run()
{
    int status = SetUp();
    if (status != kExitOk)
        return status;

    m_stream.reset(m_url->GetInputStream());
    if (!m_stream)
        return OpenFailure();

    if (!m_sink.Open(m_options.output))
        return Fail(kExitWrite, m_sink.ErrorText());

    if (m_options.include && m_http && m_http->GetResponse() > 0) {
        const std::string head = ResponseHead(*m_http);
        if (!m_sink.Write(head.data(), head.size()))
            return Fail(kExitWrite, m_sink.ErrorText());
    }

    status = CopyBody();
    // The connection is closed before the file appears under its name.
    m_stream.reset();
    if (status != kExitOk) {
        m_sink.Discard();
        return status;
    }
    if (!m_sink.Commit())
        return Fail(kExitWrite, m_sink.ErrorText());
    return kExitOk;
}

}

void InstallLogRouting(bool verbose)
{
    g_verboseLog = verbose;
    zuSetLogHook(LogHook);
    zuLog::SetQuiet(true);
    if (verbose) {
        zuLog::AddTraceMask("zuSocket");
        zuLog::AddTraceMask("ftp");
        zuLog::SetVerbose(true);
    }
}

int Fetch(const Options& options)
{
    Transfer transfer(options);
    return transfer.Run();
}

}
