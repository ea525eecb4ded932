#include "fetch.h"

#include "output.h"
#include "proxyenv.h"
#include "progress.h"
#include "status.h"
#include "urltext.h"

#include <zu/base/log.h>
#include <zu/base/string.h>
#include <zu/base/uri.h>
#include <zu/ftp.h>
#include <zu/http.h>
#include <zu/https.h>
#include <zu/protocol.h>
#include <zu/sckaddr.h>
#include <zu/url.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

// The response head as -i writes it: the status line and the header lines
// as received, then the empty line.
std::string ResponseHead(const zuHTTP& http)
{
    return http.GetStatusLine().str() + "\r\n" + http.GetRawHeaders().str() + "\r\n";
}

bool SameName(const std::string& a, const char* b)
{
    return zuString(a).CmpNoCase(b) == 0;
}

bool HasHeader(const Options& options, const char* name)
{
    for (const HeaderField& field : options.headers)
        if (SameName(field.name, name))
            return true;
    return false;
}

// The known size of a body. GetLength is the stream's own account; GetSize
// stands in for streams that only implement it (0 and all bits set both
// mean "unknown" there).
bool KnownLength(const zuInputStream& stream, unsigned long long* length)
{
    const zuFileOffset offset = stream.GetLength();
    if (offset != zuInvalidOffset && offset >= 0) {
        *length = static_cast<unsigned long long>(offset);
        return true;
    }
    const size_t size = stream.GetSize();
    if (size != 0 && size != static_cast<size_t>(-1)) {
        *length = size;
        return true;
    }
    return false;
}

bool IsRedirect(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Schemes a redirect may lead to. A server must not make zuget read local
// files (file:) into the output it asked for.
bool MayRedirectTo(const std::string& scheme)
{
    const std::string lower = zuString(scheme).Lower().str();
    return lower == "http" || lower == "https" || lower == "ftp" || lower == "ftps";
}

// Standard output and standard error are the same terminal.
bool OutputSharesTerminal()
{
    if (!isatty(STDOUT_FILENO) || !isatty(STDERR_FILENO))
        return false;
    struct stat out, err;
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0)
        return true;
    return out.st_rdev == err.st_rdev;
}

std::string SecondsText(long seconds)
{
    return std::to_string(seconds) + " s";
}

// The timeout of each wait when --timeout does not set one.
constexpr long kLibraryTimeout = 600;

// The OS reason of a socket's last failure ("Connection refused"); empty
// when the failure did not come from the OS. "Try again" is never a final
// reason: it is what a non-blocking call says before a wait.
std::string SocketReason(const zuSocketBase& socket)
{
    const zuSocketError error = socket.LastError();
    if (error == zuSOCKET_ERR_NONE || error == zuSOCKET_ERR_INVALID_SOCKET || error == zuSOCKET_ERR_WOULD_BLOCK)
        return "";
    const int err = socket.LastOSError();
    if (err == 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS)
        return "";
    return std::strerror(err);
}

// The reason a connection could not be made: the OS's, else the library's
// name for the error.
std::string ConnectReason(const zuSocketBase& socket)
{
    const std::string os = SocketReason(socket);
    if (!os.empty())
        return os;
    const zuSocketError error = socket.LastError();
    return error == zuSOCKET_ERR_NONE || error == zuSOCKET_ERR_INVALID_SOCKET ? std::string()
                                                                               : zuSocketErrorText(error);
}

bool TimedOut(const zuSocketBase& socket)
{
    return socket.LastError() == zuSOCKET_ERR_TIMED_OUT;
}

std::string WithReason(const std::string& what, const std::string& reason)
{
    return reason.empty() ? what : what + ": " + reason;
}

class Transfer {
public:
    explicit Transfer(const Options& options) : m_options(options) {}

