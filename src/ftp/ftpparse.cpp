/*
 * Turns FTP reply and listing text into values, and builds the PORT argument and the traced form
 * of commands. ReplyAssembler and ListingSplitter keep state between calls, since a reply spans
 * several lines and a listing line may span several blocks; the other functions depend only on
 * their arguments. The number parsers share ParseDecimal, whose -1 for a missing or overflowing
 * number is passed on as failure.
 */
#include "ftp/ftpparse.h"

#include <string.h>

namespace zuftp {

ReplyAssembler::State ReplyAssembler::Add(const zuString& line, zuString* traceCode, zuString* traceText)
{
    traceCode->Empty();
    traceText->Empty();
    if (m_state != kMore)
        return m_state;

    // A short line cannot open a reply, but inside a multi-line one it is ordinary text, so even
    // an empty line is accepted there.
    if (line.Len() < 4) {
        if (m_first) {
            m_state = kBroken;
        } else {
            *traceCode = m_code;
            *traceText = line;
        }
        return m_state;
    }

    const char mark = line[3];
    if (m_first) {
        m_code = line.Left(3);
        *traceCode = m_code;
        *traceText = line.Mid(4);
        if (mark == ' ')
            m_state = kComplete;
        else if (mark == '-')
            m_first = false;
        else
            m_state = kBroken;
        return m_state;
    }

    *traceCode = m_code;
    // Only the same code followed by a blank ends the reply. After "230-Hello", the lines
    // "230-More" and "220 x" keep it open and "230 Done" completes it.
    if (memcmp(line.data(), m_code.data(), 3) == 0) {
        *traceText = line.Mid(4);
        if (mark == ' ')
            m_state = kComplete;
    } else {
        *traceText = line;
    }
    return m_state;
}

namespace {

void SkipBlanks(const std::string& text, size_t* pos)
{
    while (*pos < text.size() && (text[*pos] == ' ' || text[*pos] == '\t'))
        ++*pos;
}

} // namespace

long long ParseDecimal(const std::string& text, size_t* pos)
{
    const long long kMax = 0x7fffffffffffffffLL;
    size_t i = *pos;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const int digit = text[i] - '0';
        // Tests before multiplying, so value never overflows. At 922337203685477580 a next digit
        // of 7 still fits, giving the maximum, while 8 is refused.
        if (value > (kMax - digit) / 10)
            return -1;
        value = value * 10 + digit;
        ++i;
    }
    // No digit was read. Here, as on overflow, *pos stays where it was.
    if (i == *pos)
        return -1;
    *pos = i;
    return value;
}

// "227 Entering Passive Mode (10,0,0,5,19,137)" gives host 0x0A000005 and port 19 * 256 + 137 =
// 5001. The outputs are written only on success.
bool ParsePasvReply(const zuString& reply, unsigned long* host, unsigned short* port)
{
    const std::string& text = reply.str();
    const size_t open = text.find('(');
    if (open == std::string::npos)
        return false;
    const size_t close = text.find(')', open + 1);
    if (close == std::string::npos)
        return false;
    const std::string inner = text.substr(open + 1, close - open - 1);

    long long numbers[6];
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            SkipBlanks(inner, &pos);
            if (pos >= inner.size() || inner[pos] != ',')
                return false;
            ++pos;
        }
        SkipBlanks(inner, &pos);
        numbers[i] = ParseDecimal(inner, &pos);
        if (numbers[i] < 0 || numbers[i] > 255)
            return false;
    }
    *host = ((unsigned long)numbers[0] << 24) | ((unsigned long)numbers[1] << 16) |
            ((unsigned long)numbers[2] << 8) | (unsigned long)numbers[3];
    *port = (unsigned short)((numbers[4] << 8) | numbers[5]);
    return true;
}

