/*
 * Exercises the string class, its character buffer, the string array and the tokenizer through
 * their public calls, comparing the results with literals. Each test builds its own objects, so no
 * state passes from one test to another. Within a test the steps often change one object in turn,
 * so their order matters and an inserted call can alter later expectations. Tests that provoke a
 * bad index, an empty array or an invalid mode create a LogCapture before the call and then count
 * the assert messages it holds. The tokenizer tables run through a helper that also checks the
 * token count and the state after the last token.
 */
#include <zu/base/string.h>

#include <zu/base/arrstr.h>
#include <zu/base/tokenzr.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <unordered_set>

// Construction from null, counted bytes with NULs and repeated characters.
TEST(StringTest, Construction)
{
    EXPECT_TRUE(zuString(static_cast<const char*>(nullptr)).IsEmpty());
    // A null pointer gives an empty string even with a nonzero count; the count must not lead to
    // five bytes being read.
    EXPECT_TRUE(zuString(nullptr, 5).IsEmpty());
    // The explicit length is what keeps the byte after the NUL: taken as a plain C string, the
    // same literal would end after "a".
    const zuString withNul("a\0b", 3);
    EXPECT_EQ(3u, withNul.Len());
    EXPECT_EQ('\0', withNul[1]);
    EXPECT_EQ("xxx", zuString('x', 3));
    EXPECT_EQ(zuString("abc"), zuString(std::string("abc")));
    EXPECT_STREQ("abc", zuString("abc").mb_str());
    EXPECT_EQ(std::string("abc"), zuString("abc").ToStdString());
    EXPECT_TRUE(zuEmptyString.IsEmpty());
}

// Appending through +=, Append and the free operator+ overloads.
TEST(StringTest, Appending)
{
    zuString s("ab");
    s += zuString("c");
    s += "d";
    s += 'e';
    // Appending null changes nothing, so s is still "abcde" here. The next call takes only the
    // first two bytes of "fgh", giving "abcdefg", and null with a count of 4 again adds nothing.
    s += static_cast<const char*>(nullptr);
    s.Append("fgh", 2);
    s.Append(nullptr, 4);
    EXPECT_EQ("abcdefg", s);
    EXPECT_EQ("xy", zuString("x") + "y");
    EXPECT_EQ("xy", "x" + zuString("y"));
    EXPECT_EQ("xy", zuString("x") + 'y');
    EXPECT_EQ("xy", 'x' + zuString("y"));
    EXPECT_EQ("xy", zuString("x") + zuString("y"));
    zuString n;
    // Each << appends the text of its argument and returns the string for the next one. The last
    // number is above the range of a 32-bit int, so a conversion through int would show up as a
    // wrong result.
    n << "n=" << 42 << ' ' << -7L << ' ' << 3000000000ULL;
    EXPECT_EQ("n=42 -7 3000000000", n);
}

// Comparison operators, Cmp, CmpNoCase and IsSameAs, including embedded NULs.
TEST(StringTest, Comparison)
{
    const zuString a("abc"), b("abd");
    EXPECT_TRUE(a < b && a <= b && b > a && b >= a && a != b);
    EXPECT_TRUE(a == "abc" && "abc" == a && a != "abd" && "abb" < a && a > "abb");
    // Only the sign of Cmp is checked, not a particular value such as -1 or 1.
    EXPECT_LT(a.Cmp(b), 0);
    EXPECT_GT(b.Cmp(a), 0);
    EXPECT_EQ(0, a.Cmp("abc"));
    EXPECT_EQ(0, zuString("HeLLo").CmpNoCase("hello"));
    // The first three letters are equal once case is ignored, so the shorter string sorts first.
    EXPECT_LT(zuString("abc").CmpNoCase("ABCD"), 0);
    EXPECT_GT(zuString("b").CmpNoCase("A"), 0);
    EXPECT_TRUE(zuString("Content-Length").IsSameAs("content-length", false));
    EXPECT_FALSE(zuString("Content-Length").IsSameAs("content-length"));
    // These differ only after the NUL, so equality has to cover the whole length. A comparison
    // that stopped at the NUL would see "a" on both sides, here and in the next check.
    EXPECT_NE(zuString("a\0b", 3), zuString("a\0c", 3));
    EXPECT_NE(zuString("a\0b", 3), zuString("a"));
}

