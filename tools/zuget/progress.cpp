/*
 * Turns byte counts and times into the text of a download's progress line and closing summary, and
 * redraws that line in place. ProgressMeter::Update stores the running count and, unless the last
 * drawing is too recent, calls Draw, which fills a ProgressSnapshot, has FormatProgressLine lay it
 * out and hands the result to the writer behind a carriage return. m_shownLength links the
 * drawings: it tells Draw how many old characters to blank and Clear whether there is something to
 * erase.
 */
#include "progress.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace zuget {

std::string FormatByteCount(unsigned long long bytes)
{
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // Switch units before the rounded text would read "1024.0".
    while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        // 1048570 bytes are 1023.99 KiB, so they are divided once more and come out as "1.0 MiB".
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string FormatDuration(double seconds)
{
    // The negated comparison also catches NaN, and the upper limit keeps infinity away from the
    // cast to long.
    if (!(seconds >= 0.0) || seconds >= 100.0 * 3600.0)
        return "--:--";
    const long total = static_cast<long>(std::ceil(seconds));
    const long h = total / 3600;
    const long m = (total / 60) % 60;
    const long s = total % 60;
    char text[32];
    if (h > 0)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", h, m, s);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", m, s);
    return text;
}

std::string FormatSummary(const std::string& name, unsigned long long bytes, double seconds)
{
    if (!(seconds >= 0.0))
        seconds = 0.0;
    char time[32];
    std::snprintf(time, sizeof time, seconds < 1.0 ? "%.2f s" : "%.1f s", seconds);
    const std::string rate =
        seconds > 0.0 ? FormatByteCount(static_cast<unsigned long long>(static_cast<double>(bytes) / seconds)) + "/s"
                        : std::string("--/s");
    return "zuget: " + name + ": " + std::to_string(bytes) + " bytes in " + time + " (" + rate + ")";
}

namespace {

std::string PadLeft(const std::string& text, std::size_t width)
{
    // The test also guards the unsigned subtraction, which would wrap for a text longer than
    // width.
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string PadRight(const std::string& text, std::size_t width)
{
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// Widths of the fields that change while a transfer runs ("1023.9 KiB",
// "1023.9 KiB/s", "--:--"), so that the bar keeps its length from one
// drawing to the next.
constexpr std::size_t kBytesWidth = 10;
constexpr std::size_t kRateWidth = 12;
constexpr std::size_t kTimeWidth = 5;

}

std::string FormatProgressLine(const ProgressSnapshot& snapshot, std::size_t width)
{
    const std::size_t limit = width > 0 ? width - 1 : 0;
    // With both above zero the rate is positive, so the time left can be divided by it.
    const bool rateKnown = snapshot.bytes > 0 && snapshot.elapsed > 0.0;
    const double rate = rateKnown ? static_cast<double>(snapshot.bytes) / snapshot.elapsed : 0.0;
    const std::string rateText = PadLeft(
        rateKnown ? FormatByteCount(static_cast<unsigned long long>(rate)) + "/s" : std::string("--/s"), kRateWidth);
    const std::string bytesText = PadLeft(FormatByteCount(snapshot.bytes), kBytesWidth);

    std::string line;
    if (snapshot.total < 0) {
        line = bytesText + "  " + rateText + "  " + FormatDuration(snapshot.elapsed);
    } else {
        const unsigned long long total = static_cast<unsigned long long>(snapshot.total);
        // Capped so that total - done cannot wrap and the bar cannot overfill when more bytes
        // arrive than announced; bytesText still shows the real count.
        const unsigned long long done = snapshot.bytes < total ? snapshot.bytes : total;
        // An empty body counts as complete, which also avoids 0/0.
        const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        char percent[8];
        // The cast truncates: 999 of 1000 bytes show as 99%.
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
        const std::string eta =
            rateKnown ? FormatDuration(static_cast<double>(total - done) / rate) : std::string("--:--");
        const std::string info = bytesText + "/" + FormatByteCount(total) + "  " + rateText + "  ETA " +
                                 PadRight(eta, kTimeWidth);
        // The two 2s are " [" and "] ". With width 80 and a total of "2.9 MiB", info has 43
        // characters and fixed is 51, which leaves 28 columns for the bar.
        const std::size_t fixed = std::string(percent).size() + 2 + 2 + info.size();
        if (limit >= fixed + 10) {
            const std::size_t barWidth = limit - fixed;
            const std::size_t filled = static_cast<std::size_t>(fraction * static_cast<double>(barWidth));
            std::string bar(barWidth, ' ');
            for (std::size_t i = 0; i < filled; ++i)
                bar[i] = '=';
            // A full bar has no cell left for the tip; writing it would run past the end.
            if (filled < barWidth)
                bar[filled] = '>';
            line = std::string(percent) + " [" + bar + "] " + info;
        } else {
            line = std::string(percent) + " " + info;
        }
    }
    if (line.size() > limit)
        line.resize(limit);
    return line;
}

// m_clock must stay declared before m_start in the class: members are initialized in that order,
// and m_start calls the clock already moved into m_clock.
ProgressMeter::ProgressMeter(Writer writer, Clock clock, long long total, std::size_t width)
    : m_writer(std::move(writer)),
      m_clock(std::move(clock)),
      m_total(total),
      m_width(width),
      m_start(m_clock()),
      m_lastDraw(m_start),
      m_everDrawn(false),
      m_bytes(0),
      m_shownLength(0)
{
}

void ProgressMeter::Update(unsigned long long bytes)
{
    m_bytes = bytes;
    const double now = m_clock();
    if (m_everDrawn && now - m_lastDraw < kMinInterval)
        return;
    m_lastDraw = now;
    m_everDrawn = true;
    Draw();
}

void ProgressMeter::Draw()
{
    ProgressSnapshot snapshot;
    snapshot.bytes = m_bytes;
    snapshot.total = m_total;
    // Update has just set m_lastDraw to the current time.
    snapshot.elapsed = m_lastDraw - m_start;
    const std::string line = FormatProgressLine(snapshot, m_width);
    if (line.empty() && m_shownLength == 0)
        return;
    std::string text = "\r" + line;
    // m_shownLength keeps the longest length drawn: after 70 and then 65 characters, 5 spaces
    // follow and it stays 70, so Clear blanks the whole stretch.
    if (line.size() < m_shownLength)
        text += std::string(m_shownLength - line.size(), ' ');
    else
        m_shownLength = line.size();
    m_writer(text);
}

void ProgressMeter::Clear()
{
    if (m_shownLength == 0)
        return;
    m_writer("\r" + std::string(m_shownLength, ' ') + "\r");
    m_shownLength = 0;
}

}
