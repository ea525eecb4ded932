#ifndef ZU_CORE_SOCKOPS_H
#define ZU_CORE_SOCKOPS_H

// The thin layer over the OS socket calls. Each OS quirk is handled here once:
// EINTR is retried, every descriptor is non-blocking and close-on-exec from
// birth, sends never raise SIGPIPE, and waits on one descriptor use poll(2),
// so descriptor numbers beyond FD_SETSIZE are safe.

#include <sys/types.h>
#include <sys/socket.h>

struct iovec;

namespace zu_sockops {

enum {
    WAIT_READ = 1,     // readable, or the peer hung up or the socket has an error
    WAIT_WRITE = 2,    // writable, or the socket has an error
    // Reported whenever they hold, whatever was wanted; urgent (out-of-band)
    // data is never asked for, since it is not a condition of the stream.
    WAIT_ERROR = 4,    // the socket has a pending error (POLLERR)
    WAIT_HANGUP = 8    // both directions are shut (POLLHUP)
};

// Waits up to timeoutMs milliseconds (negative: no limit; any value, split
// into poll(2)'s int slices as needed) for any wanted condition on fd, with
// the meaning select(2)'s read and write sets have. Returns the conditions
// that hold, 0 when the limit passed, -1 when poll failed.
int WaitFD(int fd, int wanted, long long timeoutMs);

// socket(2) with SOCK_NONBLOCK | SOCK_CLOEXEC; -1 on failure.
int OpenSocket(int family, int type);
// accept(2) of a non-blocking, close-on-exec socket; -1 with errno set.
int Accept(int fd, struct sockaddr* address, socklen_t* length);
// connect(2); an interrupted call is reported as EINPROGRESS, since the
// connection goes on in the background.
int Connect(int fd, const struct sockaddr* address, socklen_t length);
ssize_t Recv(int fd, void* buffer, size_t size, int flags);
ssize_t Send(int fd, const void* buffer, size_t size);
ssize_t RecvFrom(int fd, void* buffer, size_t size, struct sockaddr* from, socklen_t* length);
ssize_t SendTo(int fd, const void* buffer, size_t size, const struct sockaddr* to, socklen_t length);
void Close(int fd);
// Milliseconds of the monotonic clock; only differences matter.
long long NowMs();
// Sleeps up to ms milliseconds (a signal may end it early).
void SleepMs(long long ms);
// The OS ran out of descriptors or memory for a new socket (EMFILE, ENFILE,
// ENOBUFS, ENOMEM): retrying at once cannot succeed.
bool OutOfResources(int err);
// The socket's pending error (SO_ERROR), or errno when it cannot be read.
int PendingError(int fd);
// EWOULDBLOCK / EAGAIN.
bool WouldBlock(int err);

// One gathering send of `count` buffers (sendmsg); the bytes leave in
// order as if written by one send, so small pieces share a segment.
ssize_t SendV(int fd, const struct iovec* buffers, int count);

} // namespace zu_sockops

#endif
