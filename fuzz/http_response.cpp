// zuHTTP reading a peer's answer to a GET or POST from a loopback server:
// the status line, the headers into the header table, and the body through
// the returned stream under the Content-Length rules, read to its end in
// blocks of several sizes.
#include "support/loopback_peer.h"

#include <zu/http.h>
#include <zu/sckaddr.h>

#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Reads of a byte or a few only for small answers: they cost a system
  // call each.
  static const std::size_t kBlocks[] = {1, 7, 512, 4096, 65536};
  const std::uint64_t h = zufuzz::Hash(data, size);
  const bool post = h & 1;
  const std::size_t first = size <= 4096 ? 0 : 2;
  const std::size_t block = kBlocks[first + (h >> 1) % (sizeof kBlocks / sizeof kBlocks[0] - first)];
  const std::string input(reinterpret_cast<const char*>(data), size);

  zufuzz::Peer().SetAnswer(data, size);
  {
    zuHTTP http;
    http.SetTimeout(zufuzz::kClientTimeout);
    zuIPV4address address;
    address.Hostname("127.0.0.1");
    address.Service(zufuzz::Peer().port());
    http.Connect(address, true);
    if (post) http.SetPostBuffer("name=value");

    std::unique_ptr<zuInputStream> stream(http.GetInputStream("/fuzz"));
    if (stream) {
      const std::size_t declared = stream->GetSize();
      std::string body;
      std::vector<char> buffer(block);
      // Each read either delivers bytes or ends the loop, and no body is
      // longer than the input, so this ends.
      for (;;) {
        stream->Read(buffer.data(), buffer.size());
        body.append(buffer.data(), stream->LastRead());
        ZU_FUZZ_CHECK(body.size() <= size, "the body is longer than the answer");
        if (stream->LastRead() == 0 || !stream->IsOk()) break;
      }
      if (declared != static_cast<std::size_t>(-1))
        ZU_FUZZ_CHECK(body.size() <= declared, "the body runs past Content-Length");
      // The body is the answer's bytes after the head, unchanged: after the
      // first line when it is no status line, else after the empty line.
      // Checked when the first line is the final status line (no interim
      // answer was read past) and no NUL byte sits in the head.
      const std::string status = http.GetStatusLine().ToStdString();
      std::size_t head = input.find("\r\n");
      ZU_FUZZ_CHECK(head != std::string::npos, "a stream without a complete first line");
      const bool first = input.compare(0, head, status) == 0;
      head += 2;
      if (status.find("HTTP/") != std::string::npos) {
        const std::size_t blank = input.find("\r\n\r\n");
        head = blank == std::string::npos ? blank : blank + 4;
      }
      if (first && head != std::string::npos && input.find('\0') >= head)
        ZU_FUZZ_CHECK(input.compare(head, body.size(), body) == 0, "the body is not the bytes after the head");
    } else {
      ZU_FUZZ_CHECK(http.GetError() != zuPROTO_ERR_NONE, "no stream and no error");
    }
    ZU_FUZZ_CHECK(http.GetStatusLine().Len() <= zuHTTP::kMaxHeaderLine, "a status line over the limit was kept");
  }
  zufuzz::Peer().WaitServed();
  return 0;
}
