#ifndef ZU_FTP_FTPPARSE_H
#define ZU_FTP_FTPPARSE_H

// Pure pieces of the FTP client: reply assembly, the texts of PASV, PWD,
// SIZE and LIST replies, and the trace form of a command. Library-internal;
// none of them touches a socket.

#include "protocol/prototext.h"

#include <zu/base/arrstr.h>
#include <zu/base/string.h>

#include <cstddef>
#include <string>

namespace zuftp {

// Collects the lines of one reply. A reply's first line must be at least 4
// characters long with ' ' (single-line reply) or '-' (multi-line) as its
// fourth; a multi-line reply ends at the first later line that starts with
// the same three characters and a blank. Every other line in between,
// whatever it holds, belongs to the reply.
class ReplyAssembler {
public:
    enum State { kMore, kComplete, kBroken };

    // Adds one line (without CR LF); returns the state after it. The code
    // and the text to trace for the line go to traceCode and traceText
    // (both empty when the line is not traced). The caller keeps the text.
    State Add(const zuString& line, zuString* traceCode, zuString* traceText);

    State GetState() const { return m_state; }
    // The three characters of the first line; empty before it.
    const zuString& GetCode() const { return m_code; }

private:
    State m_state = kMore;
    bool m_first = true;
    zuString m_code;
};

// True when text holds a CR, an LF or a NUL.
using ::HasLineBreakOrNul;

// The six numbers of a PASV reply: between the first '(' and the first ')'
// after it, six decimal numbers of 0-255 separated by commas (blanks around
// them allowed). False when any is missing or out of range.
bool ParsePasvReply(const zuString& reply, unsigned long* host, unsigned short* port);

// The path of a PWD reply: the text from index 4 must start with '"'; a
// doubled quote stands for one, any other quote ends the path. `closed`
// tells whether a closing quote was found. False without the opening quote.
bool ParsePwdReply(const zuString& reply, zuString* path, bool* closed);

// A run of decimal digits (at least one) that fits in 63 bits, from text at
// *pos; *pos moves past it. -1 when there is none or it overflows.
long long ParseDecimal(const std::string& text, size_t* pos);

// The size of a "213 size" reply: the code, blanks, then decimal digits;
// -1 when the reply does not have that form or the number overflows.
long long ParseSizeReply(const zuString& reply);

// The size in one LIST line: a line starting with '-' (Unix style) has it
// as its fifth blank-separated field; any other line (DOS style) as its
// third. -1 when that field is not a decimal number (a DOS "<DIR>", a Unix
// line with too few fields, an overflowing number).
long long ParseListSize(const zuString& line);

// The command as traced: a command starting with "PASS " in any letter
// case becomes "PASS " and one '*' per remaining character.
zuString TraceForm(const zuString& command);

// "h1,h2,h3,h4,p1,p2" for a dotted IPv4 address and a port.
zuString PortArgument(const zuString& dottedHost, unsigned short port);

// Splits the bytes of a listing into lines. A line ends at LF; a CR right
// before the LF is dropped, so CR LF and bare LF lines both work; text of
// each line ends at its first NUL. Finish adds a last line that had no line
// end.
class ListingSplitter {
public:
    explicit ListingSplitter(zuArrayString& lines) : m_lines(lines) {}
    void Feed(const char* data, size_t count);
    void Finish();

private:
    void Emit(const char* data, size_t count);

    zuArrayString& m_lines;
    std::string m_partial;
};

} // namespace zuftp

#endif
