#ifndef ZU_BASE_DATETIME_H
#define ZU_BASE_DATETIME_H

#include <zu/base/defs.h>
#include <zu/base/string.h>

#include <ctime>

// A point of wall-clock time with millisecond resolution, kept as
// milliseconds since the epoch (UTC). Differences between two values can
// jump when the system clock is set; use zuGetMonotonicMillis for deadlines.
class ZU_BASE_API zuDateTime
{
public:
    // An invalid date (IsValid false).
    zuDateTime();
    // The given seconds since the epoch, millisecond 0.
    explicit zuDateTime(time_t ticks, unsigned short millisecond = 0);

    // The current time with milliseconds.
    static zuDateTime UNow();
    // The current time to the second (millisecond 0).
    static zuDateTime Now();
    // A date from milliseconds since the epoch.
    static zuDateTime FromMillis(long long millis);

    bool IsValid() const { return m_valid; }
    // Seconds since the epoch, rounded down.
    time_t GetTicks() const;
    // The millisecond within the second, 0 to 999.
    unsigned short GetMillisecond() const;
    // Milliseconds since the epoch.
    long long GetValue() const { return m_millis; }

    // strftime formatting in local time (or UTC); "%l" is replaced by the
    // three-digit millisecond. An invalid date gives the empty string.
    zuString Format(const char* fmt = "%Y-%m-%d %H:%M:%S", bool utc = false) const;

    bool operator==(const zuDateTime& o) const { return m_valid == o.m_valid && m_millis == o.m_millis; }
    bool operator!=(const zuDateTime& o) const { return !(*this == o); }
    bool operator<(const zuDateTime& o) const { return m_millis < o.m_millis; }

private:
    long long m_millis;
    bool m_valid;
};

// Milliseconds of CLOCK_MONOTONIC: never jumps, only differences matter.
ZU_BASE_API long long zuGetMonotonicMillis();

#endif
