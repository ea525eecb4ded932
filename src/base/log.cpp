/*
 * Formats log, trace and assertion messages and passes them through Emit to an optional hook and
 * to stderr. Trace messages need an enabled mask; debug messages need a hook, verbose mode or a
 * non-empty ZU_TRACE. The masks live in LogState under its mutex, while hooks and switches are
 * atomics that are read without it. ZU_TRACE is read on first use, so CheckEnvironmentOnce has to
 * run before code that depends on its result.
 */
#include <zu/base/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <vector>

namespace
{

struct LogState
{
    // Guards the other members. allMasks is kept apart from the named masks, so removing "*"
    // leaves those in force.
    std::mutex mutex;
    std::vector<std::string> masks;
    bool allMasks = false;
    bool envRead = false;
    bool envSet = false;
};

std::atomic<zuLogHook> g_hook{nullptr};
std::atomic<zuAssertHook> g_assertHook{nullptr};
std::atomic<bool> g_verbose{false};
std::atomic<bool> g_quiet{false};
// True while any mask is on, so that a trace call with every mask off costs
// one atomic load.
std::atomic<bool> g_anyTrace{false};
// A copy of envSet that can be read without the mutex. Clearing the masks does not reset it, so
// debug output still reaches stderr.
std::atomic<bool> g_traceEnv{false};

// Never destroyed: static objects of other units may log from their
// destructors, after a function-local static would be gone.
LogState& State()
{
    static LogState* state = new LogState;
    return *state;
}

void UpdateAnyTrace(LogState& s)
{
    // Has to follow a change of the masks, under the same lock, because IsAllowedTraceMask trusts
    // this flag before it looks at the list.
    g_anyTrace.store(s.allMasks || !s.masks.empty());
}

void AddMasksLocked(LogState& s, const char* list)
{
    // The caller holds the mutex. " net, ,all,net" stores "net" once, drops the blank item and
    // sets allMasks.
    const char* p = list;
    while (p && *p)
    {
        const char* end = std::strchr(p, ',');
        std::string mask = end ? std::string(p, end) : std::string(p);
        const size_t first = mask.find_first_not_of(" \t");
        const size_t last = mask.find_last_not_of(" \t");
        // substr would throw if given npos, so a blank item is handled separately.
        mask = first == std::string::npos ? std::string() : mask.substr(first, last - first + 1);
        if (mask == "*" || mask == "all")
            s.allMasks = true;
        else if (!mask.empty())
        {
            bool known = false;
            for (const std::string& m : s.masks)
                known = known || m == mask;
            if (!known)
                s.masks.push_back(mask);
        }
        p = end ? end + 1 : nullptr;
    }
    UpdateAnyTrace(s);
}

void ReadEnvironmentLocked(LogState& s)
{
    // The caller holds the mutex. Masks from the environment are added to those already present.
    s.envRead = true;
    const char* env = std::getenv("ZU_TRACE");
    s.envSet = env && *env;
    g_traceEnv.store(s.envSet);
    if (s.envSet)
        AddMasksLocked(s, env);
}

void EnsureEnvironment()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Several threads can get here before g_envChecked is set; this second test, under the mutex,
    // lets only the first of them read.
    if (!s.envRead)
        ReadEnvironmentLocked(s);
}

std::atomic<bool> g_envChecked{false};

void CheckEnvironmentOnce()
{
    // The acquire load pairs with the release store, so a thread that sees true also sees the
    // state read from the environment. Later calls cost just this load.
    if (!g_envChecked.load(std::memory_order_acquire))
    {
        EnsureEnvironment();
        g_envChecked.store(true, std::memory_order_release);
    }
}

std::string FormatV(const char* fmt, va_list args)
{
    if (!fmt)
        return std::string();
    char small[512];
    va_list copy;
    // vsnprintf uses up the list it is given, and a long message needs a second pass, so both
    // passes work on copies.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // After a formatting error the bare format string is still logged.
    if (n < 0)
        return std::string(fmt);
    // n leaves out the terminator: 511 characters fit in small, while 512 need a second pass into
    // 513 bytes.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    std::vsnprintf(big.data(), big.size(), fmt, copy);
    va_end(copy);
    return std::string(big.data(), static_cast<size_t>(n));
}

const char* LevelName(int level)
{
    switch (level)
    {
    case zuLOG_ERROR: return "Error";
    case zuLOG_WARNING: return "Warning";
    case zuLOG_DEBUG: return "Debug";
    case zuLOG_TRACE: return "Trace";
    case zuLOG_ASSERT: return "Assert";
    }
    return "Log";
}

void WriteToStderr(int level, const char* mask, const std::string& message)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmLocal;
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &tmLocal);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    std::string line(stamp);
    line += ' ';
    line += LevelName(level);
    if (mask)
    {
        line += " (";
        line += mask;
        line += ')';
    }
    line += ": ";
    line += message;
    line += '\n';
    // One write per message so that lines from several threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Emit(int level, const char* mask, const std::string& message, bool toStderr)
{
    // Loaded once, so that a hook cleared by another thread cannot turn null between the test and
    // the call.
    zuLogHook hook = g_hook.load();
    if (hook)
    {
        // The mask mutex is not held here, so a hook may change masks. Quiet mode drops the stderr
        // copy only when a hook has received the message; with no hook it has no effect.
        hook(level, mask, message.c_str());
        if (g_quiet.load())
            return;
    }
    if (toStderr)
        WriteToStderr(level, mask, message);
}

