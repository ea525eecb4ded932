// A preloaded library (LD_PRELOAD) that makes a share of the recv and send
// calls on stream sockets do less than asked, as a busy network or a
// signal may: return EINTR without moving a byte, or move fewer bytes than
// asked (at least one). A correct caller sees the same conversation.
//
// Settings, from the environment:
//   ZU_FAULT_RATE      share of calls that get a fault, 0 to 1 (0 or unset:
//                      none)
//   ZU_FAULT_SEED      seed of the choice of calls and faults (default 1);
//                      the same seed gives the same faults to a process that
//                      makes the same calls in the same order
//   ZU_FAULT_PROGRAMS  comma-separated prefixes of the program names that
//                      get faults (default "zu": the test programs and the
//                      tools, not the servers they start)
//   ZU_FAULT_LOG       a file to which each process appends, at exit, how
//                      many calls it saw and how many it changed
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char* program_invocation_short_name;

namespace {

using RecvFn = ssize_t (*)(int, void*, size_t, int);
using SendFn = ssize_t (*)(int, const void*, size_t, int);

struct Settings {
  std::uint64_t threshold = 0;  // a call gets a fault when its draw is below
  std::uint64_t seed = 1;
  bool active = false;
};

std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_faults{0};

bool NameMatches(const char* name, const char* prefixes) {
  while (*prefixes) {
    const char* end = std::strchr(prefixes, ',');
    const size_t length = end ? static_cast<size_t>(end - prefixes) : std::strlen(prefixes);
    if (length > 0 && std::strncmp(name, prefixes, length) == 0) return true;
    if (!end) break;
    prefixes = end + 1;
  }
  return false;
}

const Settings& GetSettings() {
  static const Settings settings = [] {
    Settings s;
    const char* rate = std::getenv("ZU_FAULT_RATE");
    const char* seed = std::getenv("ZU_FAULT_SEED");
    const char* programs = std::getenv("ZU_FAULT_PROGRAMS");
    const double share = rate ? std::strtod(rate, nullptr) : 0.0;
    if (seed) s.seed = std::strtoull(seed, nullptr, 10);
    const char* name = program_invocation_short_name ? program_invocation_short_name : "";
    s.active = share > 0.0 && NameMatches(name, programs ? programs : "zu");
    s.threshold = share >= 1.0 ? UINT64_MAX : static_cast<std::uint64_t>(share * 18446744073709551615.0);
    return s;
  }();
  return settings;
}

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

bool IsStream(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// The size to pass on, 0 for an EINTR, or size itself for no fault.
size_t Decide(int fd, size_t size) {
  const Settings& s = GetSettings();
  if (!s.active || size == 0) return size;
  const std::uint64_t call = g_calls.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t draw = Mix(s.seed ^ Mix(call));
  if (draw >= s.threshold || !IsStream(fd)) return size;
  g_faults.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t kind = Mix(draw);
  if (size == 1 || kind % 3 == 0) return 0;
  return 1 + static_cast<size_t>((kind >> 8) % (size - 1));
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void Report() {
  const char* path = std::getenv("ZU_FAULT_LOG");
  if (!path || !GetSettings().active) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %llu %llu\n", program_invocation_short_name,
                 static_cast<unsigned long long>(g_calls.load()), static_cast<unsigned long long>(g_faults.load()));
    std::fclose(f);
  }
}

}  // namespace

extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  static const RecvFn next = Next<RecvFn>("recv");
  const size_t pass = Decide(fd, size);
  if (pass == 0 && size != 0) {
    errno = EINTR;
    return -1;
  }
  return next(fd, buffer, pass, flags);
}

extern "C" ssize_t send(int fd, const void* buffer, size_t size, int flags) {
  static const SendFn next = Next<SendFn>("send");
  const size_t pass = Decide(fd, size);
  if (pass == 0 && size != 0) {
    errno = EINTR;
    return -1;
  }
  return next(fd, buffer, pass, flags);
}
