#include <zu/protocol.h>

#include "protocol/prototext.h"

#include <zu/sckaddr.h>
#include <zu/url.h>

#include <string.h>

ZU_IMPLEMENT_ABSTRACT_CLASS(zuProtocol, zuSocketClient)
ZU_IMPLEMENT_ABSTRACT_CLASS(zuProtoInfo, zuObject)

namespace {

const unsigned int kPeekSize = 4095;
const unsigned int kGetLineSize = 2048;
const size_t kNoLimit = static_cast<size_t>(-1);

// Peeks what can be had now. The caller has just waited for input, so a
// blocking peek would only add a wait for bytes beyond those at hand: once
// pushed-back bytes are delivered, the socket's own read would block until
// the peer sends more, which a server that keeps the connection open after
// its answer never does. Only when the wait reported readiness and still
// nothing can be had at once does the peek wait as the socket's flags say.
//
// Bytes pushed back (those after the previous line end) are looked at alone
// first: an answer's head usually arrives in one piece, and its lines are
// then served from what the first read took, without asking the socket
// again for each line. Only a line that does not end in them reads on.
unsigned int PeekAvailable(zuSocketBase* socket, char* buffer)
{
    const zuSocketFlags flags = socket->GetFlags();
    socket->SetFlags(zuSOCKET_FLAG_NOWAIT);
    const unsigned int pending = socket->PendingPushback();
    if (pending > 0) {
        socket->Peek(buffer, pending < kPeekSize ? pending : kPeekSize);
        socket->SetFlags(flags);
        return socket->LastCount();
    }
    socket->Peek(buffer, kPeekSize);
    socket->SetFlags(flags);
    if (socket->LastCount() == 0 && socket->LastError() == zuSOCKET_ERR_WOULD_BLOCK)
        socket->Peek(buffer, kPeekSize);
    return socket->LastCount();
}

// Whether a line that is still open, holding `length` bytes of which the
// last is `last`, can no longer end within maxLength bytes: only a final CR
// may still turn out to be part of the line end.
bool OpenLineTooLong(size_t length, char last, size_t maxLength)
{
    if (maxLength == kNoLimit || length <= maxLength)
        return false;
    return length > maxLength + 1 || last != '\r';
}

zuProtocolError ReadLineLimited(zuSocketBase* socket, zuString& result, size_t maxLength)
{
    result.Empty();
    char buffer[kPeekSize];

    for (;;) {
        if (!socket->WaitForRead(-1, 0))
            return zuPROTO_ERR_NETWORK;
        const unsigned int n = PeekAvailable(socket, buffer);
        if (n == 0 && socket->Error())
            return zuPROTO_ERR_NETWORK;

        // Lines are byte strings: a NUL is a byte like any other, so the
        // search runs over every byte peeked and the limit counts them all.
        const char* lf = static_cast<const char*>(memchr(buffer, '\n', n));
        unsigned int count;
        bool ends;
        if (lf == buffer) {
            count = 1;
            ends = !result.IsEmpty() && result.Last() == '\r';
        } else if (lf) {
            count = (unsigned int)(lf - buffer) + 1;
            ends = lf[-1] == '\r';
        } else {
            count = n;
            ends = false;
        }

        socket->Read(buffer, count);
        if (socket->LastCount() != count)
            return zuPROTO_ERR_NETWORK;
        result += zuString(buffer, count);

        if (ends)
            break;
        if (OpenLineTooLong(result.Len(), result.IsEmpty() ? '\0' : result.Last(), maxLength))
            return zuPROTO_ERR_PROTOCOL;
    }

    result.RemoveLast(2);
    if (maxLength != kNoLimit && result.Len() > maxLength)
        return zuPROTO_ERR_PROTOCOL;
    return zuPROTO_ERR_NONE;
}

} // namespace

zuProtocol::zuProtocol() : zuSocketClient(zuSOCKET_FLAG_NONE) {}

bool zuProtocol::Connect(zuSockAddress& address, bool)
{
    return zuSocketClient::Connect(address, true);
}

bool zuProtocol::Connect(const zuString&)
{
    return false;
}

zuProtocolError zuProtocol::ReadLine(zuSocketBase* socket, zuString& result)
{
    return ReadLineLimited(socket, result, kNoLimit);
}

zuProtocolError zuProtocol::ReadLine(zuSocketBase* socket, zuString& result, size_t maxLength)
{
    return ReadLineLimited(socket, result, maxLength);
}

zuProtocolError zuProtocol::ReadLine(zuString& result)
{
    return ReadLine(this, result);
}

zuString zuProtocol::GetContentType()
{
    return zuString();
}

void zuProtocol::SetUser(const zuString&) {}

void zuProtocol::SetPassword(const zuString&) {}

bool zuProtocol::Reconnect()
{
    zuIPV4address address;
    if (!GetPeer(address)) {
        Close();
        return false;
    }
    if (!Close())
        return false;
    return Connect(address, true);
}

const char* zuProtocolErrorText(zuProtocolError error)
{
    switch (error) {
    case zuPROTO_ERR_NONE:
        return "no error";
    case zuPROTO_ERR_NETWORK:
        return "network failure: the connection failed, timed out or was lost, or a host name did not resolve";
    case zuPROTO_ERR_PROTOCOL:
        return "protocol violation: the server's answer, or the request, broke the protocol";
    case zuPROTO_ERR_CONNECT:
        return "cannot connect to the server, or no server to connect to";
    case zuPROTO_ERR_NO_FILE:
        return "the resource does not exist or was refused";
    case zuPROTO_ERR_STREAMING:
        return "a transfer stream is still open on the protocol";
    }
    return "unknown protocol error";
}

zuProtocolError GetLine(zuSocketBase* socket, zuString& result)
{
    char buffer[kGetLineSize];
    socket->Read(buffer, kGetLineSize);
    const unsigned int n = socket->LastCount();
    if (socket->Error() || n == 0)
        return zuPROTO_ERR_NETWORK;

    const char* lf = static_cast<const char*>(memchr(buffer, '\n', n));
    if (!lf)
        return zuPROTO_ERR_PROTOCOL;

    const size_t i = (size_t)(lf - buffer);
    result = zuString::FromAscii(buffer, i);
    if (!result.IsEmpty())
        result.RemoveLast(1);
    socket->Unread(lf + 1, (unsigned int)(n - i - 1));
    return zuPROTO_ERR_NONE;
}

const char kHTTPUserAgent[] = "Zuvelle 2.x";

bool HasLineBreakOrNul(const zuString& text)
{
    return text.str().find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool IsRequestTarget(const zuString& target)
{
    for (size_t i = 0; i < target.Len(); ++i) {
        const unsigned char c = (unsigned char)target[i];
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool IsStatusCode(const zuString& code)
{
    return code.Len() == 3 && code[0] >= '0' && code[0] <= '9' && code[1] >= '0' && code[1] <= '9' && code[2] >= '0' &&
           code[2] <= '9';
}

zuProtoInfo::zuProtoInfo(const char* name, const char* service, bool needsHost, zuClassInfo* classInfo)
    : m_next(zuURL::ms_protocols),
      m_name(name),
      m_service(service),
      m_classInfo(classInfo),
      m_needsHost(needsHost)
{
    zuURL::ms_protocols = this;
}

zuProtoInfo::~zuProtoInfo() {}