bool DebugGoesToStderr()
{
    return g_verbose.load() || g_traceEnv.load();
}

}

zuLogHook zuSetLogHook(zuLogHook hook)
{
    return g_hook.exchange(hook);
}

zuAssertHook zuSetAssertHook(zuAssertHook hook)
{
    return g_assertHook.exchange(hook);
}

void zuLogError(const char* fmt, ...)
{
    CheckEnvironmentOnce();
    va_list args;
    va_start(args, fmt);
    const std::string msg = FormatV(fmt, args);
    va_end(args);
    Emit(zuLOG_ERROR, nullptr, msg, true);
}

void zuLogWarning(const char* fmt, ...)
{
    CheckEnvironmentOnce();
    va_list args;
    va_start(args, fmt);
    const std::string msg = FormatV(fmt, args);
    va_end(args);
    Emit(zuLOG_WARNING, nullptr, msg, true);
}

void zuLogDebug(const char* fmt, ...)
{
    CheckEnvironmentOnce();
    const bool toStderr = DebugGoesToStderr();
    // Skips the formatting when neither stderr nor a hook would get the message.
    if (!toStderr && !g_hook.load())
        return;
    va_list args;
    va_start(args, fmt);
    const std::string msg = FormatV(fmt, args);
    va_end(args);
    Emit(zuLOG_DEBUG, nullptr, msg, toStderr);
}

void zuLogTrace(const char* mask, const char* fmt, ...)
{
    if (!zuLog::IsAllowedTraceMask(mask))
        return;
    va_list args;
    va_start(args, fmt);
    const std::string msg = FormatV(fmt, args);
    va_end(args);
    Emit(zuLOG_TRACE, mask, msg, true);
}

void zuLog::AddTraceMask(const char* mask)
{
    if (!mask)
        return;
    CheckEnvironmentOnce();
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    AddMasksLocked(s, mask);
}

void zuLog::RemoveTraceMask(const char* mask)
{
    if (!mask)
        return;
    CheckEnvironmentOnce();
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // "*" and "all" are never stored as names, so the loop below finds nothing for them. The mask
    // is compared whole: "a,b" removes nothing, unlike in AddTraceMask, which splits at commas.
    // While allMasks is set, removing one name silences nothing.
    if (std::strcmp(mask, "*") == 0 || std::strcmp(mask, "all") == 0)
        s.allMasks = false;
    for (auto it = s.masks.begin(); it != s.masks.end(); ++it)
    {
        if (*it == mask)
        {
            s.masks.erase(it);
            break;
        }
    }
    UpdateAnyTrace(s);
}

void zuLog::ClearTraceMasks()
{
    CheckEnvironmentOnce();
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.masks.clear();
    s.allMasks = false;
    UpdateAnyTrace(s);
}

void zuLog::AddTraceMasksFromEnvironment()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Reads the variable again on each call. Setting g_envChecked afterwards spares later calls
    // the lazy check.
    ReadEnvironmentLocked(s);
    g_envChecked.store(true, std::memory_order_release);
}

bool zuLog::IsAllowedTraceMask(const char* mask)
{
    // Comes before the g_anyTrace test, since reading the environment may set that flag.
    CheckEnvironmentOnce();
    if (!mask || !g_anyTrace.load())
        return false;
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.allMasks)
        return true;
    for (const std::string& m : s.masks)
        if (m == mask)
            return true;
    return false;
}

void zuLog::SetVerbose(bool verbose)
{
    g_verbose.store(verbose);
}

bool zuLog::GetVerbose()
{
    return g_verbose.load();
}

void zuLog::SetQuiet(bool quiet)
{
    g_quiet.store(quiet);
}

bool zuLog::GetQuiet()
{
    return g_quiet.load();
}

void zuOnAssert(const char* file, int line, const char* func, const char* cond, const char* msg)
{
    CheckEnvironmentOnce();
    // The hook gets the raw parts, null pointers included. If it returns, the assertion is also
    // logged, and control goes back to the caller: nothing here ends the program.
    zuAssertHook hook = g_assertHook.load();
    if (hook)
        hook(file, line, func, cond, msg);
    // Builds, for example, a.cpp(12): assertion "p" failed in Run(): text, with "?" for a missing
    // file or function.
    std::string text = file ? file : "?";
    text += '(';
    text += std::to_string(line);
    text += "): assertion \"";
    text += cond ? cond : "";
    text += "\" failed in ";
    text += func ? func : "?";
    text += "()";
    if (msg && *msg)
    {
        text += ": ";
        text += msg;
    }
    Emit(zuLOG_ASSERT, nullptr, text, true);
}
