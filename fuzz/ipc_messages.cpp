// The IPC event handler reading a peer's messages: a zuTCPClient makes a
// conversation with a loopback server that accepts the handshake and then
// sends the input; the handler dispatches every message to the
// connection's callbacks on the main loop of a zuAppConsole until the
// conversation ends (the peer's close or disconnect message, or a loss).
// Before that, per the input's hash, the client may ask a question (a
// Request or a StartAdvise) whose answer is the first bytes of the input.
//
// Options from the hash: the message size limit, an application buffer
// (smaller data is refused and skipped) and the request answer. What the
// callbacks receive is checked against a plain decoding of the input, so
// that a message read past its own sizes, or a desynchronised one, shows;
// every allocation made meanwhile is checked against the size limit.
#include "support/loopback_peer.h"

#include "ipc/tcphandler.h"

#include <zu/base/app.h>
#include <zu/base/evtloop.h>
#include <zu/net.h>

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum Command { kExecute = 1, kRequest = 2, kPoke = 3, kStart = 4, kAdvise = 6, kStop = 7, kFail = 9, kConnect = 10,
               kDisconnect = 11 };

// The largest block allocated while a conversation runs.
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};

void OnMalloc(const volatile void*, std::size_t size) {
  if (!g_tracking.load(std::memory_order_relaxed)) return;
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

void OnFree(const volatile void*) {}

// The item of the client's question.
const std::string kItem = "q";

struct Call {
  std::string what;
  std::string item;
  std::string data;
  int format;
  bool operator==(const Call& o) const {
    return what == o.what && item == o.item && data == o.data && format == o.format;
  }
};

struct Options {
  std::size_t limit;       // the connection's message size limit
  std::size_t buffer;      // an application buffer of this size; 0: the connection's own
  int question;            // 0 none, 1 Request, 2 StartAdvise
  const char* reply;       // OnRequest's answer (null refuses)
};

class Recorder : public zuTCPConnection {
 public:
  Recorder(const Options& options, void* buffer)
      : zuTCPConnection(buffer, options.buffer), m_reply(options.reply) {}
  explicit Recorder(const Options& options) : m_reply(options.reply) {}

  bool OnExecute(const zuString&, const void* data, int size, zuIPCFormat format) override {
    return Add("execute", "", data, size, format);
  }
  const void* OnRequest(const zuString&, const zuString& item, int*, zuIPCFormat format) override {
    Add("request", item.str(), "", 0, format);
    return m_reply;
  }
  bool OnPoke(const zuString&, const zuString& item, const void* data, int size, zuIPCFormat format) override {
    return Add("poke", item.str(), data, size, format);
  }
  bool OnStartAdvise(const zuString&, const zuString& item) override { return Add("start", item.str(), "", 0, 0); }
  bool OnStopAdvise(const zuString&, const zuString& item) override { return Add("stop", item.str(), "", 0, 0); }
  bool OnAdvise(const zuString&, const zuString& item, const void* data, int size, zuIPCFormat format) override {
    return Add("advise", item.str(), data, size, format);
  }
  // Kept: the target owns the connection.
  bool OnDisconnect() override {
    ++disconnects;
    connectedAtEnd = GetConnected();
    return true;
  }

  std::vector<Call> calls;
  int disconnects = 0;
  bool connectedAtEnd = false;

 private:
  bool Add(const char* what, const std::string& item, const void* data, int size, int format) {
    ZU_FUZZ_CHECK(size >= 0 && static_cast<std::size_t>(size) <= GetMaxMessageSize(),
                  "a callback with a size outside the limit");
    // The copy makes AddressSanitizer check that all of it is readable. The
    // record grows with the number of messages, not with their size, so its
    // blocks are not the library's and are left out of the size check (the
    // callbacks run on the thread that reads the messages, so no library
    // allocation falls in this window).
    const std::string copy(static_cast<const char*>(data), static_cast<std::size_t>(size));
    g_tracking = false;
    calls.push_back(Call{what, item, copy, format & 0xff});
    g_tracking = true;
    return true;
  }
  const char* m_reply;
};

class Client : public zuTCPClient {
 public:
  Client(const Options& options, void* buffer) : m_options(options), m_buffer(buffer) {}
  zuConnectionBase* OnMakeConnection() override {
    Recorder* made = m_options.buffer ? new Recorder(m_options, m_buffer) : new Recorder(m_options);
    made->SetMaxMessageSize(m_options.limit);
    made->SetMessageTimeout(1000);
    return made;
  }

 private:
  const Options& m_options;
  void* m_buffer;
};

// The expected outcome, decoded from the input without the library.
struct Expected {
  bool answered = false;      // the question got an answer
  std::string answer;         // a Request's data
  bool answerHasData = false;
  std::vector<Call> calls;
  bool lost = false;          // ends as a loss, else by the peer's disconnect message
};

class Decoder {
 public:
  Decoder(const std::string& in, const Options& options) : m_in(in), m_options(options) {}

  Expected Run() {
    Expected e;
    e.lost = true;
    // A question whose item is over the limit is not sent.
    if (m_options.question != 0 && kItem.size() <= m_options.limit) {
      int code;
      if (!Byte(&code)) return e;
      if (m_options.question == 2) {
        e.answered = code != kFail;
      } else if (code != kFail) {
        bool has = false;
        std::string data;
        if (!Data(&data, &has)) return e;
        e.answered = has;
        e.answerHasData = has;
        e.answer = data;
      }
    }
    for (;;) {
      int code;
      if (!Byte(&code)) return e;
      std::string item, data;
      int format = 0;
      bool has = false;
      switch (code) {
        case kExecute:
          if (!Byte(&format) || !Data(&data, &has)) return e;
          if (has) e.calls.push_back(Call{"execute", "", data, format});
          break;
        case kPoke:
        case kAdvise:
          if (!Text(&item) || !Byte(&format) || !Data(&data, &has)) return e;
          if (has) e.calls.push_back(Call{code == kPoke ? "poke" : "advise", item, data, format});
          break;
        case kRequest:
          if (!Text(&item) || !Byte(&format)) return e;
          e.calls.push_back(Call{"request", item, "", format});
          break;
        case kStart:
        case kStop:
          if (!Text(&item)) return e;
          e.calls.push_back(Call{code == kStart ? "start" : "stop", item, "", 0});
          break;
        case kDisconnect:
          e.lost = false;
          return e;
        default:
          break;
      }
    }
  }

 private:
  bool Byte(int* out) {
    if (m_pos >= m_in.size()) return false;
    *out = static_cast<unsigned char>(m_in[m_pos++]);
    return true;
  }
  bool Word(std::uint32_t* out) {
    if (m_in.size() - m_pos < 4) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_in[m_pos + i])) << (8 * i);
    m_pos += 4;
    *out = v;
    return true;
  }
  bool Bytes(std::uint32_t count, std::string* out) {
    if (m_in.size() - m_pos < count) return false;
    if (out) *out = m_in.substr(m_pos, count);
    m_pos += count;
    return true;
  }
  bool Text(std::string* out) {
    std::uint32_t length;
    return Word(&length) && length <= m_options.limit && Bytes(length, out);
  }
  // A size and its bytes; *has is false for data that the application
  // buffer cannot hold (skipped).
  bool Data(std::string* out, bool* has) {
    std::uint32_t word;
    if (!Word(&word)) return false;
    const std::int32_t length = static_cast<std::int32_t>(word);
    if (length < 0 || static_cast<std::size_t>(length) > m_options.limit) return false;
    const std::size_t need = length == 0 ? 1 : static_cast<std::size_t>(length);
    *has = m_options.buffer == 0 || need <= m_options.buffer;
    return Bytes(word, *has ? out : nullptr);
  }

  const std::string& m_in;
  const Options& m_options;
  std::size_t m_pos = 0;
};

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  // The application object runs the IPC module and makes the socket layer
  // deliver events through the main loop.
  static zuAppConsole* app = new zuAppConsole;
  (void)app;
  ZU_FUZZ_CHECK(zuSocketBase::Initialize(), "the socket layer does not start");
  ZU_FUZZ_CHECK(ipcEventHandler != nullptr, "the IPC module has not started");
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::size_t kLimits[] = {0, 1, 100, 4096, 65536, zuTCPConnection::kDefaultMaxMessageSize};
  static const std::size_t kBuffers[] = {0, 0, 1, 8, 100};
  static const char* const kReplies[] = {nullptr, "served", ""};
  Start();
  const std::uint64_t h = zufuzz::Hash(data, size);
  Options options;
  options.limit = kLimits[h % 6];
  options.buffer = kBuffers[(h >> 3) % 5];
  options.question = static_cast<int>((h >> 6) % 3);
  options.reply = kReplies[(h >> 8) % 3];
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Expected expected = Decoder(input, options).Run();

  // The server's acceptance of the handshake, then the input.
  const std::string answer = std::string(1, static_cast<char>(kConnect)) + input;
  zufuzz::Peer().SetAnswer(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
  std::vector<char> buffer(options.buffer);
  g_largest = 0;
  g_tracking = true;
  {
    Client client(options, buffer.data());
    client.SetTimeout(zufuzz::kClientTimeout);
    std::unique_ptr<Recorder> connection(static_cast<Recorder*>(
        client.MakeConnection("127.0.0.1", zuString::Format("%u", unsigned(zufuzz::Peer().port())), "fuzz")));
    ZU_FUZZ_CHECK(connection != nullptr, "the handshake failed");

    if (options.question == 1) {
      int got = -1;
      const void* reply = connection->Request(kItem, &got, zuIPC_BINARY);
      ZU_FUZZ_CHECK((reply != nullptr) == expected.answerHasData, "a Request answer where none was due, or none");
      if (reply) {
        ZU_FUZZ_CHECK(got >= 0 && static_cast<std::size_t>(got) == expected.answer.size(),
                      "a Request answer of another size than it said");
        ZU_FUZZ_CHECK(std::memcmp(reply, expected.answer.data(), expected.answer.size()) == 0,
                      "a Request answer with other bytes than sent");
      }
    } else if (options.question == 2) {
      ZU_FUZZ_CHECK(connection->StartAdvise(kItem) == expected.answered, "a StartAdvise answer misread");
    }

    // The peer closes after the input, so every conversation ends; one that
    // does not end within the limit is a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(zufuzz::kClientTimeout + 3);
    while (connection->disconnects == 0) {
      ZU_FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "the conversation did not end");
      zuYield();
    }
    ZU_FUZZ_CHECK(connection->disconnects == 1, "the end of the conversation was reported twice");
    ZU_FUZZ_CHECK(connection->connectedAtEnd == expected.lost, "a loss reported as a disconnect, or the reverse");
    ZU_FUZZ_CHECK(connection->calls.size() == expected.calls.size(), "another number of messages than sent");
    for (std::size_t i = 0; i < expected.calls.size(); ++i)
      ZU_FUZZ_CHECK(connection->calls[i] == expected.calls[i], "a message delivered with other contents than sent");
  }
  g_tracking = false;
  // The blocks of a conversation: its read-ahead block, the peer's copy of
  // the input and strings and buffers within the limit (a buffer grows by
  // half at least).
  const std::size_t allowed = options.limit + options.limit / 2 + answer.size() + 64 * 1024;
  ZU_FUZZ_CHECK(g_largest.load() <= allowed, "a block allocated beyond what the message size limit allows");
  zufuzz::Peer().WaitServed();
  // The deferred deletes of the sockets, and nothing else is left to do.
  for (int i = 0; i < 100 && zuEventLoop::RunOnce(0); ++i) {
  }
  return 0;
}
