// A test program built with this file counts, per descriptor, the socket
// calls that carry bytes out and in (send, sendmsg, recv, and setsockopt
// with TCP_CORK), passing each on to the C library, so that a test can tell
// how many calls an exchange took. Only suites that count calls link it
// (tests/CMakeLists.txt).
#pragma once

namespace syscall_counter {

struct Counts {
  int sends = 0;  // send and sendmsg
  int recvs = 0;  // recv
  int peeks = 0;  // recv with MSG_PEEK (counted in recvs too)
  int corks = 0;  // setsockopt(IPPROTO_TCP, TCP_CORK)
};

// The calls on descriptor fd since the last Reset (or the program's start).
Counts For(int fd);
void Reset();

}  // namespace syscall_counter
