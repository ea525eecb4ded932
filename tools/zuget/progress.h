#ifndef ZUGET_PROGRESS_H
#define ZUGET_PROGRESS_H

// The one-line progress display of a download. Formatting is a pure
// function of a snapshot; ProgressMeter decides when to draw and erase,
// with the clock and the output given to it, so both can be checked
// without a terminal or real time.

#include <cstddef>
#include <functional>
#include <string>

namespace zuget {

constexpr long long kUnknownTotal = -1;

struct ProgressSnapshot {
    unsigned long long bytes = 0;
    // The announced size in bytes, or kUnknownTotal.
    long long total = kUnknownTotal;
    // Seconds since the body began.
    double elapsed = 0.0;
};

// "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB", ... (binary units, one decimal).
std::string FormatByteCount(unsigned long long bytes);
// "m:ss", or "h:mm:ss" from one hour on; whole seconds rounded up. A negative
// or absurdly long time (100 hours or more) gives "--:--".
std::string FormatDuration(double seconds);

// The line shown on a terminal once a download to a file is complete, as
// wget shows one, without line end:
//   "zuget: out.bin: 1234567 bytes in 2.5 s (482.3 KiB/s)"
// (the time with two decimals below one second, else one; "--/s" when no
// time was measured).
std::string FormatSummary(const std::string& name, unsigned long long bytes, double seconds);

// The progress line for snapshot, without line end or carriage return, at
// most width - 1 characters long (so that it never wraps a terminal line of
// width columns). With a known total:
//   " 42% [=======>       ]    1.2 MiB/2.9 MiB   512.0 KiB/s  ETA 0:04 "
// (the bar is dropped when fewer than 10 columns are left for it, and the
// text is cut at the width as the last resort); without one:
//   "   1.2 MiB   512.0 KiB/s  0:05"
// with the elapsed time at the end. The counts and the rate are padded to
// fixed widths, so the bar keeps its length while the numbers change. The rate is the average since the start
// ("--" before any byte or time has passed); the time left is "--:--" then.
std::string FormatProgressLine(const ProgressSnapshot& snapshot, std::size_t width);

class ProgressMeter {
public:
    using Writer = std::function<void(const std::string&)>;
    // Monotonic time in seconds.
    using Clock = std::function<double()>;

    // Redraws come at least this many seconds apart.
    static constexpr double kMinInterval = 0.1;

    // Starts the clock of the transfer. Nothing is written until Update.
    ProgressMeter(Writer writer, Clock clock, long long total, std::size_t width);

    // Records that bytes have arrived in all; draws the line ("\r" + line,
    // padded with spaces over a longer previous line) the first time and
    // then whenever kMinInterval has passed since the last drawing.
    void Update(unsigned long long bytes);
    // Erases the line if one is shown ("\r", spaces, "\r"), so that other
    // text can follow; a later Update draws it again, still no sooner than
    // kMinInterval after the last drawing.
    void Clear();
    bool IsShown() const { return m_shownLength > 0; }

private:
    void Draw();

    Writer m_writer;
    Clock m_clock;
    long long m_total;
    std::size_t m_width;
    double m_start;
    double m_lastDraw;
    bool m_everDrawn;
    unsigned long long m_bytes;
    std::size_t m_shownLength;
};

}

#endif
