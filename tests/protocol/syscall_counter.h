// This test program counts, per descriptor, the socket calls that carry a
// request out and an answer in (send, sendmsg, recv, and setsockopt with
// TCP_CORK), passing each on to the C library, so that a test can tell how
// many calls an exchange took.
#pragma once

namespace syscall_counter {

struct Counts {
  int sends = 0;  // send and sendmsg
  int recvs = 0;  // recv
  int corks = 0;  // setsockopt(IPPROTO_TCP, TCP_CORK)
};

// The calls on descriptor fd since the last Reset (or the program's start).
Counts For(int fd);
void Reset();

}  // namespace syscall_counter
