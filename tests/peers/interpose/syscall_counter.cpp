/*
 * Defines the C library's socket functions under their own names, so the program's calls arrive
 * here first. Each wrapper adds to the tally of its descriptor under one mutex, then forwards the
 * call with its arguments unchanged. Tallies belong to the descriptor number: when a number is
 * closed and reused, counting goes on from the old values until Reset.
 */
#include "peers/interpose/syscall_counter.h"

#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <map>
#include <mutex>

namespace {

std::mutex g_mutex;
// Created by the first counted call, so a socket call made during static initialisation does not
// meet a map that is not yet constructed.
std::map<int, syscall_counter::Counts>* g_counts = nullptr;

template <typename F>
void Count(int fd, F f) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_counts) g_counts = new std::map<int, syscall_counter::Counts>;
  f((*g_counts)[fd]);
}

template <typename Fn>
Fn Next(const char* name) {
  // RTLD_NEXT skips this definition and finds the following one; calling send by name here would
  // recurse.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

typedef ssize_t (*SendFn)(int, const void*, size_t, int);
typedef ssize_t (*SendMsgFn)(int, const struct msghdr*, int);
typedef ssize_t (*RecvFn)(int, void*, size_t, int);
typedef int (*SetSockOptFn)(int, int, int, const void*, socklen_t);

}  // namespace

namespace syscall_counter {

Counts For(int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_counts) return Counts();
  auto it = g_counts->find(fd);
  return it == g_counts->end() ? Counts() : it->second;
}

void Reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_counts) g_counts->clear();
}

}  // namespace syscall_counter

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  static const SendFn next = Next<SendFn>("send");
  // Counted before forwarding, so calls that fail, with EAGAIN for instance, count too.
  Count(fd, [](syscall_counter::Counts& c) { ++c.sends; });
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, buffer, length, flags);
}

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static const SendMsgFn next = Next<SendMsgFn>("sendmsg");
  Count(fd, [](syscall_counter::Counts& c) { ++c.sends; });
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, message, flags);
}

extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  static const RecvFn next = Next<RecvFn>("recv");
  Count(fd, [flags](syscall_counter::Counts& c) {
    ++c.recvs;
    if (flags & MSG_PEEK) ++c.peeks;
  });
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, buffer, length, flags);
}

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) noexcept {
  static const SetSockOptFn next = Next<SetSockOptFn>("setsockopt");
  // Setting and clearing the option both count, so one cork and uncork pair gives corks == 2.
  if (level == IPPROTO_TCP && name == TCP_CORK) Count(fd, [](syscall_counter::Counts& c) { ++c.corks; });
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, level, name, value, length);
}
