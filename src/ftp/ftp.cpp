#include <zu/ftp.h>

#include <zu/base/intl.h>
#include <zu/base/log.h>
#include <zu/base/utils.h>

#include "ftp/ftpparse.h"

ZU_IMPLEMENT_DYNAMIC_CLASS(zuFTP, zuProtocol)

zuProtoInfo zuFTP::g_proto_zuFTP("ftp", "ftp", true, &zuFTP::ms_classInfo);

int zuFTPProtocolMarker = 0;

namespace {

const char kTraceMask[] = "ftp";

// A second reply after ABOR that may or may not come (see Abort) is awaited
// this long at most.
const long kAbortGraceSeconds = 2;

} // namespace

zuFTP::zuFTP()
    : m_userName("anonymous"),
      m_password(zuGetUserId() + "@" + zuGetFullHostName()),
      m_errorCode(zuPROTO_ERR_NONE),
      m_transferOpen(false),
      m_transferMode(TRANSFER_UNSET),
      m_passive(true),
      m_defaultTimeout(60),
      m_controlBroken(false),
      m_dataSocket(nullptr)
{
    SetNotify(0);
    SetFlags(zuSOCKET_FLAG_NOWAIT);
    SetDefaultTimeout(60);
}

zuFTP::~zuFTP()
{
    if (m_transferOpen)
        Abort();
    Close();
}

bool zuFTP::IsArgumentClean(const zuString& text)
{
    if (!zuftp::HasLineBreakOrNul(text))
        return true;
    m_errorCode = zuPROTO_ERR_PROTOCOL;
    return false;
}

bool zuFTP::Connect(zuSockAddress& address, bool)
{
    if (!IsArgumentClean(m_userName) || !IsArgumentClean(m_password))
        return false;
    if (!zuProtocol::Connect(address, true)) {
        m_errorCode = zuPROTO_ERR_NETWORK;
        return false;
    }
    // A new session starts in the server's default type, whatever the last
    // one used; the first transfer sends TYPE again.
    m_transferMode = TRANSFER_UNSET;
    if (m_userName.IsEmpty()) {
        m_errorCode = zuPROTO_ERR_CONNECT;
        return false;
    }

    // A refused login closes the connection; QUIT's own reply must not
    // replace what the login's reply reading reported.
    auto fail = [this]() {
        const zuProtocolError error = m_errorCode;
        Close();
        m_errorCode = error;
        return false;
    };
    if (!CheckResult('2'))
        return fail();
    const char reply = SendCommand("USER " + m_userName);
    if (reply == '2')
        return true;
    if (reply != '3')
        return fail();
    if (CheckCommand("PASS " + m_password, '2'))
        return true;
    return fail();
}

bool zuFTP::Connect(const zuString& host)
{
    zuIPV4address address;
    address.Hostname(host);
    address.Service(zuString("ftp"));
    return Connect(address, true);
}

bool zuFTP::Close()
{
    if (m_transferOpen) {
        m_errorCode = zuPROTO_ERR_STREAMING;
        return false;
    }
    if (IsConnected() && !CheckCommand("QUIT", '2'))
        zuLogDebug("Failed to close connection gracefully.");
    return zuSocketBase::Close();
}

void zuFTP::SetDefaultTimeout(unsigned int seconds)
{
    m_defaultTimeout = seconds;
    SetTimeout((long)seconds);
}

// The control socket keeps zuSOCKET_FLAG_NOWAIT for its line reads, but a
// command must reach the server whole: a write cut short would leave half a
// line that the next command completes. So every byte is written, waiting
// up to the socket's timeout.
bool zuFTP::WriteLine(const zuString& line)
{
    const zuSocketFlags flags = GetFlags();
    SetFlags(zuSOCKET_FLAG_WAITALL);
    Write(line.data(), (unsigned int)line.Len());
    SetFlags(flags);
    return !Error();
}

char zuFTP::SendCommand(const zuString& command)
{
    if (m_transferOpen) {
        m_errorCode = zuPROTO_ERR_STREAMING;
        return 0;
    }
    if (!IsArgumentClean(command))
        return 0;
    if (!WriteLine(command + "\r\n")) {
        m_errorCode = zuPROTO_ERR_NETWORK;
        return 0;
    }
    if (zuLog::IsAllowedTraceMask(kTraceMask))
        zuLogTrace(kTraceMask, "==> %s", zuftp::TraceForm(command).c_str());
    return GetResult();
}

bool zuFTP::CheckCommand(const zuString& command, char expected)
{
    return SendCommand(command) == expected;
}

