/*
 * Diverts log messages into a list that tests can query, by installing a hook for as long as the
 * object lives. The hook is a plain function without a context argument, so it finds the live
 * object through one static pointer; this is why two captures must not overlap. A mutex guards the
 * list against messages from other threads.
 */
#ifndef ZU_TESTS_BASE_LOG_CAPTURE_H
#define ZU_TESTS_BASE_LOG_CAPTURE_H

#include <zu/base/log.h>

#include <mutex>
#include <string>
#include <vector>

// Collects every log message for the lifetime of the object (one at a time)
// and keeps standard error quiet meanwhile.
class LogCapture
{
public:
    struct Message
    {
        int level;
        std::string mask;
        std::string text;
    };

    LogCapture()
    {
        Instance() = this;
        m_previousQuiet = zuLog::GetQuiet();
        zuLog::SetQuiet(true);
        m_previous = zuSetLogHook(&LogCapture::Hook);
    }
    ~LogCapture()
    {
        // Unhooking comes before clearing the pointer, so later messages go to the earlier hook
        // again.
        zuSetLogHook(m_previous);
        zuLog::SetQuiet(m_previousQuiet);
        Instance() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Message> Messages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // Number of messages of the level whose text contains part.
    size_t Count(int level, const std::string& part = std::string()) const
    {
        size_t n = 0;
        // Works on a copy and takes no lock itself, as Messages() locks the non-recursive mutex.
        // With an empty part find returns 0, so each message of the level counts.
        for (const Message& m : Messages())
            n += (m.level == level && m.text.find(part) != std::string::npos);
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

private:
    static LogCapture*& Instance()
    {
        static LogCapture* instance = nullptr;
        return instance;
    }
    static void Hook(int level, const char* mask, const char* message)
    {
        LogCapture* self = Instance();
        if (!self)
            return;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_messages.push_back(Message{level, mask ? mask : "", message ? message : ""});
    }

    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    zuLogHook m_previous = nullptr;
    bool m_previousQuiet = false;
};

#endif
