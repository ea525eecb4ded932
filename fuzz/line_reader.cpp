// The CR LF line readers (zuProtocol::ReadLine with and without a length
// limit, GetLine) reading a peer's bytes from a loopback connection until
// the peer's close ends them.
#include "support/loopback_peer.h"

#include <zu/protocol.h>

#include <cstring>
#include <string>

namespace {

// A bound on the calls per input: a reader that makes no progress shows up
// as a failed check rather than a loop.
constexpr int kMaxLines = 4096;

enum class Mode { kReadLine, kLimited, kGetLine };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const size_t kLimits[] = {0, 1, 2, 100, 4094, 4095, 4096, 10000};
  const std::uint64_t h = zufuzz::Hash(data, size);
  const Mode mode = static_cast<Mode>(h % 3);
  const size_t limit = kLimits[(h >> 2) % (sizeof kLimits / sizeof kLimits[0])];
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool hasNul = input.find('\0') != std::string::npos;

  zufuzz::Peer().SetAnswer(data, size);
  {
    auto client = zufuzz::ConnectClient(zufuzz::Peer());
    std::string consumed;  // what the lines read so far stand for, CR LF included
    for (int i = 0; i < kMaxLines; ++i) {
      zuString line;
      zuProtocolError error;
      switch (mode) {
        case Mode::kReadLine:
          error = zuProtocol::ReadLine(client.get(), line);
          break;
        case Mode::kLimited:
          error = zuProtocol::ReadLine(client.get(), line, limit);
          ZU_FUZZ_CHECK(line.Len() <= limit + 4095, "a limited line holds more than the limit and one peek");
          if (error == zuPROTO_ERR_NONE) ZU_FUZZ_CHECK(line.Len() <= limit, "a line over the limit was accepted");
          break;
        case Mode::kGetLine:
          error = GetLine(client.get(), line);
          if (error == zuPROTO_ERR_NONE) ZU_FUZZ_CHECK(line.Len() < 2048, "GetLine returned more than one read");
          break;
      }
      if (error != zuPROTO_ERR_NONE) break;
      ZU_FUZZ_CHECK(line.Len() <= size, "a line longer than the input");
      if (mode == Mode::kGetLine) continue;
      // Without NUL bytes every line is exactly the text before its CR LF,
      // so the lines rebuild the start of the input: nothing is skipped,
      // nothing is taken past a line end.
      if (!hasNul) {
        consumed.append(line.ToStdString()).append("\r\n");
        ZU_FUZZ_CHECK(input.compare(0, consumed.size(), consumed) == 0, "the lines do not rebuild the input");
      }
    }
    client->Close();
  }
  zufuzz::Peer().WaitServed();
  return 0;
}