// Find of characters (both directions) and substrings, with zuNOT_FOUND.
TEST(StringTest, Find)
{
    const zuString s("a/b/c");
    EXPECT_EQ(1, s.Find('/'));
    // The second argument makes the search start from the end: the slashes are at 1 and 3, so this
    // finds 3.
    EXPECT_EQ(3, s.Find('/', true));
    EXPECT_EQ(zuNOT_FOUND, s.Find('x'));
    EXPECT_EQ(zuNOT_FOUND, s.Find('x', true));
    EXPECT_EQ(2, s.Find("b/c"));
    EXPECT_EQ(zuNOT_FOUND, s.Find("bc"));
    // An empty substring matches at the very start and is not reported as missing.
    EXPECT_EQ(0, s.Find(""));
    EXPECT_TRUE(s.Contains("/c"));
    EXPECT_EQ(2u, s.Freq('/'));
}

// Mid, Left, Right and SubString clamp out-of-range positions.
TEST(StringTest, Substrings)
{
    const zuString s("hello");
    EXPECT_EQ("ell", s.Mid(1, 3));
    EXPECT_EQ("llo", s.Mid(2));
    // A start equal to the length is valid and gives an empty string, and so does one far past the
    // end. A count that is too large is cut: Mid(3, 99) yields the two characters left.
    EXPECT_EQ("", s.Mid(5));
    EXPECT_EQ("", s.Mid(99, 2));
    EXPECT_EQ("lo", s.Mid(3, 99));
    EXPECT_EQ("he", s.Left(2));
    EXPECT_EQ("hello", s.Left(99));
    EXPECT_EQ("lo", s.Right(2));
    EXPECT_EQ("hello", s.Right(99));
    EXPECT_EQ("", s.Right(0));
    // SubString takes the index of the last character, inclusive, where Mid takes a count. Both
    // give "ell" for (1, 3), but for (3, 1) SubString is empty because the end lies before the
    // start, while a count of 1 from index 3 would give "l".
    EXPECT_EQ("ell", s.SubString(1, 3));
    EXPECT_EQ("llo", s.SubString(2, 99));
    EXPECT_EQ("", s.SubString(3, 1));
}

