#ifndef ZU_BASE_STRING_H
#define ZU_BASE_STRING_H

#include <zu/base/defs.h>

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Returned by the Find/Index family when nothing matches.
constexpr int zuNOT_FOUND = -1;

// A string of 8-bit characters. Lengths and positions count bytes; the text
// may contain NUL bytes (c_str() then ends at the first one for C callers).
// Positions past the end are clamped rather than reported as errors.
class ZU_BASE_API zuString
{
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    zuString() = default;
    // A null pointer gives the empty string.
    zuString(const char* psz);
    // Exactly len bytes, NULs included; a null pointer gives the empty string.
    zuString(const char* pch, size_t len);
    zuString(const std::string& s) : m_impl(s) {}
    zuString(std::string&& s) : m_impl(std::move(s)) {}
    // count copies of ch.
    explicit zuString(char ch, size_t count = 1) : m_impl(count, ch) {}
    zuString(const zuString&) = default;
    zuString(zuString&&) noexcept = default;
    zuString& operator=(const zuString&) = default;
    zuString& operator=(zuString&&) noexcept = default;
    zuString& operator=(const char* psz);
    zuString& operator=(const std::string& s) { m_impl = s; return *this; }
    zuString& operator=(char ch) { m_impl.assign(1, ch); return *this; }

    // Access to the bytes. The pointers stay valid until the string changes.
    const char* c_str() const { return m_impl.c_str(); }
    // The local 8-bit form, which is the text itself.
    const char* mb_str() const { return m_impl.c_str(); }
    const char* data() const { return m_impl.data(); }
    std::string ToStdString() const { return m_impl; }
    const std::string& str() const { return m_impl; }

    size_t Len() const { return m_impl.size(); }
    size_t length() const { return m_impl.size(); }
    size_t size() const { return m_impl.size(); }
    bool IsEmpty() const { return m_impl.empty(); }
    bool empty() const { return m_impl.empty(); }
    // Empty() and Clear() both make the string empty.
    void Empty() { m_impl.clear(); }
    void Clear() { m_impl.clear(); }

    // Unchecked element access, like std::string.
    char operator[](size_t i) const { return m_impl[i]; }
    char& operator[](size_t i) { return m_impl[i]; }
    // Checked access: out of range reports an assertion and gives '\0'.
    char GetChar(size_t i) const;
    // The last character; '\0' (with an assertion) for an empty string.
    char Last() const;

    zuString& operator+=(const zuString& s) { m_impl += s.m_impl; return *this; }
    zuString& operator+=(const char* psz);
    zuString& operator+=(char ch) { m_impl += ch; return *this; }
    // Appends exactly len bytes (none for a null pointer).
    zuString& Append(const char* pch, size_t len);
    zuString& Append(const zuString& s) { m_impl += s.m_impl; return *this; }
    zuString& Append(char ch, size_t count = 1) { m_impl.append(count, ch); return *this; }
    zuString& Prepend(const zuString& s) { m_impl.insert(0, s.m_impl); return *this; }

    // Stream-like appending of text and numbers in decimal.
    zuString& operator<<(const zuString& s) { return *this += s; }
    zuString& operator<<(const char* psz) { return *this += psz; }
    zuString& operator<<(char ch) { return *this += ch; }
    zuString& operator<<(int n);
    zuString& operator<<(unsigned int n);
    zuString& operator<<(long n);
    zuString& operator<<(unsigned long n);
    zuString& operator<<(long long n);
    zuString& operator<<(unsigned long long n);
    zuString& operator<<(double d);

    // Byte-wise comparison: negative, zero or positive.
    int Cmp(const zuString& s) const;
    // As Cmp, with ASCII letters folded to lower case.
    int CmpNoCase(const zuString& s) const;
    bool IsSameAs(const zuString& s, bool caseSensitive = true) const;
    bool IsSameAs(char ch, bool caseSensitive = true) const;

    // Position of the first (or, fromEnd, the last) ch, or zuNOT_FOUND.
    int Find(char ch, bool fromEnd = false) const;
    // Position of the first occurrence of sub, or zuNOT_FOUND; an empty sub
    // is found at 0.
    int Find(const zuString& sub) const;
    bool Contains(const zuString& sub) const { return Find(sub) != zuNOT_FOUND; }
    // Number of occurrences of ch.
    size_t Freq(char ch) const;

    // Substrings. Mid gives up to count characters from first (empty when
    // first is past the end); SubString gives from..to inclusive.
    zuString Mid(size_t first, size_t count = npos) const;
    zuString Left(size_t count) const { return Mid(0, count); }
    zuString Right(size_t count) const;
    zuString SubString(size_t from, size_t to) const;
    // Text before/after the first ch: without ch, BeforeFirst is the whole
    // string and AfterFirst empty.
    zuString BeforeFirst(char ch) const;
    zuString AfterFirst(char ch) const;
    // Text before/after the last ch: without ch, BeforeLast is empty and
    // AfterLast the whole string.
    zuString BeforeLast(char ch) const;
    zuString AfterLast(char ch) const;

