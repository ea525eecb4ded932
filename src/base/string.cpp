/*
 * Implements a byte string as a thin layer over the std::string in m_impl, adding tolerance of
 * null pointers and out-of-range positions. Case handling is limited to ASCII. Numeric parsing
 * goes through one template that accepts a string only if all of it converts, and the printf
 * family ends in PrintfV, which sizes its own buffer. Editing methods change the string in place
 * and mostly return it for chaining, while the extracting ones return new strings. A small buffer
 * class keeps a separate NUL-terminated copy of some bytes.
 */
#include <zu/base/string.h>

#include <zu/base/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const zuString zuEmptyString;

namespace
{

const char kWhiteSpace[] = " \t\r\n\v\f";

// Independent of the locale, and bytes above 127 pass unchanged, so multi-byte UTF-8 sequences
// survive a case change.
char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// std::string::compare promises only the sign of its result; this reduces it to -1, 0 or 1.
int Sign(int n)
{
    return (n > 0) - (n < 0);
}

// strto* accept a leading '-' for unsigned types and wrap it around; the
// unsigned conversions refuse it instead.
bool HasMinus(const char* p)
{
    // The test of *p must come first, since strchr also finds the terminating NUL and the loop
    // would run past the end.
    while (*p && std::strchr(kWhiteSpace, *p))
        ++p;
    return *p == '-';
}

// Runs a strto* style function and demands that it consume the whole string: "12" converts, but
// "12abc" and "12 " do not. Leading white space passes because strto* skips it. On failure *val
// keeps its old value.
template <typename T, typename Fn>
bool ConvertWhole(const zuString& s, T* val, Fn convert)
{
    zuCHECK_MSG(val, false, "null output pointer");
    // An embedded NUL would make strto* stop early yet report success.
    if (s.IsEmpty() || std::memchr(s.data(), '\0', s.Len()))
        return false;
    const char* begin = s.c_str();
    char* end = nullptr;
    // The strto* functions set errno on a range error but do not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    T result = convert(begin, &end);
    if (errno != 0 || end == begin || *end != '\0')
        return false;
    *val = result;
    return true;
}

}

// A null pointer gives an empty string; std::string itself does not allow one.
zuString::zuString(const char* psz)
{
    if (psz)
        m_impl.assign(psz);
}

// Takes exactly len bytes, embedded NULs included. With a null pch, len is ignored.
zuString::zuString(const char* pch, size_t len)
{
    if (pch)
        m_impl.assign(pch, len);
}

zuString& zuString::operator=(const char* psz)
{
    if (psz)
        m_impl.assign(psz);
    else
        m_impl.clear();
    return *this;
}

// A bad index yields '\0', which cannot be told from a NUL byte stored in the string.
char zuString::GetChar(size_t i) const
{
    zuCHECK_MSG(i < m_impl.size(), '\0', "zuString::GetChar: index out of range");
    return m_impl[i];
}

char zuString::Last() const
{
    zuCHECK_MSG(!m_impl.empty(), '\0', "zuString::Last: empty string");
    return m_impl.back();
}

zuString& zuString::operator+=(const char* psz)
{
    if (psz)
        m_impl.append(psz);
    return *this;
}

zuString& zuString::Append(const char* pch, size_t len)
{
    if (pch)
        m_impl.append(pch, len);
    return *this;
}

// The narrower integer types widen without loss to one of the two long long overloads, which do
// the formatting.
zuString& zuString::operator<<(int n) { return *this << static_cast<long long>(n); }
zuString& zuString::operator<<(unsigned int n) { return *this << static_cast<unsigned long long>(n); }
zuString& zuString::operator<<(long n) { return *this << static_cast<long long>(n); }
zuString& zuString::operator<<(unsigned long n) { return *this << static_cast<unsigned long long>(n); }

zuString& zuString::operator<<(long long n)
{
    m_impl += std::to_string(n);
    return *this;
}

zuString& zuString::operator<<(unsigned long long n)
{
    m_impl += std::to_string(n);
    return *this;
}

// %g keeps six significant digits, so 3.14159265 is appended as 3.14159 and 1000000 as 1e+06.
zuString& zuString::operator<<(double d)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%g", d);
    // snprintf returns the length it wanted, which may exceed what it stored, hence the limit of
    // one less than the buffer.
    if (n > 0)
        m_impl.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    return *this;
}

int zuString::Cmp(const zuString& s) const
{
    return Sign(m_impl.compare(s.m_impl));
}

