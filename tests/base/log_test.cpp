#include <zu/base/log.h>

#include <zu/base/datetime.h>
#include <zu/base/utils.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

struct TraceMaskReset
{
    ~TraceMaskReset()
    {
        zuLog::ClearTraceMasks();
        unsetenv("ZU_TRACE");
        zuLog::SetVerbose(false);
    }
};

int g_formatCalls = 0;

const char* CountedArgument()
{
    ++g_formatCalls;
    return "x";
}

}

// Errors, warnings and debug messages reach the hook with their level and
// formatted text; the previous hook is handed back.
TEST(LogTest, HookReceivesMessages)
{
    LogCapture log;
    zuLogError("error %d", 1);
    zuLogWarning("warning %s", "two");
    zuLogDebug("debug %c", '3');
    const auto messages = log.Messages();
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ(zuLOG_ERROR, messages[0].level);
    EXPECT_EQ("error 1", messages[0].text);
    EXPECT_EQ(zuLOG_WARNING, messages[1].level);
    EXPECT_EQ("warning two", messages[1].text);
    EXPECT_EQ(zuLOG_DEBUG, messages[2].level);
    EXPECT_EQ("debug 3", messages[2].text);
    EXPECT_EQ("", messages[0].mask);

    zuLogHook mine = zuSetLogHook(nullptr);
    EXPECT_NE(nullptr, mine);
    EXPECT_EQ(nullptr, zuSetLogHook(mine));
}

// Trace masks switched on by ZU_TRACE (re-read on request) and by
// AddTraceMask; messages under other masks are not even formatted.
TEST(LogTest, TraceMasks)
{
    TraceMaskReset reset;
    LogCapture log;
    zuLog::ClearTraceMasks();
    setenv("ZU_TRACE", "zuSocket, ftp", 1);
    zuLog::AddTraceMasksFromEnvironment();
    EXPECT_TRUE(zuLog::IsAllowedTraceMask("zuSocket"));
    EXPECT_TRUE(zuLog::IsAllowedTraceMask("ftp"));
    EXPECT_FALSE(zuLog::IsAllowedTraceMask("http"));
    EXPECT_FALSE(zuLog::IsAllowedTraceMask(nullptr));

    g_formatCalls = 0;
    zuLogTrace("ftp", "sent %s", "USER anonymous");
    zuLogTrace("http", "never %s", CountedArgument());
    const auto messages = log.Messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(zuLOG_TRACE, messages[0].level);
    EXPECT_EQ("ftp", messages[0].mask);
    EXPECT_EQ("sent USER anonymous", messages[0].text);
    EXPECT_EQ(1, g_formatCalls) << "arguments are evaluated, but the message is not produced";

    zuLog::AddTraceMask("http");
    EXPECT_TRUE(zuLog::IsAllowedTraceMask("http"));
    zuLog::RemoveTraceMask("ftp");
    EXPECT_FALSE(zuLog::IsAllowedTraceMask("ftp"));
    zuLog::ClearTraceMasks();
    EXPECT_FALSE(zuLog::IsAllowedTraceMask("zuSocket"));

    zuLog::AddTraceMask("*");
    EXPECT_TRUE(zuLog::IsAllowedTraceMask("anything"));
    zuLog::RemoveTraceMask("*");
    setenv("ZU_TRACE", "all", 1);
    zuLog::AddTraceMasksFromEnvironment();
    EXPECT_TRUE(zuLog::IsAllowedTraceMask("whatever"));
}

// Without a hook, verbosity or ZU_TRACE, debug messages are dropped before
// formatting; with a hook they arrive.
TEST(LogTest, DebugNeedsAListener)
{
    TraceMaskReset reset;
    unsetenv("ZU_TRACE");
    zuLog::AddTraceMasksFromEnvironment();
    zuLog::SetVerbose(false);
    EXPECT_FALSE(zuLog::GetVerbose());
    zuLogDebug("dropped");
    LogCapture log;
    zuLogDebug("kept %d", 5);
    EXPECT_EQ(1u, log.Count(zuLOG_DEBUG, "kept 5"));
}

// Quiet mode only applies while a hook listens; it does not stop the hook.
TEST(LogTest, QuietStillFeedsHook)
{
    LogCapture log;
    EXPECT_TRUE(zuLog::GetQuiet());
    zuLogWarning("quiet warning");
    EXPECT_EQ(1u, log.Count(zuLOG_WARNING, "quiet warning"));
}

namespace
{

struct AssertRecord
{
    std::string file, func, cond, msg;
    int line = 0;
    int count = 0;
};

AssertRecord g_assert;

void RecordAssert(const char* file, int line, const char* func, const char* cond, const char* msg)
{
    ++g_assert.count;
    g_assert.file = file ? file : "";
    g_assert.line = line;
    g_assert.func = func ? func : "";
    g_assert.cond = cond ? cond : "";
    g_assert.msg = msg ? msg : "";
}

int CheckedHalf(int n)
{
    zuCHECK_MSG(n % 2 == 0, -1, "odd number");
    return n / 2;
}

void CheckedVoid(bool ok, int* reached)
{
    zuCHECK_RET(ok, "not ok");
    ++*reached;
}

}

