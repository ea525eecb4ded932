// zuFTP reading a server's side of the control connection from a loopback
// server: the greeting, the login's replies and those of one operation
// (PWD, a size query, an existence check, a listing or a download, chosen
// from the input's hash), single- and multi-line. Data connections of PASV
// go to a second loopback server that sends the input's data part.
//
// Input: the control bytes, optionally followed by kDataMark and the bytes
// of every data connection (listings, file contents).
//
// The same input also feeds the pure reply helpers of the client directly.
#include "support/loopback_peer.h"

#include "ftp/ftpparse.h"

#include <zu/base/stream.h>
#include <zu/ftp.h>
#include <zu/sckaddr.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kDataMark[] = "\n--data--\n";

// Set while the client makes its control connection (the first connect of
// an input); every later connect is a data connection.
bool g_controlDue = false;

zufuzz::LoopbackPeer& DataPeer() {
  static zufuzz::LoopbackPeer* peer = new zufuzz::LoopbackPeer;
  return *peer;
}

// The lines of text (LF ends a line, a CR before it is dropped), the last
// one also without a line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

std::string Dotted(unsigned long host) {
  return std::to_string((host >> 24) & 0xff) + "." + std::to_string((host >> 16) & 0xff) + "." +
         std::to_string((host >> 8) & 0xff) + "." + std::to_string(host & 0xff);
}

// The pure helpers, on each line of the input and on its data part.
void FeedHelpers(const std::string& control, const std::string& data, std::uint64_t h) {
  zuftp::ReplyAssembler reply;
  for (const std::string& text : Lines(control)) {
    const zuString line(text);
    zuString code, trace;
    if (reply.Add(line, &code, &trace) != zuftp::ReplyAssembler::kMore) {
      if (reply.GetState() == zuftp::ReplyAssembler::kComplete)
        ZU_FUZZ_CHECK(reply.GetCode().Len() == 3, "a complete reply without a three-character code");
      reply = zuftp::ReplyAssembler();
    }

    ZU_FUZZ_CHECK(zuftp::HasLineBreakOrNul(line) == (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos),
                  "line break or NUL test disagrees with the text");
    ZU_FUZZ_CHECK(zuftp::TraceForm(line).Len() == line.Len(), "the trace form changed the command's length");

    unsigned long host = 0;
    unsigned short port = 0;
    if (zuftp::ParsePasvReply(line, &host, &port)) {
      ZU_FUZZ_CHECK(host <= 0xffffffffUL, "a PASV host beyond 32 bits");
      // What the client would name in PORT reads back as the same address.
      const zuString again = "227 (" + zuftp::PortArgument(Dotted(host), port) + ")";
      unsigned long host2 = 0;
      unsigned short port2 = 0;
      ZU_FUZZ_CHECK(zuftp::ParsePasvReply(again, &host2, &port2), "a PORT argument that PASV parsing refuses");
      ZU_FUZZ_CHECK(host2 == host && port2 == port, "PASV numbers do not survive a round trip");
    }

    zuString path;
    bool closed = false;
    if (zuftp::ParsePwdReply(line, &path, &closed))
      ZU_FUZZ_CHECK(path.Len() <= line.Len(), "a PWD path longer than its reply");

    ZU_FUZZ_CHECK(zuftp::ParseSizeReply(line) >= -1, "a negative SIZE other than -1");
    ZU_FUZZ_CHECK(zuftp::ParseListSize(line) >= -1, "a negative LIST size other than -1");

    // A number parsed from the first digit run is that run's value.
    const std::size_t digits = text.find_first_of("0123456789");
    if (digits != std::string::npos) {
      std::size_t pos = digits;
      const long long value = zuftp::ParseDecimal(text, &pos);
      std::size_t end = text.find_first_not_of("0123456789", digits);
      if (end == std::string::npos) end = text.size();
      if (value >= 0) {
        ZU_FUZZ_CHECK(pos == end, "a decimal number that stops inside its digits");
        std::size_t first = text.find_first_not_of('0', digits);
        if (first == std::string::npos || first > end) first = end;
        const std::string canonical = first == end ? "0" : text.substr(first, end - first);
        ZU_FUZZ_CHECK(std::to_string(value) == canonical, "a decimal number with another value than its digits");
      } else {
        ZU_FUZZ_CHECK(end - digits > 18, "a short digit run refused as overflowing");
      }
    }
  }

  // Splitting in pieces gives the lines of splitting at once.
  zuArrayString whole, pieces;
  {
    zuftp::ListingSplitter splitter(whole);
    splitter.Feed(data.data(), data.size());
    splitter.Finish();
  }
  {
    zuftp::ListingSplitter splitter(pieces);
    const std::size_t step = 1 + (h >> 40) % 97;
    for (std::size_t at = 0; at < data.size(); at += step)
      splitter.Feed(data.data() + at, std::min(step, data.size() - at));
    splitter.Finish();
  }
  ZU_FUZZ_CHECK(whole.GetCount() == pieces.GetCount(), "a listing split in pieces has another line count");
  for (std::size_t i = 0; i < whole.GetCount(); ++i)
    ZU_FUZZ_CHECK(whole[i] == pieces[i], "a listing split in pieces has other lines");
}