// Compares the common length first, then lets the shorter string sort first: "abc" against "ABCD"
// gives -1.
int zuString::CmpNoCase(const zuString& s) const
{
    const size_t n = m_impl.size() < s.m_impl.size() ? m_impl.size() : s.m_impl.size();
    for (size_t i = 0; i < n; ++i)
    {
        // Compared as unsigned so that bytes above 127 sort after ASCII, the same order that Cmp
        // uses.
        const unsigned char a = static_cast<unsigned char>(AsciiLower(m_impl[i]));
        const unsigned char b = static_cast<unsigned char>(AsciiLower(s.m_impl[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (m_impl.size() == s.m_impl.size())
        return 0;
    return m_impl.size() < s.m_impl.size() ? -1 : 1;
}

bool zuString::IsSameAs(const zuString& s, bool caseSensitive) const
{
    return caseSensitive ? m_impl == s.m_impl : CmpNoCase(s) == 0;
}

bool zuString::IsSameAs(char ch, bool caseSensitive) const
{
    if (m_impl.size() != 1)
        return false;
    return caseSensitive ? m_impl[0] == ch : AsciiLower(m_impl[0]) == AsciiLower(ch);
}

int zuString::Find(char ch, bool fromEnd) const
{
    const size_t pos = fromEnd ? m_impl.rfind(ch) : m_impl.find(ch);
    return pos == std::string::npos ? zuNOT_FOUND : static_cast<int>(pos);
}

// An empty sub is found at position 0.
int zuString::Find(const zuString& sub) const
{
    const size_t pos = m_impl.find(sub.m_impl);
    return pos == std::string::npos ? zuNOT_FOUND : static_cast<int>(pos);
}

size_t zuString::Freq(char ch) const
{
    size_t n = 0;
    for (char c : m_impl)
        n += (c == ch);
    return n;
}

zuString zuString::Mid(size_t first, size_t count) const
{
    // substr throws when the start lies beyond the end, so that case is answered here; a count
    // that is too large is simply cut.
    if (first >= m_impl.size())
        return zuString();
    return zuString(m_impl.substr(first, count));
}

zuString zuString::Right(size_t count) const
{
    if (count >= m_impl.size())
        return *this;
    return zuString(m_impl.substr(m_impl.size() - count));
}

// Both ends are inclusive: 1 to 3 of "hello" is "ell". An npos end is passed on as it is, because
// npos - 0 + 1 would wrap to a count of 0.
zuString zuString::SubString(size_t from, size_t to) const
{
    if (to < from)
        return zuString();
    return Mid(from, to == npos ? npos : to - from + 1);
}

// For "a=b=c" and '=', BeforeFirst gives "a", AfterFirst "b=c", BeforeLast "a=b" and AfterLast
// "c". If ch is absent, BeforeFirst and AfterLast return the whole string and the other two an
// empty one.
zuString zuString::BeforeFirst(char ch) const
{
    const size_t pos = m_impl.find(ch);
    return pos == std::string::npos ? *this : zuString(m_impl.substr(0, pos));
}

zuString zuString::AfterFirst(char ch) const
{
    const size_t pos = m_impl.find(ch);
    return pos == std::string::npos ? zuString() : zuString(m_impl.substr(pos + 1));
}

zuString zuString::BeforeLast(char ch) const
{
    const size_t pos = m_impl.rfind(ch);
    return pos == std::string::npos ? zuString() : zuString(m_impl.substr(0, pos));
}

zuString zuString::AfterLast(char ch) const
{
    const size_t pos = m_impl.rfind(ch);
    return pos == std::string::npos ? *this : zuString(m_impl.substr(pos + 1));
}

// Trims one side per call; stripping both ends takes two calls.
zuString& zuString::Trim(bool fromRight)
{
    // kWhiteSpace as a std::string would stop at its first byte if it held a
    // NUL; sizeof - 1 keeps the set explicit.
    const std::string ws(kWhiteSpace, sizeof kWhiteSpace - 1);
    if (fromRight)
    {
        const size_t last = m_impl.find_last_not_of(ws);
        // For "ab  " last is 1 and erasing starts at 2. A string of nothing but white space has no
        // such position and is erased from 0.
        m_impl.erase(last == std::string::npos ? 0 : last + 1);
    }
    else
    {
        const size_t first = m_impl.find_first_not_of(ws);
        m_impl.erase(0, first == std::string::npos ? m_impl.size() : first);
    }
    return *this;
}

zuString& zuString::MakeLower()
{
    for (char& c : m_impl)
        c = AsciiLower(c);
    return *this;
}

zuString& zuString::MakeUpper()
{
    for (char& c : m_impl)
        c = AsciiUpper(c);
    return *this;
}

zuString zuString::Lower() const
{
    zuString r(*this);
    r.MakeLower();
    return r;
}

zuString zuString::Upper() const
{
    zuString r(*this);
    r.MakeUpper();
    return r;
}

bool zuString::StartsWith(const zuString& prefix, zuString* rest) const
{
    // compare cuts the range to the length of this string, so a prefix longer than the string just
    // compares unequal. *rest is written only on a match.
    if (m_impl.compare(0, prefix.m_impl.size(), prefix.m_impl) != 0)
        return false;
    if (rest)
        *rest = zuString(m_impl.substr(prefix.m_impl.size()));
    return true;
}

bool zuString::EndsWith(const zuString& suffix, zuString* rest) const
{
    // Must precede the subtraction below, which would wrap for a longer suffix.
    if (suffix.m_impl.size() > m_impl.size())
        return false;
    const size_t start = m_impl.size() - suffix.m_impl.size();
    if (m_impl.compare(start, std::string::npos, suffix.m_impl) != 0)
        return false;
    if (rest)
        *rest = zuString(m_impl.substr(0, start));
    return true;
}

size_t zuString::Replace(const zuString& from, const zuString& to, bool all)
{
    // An empty pattern matches at every position, so the loop would not end.
    if (from.m_impl.empty())
        return 0;
    size_t count = 0;
    size_t pos = 0;
    while ((pos = m_impl.find(from.m_impl, pos)) != std::string::npos)
    {
        m_impl.replace(pos, from.m_impl.size(), to.m_impl);
        // Skips the inserted text so that it is not searched again: replacing "a" with "aa" in
        // "aba" gives "aabaa" and a count of 2.
        pos += to.m_impl.size();
        ++count;
        if (!all)
            break;
    }
    return count;
}

bool zuString::ToLong(long* val, int base) const
{
    return ConvertWhole(*this, val, [base](const char* p, char** e) { return std::strtol(p, e, base); });
}

bool zuString::ToULong(unsigned long* val, int base) const
{
    if (HasMinus(c_str()))
        return false;
    return ConvertWhole(*this, val, [base](const char* p, char** e) { return std::strtoul(p, e, base); });
}

bool zuString::ToLongLong(long long* val, int base) const
{
    return ConvertWhole(*this, val, [base](const char* p, char** e) { return std::strtoll(p, e, base); });
}

bool zuString::ToULongLong(unsigned long long* val, int base) const
{
    if (HasMinus(c_str()))
        return false;
    return ConvertWhole(*this, val, [base](const char* p, char** e) { return std::strtoull(p, e, base); });
}

// strtod follows the C locale in force for its decimal point. A value too large for a double, such
// as 1e999, is refused through errno.
bool zuString::ToDouble(double* val) const
{
    return ConvertWhole(*this, val, [](const char* p, char** e) { return std::strtod(p, e); });
}

// Accepts digits only, so "-5" and "1.5" are not numbers here, and a long run of digits may still
// be out of range for ToLong.
bool zuString::IsNumber() const
{
    if (m_impl.empty())
        return false;
    for (char c : m_impl)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int zuString::Printf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = PrintfV(fmt, args);
    va_end(args);
    return n;
}

// Formats into a stack buffer first and allocates only if the result is longer. Returns the
// length, or a negative value with the string left empty. The arguments must not point into this
// string, because it is cleared before they are read.
int zuString::PrintfV(const char* fmt, va_list args)
{
    m_impl.clear();
    zuCHECK_MSG(fmt, -1, "zuString::Printf: null format");
    char small[256];
    va_list copy;
    // vsnprintf uses up the list it is given, so each pass works on its own copy and args remains
    // usable for the second.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return n;
    // n does not count the NUL: 255 characters fit in the 256 bytes, while 256 need the larger
    // buffer of 257.
    if (static_cast<size_t>(n) < sizeof small)
    {
        m_impl.assign(small, static_cast<size_t>(n));
        return n;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    const int m = std::vsnprintf(big.data(), big.size(), fmt, copy);
    va_end(copy);
    if (m < 0)
        return m;
    m_impl.assign(big.data(), static_cast<size_t>(m) < big.size() ? static_cast<size_t>(m) : big.size() - 1);
    return static_cast<int>(m_impl.size());
}

zuString zuString::Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    zuString s = FormatV(fmt, args);
    va_end(args);
    return s;
}

zuString zuString::FormatV(const char* fmt, va_list args)
{
    zuString s;
    s.PrintfV(fmt, args);
    return s;
}

zuString zuString::FromAscii(const char* psz)
{
    return zuString(psz);
}

// Stops at the first NUL within len, unlike the pointer and length constructor: the five bytes
// "ab\0cd" give "ab".
zuString zuString::FromAscii(const char* pch, size_t len)
{
    if (!pch)
        return zuString();
    const void* nul = std::memchr(pch, '\0', len);
    if (nul)
        len = static_cast<size_t>(static_cast<const char*>(nul) - pch);
    return zuString(pch, len);
}

zuString& zuString::Truncate(size_t len)
{
    if (len < m_impl.size())
        m_impl.erase(len);
    return *this;
}

// Removing as many characters as there are, or more, empties the string.
zuString& zuString::RemoveLast(size_t n)
{
    m_impl.erase(n >= m_impl.size() ? 0 : m_impl.size() - n);
    return *this;
}

zuString& zuString::Remove(size_t pos, size_t len)
{
    // erase throws for a position beyond the end; here such a call does nothing.
    if (pos < m_impl.size())
        m_impl.erase(pos, len);
    return *this;
}

zuCharBuffer::zuCharBuffer(const char* psz)
{
    const size_t len = psz ? std::strlen(psz) : 0;
    m_buf.assign(psz, psz + len);
    m_buf.push_back('\0');
}

// A null pch gives len zero bytes plus the terminator, a blank buffer of the requested size.
zuCharBuffer::zuCharBuffer(const char* pch, size_t len)
{
    if (pch)
        m_buf.assign(pch, pch + len);
    else
        m_buf.assign(len, '\0');
    m_buf.push_back('\0');
}