// zuOnAssert reports through both hooks and returns; the check macros
// return from the caller, zuASSERT_MSG carries on.
TEST(LogTest, AssertionsCarryOn)
{
    LogCapture log;
    g_assert = AssertRecord();
    zuAssertHook previous = zuSetAssertHook(&RecordAssert);

    int flag = 0;
    zuASSERT_MSG(flag == 1, "flag must be set");
    EXPECT_EQ(1, g_assert.count);
    EXPECT_EQ("flag == 1", g_assert.cond);
    EXPECT_EQ("flag must be set", g_assert.msg);
    EXPECT_NE(std::string::npos, g_assert.file.find("log_test.cpp"));
    EXPECT_GT(g_assert.line, 0);
    EXPECT_EQ(1u, log.Count(zuLOG_ASSERT, "\"flag == 1\""));
    EXPECT_EQ(1u, log.Count(zuLOG_ASSERT, "flag must be set"));

    EXPECT_EQ(-1, CheckedHalf(3));
    EXPECT_EQ(2, CheckedHalf(4));
    EXPECT_EQ("odd number", g_assert.msg);
    EXPECT_EQ("CheckedHalf", g_assert.func);

    int reached = 0;
    CheckedVoid(false, &reached);
    CheckedVoid(true, &reached);
    EXPECT_EQ(1, reached);

    zuASSERT(flag != 0);
    EXPECT_EQ("flag != 0", g_assert.cond);
    EXPECT_EQ("", g_assert.msg);
    zuFAIL_MSG("explicit failure");
    zuOnAssert(nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(6, g_assert.count);
    EXPECT_EQ(6u, log.Count(zuLOG_ASSERT));

    EXPECT_EQ(&RecordAssert, zuSetAssertHook(previous));
}

// Translations are looked up only while a catalogue is set.
TEST(IntlTest, Translation)
{
    EXPECT_EQ(nullptr, zuGetLocale());
    const char* text = "zuSocket: unknown event!.";
    EXPECT_EQ(text, _(text));
    {
        zuLocale fr;
        fr.AddTranslation(text, "zuSocket : événement inconnu !");
        zuSetLocale(&fr);
        EXPECT_EQ(&fr, zuGetLocale());
        EXPECT_STREQ("zuSocket : événement inconnu !", _(text));
        EXPECT_STREQ("untranslated", _("untranslated"));
        zuSetLocale(nullptr);
        EXPECT_STREQ(text, _(text));
        zuSetLocale(&fr);
    }
    EXPECT_EQ(nullptr, zuGetLocale()) << "a destroyed catalogue unsets itself";
}

// UNow carries milliseconds; ticks and milliseconds split the value; Now is
// whole seconds; the monotonic clock does not go back.
TEST(DateTimeTest, Clocks)
{
    const zuDateTime now = zuDateTime::UNow();
    ASSERT_TRUE(now.IsValid());
    EXPECT_GT(now.GetTicks(), static_cast<time_t>(1500000000));
    EXPECT_LT(now.GetMillisecond(), 1000);
    EXPECT_EQ(now.GetValue(), static_cast<long long>(now.GetTicks()) * 1000 + now.GetMillisecond());
    EXPECT_EQ(0, zuDateTime::Now().GetMillisecond());
    EXPECT_FALSE(zuDateTime().IsValid());

    const zuDateTime before = zuDateTime::FromMillis(-1);
    EXPECT_EQ(static_cast<time_t>(-1), before.GetTicks());
    EXPECT_EQ(999, before.GetMillisecond());

    const long long a = zuGetMonotonicMillis();
    const long long b = zuGetMonotonicMillis();
    EXPECT_LE(a, b);
}

// Format uses strftime patterns plus %l for milliseconds.
TEST(DateTimeTest, Format)
{
    const zuDateTime t(static_cast<time_t>(86400 + 3661), 42);
    EXPECT_EQ("1970-01-02 01:01:01.042", t.Format("%Y-%m-%d %H:%M:%S.%l", true));
    EXPECT_EQ("100%", t.Format("100%%", true));
    EXPECT_EQ("", zuDateTime().Format());
}

// User and host names are found on this machine.
TEST(UtilsTest, UserAndHost)
{
    EXPECT_FALSE(zuGetUserId().IsEmpty());
    const zuString host = zuGetHostName();
    ASSERT_FALSE(host.IsEmpty());
    const zuString full = zuGetFullHostName();
    EXPECT_FALSE(full.IsEmpty());
}
