#ifndef ZU_BASE_LOG_H
#define ZU_BASE_LOG_H

#include <zu/base/defs.h>
#include <zu/base/intl.h>

// Message levels, as passed to the log hook.
enum zuLogLevel
{
    zuLOG_ERROR,
    zuLOG_WARNING,
    zuLOG_DEBUG,
    zuLOG_TRACE,
    zuLOG_ASSERT
};

// Receives every message that is produced: the level, the trace mask (null
// unless the level is zuLOG_TRACE) and the formatted text without a line end.
// It may be called from any thread that logs.
typedef void (*zuLogHook)(int level, const char* mask, const char* message);

// Installs hook (null removes it) and returns the previous one. While a hook
// is set, messages still go to standard error unless zuLog::SetQuiet(true).
ZU_BASE_API zuLogHook zuSetLogHook(zuLogHook hook);

// Errors and warnings always go to standard error (and to the hook).
ZU_BASE_API void zuLogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
ZU_BASE_API void zuLogWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Debug messages reach the hook whenever one is set, and standard error only
// when zuLog::SetVerbose(true) was called or ZU_TRACE is set; with neither
// and no hook they are not even formatted.
ZU_BASE_API void zuLogDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Trace messages are produced (to standard error and the hook) only when
// mask is switched on; otherwise the call returns before formatting.
ZU_BASE_API void zuLogTrace(const char* mask, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Process-wide log settings; every member is safe to call from any thread.
// Trace masks come from the environment variable ZU_TRACE, a comma-separated
// list of masks ("*" or "all" switches on every mask), read on the first log
// call, and from AddTraceMask.
class ZU_BASE_API zuLog
{
public:
    static void AddTraceMask(const char* mask);
    static void RemoveTraceMask(const char* mask);
    // Forgets every mask, including those taken from ZU_TRACE.
    static void ClearTraceMasks();
    // Adds the masks now listed in ZU_TRACE (they are read once otherwise).
    static void AddTraceMasksFromEnvironment();
    static bool IsAllowedTraceMask(const char* mask);

    static void SetVerbose(bool verbose);
    static bool GetVerbose();
    // Quiet: nothing is written to standard error while a hook is set.
    static void SetQuiet(bool quiet);
    static bool GetQuiet();
};

// Reports a failed precondition as a zuLOG_ASSERT message (standard error and
// hook) and returns, so that the caller carries on. cond and msg may be null.
ZU_BASE_API void zuOnAssert(const char* file, int line, const char* func, const char* cond, const char* msg);

// Receives the parts of every report of zuOnAssert, before the log hook.
typedef void (*zuAssertHook)(const char* file, int line, const char* func, const char* cond, const char* msg);
// Installs hook (null removes it) and returns the previous one.
ZU_BASE_API zuAssertHook zuSetAssertHook(zuAssertHook hook);

// Precondition checks, compiled into every build. The condition text handed
// to zuOnAssert is the expression as written.
#define zuASSERT_MSG(cond, msg)                                        \
    do                                                                 \
    {                                                                  \
        if (!(cond))                                                   \
            zuOnAssert(__FILE__, __LINE__, __func__, #cond, msg);      \
    } while (0)
#define zuASSERT(cond) zuASSERT_MSG(cond, nullptr)
#define zuFAIL_MSG(msg) zuOnAssert(__FILE__, __LINE__, __func__, "zuAssertFailure", msg)
// Reports and returns from the (void) function when cond is false.
#define zuCHECK_RET(cond, msg)                                         \
    do                                                                 \
    {                                                                  \
        if (!(cond))                                                   \
        {                                                              \
            zuOnAssert(__FILE__, __LINE__, __func__, #cond, msg);      \
            return;                                                    \
        }                                                              \
    } while (0)
// Reports and returns rv when cond is false.
#define zuCHECK_MSG(cond, rv, msg)                                     \
    do                                                                 \
    {                                                                  \
        if (!(cond))                                                   \
        {                                                              \
            zuOnAssert(__FILE__, __LINE__, __func__, #cond, msg);      \
            return rv;                                                 \
        }                                                              \
    } while (0)

#endif
