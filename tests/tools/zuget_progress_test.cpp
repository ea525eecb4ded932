#include "progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zuget::FormatByteCount;
using zuget::FormatDuration;
using zuget::FormatProgressLine;
using zuget::ProgressMeter;
using zuget::ProgressSnapshot;

// Byte counts use binary units with one decimal and switch unit before "1024.0".
TEST(ZugetProgressTest, ByteCounts) {
  const std::vector<std::pair<unsigned long long, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1024 - 1, "1.0 MiB"},
      {5ull * 1024 * 1024 + 300 * 1024, "5.3 MiB"},
      {3ull << 30, "3.0 GiB"},
      {~0ull, "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatByteCount(c.first), c.second) << c.first;
}

// Durations round up to whole seconds, add hours from one hour on, and give "--:--" when unknown or absurd.
TEST(ZugetProgressTest, Durations) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0:00"},    {0.2, "0:01"},       {59.0, "0:59"},    {61.0, "1:01"},
      {3599.5, "1:00:00"}, {3723.0, "1:02:03"}, {-1.0, "--:--"}, {360000.0, "--:--"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.first), c.second) << c.first;
}

ProgressSnapshot Snap(unsigned long long bytes, long long total, double elapsed) {
  ProgressSnapshot s;
  s.bytes = bytes;
  s.total = total;
  s.elapsed = elapsed;
  return s;
}

// With a known size the line has percentage, a bar filling the width, bytes of total, rate and time left.
TEST(ZugetProgressTest, LineWithKnownSize) {
  const std::string line = FormatProgressLine(Snap(1024 * 1024, 4 * 1024 * 1024, 2.0), 80);
  EXPECT_EQ(line.size(), 79u) << line;
  EXPECT_EQ(line.rfind(" 25% [", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.find(']')), "]    1.0 MiB/4.0 MiB   512.0 KiB/s  ETA 0:06 ") << line;
  const std::size_t open = line.find('[');
  const std::size_t close = line.find(']');
  const std::string bar = line.substr(open + 1, close - open - 1);
  const std::size_t filled = bar.find('>');
  ASSERT_NE(filled, std::string::npos) << bar;
  EXPECT_EQ(filled, bar.size() / 4) << bar;
  EXPECT_EQ(bar.find_first_not_of('='), filled);

  const std::string done = FormatProgressLine(Snap(100, 100, 1.0), 60);
  EXPECT_EQ(done.rfind("100% [", 0), 0u) << done;
  EXPECT_EQ(done.find('>'), std::string::npos) << done;
  EXPECT_NE(done.find("ETA 0:00"), std::string::npos) << done;

  const std::string empty = FormatProgressLine(Snap(0, 0, 0.5), 60);
  EXPECT_EQ(empty.rfind("100%", 0), 0u) << empty;
}

// The bar keeps its length while the counts, the rate and the time left change.
TEST(ZugetProgressTest, BarLengthIsStable) {
  const std::size_t total = 700u * 1024 * 1024;
  std::size_t barLength = 0;
  for (unsigned long long bytes : {0ull, 1ull, 999ull, 5000ull, 1ull << 20, 300ull << 20, 700ull << 20}) {
    const std::string line = FormatProgressLine(Snap(bytes, total, bytes == 0 ? 0.0 : 3.0), 100);
    const std::size_t length = line.find(']') - line.find('[');
    if (barLength == 0) barLength = length;
    EXPECT_EQ(length, barLength) << line;
    EXPECT_EQ(line.size(), 99u) << line;
  }
}

// Before any byte or time the rate is "--/s" and the time left "--:--"; a count past the total stays at 100%.
TEST(ZugetProgressTest, LineBeforeDataAndPastTotal) {
  const std::string start = FormatProgressLine(Snap(0, 1000, 0.0), 80);
  EXPECT_EQ(start.rfind("  0% [>", 0), 0u) << start;
  EXPECT_NE(start.find("        0 B/1000 B          --/s  ETA --:--"), std::string::npos) << start;
  const std::string over = FormatProgressLine(Snap(2000, 1000, 1.0), 80);
  EXPECT_EQ(over.rfind("100%", 0), 0u) << over;
}

// Without a size: bytes, rate and elapsed time, no percentage or bar.
TEST(ZugetProgressTest, LineWithUnknownSize) {
  const std::string line = FormatProgressLine(Snap(3 * 1024 * 1024, zuget::kUnknownTotal, 65.0), 80);
  EXPECT_EQ(line, "   3.0 MiB    47.3 KiB/s  1:05");
}