    // Removes white space (" \t\r\n\v\f") from the right end, or from the
    // left end when fromRight is false.
    zuString& Trim(bool fromRight = true);
    // ASCII case mapping; other bytes are left alone.
    zuString& MakeLower();
    zuString& MakeUpper();
    zuString Lower() const;
    zuString Upper() const;

    // Whether the string begins with prefix; if so and rest is given, it
    // receives what follows the prefix.
    bool StartsWith(const zuString& prefix, zuString* rest = nullptr) const;
    // Whether the string ends with suffix; if so and rest is given, it
    // receives what precedes the suffix.
    bool EndsWith(const zuString& suffix, zuString* rest = nullptr) const;

    // Replaces the first (or every) non-overlapping occurrence of from by to,
    // scanning left to right; returns the number replaced (0 for empty from).
    size_t Replace(const zuString& from, const zuString& to, bool all = true);

    // Number conversions in the given base (0 = C prefixes). The whole
    // string must be the number, without trailing characters; leading white
    // space and a sign are accepted as strtol does (unsigned forms reject
    // '-'). On false (empty, garbage, overflow) *val is left unchanged.
    bool ToLong(long* val, int base = 10) const;
    bool ToULong(unsigned long* val, int base = 10) const;
    bool ToLongLong(long long* val, int base = 10) const;
    bool ToULongLong(unsigned long long* val, int base = 10) const;
    bool ToDouble(double* val) const;
    // Whether the string is a non-empty run of decimal digits.
    bool IsNumber() const;

    // C formatting. Printf replaces the contents and returns the length, or
    // a negative value (leaving the string empty) on a format error.
    int Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int PrintfV(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
    static zuString Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static zuString FormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

    // Text of ASCII bytes up to the first NUL; null gives the empty string.
    static zuString FromAscii(const char* psz);
    // At most len bytes, ending earlier at a NUL.
    static zuString FromAscii(const char* pch, size_t len);

    // Editing; positions past the end are clamped.
    zuString& Truncate(size_t len);
    zuString& RemoveLast(size_t n = 1);
    zuString& Remove(size_t pos, size_t len = npos);

private:
    std::string m_impl;
};

extern ZU_BASE_API const zuString zuEmptyString;

inline bool operator==(const zuString& a, const zuString& b) { return a.str() == b.str(); }
inline bool operator==(const zuString& a, const char* b) { return a.Cmp(b) == 0; }
inline bool operator==(const char* a, const zuString& b) { return b.Cmp(a) == 0; }
inline bool operator!=(const zuString& a, const zuString& b) { return !(a == b); }
inline bool operator!=(const zuString& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const zuString& b) { return !(a == b); }
inline bool operator<(const zuString& a, const zuString& b) { return a.Cmp(b) < 0; }
inline bool operator<(const zuString& a, const char* b) { return a.Cmp(b) < 0; }
inline bool operator<(const char* a, const zuString& b) { return b.Cmp(a) > 0; }
inline bool operator>(const zuString& a, const zuString& b) { return a.Cmp(b) > 0; }
inline bool operator>(const zuString& a, const char* b) { return a.Cmp(b) > 0; }
inline bool operator>(const char* a, const zuString& b) { return b.Cmp(a) < 0; }
inline bool operator<=(const zuString& a, const zuString& b) { return a.Cmp(b) <= 0; }
inline bool operator<=(const zuString& a, const char* b) { return a.Cmp(b) <= 0; }
inline bool operator<=(const char* a, const zuString& b) { return b.Cmp(a) >= 0; }
inline bool operator>=(const zuString& a, const zuString& b) { return a.Cmp(b) >= 0; }
inline bool operator>=(const zuString& a, const char* b) { return a.Cmp(b) >= 0; }
inline bool operator>=(const char* a, const zuString& b) { return b.Cmp(a) <= 0; }

inline zuString operator+(const zuString& a, const zuString& b) { zuString r(a); r += b; return r; }
inline zuString operator+(const zuString& a, const char* b) { zuString r(a); r += b; return r; }
inline zuString operator+(const char* a, const zuString& b) { zuString r(a); r += b; return r; }
inline zuString operator+(const zuString& a, char b) { zuString r(a); r += b; return r; }
inline zuString operator+(char a, const zuString& b) { zuString r(a); r += b; return r; }

namespace std
{
template <>
struct hash<zuString>
{
    size_t operator()(const zuString& s) const noexcept { return hash<string>()(s.str()); }
};
}

// An owning, NUL-terminated byte buffer, e.g. for the 8-bit form of a
// string or for a block to be filled by a C call.
class ZU_BASE_API zuCharBuffer
{
public:
    zuCharBuffer() : m_buf(1, '\0') {}
    // A copy of the C string (empty for null).
    zuCharBuffer(const char* psz);
    // A copy of exactly len bytes (len zero bytes for a null pointer).
    zuCharBuffer(const char* pch, size_t len);
    // len zero bytes, to be written through data().
    explicit zuCharBuffer(size_t len) : m_buf(len + 1, '\0') {}

    char* data() { return m_buf.data(); }
    const char* data() const { return m_buf.data(); }
    // Number of bytes, not counting the terminating NUL.
    size_t length() const { return m_buf.size() - 1; }

private:
    std::vector<char> m_buf;
};

#endif
