/*
 * Keeps a point in time as signed milliseconds since the Unix epoch plus a validity flag, and
 * derives seconds, the millisecond part and formatted text from that count. Both parts use floor
 * division, so seconds times 1000 plus the millisecond part gives the count back, also before the
 * epoch.
 */
#include <zu/base/datetime.h>

#include <cstdio>
#include <string>
#include <time.h>

namespace
{

long long ClockMillis(clockid_t clock)
{
    struct timespec ts;
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Floor division, so that dates before the epoch still give a millisecond
// part between 0 and 999.
long long FloorDiv(long long a, long long b)
{
    long long q = a / b;
    // Division truncates toward zero: -1500 / 1000 gives -1, corrected here to -2, which leaves a
    // millisecond part of 500.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}

zuDateTime::zuDateTime() : m_millis(0), m_valid(false) {}

// A millisecond value of 1000 or more wraps without carrying into the seconds: 1250 counts as 250.
zuDateTime::zuDateTime(time_t ticks, unsigned short millisecond)
    : m_millis(static_cast<long long>(ticks) * 1000 + millisecond % 1000), m_valid(true)
{
}

zuDateTime zuDateTime::UNow()
{
    return FromMillis(ClockMillis(CLOCK_REALTIME));
}

zuDateTime zuDateTime::Now()
{
    // Whole seconds only; UNow keeps the milliseconds.
    return zuDateTime(static_cast<time_t>(FloorDiv(ClockMillis(CLOCK_REALTIME), 1000)));
}

zuDateTime zuDateTime::FromMillis(long long millis)
{
    zuDateTime dt;
    dt.m_millis = millis;
    dt.m_valid = true;
    return dt;
}

time_t zuDateTime::GetTicks() const
{
    return static_cast<time_t>(FloorDiv(m_millis, 1000));
}

unsigned short zuDateTime::GetMillisecond() const
{
    return static_cast<unsigned short>(m_millis - FloorDiv(m_millis, 1000) * 1000);
}

zuString zuDateTime::Format(const char* fmt, bool utc) const
{
    if (!m_valid || !fmt)
        return zuString();
    char ms[8];
    std::snprintf(ms, sizeof ms, "%03u", static_cast<unsigned>(GetMillisecond()));
    std::string pattern;
    for (const char* p = fmt; *p; ++p)
    {
        // strftime has no milliseconds, so "%l" is replaced by three digits beforehand.
        if (p[0] == '%' && p[1] == 'l')
        {
            pattern += ms;
            ++p;
        }
        else if (p[0] == '%' && p[1] == '%')
        {
            // The pair is consumed together, so "%%l" stays a literal percent sign followed by
            // "l".
            pattern += "%%";
            ++p;
        }
        else
            pattern += *p;
    }
    const time_t ticks = GetTicks();
    struct tm tmParts;
    if (!(utc ? gmtime_r(&ticks, &tmParts) : localtime_r(&ticks, &tmParts)))
        return zuString();
    if (pattern.empty())
        return zuString();
    // strftime gives 0 both for an empty result and for a too small buffer;
    // grow a few times before giving up.
    for (size_t size = 128; size <= 65536; size *= 4)
    {
        // The sizes tried are 128, 512, 2048, 8192 and 32768 bytes.
        std::string out(size, '\0');
        const size_t n = strftime(&out[0], out.size(), pattern.c_str(), &tmParts);
        if (n > 0)
            return zuString(out.data(), n);
    }
    return zuString();
}

// Only differences between two results mean anything; setting the system clock does not make this
// one jump.
long long zuGetMonotonicMillis()
{
    return ClockMillis(CLOCK_MONOTONIC);
}