    int Run();

private:
    int Fail(int status, const std::string& what);
    int Prepare();
    int SetUp(const std::string& text);
    int SetUpFailure();
    bool IsLocalFile() const { return m_url && m_url->GetScheme() == "file"; }
    int OpenFailure();
    bool OpenSink();
    int WriteHead();
    int OpenFtp();
    int FtpFailure(int status, const std::string& what);
    // The exit for a failed TLS handshake or refused tunnel; kExitOk for other failures.
    int TLSFailure();
    int CopyBody();
    int FollowOrReport(bool* follow);
    bool TimeLeft(long* seconds);
    std::string WaitLimitText() const
    {
        return SecondsText(m_options.timeout > 0 ? m_options.timeout : kLibraryTimeout);
    }

    const Options& m_options;
    // The URL of the current request, as zuget opens it (without user
    // information when zuget passes the credentials itself) and as messages
    // show it (without the password).
    std::string m_current;
    std::string m_shownURL;
    // Credentials from --user or from the URL's user information; sent only
    // to the server of the URL given (same scheme, host and port).
    bool m_hasCredentials = false;
    std::string m_user;
    std::string m_password;
    std::string m_origin;
    // The next request is a POST with the --data body.
    bool m_post = false;
    int m_redirects = 0;
    std::string m_outputPath;
    double m_started = 0.0;
    double m_deadline = 0.0;
    // Declared before the stream: the stream reads through the URL's
    // protocol object and must go first.
    std::unique_ptr<zuURL> m_url;
    std::unique_ptr<zuInputStream> m_stream;
    zuHTTP* m_http = nullptr;
    // Set for ftp: URLs opened directly (not through a proxy).
    zuFTP* m_ftp = nullptr;
    // The size the server reported before the transfer, for the progress
    // line and the completeness check; kUnknownTotal when none.
    long long m_knownTotal = kUnknownTotal;
    bool m_viaProxy = false;
    std::string m_proxyText;
    bool m_sinkOpen = false;
    bool m_checkBinary = false;
    std::string m_summary;
    OutputSink m_sink;
};

int Transfer::Fail(int status, const std::string& what)
{
    ClearProgress();
    WriteStderr("zuget: " + what + "\n");
    return status;
}

// The whole-transfer limit in whole seconds left (at least 1 while any time
// is left); false once it has run out. Always true without --max-time.
bool Transfer::TimeLeft(long* seconds)
{
    *seconds = 0;
    if (m_options.maxTime <= 0)
        return true;
    const double left = m_deadline - MonotonicSeconds();
    if (left <= 0.0)
        return false;
    *seconds = static_cast<long>(left + 0.999);
    return true;
}