char zuFTP::GetResult()
{
    if (m_controlBroken)
        return 0;
    m_lastReply.Empty();

    zuftp::ReplyAssembler reply;
    zuString line, code, text;
    while (reply.GetState() == zuftp::ReplyAssembler::kMore) {
        m_errorCode = ReadLine(this, line);
        if (m_errorCode != zuPROTO_ERR_NONE) {
            m_controlBroken = true;
            return 0;
        }
        if (!m_lastReply.IsEmpty())
            m_lastReply += '\n';
        m_lastReply += line;
        reply.Add(line, &code, &text);
        if (!code.IsEmpty())
            zuLogTrace(kTraceMask, "<== %s %s", code.c_str(), text.c_str());
    }

    if (reply.GetState() == zuftp::ReplyAssembler::kBroken) {
        zuLogDebug("Broken FTP server: '%s' is not a valid reply.", m_lastReply.c_str());
        m_errorCode = zuPROTO_ERR_PROTOCOL;
        return 0;
    }
    return reply.GetCode()[0];
}

char zuFTP::GetResultIfAny(long seconds)
{
    if (m_controlBroken || !WaitForRead(seconds, 0))
        return 0;
    return GetResult();
}

bool zuFTP::DoSimpleCommand(const char* command, const zuString& argument)
{
    zuString line(command);
    if (!argument.IsEmpty())
        line << " " << argument;
    if (!CheckCommand(line, '2')) {
        zuLogDebug("FTP command '%s' failed.", zuftp::TraceForm(line).c_str());
        return false;
    }
    return true;
}

bool zuFTP::SetTransferMode(TransferMode mode)
{
    if (mode == m_transferMode)
        return true;
    char letter = 'I';
    if (mode == TRANSFER_ASCII)
        letter = 'A';
    else if (mode != TRANSFER_BINARY)
        zuFAIL_MSG("unknown FTP transfer mode");

    if (DoSimpleCommand("TYPE", zuString(letter))) {
        m_transferMode = letter == 'A' ? TRANSFER_ASCII : TRANSFER_BINARY;
        return true;
    }
    zuLogError(_("Failed to set FTP transfer mode to %s."), mode == TRANSFER_ASCII ? _("ASCII") : _("binary"));
    return false;
}

bool zuFTP::ChDir(const zuString& dir)
{
    return DoSimpleCommand("CWD", dir);
}

bool zuFTP::MkDir(const zuString& dir)
{
    return DoSimpleCommand("MKD", dir);
}

bool zuFTP::RmDir(const zuString& dir)
{
    return DoSimpleCommand("RMD", dir);
}

zuString zuFTP::Pwd()
{
    if (!CheckCommand("PWD", '2')) {
        zuLogDebug("FTP PWD command failed.");
        return zuString();
    }
    zuString path;
    bool closed = false;
    const zuString rest = m_lastReply.Len() > 4 ? m_lastReply.Mid(4) : zuString();
    if (!zuftp::ParsePwdReply(m_lastReply, &path, &closed)) {
        zuLogDebug("Missing starting quote in reply for PWD: %s", rest.c_str());
        return zuString();
    }
    if (!closed)
        zuLogDebug("Missing ending quote in reply for PWD: %s", rest.c_str());
    return path;
}

bool zuFTP::Rename(const zuString& oldName, const zuString& newName)
{
    // Both names are checked first, so that a bad new name does not leave
    // an RNFR pending on the server.
    if (!IsArgumentClean(oldName) || !IsArgumentClean(newName))
        return false;
    if (!CheckCommand("RNFR " + oldName, '3'))
        return false;
    return CheckCommand("RNTO " + newName, '2');
}

bool zuFTP::RmFile(const zuString& path)
{
    return CheckCommand("DELE " + path, '2');
}

// The data connection is closed before ABOR is sent: many servers read the
// control connection only between transfers, so a transfer the client no
// longer reads would keep them from ever seeing the ABOR. Closing it ends
// the transfer on the server's side at once.
//
// The replies that follow depend on where the transfer stood. While its
// final reply is still unread (its stream is open) two replies are due: the
// transfer's (426 or 451 when it was cut, 226 when it had completed) and
// the ABOR's (226, or 225 when the server saw no transfer). A lone 225 is
// the ABOR's own. After a 2xx other than 225 the ABOR's reply may still
// follow, and is read when it comes within a short grace period. Once the
// transfer's reply has been read (the stream was deleted after a 426), only
// the ABOR's reply is due.
bool zuFTP::Abort()
{
    if (!m_transferOpen)
        return true;
    m_transferOpen = false;
    const bool transferReplyDue = m_dataSocket != nullptr;
    if (m_dataSocket) {
        m_dataSocket->Close();
        m_dataSocket = nullptr;
    }

    const char first = SendCommand("ABOR");
    if (first == 0)
        return false;
    if (transferReplyDue) {
        // A failure reply is the transfer's; the ABOR's own follows.
        if (first == '4' || first == '5')
            return CheckResult('2');
        if (first != '2')
            return false;
        if (m_lastReply.Left(3) != "225")
            GetResultIfAny(kAbortGraceSeconds);
        return true;
    }
    // Only the ABOR's reply is due; some servers still answer 426, then 226.
    if (first == '4')
        return GetResultIfAny(kAbortGraceSeconds) == '2';
    return first == '2';
}