// Before/After First/Last, with and without the character.
TEST(StringTest, BeforeAfter)
{
    struct Case
    {
        const char* text;
        const char* beforeFirst;
        const char* afterFirst;
        const char* beforeLast;
        const char* afterLast;
    };
    // The "plain" row fixes what happens without a separator: BeforeFirst and AfterLast return the
    // whole text, AfterFirst and BeforeLast return nothing. In "host:80:x" the colons are at 4 and
    // 7, so the First pair splits at 4 and the Last pair at 7.
    const Case cases[] = {
        {"host:80:x", "host", "80:x", "host:80", "x"},
        {"plain", "plain", "", "", "plain"},
        {":lead", "", "lead", "", "lead"},
        {"trail:", "trail", "", "trail", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        const zuString s(c.text);
        EXPECT_EQ(c.beforeFirst, s.BeforeFirst(':')) << c.text;
        EXPECT_EQ(c.afterFirst, s.AfterFirst(':')) << c.text;
        EXPECT_EQ(c.beforeLast, s.BeforeLast(':')) << c.text;
        EXPECT_EQ(c.afterLast, s.AfterLast(':')) << c.text;
    }
}

// Trim from either side, case mapping limited to ASCII.
TEST(StringTest, TrimAndCase)
{
    zuString s(" \t\r\n\v\fword \t\r\n\v\f");
    // Trim works on the right end unless given false. The temporary copies keep the whitespace on
    // both ends of s for the chained call below.
    EXPECT_EQ(" \t\r\n\v\fword", zuString(s).Trim());
    EXPECT_EQ("word \t\r\n\v\f", zuString(s).Trim(false));
    EXPECT_EQ("word", s.Trim().Trim(false));
    EXPECT_EQ("", zuString(" \t ").Trim());
    EXPECT_EQ("", zuString(" \t ").Trim(false));
    // The bytes C9 and E9 are an upper and lower case pair in Latin-1. Both must come through
    // unchanged, since only ASCII letters are mapped.
    EXPECT_EQ("mixed\xC9", zuString("MiXeD\xC9").Lower());
    EXPECT_EQ("MIXED\xE9", zuString("MiXeD\xE9").Upper());
    zuString m("AbC");
    m.MakeLower();
    EXPECT_EQ("abc", m);
    m.MakeUpper();
    EXPECT_EQ("ABC", m);
}

// StartsWith and EndsWith hand back the rest only on success.
TEST(StringTest, StartsEndsWith)
{
    // The starting text acts as a marker: if a failed match wrote to rest, the later comparison
    // with "untouched" would fail.
    zuString rest("untouched");
    EXPECT_TRUE(zuString("HTTP/1.0 200").StartsWith("HTTP/", &rest));
    EXPECT_EQ("1.0 200", rest);
    rest = "untouched";
    EXPECT_FALSE(zuString("FTP").StartsWith("HTTP/", &rest));
    EXPECT_EQ("untouched", rest);
    EXPECT_TRUE(zuString("abc").StartsWith(""));
    // For a suffix the rest is the part in front of it. The next check covers a suffix longer than
    // the string, which must simply not match.
    EXPECT_TRUE(zuString("file.txt").EndsWith(".txt", &rest));
    EXPECT_EQ("file", rest);
    EXPECT_FALSE(zuString("txt").EndsWith("file.txt"));
}

// Replace counts non-overlapping replacements, first-only when asked.
TEST(StringTest, Replace)
{
    zuString s("aaaa");
    // Matches are taken at 0 and 2, the search going on after each one; counting overlaps would
    // give 3.
    EXPECT_EQ(2u, s.Replace("aa", "b"));
    EXPECT_EQ("bb", s);
    s = "a.b.c";
    EXPECT_EQ(1u, s.Replace(".", "::", false));
    EXPECT_EQ("a::b.c", s);
    s = "xyx";
    // The replacement contains the searched text, so the search must resume after what was
    // inserted. Otherwise it would find its own output again and never finish.
    EXPECT_EQ(2u, s.Replace("x", "xx"));
    EXPECT_EQ("xxyxx", s);
    // An empty search text would match at every position, so it is treated as no match and s stays
    // as it is.
    EXPECT_EQ(0u, s.Replace("", "z"));
    EXPECT_EQ(0u, s.Replace("q", "z"));
}

// Number conversion accepts whole numbers only and leaves *val on failure.
TEST(StringTest, ToNumbers)
{
    struct Case
    {
        const char* text;
        int base;
        bool ok;
        long value;
    };
    // Base 0 takes the base from the prefix: "0x1F" is 16 + 15 = 31 and "017" is octal, 8 + 7 =
    // 15. The failing rows cover empty text, trailing letters, a trailing space, no digits at all
    // and a number too large for 64 bits.
    const Case cases[] = {
        {"123", 10, true, 123},  {"-42", 10, true, -42}, {"+7", 10, true, 7},    {"ff", 16, true, 255},
        {"0x1F", 0, true, 31},   {"017", 0, true, 15},   {"", 10, false, 0},     {"12a", 10, false, 0},
        {"12 ", 10, false, 0},   {"abc", 10, false, 0},  {"99999999999999999999", 10, false, 0},
    };
    for (const Case& c : cases)
    {
        // No row expects -999, so finding it after a failed conversion proves that the variable
        // was not written.
        long v = -999;
        EXPECT_EQ(c.ok, zuString(c.text).ToLong(&v, c.base)) << c.text;
        EXPECT_EQ(c.ok ? c.value : -999, v) << c.text;
    }
    unsigned long ul = 5;
    // A minus sign is refused for unsigned types. The C function strtoul would accept it and wrap
    // to a huge value.
    EXPECT_FALSE(zuString("-1").ToULong(&ul));
    EXPECT_EQ(5u, ul);
    // This is 2 to the power 32, so the test needs a platform where unsigned long has 64 bits.
    EXPECT_TRUE(zuString("4294967296").ToULong(&ul));
    EXPECT_EQ(4294967296UL, ul);
    long long ll = 0;
    EXPECT_TRUE(zuString("-9223372036854775808").ToLongLong(&ll));
    EXPECT_EQ(LLONG_MIN, ll);
    unsigned long long ull = 0;
    EXPECT_TRUE(zuString("18446744073709551615").ToULongLong(&ull));
    EXPECT_EQ(ULLONG_MAX, ull);
    // The literal is written in two pieces because "\02" would be read as one octal escape. The
    // text is '1', NUL, '2', and conversion must fail rather than stop at the NUL and return 1.
    EXPECT_FALSE(zuString("1\0" "2", 3).ToULongLong(&ull));
    double d = 0;
    EXPECT_TRUE(zuString("2.5").ToDouble(&d));
    EXPECT_DOUBLE_EQ(2.5, d);
    // IsNumber accepts digits only: a sign makes it false although ToLong takes one, and an empty
    // string is not a number either.
    EXPECT_TRUE(zuString("0123").IsNumber());
    EXPECT_FALSE(zuString("-1").IsNumber());
    EXPECT_FALSE(zuString().IsNumber());
}

// Printf replaces the contents; Format handles output longer than any
// internal scratch buffer.
TEST(StringTest, PrintfAndFormat)
{
    zuString s("old");
    // The return value is the length written: 5 for "abcde", 1 for the dash and 3 for the
    // zero-padded 7.
    EXPECT_EQ(9, s.Printf("%s-%03d", "abcde", 7));
    EXPECT_EQ("abcde-007", s);
    // The last two values are the high and low byte of 1234: 1234 >> 8 is 4, and 1234 - 4 * 256 is
    // 210.
    EXPECT_EQ("PORT 127,0,0,1,4,210", zuString::Format("PORT %d,%d,%d,%d,%d,%d", 127, 0, 0, 1, 1234 >> 8, 1234 & 0xff));
    const std::string big(5000, 'q');
    const zuString longer = zuString::Format("<%s>", big.c_str());
    EXPECT_EQ(5002u, longer.Len());
    EXPECT_EQ('>', longer.Last());
    EXPECT_EQ("", zuString::Format("%s", ""));
}

// FromAscii stops at the first NUL, also within an explicit length.
TEST(StringTest, FromAscii)
{
    EXPECT_TRUE(zuString::FromAscii(nullptr).IsEmpty());
    EXPECT_EQ("abc", zuString::FromAscii("abc"));
    // The length is an upper limit only: of the five bytes a, b, NUL, c, d, copying ends at index
    // 2.
    EXPECT_EQ("ab", zuString::FromAscii("ab\0cd", 5));
    EXPECT_EQ("abc", zuString::FromAscii("abcdef", 3));
    EXPECT_EQ("", zuString::FromAscii("\0abc", 4));
    EXPECT_TRUE(zuString::FromAscii(nullptr, 3).IsEmpty());
}

// Truncate, RemoveLast and Remove clamp at the end of the string.
TEST(StringTest, Removal)
{
    zuString s("abcdef");
    s.Truncate(10);
    EXPECT_EQ("abcdef", s);
    s.Truncate(4);
    EXPECT_EQ("abcd", s);
    s.RemoveLast();
    EXPECT_EQ("abc", s);
    s.RemoveLast(9);
    EXPECT_EQ("", s);
    s = "abcdef";
    // With a count, Remove cuts that many characters, here "bc". Without one, as in the next call,
    // it cuts everything from the position on, turning "adef" into "ad".
    s.Remove(1, 2);
    EXPECT_EQ("adef", s);
    s.Remove(2);
    EXPECT_EQ("ad", s);
    s.Remove(9, 1);
    EXPECT_EQ("ad", s);
}

// Checked character access and hashing of equal strings.
TEST(StringTest, AccessAndHash)
{
    zuString s("xyz");
    EXPECT_EQ('y', s.GetChar(1));
    EXPECT_EQ('z', s.Last());
    s[0] = 'X';
    EXPECT_EQ("Xyz", s);
    // Putting zuString in an unordered_set needs a hash for it. The second "a" is dropped only if
    // equal strings also hash alike, which leaves two entries.
    std::unordered_set<zuString> set{zuString("a"), zuString("b"), zuString("a")};
    EXPECT_EQ(2u, set.size());
}

// zuCharBuffer owns a NUL-terminated copy of the bytes.
TEST(StringTest, CharBuffer)
{
    zuCharBuffer a("hello");
    EXPECT_EQ(5u, a.length());
    EXPECT_STREQ("hello", a.data());
    zuCharBuffer b("a\0b", 3);
    EXPECT_EQ(3u, b.length());
    EXPECT_EQ('b', b.data()[2]);
    // The terminator sits one past length() and is not counted by it, so data() stays usable as a
    // C string even when the bytes contain a NUL.
    EXPECT_EQ('\0', b.data()[3]);
    zuCharBuffer c(static_cast<const char*>(nullptr));
    EXPECT_EQ(0u, c.length());
    EXPECT_STREQ("", c.data());
    // An integer argument sets the size. Only the one byte written below is read back, so the test
    // assumes nothing about the initial contents.
    zuCharBuffer d(4);
    EXPECT_EQ(4u, d.length());
    d.data()[0] = 'z';
    zuCharBuffer e(d);
    EXPECT_EQ('z', e.data()[0]);
}

// zuArrayString add, insert, remove, index (case-insensitive too) and last.
TEST(ArrayStringTest, Basics)
{
    zuArrayString a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(0u, a.Add("one"));
    EXPECT_EQ(1u, a.Add("Two"));
    a.Insert("zero", 0);
    // Inserting at an index equal to the count is allowed and appends. The order is now "zero",
    // "one", "Two", "three", which the indexes below rely on.
    a.Insert("three", 3);
    ASSERT_EQ(4u, a.GetCount());
    EXPECT_EQ("zero", a[0]);
    EXPECT_EQ("three", a.Last());
    EXPECT_EQ(2, a.Index("Two"));
    EXPECT_EQ(zuNOT_FOUND, a.Index("two"));
    EXPECT_EQ(2, a.Index("two", false));
    a.RemoveAt(1);
    EXPECT_EQ("Two", a.Item(1));
    a[1] = "changed";
    EXPECT_EQ("changed", a.Item(1));
    a.Clear();
    EXPECT_EQ(0u, a.Count());
}

// Bad indexes are reported and give an empty scratch string.
TEST(ArrayStringTest, BadIndex)
{
    // The capture has to exist before the first bad access, or its messages would not be counted.
    LogCapture log;
    zuArrayString a;
    a.Add("only");
    EXPECT_EQ("", a.Item(5));
    // The write lands in the scratch string, not in the array. The next bad access must read as
    // empty again, so "written" may not survive in it.
    a[5] = "written";
    EXPECT_EQ("", a[7]);
    EXPECT_EQ("", static_cast<const zuArrayString&>(a)[9]);
    a.RemoveAt(1);
    // The array holds one element, so 1 is the highest index Insert takes and 3 is refused.
    // RemoveAt is stricter and already refuses 1.
    a.Insert("x", 3);
    EXPECT_EQ(1u, a.GetCount());
    // One message for each call above: Item, three uses of [] including the const overload,
    // RemoveAt and Insert.
    EXPECT_EQ(6u, log.Count(zuLOG_ASSERT, "bad index"));
    a.Clear();
    EXPECT_EQ("", a.Last());
    EXPECT_EQ(1u, log.Count(zuLOG_ASSERT, "empty array"));
}

namespace
{

// Runs a tokenizer to its end and returns the tokens. It also checks that the count announced
// beforehand was right and that a further GetNextToken gives an empty string.
std::vector<std::string> Tokens(const char* text, const char* delims, zuStringTokenizerMode mode)
{
    std::vector<std::string> out;
    zuStringTokenizer tk(text, delims, mode);
    // Must come before the loop, because CountTokens counts only the tokens still to come.
    const size_t expected = tk.CountTokens();
    // The guard ends the loop if HasMoreTokens never turns false, so a broken tokenizer fails the
    // count check instead of hanging the run.
    for (int guard = 0; tk.HasMoreTokens() && guard < 100; ++guard)
        out.push_back(tk.GetNextToken().ToStdString());
    EXPECT_EQ(expected, out.size()) << text;
    EXPECT_FALSE(tk.HasMoreTokens());
    EXPECT_EQ("", tk.GetNextToken());
    return out;
}

using V = std::vector<std::string>;

}

// Every mode on strings with repeated, leading and trailing delimiters.
TEST(TokenizerTest, Modes)
{
    struct Case
    {
        const char* text;
        const char* delims;
        zuStringTokenizerMode mode;
        V tokens;
    };
    // The default mode depends on the delimiters: whitespace ones skip empty tokens, others behave
    // as zuTOKEN_RET_EMPTY. That mode keeps empty tokens except one after a trailing delimiter,
    // which zuTOKEN_RET_EMPTY_ALL adds: "a,,b," gives three tokens or four. zuTOKEN_RET_DELIMS
    // leaves each delimiter attached to its token. Empty text gives no tokens even in
    // zuTOKEN_RET_EMPTY_ALL.
    const Case cases[] = {
        {"a  b\t\tc ", " \t", zuTOKEN_DEFAULT, V{"a", "b", "c"}},
        {"  lead", " ", zuTOKEN_DEFAULT, V{"lead"}},
        {"a,,b,", ",", zuTOKEN_DEFAULT, V{"a", "", "b"}},
        {"a,,b,", ",", zuTOKEN_RET_EMPTY, V{"a", "", "b"}},
        {",a", ",", zuTOKEN_RET_EMPTY, V{"", "a"}},
        {"a,,b,", ",", zuTOKEN_RET_EMPTY_ALL, V{"a", "", "b", ""}},
        {",", ",", zuTOKEN_RET_EMPTY_ALL, V{"", ""}},
        {"a,b;c", ",;", zuTOKEN_RET_DELIMS, V{"a,", "b;", "c"}},
        {"a,,b", ",", zuTOKEN_RET_DELIMS, V{"a,", ",", "b"}},
        {",,a,,b,,", ",", zuTOKEN_STRTOK, V{"a", "b"}},
        {"a  b", " ", zuTOKEN_RET_EMPTY, V{"a", "", "b"}},
        {"", ",", zuTOKEN_RET_EMPTY_ALL, V{}},
        {"", " ", zuTOKEN_DEFAULT, V{}},
        {"   ", " ", zuTOKEN_DEFAULT, V{}},
        {"nodelim", ",", zuTOKEN_DEFAULT, V{"nodelim"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.tokens, Tokens(c.text, c.delims, c.mode)) << "text \"" << c.text << "\" mode " << c.mode;
}

// An invalid mode is reported and gives no tokens.
TEST(TokenizerTest, InvalidMode)
{
    LogCapture log;
    zuStringTokenizer tk("a b", " ", zuTOKEN_INVALID);
    EXPECT_FALSE(tk.HasMoreTokens());
    EXPECT_EQ(0u, tk.CountTokens());
    // The mode is reported once in all; asking for tokens afterwards adds no further message.
    EXPECT_EQ(1u, log.Count(zuLOG_ASSERT, "invalid mode"));
}

// Position, rest of the string and the delimiter that ended each token.
TEST(TokenizerTest, PositionAndDelimiter)
{
    zuStringTokenizer tk("227 Entering Passive Mode (127,0,0,1,4,210)", "(,)");
    // GetMode returns the mode the default was resolved to, here because the delimiters are not
    // whitespace.
    EXPECT_EQ(zuTOKEN_RET_EMPTY, tk.GetMode());
    EXPECT_EQ("227 Entering Passive Mode ", tk.GetNextToken());
    EXPECT_EQ('(', tk.GetLastDelimiter());
    // The '(' is at index 26, and the position is already past it, at the start of what GetString
    // returns.
    EXPECT_EQ(27u, tk.GetPosition());
    EXPECT_EQ("127,0,0,1,4,210)", tk.GetString());
    // The ')' ends the sixth number, and the empty text after it does not count as a token in this
    // mode.
    EXPECT_EQ(6u, tk.CountTokens());
    for (int i = 0; i < 6; ++i)
        tk.GetNextToken();
    EXPECT_EQ(')', tk.GetLastDelimiter());
    EXPECT_FALSE(tk.HasMoreTokens());
    EXPECT_EQ("", tk.GetString());

    zuStringTokenizer last("x y", " ");
    last.GetNextToken();
    EXPECT_EQ("y", last.GetNextToken());
    // The last token ran to the end of the text, so no delimiter ended it and NUL is reported; the
    // position is then the full length, 3.
    EXPECT_EQ('\0', last.GetLastDelimiter());
    EXPECT_EQ(3u, last.GetPosition());
}

// zuStringTokenize collects every token at once.
TEST(TokenizerTest, TokenizeAll)
{
    // Without delimiters given, runs of spaces count as one separator, so the padded columns give
    // eight fields and index 4 is the size 1234.
    const zuArrayString parts = zuStringTokenize("-rw-r--r--   1 user  group   1234 Jan  1 file");
    ASSERT_EQ(8u, parts.GetCount());
    EXPECT_EQ("1234", parts[4]);
    EXPECT_EQ("file", parts.Last());
}