bool ParsePwdReply(const zuString& reply, zuString* path, bool* closed)
{
    path->Empty();
    *closed = false;
    const std::string& text = reply.str();
    if (text.size() < 5 || text[4] != '"')
        return false;
    std::string out;
    for (size_t i = 5; i < text.size(); ++i) {
        if (text[i] != '"') {
            out += text[i];
            continue;
        }
        // A quote followed by another is one literal quote, and the second is skipped. The reply
        // 257 "/a""b" thus gives the path /a"b.
        if (i + 1 < text.size() && text[i + 1] == '"') {
            out += '"';
            ++i;
            continue;
        }
        *closed = true;
        break;
    }
    *path = zuString(std::move(out));
    return true;
}

// "213 1048576" gives 1048576. The code's value is not checked here; GetFileSize has already
// required a 2xx reply.
long long ParseSizeReply(const zuString& reply)
{
    const std::string& text = reply.str();
    size_t pos = 0;
    SkipBlanks(text, &pos);
    if (ParseDecimal(text, &pos) < 0)
        return -1;
    if (pos >= text.size() || (text[pos] != ' ' && text[pos] != '\t'))
        return -1;
    SkipBlanks(text, &pos);
    return ParseDecimal(text, &pos);
}

long long ParseListSize(const zuString& line)
{
    const std::string& text = line.str();
    // Fields count from 1, so the loop steps over field - 1 of them. In "-rw-r--r-- 1 ftp ftp 1234
    // ..." it passes four and stops before 1234.
    const int field = (!text.empty() && text[0] == '-') ? 5 : 3;
    size_t pos = 0;
    for (int i = 1; i < field; ++i) {
        SkipBlanks(text, &pos);
        if (pos >= text.size())
            return -1;
        while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t')
            ++pos;
    }
    SkipBlanks(text, &pos);
    const long long size = ParseDecimal(text, &pos);
    if (size < 0)
        return -1;
    // The whole field must be the number ("12abc" is not a size).
    if (pos < text.size() && text[pos] != ' ' && text[pos] != '\t')
        return -1;
    return size;
}

// "pass abc" becomes "PASS ***". The result is for logs only; the command itself is sent
// unchanged.
zuString TraceForm(const zuString& command)
{
    if (command.Len() >= 5 && command.Left(5).Upper() == "PASS ")
        return zuString("PASS ") + zuString('*', command.Len() - 5);
    return command;
}

zuString PortArgument(const zuString& dottedHost, unsigned short port)
{
    zuString argument = dottedHost;
    argument.Replace(".", ",");
    argument += zuString::Format(",%d,%d", port >> 8, port & 0xff);
    return argument;
}

// The CR is dropped before the cut at the first NUL, and an empty line is added as an empty
// string.
void ListingSplitter::Emit(const char* data, size_t count)
{
    if (count > 0 && data[count - 1] == '\r')
        --count;
    const void* nul = memchr(data, '\0', count);
    if (nul)
        count = (size_t)(static_cast<const char*>(nul) - data);
    m_lines.Add(zuString(data, count));
}

void ListingSplitter::Feed(const char* data, size_t count)
{
    const char* end = data + count;
    while (data < end) {
        const char* lf = static_cast<const char*>(memchr(data, '\n', (size_t)(end - data)));
        if (!lf) {
            // The unfinished tail waits for the next block, including a CR whose LF has not
            // arrived. "ab\r" followed by "\ncd" therefore emits "ab" and keeps "cd".
            m_partial.append(data, (size_t)(end - data));
            return;
        }
        if (m_partial.empty()) {
            Emit(data, (size_t)(lf - data));
        } else {
            m_partial.append(data, (size_t)(lf - data));
            Emit(m_partial.data(), m_partial.size());
            m_partial.clear();
        }
        data = lf + 1;
    }
}

void ListingSplitter::Finish()
{
    if (!m_partial.empty())
        Emit(m_partial.data(), m_partial.size());
    // Clearing the tail means a second call adds nothing.
    m_partial.clear();
}

} // namespace zuftp