// Narrow terminals drop the bar first, then cut the text; a line never reaches the last column.
TEST(ZugetProgressTest, NarrowWidths) {
  const ProgressSnapshot s = Snap(512, 1024, 1.0);
  const std::string wide = FormatProgressLine(s, 80);
  EXPECT_NE(wide.find('['), std::string::npos);
  const std::string narrow = FormatProgressLine(s, 40);
  EXPECT_EQ(narrow.find('['), std::string::npos) << narrow;
  EXPECT_EQ(narrow.rfind(" 50%      512 B/1.0 KiB", 0), 0u) << narrow;
  for (std::size_t width : {0u, 1u, 10u, 20u, 39u, 40u, 41u, 200u}) {
    EXPECT_LE(FormatProgressLine(s, width).size(), width > 0 ? width - 1 : 0) << width;
    EXPECT_LE(FormatProgressLine(Snap(5, zuget::kUnknownTotal, 1.0), width).size(), width > 0 ? width - 1 : 0);
  }
}

// The meter draws at once, then at most once per 0.1 s of its clock, pads over a longer line and erases it on Clear.
TEST(ZugetProgressTest, MeterThrottlesAndClears) {
  double now = 100.0;
  std::vector<std::string> writes;
  ProgressMeter meter([&](const std::string& text) { writes.push_back(text); }, [&] { return now; }, 1000, 80);
  EXPECT_FALSE(meter.IsShown());
  EXPECT_TRUE(writes.empty());

  meter.Update(0);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0][0], '\r');
  EXPECT_TRUE(meter.IsShown());

  for (int i = 1; i <= 9; ++i) {
    now += 0.01;
    meter.Update(static_cast<unsigned long long>(i));
  }
  EXPECT_EQ(writes.size(), 1u) << "redrawn within 0.1 s";
  now += 0.02;
  meter.Update(500);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[1].find(" 50% ["), std::string::npos) << writes[1];
  EXPECT_EQ(writes[1].size(), 80u) << "carriage return and 79 columns";

  meter.Clear();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2], "\r" + std::string(79, ' ') + "\r");
  EXPECT_FALSE(meter.IsShown());
  meter.Clear();
  EXPECT_EQ(writes.size(), 3u) << "nothing to erase";

  now += 0.05;
  meter.Update(600);
  EXPECT_EQ(writes.size(), 3u) << "a Clear does not lift the limit";
  now += 0.06;
  meter.Update(700);
  EXPECT_EQ(writes.size(), 4u);
}

// A shorter line than the one shown is padded with spaces so that no old characters remain.
TEST(ZugetProgressTest, MeterPadsShorterLine) {
  double now = 0.0;
  std::vector<std::string> writes;
  const long long total = 10000000;
  const std::size_t width = 55;
  ProgressMeter meter([&](const std::string& text) { writes.push_back(text); }, [&] { return now; }, total, width);
  now = 1.0;
  meter.Update(1000);
  now = 2.0;
  meter.Update(1000000);
  ASSERT_EQ(writes.size(), 2u);
  const std::string first = FormatProgressLine(Snap(1000, total, 1.0), width);
  const std::string second = FormatProgressLine(Snap(1000000, total, 2.0), width);
  EXPECT_NE(first.find("ETA 2:46:39"), std::string::npos) << first;
  ASSERT_LT(second.size(), first.size()) << second;
  EXPECT_EQ(writes[0], "\r" + first);
  EXPECT_EQ(writes[1], "\r" + second + std::string(first.size() - second.size(), ' '));
  meter.Clear();
  EXPECT_EQ(writes.back(), "\r" + std::string(first.size(), ' ') + "\r");
}

// The end-of-download line gives the name, the exact byte count, the time and the average rate.
TEST(ZugetProgressTest, SummaryLine) {
  EXPECT_EQ(zuget::FormatSummary("out.bin", 1536 * 1024, 2.0), "zuget: out.bin: 1572864 bytes in 2.0 s (768.0 KiB/s)");
  EXPECT_EQ(zuget::FormatSummary("x", 0, 0.0), "zuget: x: 0 bytes in 0.00 s (--/s)");
  EXPECT_EQ(zuget::FormatSummary("y", 1000, 0.25), "zuget: y: 1000 bytes in 0.25 s (3.9 KiB/s)");
  EXPECT_EQ(zuget::FormatSummary("big", 18446744073709551614ull, 1.0).rfind("zuget: big: 18446744073709551614 bytes", 0), 0u);
}

}  // namespace