int Transfer::Prepare()
{
    m_started = MonotonicSeconds();
    m_deadline = m_started + static_cast<double>(m_options.maxTime);
    m_post = m_options.hasData && !m_options.data.empty();
    const URLParts parts = SplitURL(m_options.url);
    if (m_options.hasUser) {
        m_hasCredentials = true;
        m_user = m_options.user;
        m_password = m_options.password;
    } else if (parts.hasUserInfo) {
        // As the library reads user information: split at the first ':',
        // then each part decoded, and none may hold a line break or NUL.
        m_hasCredentials = true;
        const size_t colon = parts.userInfo.find(':');
        m_user = zuURI::Unescape(zuString(parts.userInfo.substr(0, colon))).str();
        m_password = colon == std::string::npos
                         ? std::string()
                         : zuURI::Unescape(zuString(parts.userInfo.substr(colon + 1))).str();
        if ((m_user + m_password).find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return Fail(kExitBadURL, RedactPassword(m_options.url) +
                                         ": bad URL: the user information holds a line break or NUL");
    }
    m_current = m_hasCredentials ? StripUserInfo(m_options.url) : m_options.url;
    m_shownURL = RedactPassword(m_options.url);
    m_origin = Origin(m_current);

    if (m_options.remoteName) {
        std::string error;
        if (!RemoteFileName(StripUserInfo(m_options.url), &m_outputPath, &error))
            return Fail(kExitUsage, error);
    } else {
        m_outputPath = m_options.output;
    }
    m_checkBinary = m_outputPath.empty() && isatty(STDOUT_FILENO);
    return kExitOk;
}

int Transfer::SetUp(const std::string& text)
{
    m_stream.reset();
    m_url.reset();
    m_http = nullptr;
    m_ftp = nullptr;
    m_knownTotal = kUnknownTotal;
    m_viaProxy = false;
    m_proxyText.clear();
    m_url.reset(new zuURL(zuString(text)));
    if (!m_url->IsOk())
        return SetUpFailure();

    ProxyChoice proxy;
    std::string error;
    if (!ChooseProxy(m_options, m_url->GetScheme().str(), m_url->GetServer().str(),
                     [](const char* name) { return static_cast<const char*>(std::getenv(name)); }, &proxy, &error))
        return Fail(kExitUsage, error);
    if (!proxy.hostAndPort.empty()) {
        const std::string host = proxy.hostAndPort.substr(0, proxy.hostAndPort.rfind(':'));
        zuIPV4address probe;
        if (!probe.Hostname(zuString(host)))
            return Fail(kExitNoHost, "proxy host " + host + " not found");
        m_viaProxy = true;
        m_proxyText = proxy.hostAndPort;
    }
    m_url->SetProxy(zuString(proxy.hostAndPort));
    if (!m_url->IsOk())
        return SetUpFailure();

    zuProtocol& protocol = m_url->GetProtocol();
    m_http = zuDynamicCast(&protocol, zuHTTP);

    if (!m_http && (!m_options.headers.empty() || m_options.hasData))
        return Fail(kExitUsage, m_shownURL + ": -H and --data apply to HTTP only");

    if (zuHTTPS* https = zuDynamicCast(&protocol, zuHTTPS)) {
        zuTLSOptions tls = https->GetTLSOptions();
        tls.verifyPeer = !m_options.insecure;
        tls.caFile = zuString(m_options.caFile);
        tls.caPath = zuString(m_options.caPath);
        https->SetTLSOptions(tls);
    }
    if (!m_http)
        m_ftp = zuDynamicCast(&protocol, zuFTP);

    if (m_options.timeout > 0) {
        protocol.SetTimeout(m_options.timeout);
        if (m_ftp)
            m_ftp->SetDefaultTimeout(static_cast<unsigned int>(m_options.timeout));
    }
    long left = 0;
    if (!TimeLeft(&left))
        return Fail(kExitProtocol, m_shownURL + ": timed out after " + SecondsText(m_options.maxTime) +
                                       " (--max-time) while following redirects");
    m_url->SetMaxTime(left);

    const bool sameServer = Origin(text) == m_origin;
    if (m_http) {
        for (const HeaderField& field : m_options.headers) {
            // Credentials and cookies given for one server do not go to another.
            if (!sameServer && (SameName(field.name, "Authorization") || SameName(field.name, "Cookie")))
                continue;
            m_http->SetHeader(zuString(field.name), zuString(field.value));
        }
        if (m_post) {
            m_http->SetPostBuffer(zuString(m_options.data));
            if (!HasHeader(m_options, "Content-Type"))
                m_http->SetHeader("Content-Type", "application/x-www-form-urlencoded");
        }
    }

    if (m_hasCredentials && sameServer && !SplitURL(text).hasUserInfo) {
        // Through a proxy the URL hands the proxy its own (here: no) user
        // information before every request, which would drop credentials
        // given to the protocol object; the header survives that.
        if (m_http && m_viaProxy) {
            m_http->SetHeader("Authorization", zuString(BasicAuthorization(m_user, m_password)));
        } else {
            protocol.SetUser(zuString(m_user));
            protocol.SetPassword(zuString(m_password));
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
    case zuURL_ERR_CONNECT: {
        const zuProtocol& protocol = m_url->GetProtocol();
        if (TimedOut(protocol))
            return Fail(kExitConnect, m_shownURL + ": timed out after " + WaitLimitText() + " while connecting to " + server);
        return Fail(kExitConnect, WithReason(m_shownURL + ": cannot connect to " + server, ConnectReason(protocol)));
    }
    case zuURL_ERR_SYNTAX:
        return Fail(kExitBadURL, m_shownURL + ": bad URL");
    case zuURL_ERR_NONE:
    case zuURL_ERR_PROTOCOL:
        break;
    }

    if (const int status = TLSFailure())
        return status;
    const bool outOfTime = m_http && m_http->MaxTimeExceeded();
    const std::string limit = SecondsText(m_options.maxTime) + " (--max-time)";
    switch (m_url->GetProtocol().GetError()) {
    case zuPROTO_ERR_CONNECT: {
        const std::string peer = m_viaProxy ? "the proxy " + m_proxyText : server;
        if (outOfTime)
            return Fail(kExitConnect, m_shownURL + ": timed out after " + limit + " while connecting to " + peer);
        if (m_http && TimedOut(*m_http))
            return Fail(kExitConnect, m_shownURL + ": timed out after " + WaitLimitText() + " while connecting to " + peer);
        return Fail(kExitConnect, WithReason(m_shownURL + ": cannot connect to " + peer,
                                             m_http ? ConnectReason(*m_http) : std::string()));
    }
    case zuPROTO_ERR_NO_FILE:
        if (IsLocalFile())
            return Fail(kExitRefused, m_shownURL + ": cannot open the file (missing, a directory, or not readable)");
        if (m_http && m_http->GetResponse() > 0)
            return Fail(kExitRefused, m_shownURL + ": server answered " + std::to_string(m_http->GetResponse()));
        return Fail(kExitRefused, m_shownURL + ": no such resource, or access refused");
    case zuPROTO_ERR_PROTOCOL:
        return Fail(kExitProtocol, m_shownURL + ": the server's answer broke the protocol");
    case zuPROTO_ERR_NETWORK:
        if (outOfTime)
            return Fail(kExitProtocol, m_shownURL + ": timed out after " + limit + " while waiting for the response");
        if (m_http && TimedOut(*m_http))
            return Fail(kExitProtocol,
                        m_shownURL + ": timed out after " + WaitLimitText() + " while waiting for the response");
        if (m_http && !SocketReason(*m_http).empty())
            return Fail(kExitProtocol, m_shownURL + ": the connection failed while waiting for the response: " +
                                           SocketReason(*m_http));
        return Fail(kExitProtocol, m_shownURL + ": the server closed the connection without a complete answer");
    case zuPROTO_ERR_STREAMING:
        return Fail(kExitProtocol, m_shownURL + ": another transfer is still open on the connection");
    case zuPROTO_ERR_NONE:
        break;
    }
    return Fail(kExitProtocol, m_shownURL + ": the resource could not be opened: " +
                                   zuProtocolErrorText(m_url->GetProtocol().GetError()));
}

bool Transfer::OpenSink()
{
    if (m_sinkOpen)
        return true;
    if (!m_sink.Open(m_outputPath))
        return false;
    m_sinkOpen = true;
    return true;
}

int Transfer::WriteHead()
{
    if (!m_options.include || !m_http || m_http->GetResponse() <= 0)
        return kExitOk;
    if (!OpenSink())
        return Fail(kExitWrite, m_sink.ErrorText());
    const std::string head = ResponseHead(*m_http);
    if (!m_sink.Write(head.data(), head.size()))
        return Fail(kExitWrite, m_sink.ErrorText());
    return kExitOk;
}

// After a response: *follow tells whether it is a redirect to take. Without
// -L a redirect is reported and its body written like any other.
int Transfer::FollowOrReport(bool* follow)
{
    *follow = false;
    if (!m_http)
        return kExitOk;
    const int code = m_http->GetResponse();
    const std::string location = m_http->GetHeader("Location").str();
    if (!IsRedirect(code) || location.empty())
        return kExitOk;
    const std::string target = EscapeUnsafeBytes(ResolveReference(m_current, location));
    if (!m_options.followRedirects) {
        if (!m_options.quiet)
            WriteStderr("zuget: " + m_shownURL + ": moved to " + RedactPassword(target) + "; use -L to follow\n");
        return kExitOk;
    }
    if (m_redirects >= m_options.maxRedirs)
        return Fail(kExitRedirects, m_shownURL + ": too many redirects (more than " +
                                        std::to_string(m_options.maxRedirs) + ", see --max-redirs)");
    const std::string scheme = SplitURL(target).scheme;
    if (!MayRedirectTo(scheme))
        return Fail(kExitNoProtocol, m_shownURL + ": redirected to " + RedactPassword(target) +
                                         ", but redirects to \"" + scheme + "\" URLs are not followed");
    // 303 always, and 301 and 302 after a POST, make the next request a GET
    // (as browsers and curl do); 307 and 308 repeat the request as it was.
    if (code == 303 || code == 301 || code == 302)
        m_post = false;
    ++m_redirects;
    m_current = target;
    m_shownURL = RedactPassword(target);
    *follow = true;
    return kExitOk;
}

int Transfer::FtpFailure(int status, const std::string& what)
{
    std::string reply = m_ftp->GetLastResult().str();
    reply = reply.substr(0, reply.find('\n'));
    if (!reply.empty())
        return Fail(status, what + " (server: " + reply + ")");
    return Fail(status, what);
}

// The FTP client is connected and logged in here rather than by the URL, so
// that the file's size can be asked (SIZE, or a LIST line) on the same
// control connection before the download starts.
int Transfer::OpenFtp()
{
    if (!m_options.hasUser && m_url->HasUserInfo()) {
        const zuString& info = m_url->GetUserInfo();
        const int colon = info.Find(':');
        // Decoded as zuURL decodes them.
        if (colon == zuNOT_FOUND) {
            m_ftp->SetUser(zuURI::Unescape(info));
        } else {
            m_ftp->SetUser(zuURI::Unescape(info.Left(static_cast<size_t>(colon))));
            m_ftp->SetPassword(zuURI::Unescape(info.Mid(static_cast<size_t>(colon) + 1)));
        }
    }
    const std::string server = m_url->GetServer().str() + ":" + m_url->GetPort().str();
    zuIPV4address address;
    if (!address.Hostname(m_url->GetServer()))
        return Fail(kExitNoHost, m_shownURL + ": host " + m_url->GetServer().str() + " not found");
    address.Service(m_url->GetPort());
    if (!m_ftp->Connect(address, true)) {
        if (m_ftp->GetError() == zuPROTO_ERR_PROTOCOL)
            return Fail(kExitUsage, m_shownURL + ": user name or password holds a line break");
        if (m_ftp->GetError() == zuPROTO_ERR_NETWORK && !m_ftp->IsConnected() && m_ftp->GetLastResult().IsEmpty()) {
            if (TimedOut(*m_ftp))
                return Fail(kExitConnect,
                            m_shownURL + ": timed out after " + WaitLimitText() + " while connecting to " + server);
            return Fail(kExitConnect, WithReason(m_shownURL + ": cannot connect to " + server, ConnectReason(*m_ftp)));
        }
        return FtpFailure(kExitRefused, m_shownURL + ": login refused");
    }

    const zuString path = m_url->GetPath().IsEmpty() ? zuString("/") : m_url->GetPath();
    m_knownTotal = m_ftp->GetFileSize(zuURI::Unescape(path));
    if (m_knownTotal < 0)
        m_knownTotal = kUnknownTotal;
    m_stream.reset(m_ftp->GetInputStream(path));
    if (m_stream)
        return kExitOk;
    switch (m_ftp->GetError()) {
    case zuPROTO_ERR_PROTOCOL:
        return FtpFailure(kExitProtocol, m_shownURL + ": refused path, or the server's answer broke the protocol");
    case zuPROTO_ERR_NO_FILE:
        return FtpFailure(kExitRefused, m_shownURL + ": no such file, or access refused");
    case zuPROTO_ERR_CONNECT:
        return Fail(kExitConnect, m_shownURL + ": the server did not open the data connection");
    default:
        return FtpFailure(kExitProtocol, m_shownURL + ": the file could not be opened");
    }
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
    unsigned long long total = 0;
    bool totalKnown = KnownLength(*m_stream, &total);
    if (m_knownTotal != kUnknownTotal) {
        total = static_cast<unsigned long long>(m_knownTotal);
        totalKnown = true;
    }
    std::unique_ptr<ProgressMeter> progress;
    const bool toStdout = m_outputPath.empty() || m_outputPath == "-";
    if (!m_options.quiet && isatty(STDERR_FILENO) && !(toStdout && OutputSharesTerminal())) {
        const long long shownTotal =
            totalKnown && total <= static_cast<unsigned long long>(LLONG_MAX) ? static_cast<long long>(total)
                                                                                : kUnknownTotal;
        progress.reset(new ProgressMeter([](const std::string& text) { WriteStderr(text); }, MonotonicSeconds,
                                         shownTotal, TerminalWidth(STDERR_FILENO)));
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
            if (m_checkBinary && std::memchr(buffer.data(), 0, n))
                return Fail(kExitWrite, m_shownURL + ": the body looks binary and standard output is a terminal;"
                                                     " use -o FILE to save it, or -o - to write it there anyway");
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

    const std::string of = totalKnown ? " of " + std::to_string(total) : std::string();
    if (m_http && m_http->MaxTimeExceeded())
        return Fail(kExitCutShort, m_shownURL + ": timed out after " + SecondsText(m_options.maxTime) +
                                       " (--max-time) with " + std::to_string(received) + of + " bytes received");
    if (m_http && (readError || (totalKnown && received < total)) && TimedOut(*m_http))
        return Fail(kExitCutShort, m_shownURL + ": timed out after " + WaitLimitText() + " with " +
                                       std::to_string(received) + of + " bytes received");
    zuHTTPS* https = zuDynamicCast(m_http, zuHTTPS);
    if (readError && https && https->GetTLSError() != zuTLS_ERR_NONE)
        return Fail(kExitCutShort, m_shownURL + ": transfer failed after " + std::to_string(received) + of +
                                       " bytes: " + https->GetTLSErrorText().str());
    // An orderly close before the announced end records no reason: the
    // shortfall is the reason.
    const std::string reason = m_http && readError ? SocketReason(*m_http) : std::string();
    if (totalKnown && received < total)
        return Fail(kExitCutShort, WithReason(m_shownURL + ": transfer cut short after " + std::to_string(received) +
                                                  of + " bytes",
                                              reason));
    if (readError)
        return Fail(kExitCutShort, m_shownURL + ": transfer failed after " + std::to_string(received) + " bytes (" +
                                       (reason.empty() ? std::string("read error") : reason) + ")");
    if (progress && !toStdout) {
        ClearProgress();
        g_progress = nullptr;
        progress.reset();
        m_summary = FormatSummary(m_outputPath, received, MonotonicSeconds() - m_started) + "\n";
    }
    return kExitOk;
}

int Transfer::Run()
{
    int status = Prepare();
    if (status != kExitOk)
        return status;

    for (;;) {
        status = SetUp(m_current);
        if (status != kExitOk)
            return status;
        if (m_ftp) {
            status = OpenFtp();
            if (status != kExitOk)
                return status;
        } else {
            m_stream.reset(m_url->GetInputStream());
            if (!m_stream)
                return OpenFailure();
        }
        bool follow = false;
        status = FollowOrReport(&follow);
        if (status != kExitOk)
            return status;
        if (!follow)
            break;
        status = WriteHead();
        if (status != kExitOk)
            return status;
    }

    if (!OpenSink())
        return Fail(kExitWrite, m_sink.ErrorText());
    status = WriteHead();
    if (status != kExitOk)
        return status;

    status = CopyBody();
    // The connection is closed before the file appears under its name.
    m_stream.reset();
    // Only the server's final reply tells whether an FTP file came whole.
    if (status == kExitOk && m_ftp && m_ftp->GetError() != zuPROTO_ERR_NONE)
        status = FtpFailure(kExitCutShort, m_shownURL + ": the server did not complete the transfer");
    if (status != kExitOk) {
        m_sink.Discard();
        return status;
    }
    if (!m_sink.Commit())
        return Fail(kExitWrite, m_sink.ErrorText());
    if (!m_summary.empty())
        WriteStderr(m_summary);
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
    // zuget chooses the proxy of every request itself (see proxyenv.h); the
    // library's own "HTTP_PROXY" lookup would resolve a proxy that the
    // choice may not use.
    zuURL::ms_useDefaultProxy = false;
    Transfer transfer(options);
    return transfer.Run();
}

}