// The lines of a listing rebuilt with LF ends: the data with CR LF as LF
// and a last line end added. Only for data without NUL (a line's text ends
// at its first NUL).
void CheckListing(const zuArrayString& files, const std::string& data) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < files.GetCount(); ++i) total += files[i].Len();
  ZU_FUZZ_CHECK(total <= data.size(), "a listing longer than the data");
  if (files.GetCount() == 0 || data.find('\0') != std::string::npos) return;
  std::string rebuilt;
  for (std::size_t i = 0; i < files.GetCount(); ++i) rebuilt += files[i].str() + "\n";
  std::string expected = data;
  if (expected.back() != '\n') expected += '\n';
  std::string normal;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == '\r' && i + 1 < expected.size() && expected[i + 1] == '\n') continue;
    normal += expected[i];
  }
  ZU_FUZZ_CHECK(rebuilt == normal, "the listing's lines are not the data's lines");
}

void Download(zuFTP& ftp, const std::string& data, std::uint64_t h, bool abort) {
  static const std::size_t kBlocks[] = {1, 512, 4096, 65536};
  const std::size_t first = data.size() <= 4096 ? 0 : 1;
  const std::size_t block = kBlocks[first + (h >> 8) % (sizeof kBlocks / sizeof kBlocks[0] - first)];
  if ((h >> 12) & 1) ftp.SetAscii();
  std::unique_ptr<zuInputStream> stream(ftp.GetInputStream("dir/file%20name.bin"));
  if (!stream) return;
  std::string body;
  std::vector<char> buffer(block);
  // Every read delivers bytes or ends the loop, and no body is longer than
  // the data, so this ends.
  for (;;) {
    stream->Read(buffer.data(), buffer.size());
    body.append(buffer.data(), stream->LastRead());
    ZU_FUZZ_CHECK(body.size() <= data.size(), "a download longer than the data sent");
    if (abort || stream->LastRead() == 0 || !stream->IsOk()) break;
  }
  ZU_FUZZ_CHECK(data.compare(0, body.size(), body) == 0, "a download that is not the data sent");
  if (!abort && stream->Eof()) ZU_FUZZ_CHECK(body == data, "a download ended before the data did");
  if (abort) ftp.Abort();
}

}  // namespace

// Every connect of the process passes here. The control connection goes
// through; a data connection must go to the control peer's host (the
// client's own rule, checked here) and, whatever port the reply named, is
// sent to the data peer, so that no input reaches another local service.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
  if (g_controlDue) {
    g_controlDue = false;
    return static_cast<int>(::syscall(SYS_connect, fd, address, length));
  }
  ZU_FUZZ_CHECK(address && address->sa_family == AF_INET && length >= sizeof(sockaddr_in),
                "a data connection that is not IPv4");
  sockaddr_in target{};
  std::memcpy(&target, address, sizeof target);
  ZU_FUZZ_CHECK(target.sin_addr.s_addr == htonl(INADDR_LOOPBACK),
                "a data connection to another host than the control peer's");
  target.sin_port = htons(DataPeer().port());
  const long r = ::syscall(SYS_connect, fd, &target, sizeof target);
  if (r == 0 || errno == EINPROGRESS) DataPeer().Expect();
  return static_cast<int>(r);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t h = zufuzz::Hash(data, size);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t mark = input.find(kDataMark);
  const std::string control = mark == std::string::npos ? input : input.substr(0, mark + 1);
  const std::string bytes = mark == std::string::npos ? std::string() : input.substr(mark + sizeof kDataMark - 1);

  FeedHelpers(control, bytes, h);

  DataPeer().SetBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  zufuzz::Peer().SetAnswer(reinterpret_cast<const std::uint8_t*>(control.data()), control.size());
  {
    zuFTP ftp;
    ftp.SetDefaultTimeout(zufuzz::kClientTimeout);
    ftp.SetUser("fuzz");
    ftp.SetPassword("secret");
    zuIPV4address address;
    address.Hostname("127.0.0.1");
    address.Service(zufuzz::Peer().port());
    g_controlDue = true;
    const bool connected = ftp.Connect(address, true);
    ZU_FUZZ_CHECK(!g_controlDue, "the login made no connection");
    if (connected) {
      zuArrayString files;
      switch ((h >> 1) % 7) {
        case 0: {
          const zuString path = ftp.Pwd();
          ZU_FUZZ_CHECK(path.Len() <= control.size(), "a PWD path longer than the replies");
          break;
        }
        case 1:
          ZU_FUZZ_CHECK(ftp.GetFileSize("file.bin") >= -1, "a negative file size other than -1");
          break;
        case 2:
          ftp.FileExists("file.bin");
          break;
        case 3:
          ftp.GetFilesList(files, (h >> 16) & 1 ? zuString("*.txt") : zuString());
          CheckListing(files, bytes);
          break;
        case 4:
          ftp.GetDirList(files, (h >> 16) & 1 ? zuString("*.txt") : zuString());
          CheckListing(files, bytes);
          break;
        case 5:
          Download(ftp, bytes, h, false);
          break;
        default:
          Download(ftp, bytes, h, true);
          break;
      }
    }
    ZU_FUZZ_CHECK(ftp.GetLastResult().Len() <= control.size(), "a reply longer than the control bytes");
    ftp.Close();
  }
  zufuzz::Peer().WaitServed();
  DataPeer().WaitServed();
  return 0;
}
