/*
 * Checks how a text is split into URI components and put together again, and how the result is
 * changed, compared, escaped and decoded. A component's presence is kept apart from its value, so
 * "h:" with an empty port differs from "h" with none; much of the code below depends on this. The
 * main table feeds each text through the parser, compares presence and value of every component,
 * and then expects BuildURI to return the same text. The remaining tests cover malformed input,
 * changes after parsing and creation through the class record.
 */
#include <zu/base/uri.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Expected components; nullptr means "absent".
struct UriCase
{
    // Serves as the input, as the label in failure messages and as the text BuildURI must return.
    const char* text;
    const char* scheme;
    const char* userinfo;
    // An IP literal keeps its square brackets here.
    const char* server;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
    // zuURI_REGNAME is also the expected value where there is no server.
    zuURIHostType hostType;
};

// Compares presence and value separately, so an absent component must also read as an empty
// string. The last two arguments only label a failure.
void Expect(bool has, const zuString& value, const char* expected, const char* what, const char* text)
{
    EXPECT_EQ(has, expected != nullptr) << what << " of " << text;
    EXPECT_EQ(value.ToStdString(), expected ? expected : "") << what << " of " << text;
}

}

// A table of URIs: every component and its presence, and BuildURI giving the text back.
TEST(URI, ComponentsAndRoundTrip)
{
    const UriCase cases[] = {
        {"http://example.com/index.html", "http", nullptr, "example.com", nullptr, "/index.html", nullptr, nullptr,
         zuURI_REGNAME},
        {"http://user:pa:ss@h.org:8080/a/b?x=1&y=2#frag", "http", "user:pa:ss", "h.org", "8080", "/a/b", "x=1&y=2",
         "frag", zuURI_REGNAME},
        {"http://h:/p", "http", nullptr, "h", "", "/p", nullptr, nullptr, zuURI_REGNAME},
        {"http://example.com", "http", nullptr, "example.com", nullptr, nullptr, nullptr, nullptr, zuURI_REGNAME},
        {"http://example.com?q", "http", nullptr, "example.com", nullptr, nullptr, "q", nullptr, zuURI_REGNAME},
        {"http://example.com#f", "http", nullptr, "example.com", nullptr, nullptr, nullptr, "f", zuURI_REGNAME},
        {"http://h/p?", "http", nullptr, "h", nullptr, "/p", "", nullptr, zuURI_REGNAME},
        {"http://h/p#", "http", nullptr, "h", nullptr, "/p", nullptr, "", zuURI_REGNAME},
        {"http://h/p?a#b?c#d", "http", nullptr, "h", nullptr, "/p", "a", "b?c#d", zuURI_REGNAME},
        {"ftp://127.0.0.1:21/pub", "ftp", nullptr, "127.0.0.1", "21", "/pub", nullptr, nullptr, zuURI_IPV4ADDRESS},
        {"ftp://256.0.0.1/", "ftp", nullptr, "256.0.0.1", nullptr, "/", nullptr, nullptr, zuURI_REGNAME},
        {"ftp://1.2.3/", "ftp", nullptr, "1.2.3", nullptr, "/", nullptr, nullptr, zuURI_REGNAME},
        {"ftp://01.2.3.4/", "ftp", nullptr, "01.2.3.4", nullptr, "/", nullptr, nullptr, zuURI_REGNAME},
        {"http://[::1]:8080/x", "http", nullptr, "[::1]", "8080", "/x", nullptr, nullptr, zuURI_IPV6ADDRESS},
        {"http://[2001:db8::7]/", "http", nullptr, "[2001:db8::7]", nullptr, "/", nullptr, nullptr,
         zuURI_IPV6ADDRESS},
        {"http://[v1.fe]/", "http", nullptr, "[v1.fe]", nullptr, "/", nullptr, nullptr, zuURI_IPVFUTURE},
        {"http://u@[::1]:/", "http", "u", "[::1]", "", "/", nullptr, nullptr, zuURI_IPV6ADDRESS},
        {"http://a@b@host/", "http", "a@b", "host", nullptr, "/", nullptr, nullptr, zuURI_REGNAME},
        {"http://@host/", "http", "", "host", nullptr, "/", nullptr, nullptr, zuURI_REGNAME},
        {"http://host:http/", "http", nullptr, "host", "http", "/", nullptr, nullptr, zuURI_REGNAME},
        {"file:///etc/passwd", "file", nullptr, nullptr, nullptr, "/etc/passwd", nullptr, nullptr, zuURI_REGNAME},
        {"file:/etc/passwd", "file", nullptr, nullptr, nullptr, "/etc/passwd", nullptr, nullptr, zuURI_REGNAME},
        {"mailto:someone@example.com", "mailto", nullptr, nullptr, nullptr, "someone@example.com", nullptr, nullptr,
         zuURI_REGNAME},
        {"urn:isbn:0451450523", "urn", nullptr, nullptr, nullptr, "isbn:0451450523", nullptr, nullptr,
         zuURI_REGNAME},
        {"Svn+SSH.x-1://h/", "Svn+SSH.x-1", nullptr, "h", nullptr, "/", nullptr, nullptr, zuURI_REGNAME},
        {"http:", "http", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, zuURI_REGNAME},
        {"//host/p", nullptr, nullptr, "host", nullptr, "/p", nullptr, nullptr, zuURI_REGNAME},
        {"/abs/path?q#f", nullptr, nullptr, nullptr, nullptr, "/abs/path", "q", "f", zuURI_REGNAME},
        {"rel/path", nullptr, nullptr, nullptr, nullptr, "rel/path", nullptr, nullptr, zuURI_REGNAME},
        {"1abc:def", nullptr, nullptr, nullptr, nullptr, "1abc:def", nullptr, nullptr, zuURI_REGNAME},
        {"?only", nullptr, nullptr, nullptr, nullptr, nullptr, "only", nullptr, zuURI_REGNAME},
        {"#top", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "top", zuURI_REGNAME},
        {"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, zuURI_REGNAME},
        {"http://h/a path/with%20escapes?q=a b", "http", nullptr, "h", nullptr, "/a path/with%20escapes", "q=a b",
         nullptr, zuURI_REGNAME},
    };
    for (const UriCase& c : cases)
    {
        zuURI uri(c.text);
        Expect(uri.HasScheme(), uri.GetScheme(), c.scheme, "scheme", c.text);
        Expect(uri.HasUserInfo(), uri.GetUserInfo(), c.userinfo, "userinfo", c.text);
        Expect(uri.HasServer(), uri.GetServer(), c.server, "server", c.text);
        Expect(uri.HasPort(), uri.GetPort(), c.port, "port", c.text);
        Expect(uri.HasPath(), uri.GetPath(), c.path, "path", c.text);
        Expect(uri.HasQuery(), uri.GetQuery(), c.query, "query", c.text);
        Expect(uri.HasFragment(), uri.GetFragment(), c.fragment, "fragment", c.text);
        EXPECT_EQ(uri.GetHostType(), c.hostType) << c.text;
        // A text counts as a reference exactly when it has no scheme.
        EXPECT_EQ(uri.IsReference(), c.scheme == nullptr) << c.text;
        EXPECT_EQ(uri.BuildURI().ToStdString(), c.text);
    }
}

// User and password split at the first colon of the user information.
TEST(URI, UserAndPassword)
{
    struct Case
    {
        const char* text;
        const char* user;
        const char* password;
    };
    // Only the first colon separates, so "joe:a:b:c" has the password "a:b:c". A missing colon or
    // missing user information gives empty strings, not an error.
    const Case cases[] = {
        {"ftp://joe:secret@h/", "joe", "secret"},
        {"ftp://joe@h/", "joe", ""},
        {"ftp://joe:a:b:c@h/", "joe", "a:b:c"},
        {"ftp://:pw@h/", "", "pw"},
        {"ftp://h/", "", ""},
    };
    for (const Case& c : cases)
    {
        zuURI uri(c.text);
        EXPECT_EQ(uri.GetUser(), c.user) << c.text;
        EXPECT_EQ(uri.GetPassword(), c.password) << c.text;
    }
}

// Create reports an IP literal without its closing bracket and keeps the text as the server.
TEST(URI, MalformedIPLiteral)
{
    // One object is reused for all the Create calls, so each call has to replace what the one
    // before it left, failed or not.
    zuURI uri;
    EXPECT_FALSE(uri.Create("http://[::1/path"));
    // Despite the failure the components are filled in, with everything up to the slash as the
    // server. The colons inside the unclosed bracket must not be taken for a port separator, which
    // would cut the server short and make "1" the port.
    EXPECT_EQ(uri.GetServer(), "[::1");
    EXPECT_EQ(uri.GetPath(), "/path");
    EXPECT_FALSE(uri.HasPort());
    EXPECT_EQ(uri.BuildURI(), "http://[::1/path");
    // Here the bracket is closed, but only a port may follow it, so the stray "x" makes the
    // literal malformed.
    EXPECT_FALSE(uri.Create("http://[::1]x/"));
    EXPECT_EQ(uri.GetServer(), "[::1]x");
    EXPECT_EQ(uri.BuildURI(), "http://[::1]x/");
    EXPECT_TRUE(uri.Create("http://[::1]/"));
}

// SetPort adds, replaces and (with an empty text) removes the port.
TEST(URI, SetPort)
{
    // Starts with a port that is present but empty, so the first SetPort fills in a value rather
    // than adding a component.
    zuURI uri("http://h:/p");
    uri.SetPort("80");
    EXPECT_TRUE(uri.HasPort());
    EXPECT_EQ(uri.BuildURI(), "http://h:80/p");
    // Setting an empty text drops the colon as well, unlike parsing "h:", which keeps an empty
    // port as present.
    uri.SetPort("");
    EXPECT_FALSE(uri.HasPort());
    EXPECT_EQ(uri.BuildURI(), "http://h/p");
}

// A derived class can set the port through the protected members.
TEST(URI, DerivedClassWritesPort)
{
    class Derived : public zuURI
    {
    public:
        explicit Derived(const zuString& s) : zuURI(s) {}
        void Default(const zuString& port)
        {
            if (m_port.IsEmpty())
            {
                m_port = port;
                // Value and presence are stored separately: assigning m_port alone would not mark
                // the port as present.
                m_fields |= zuURI_PORT;
            }
        }
    };
    Derived d("http://h/x");
    d.Default("80");
    EXPECT_EQ(d.GetPort(), "80");
    EXPECT_EQ(d.BuildURI(), "http://h:80/x");
}

// Copies, assignment from text and from another URI, equality with case-insensitive scheme and server.
TEST(URI, CopyAssignEquality)
{
    zuURI a("http://u@Example.COM:81/p?q#f");
    zuURI b(a);
    EXPECT_TRUE(a == b);
    zuURI c;
    c = a;
    EXPECT_EQ(c.BuildURI(), a.BuildURI());
    // Scheme and server differ from a only in case, which is ignored, so the missing user
    // information is what makes these unequal.
    EXPECT_TRUE(zuURI("HTTP://example.com:81/p?q#f") != a);
    EXPECT_TRUE(zuURI("HTTP://u@example.com:81/p?q#f") == a);
    // Case still matters in the path. The two checks after this one show that an empty query is
    // not the same as none, and that an empty authority is not the same as none.
    EXPECT_FALSE(zuURI("http://u@Example.COM:81/P?q#f") == a);
    EXPECT_FALSE(zuURI("http://h/p") == zuURI("http://h/p?"));
    EXPECT_FALSE(zuURI("file:///x") == zuURI("file:/x"));
    // Assigning text parses it afresh and replaces the whole URI, so the scheme copied from a must
    // be gone.
    c = zuString("rel");
    EXPECT_FALSE(c.HasScheme());
    EXPECT_EQ(c.GetPath(), "rel");
    c.Clear();
    EXPECT_EQ(c.BuildURI(), "");
}

// Unescape decodes %XX in either case and leaves malformed escapes and '+' alone.
TEST(URI, Unescape)
{
    struct Case
    {
        const char* in;
        // A std::string rather than a pointer, because the "%00x" row expects a NUL as its first
        // byte and a C string would end there.
        std::string out;
    };
    // A '%' is decoded only when two hex digits follow. In "%%41" the first one is followed by '%'
    // and stays, and reading goes on with the next character, so "%41" still becomes 'A'.
    const Case cases[] = {
        {"a%20b", "a b"},
        {"%41%62%7a%7A", "Abzz"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"100%", "100%"},
        {"a+b", "a+b"},
        {"%00x", std::string("\0x", 2)},
        {"%ff", "\xff"},
        {"%%41", "%A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zuURI::Unescape(c.in).ToStdString(), c.out) << c.in;
}

// Escape encodes all but unreserved characters and the ones asked to be kept; Unescape reverses it.
TEST(URI, Escape)
{
    EXPECT_EQ(zuURI::Escape("a b/c~d"), "a%20b%2Fc~d");
    // The second argument lists extra characters to leave alone, which lets a whole path be
    // escaped without losing its slashes.
    EXPECT_EQ(zuURI::Escape("a b/c", "/"), "a%20b/c");
    // The explicit length covers five bytes: a control byte, one above 127, a literal '%' and two
    // letters.
    const zuString raw("\x01\xff%ok", 5);
    EXPECT_EQ(zuURI::Unescape(zuURI::Escape(raw)), raw);
}

// BuildUnescapedURI decodes every component.
TEST(URI, BuildUnescaped)
{
    // Each component carries one escape: 65 is 'e', 2E is '.', 20 is a space, 3D is '=' and 21 is
    // '!'.
    zuURI uri("http://us%65r@h%2Eorg/a%20b?c%3Dd#e%21");
    EXPECT_EQ(uri.BuildUnescapedURI(), "http://user@h.org/a b?c=d#e!");
    // Decoding works on the output only; the stored components keep their escapes.
    EXPECT_EQ(uri.BuildURI(), "http://us%65r@h%2Eorg/a%20b?c%3Dd#e%21");
}

// The class record is "zuURI", derives from zuObject and creates objects.
TEST(URI, ClassRecord)
{
    const zuClassInfo* info = zuClassInfo::FindClass("zuURI");
    // An ASSERT ends the test here if the class is not registered, before the pointer is used
    // below.
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->IsKindOf(CLASSINFO(zuObject)));
    // The caller owns the created object, and the unique_ptr deletes it on every way out of the
    // test.
    std::unique_ptr<zuObject> obj(info->CreateObject());
    ASSERT_NE(obj, nullptr);
    EXPECT_NE(zuDynamicCast(obj.get(), zuURI), nullptr);
}
