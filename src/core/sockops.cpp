#include "core/sockops.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace zu_sockops {

namespace {

long long MonotonicMillis()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

int WaitFD(int fd, int wanted, long long timeoutMs)
{
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = 0;
    if (wanted & WAIT_READ)
        pfd.events |= POLLIN;
    if (wanted & WAIT_WRITE)
        pfd.events |= POLLOUT;

    // Measured from the start, so that no sum can overflow however long the limit.
    const long long start = timeoutMs < 0 ? 0 : MonotonicMillis();
    int n;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            long long left = timeoutMs - (MonotonicMillis() - start);
            wait = left > 0 ? (int)(left > 0x7fffffff ? 0x7fffffff : left) : 0;
        }
        pfd.revents = 0;
        n = poll(&pfd, 1, wait);
        if (n < 0 && errno == EINTR)
            continue;
        // A limit longer than one poll slice goes on with the next slice.
        if (n == 0 && wait == 0x7fffffff)
            continue;
        break;
    }
    if (n <= 0)
        return n;

    // select(2) counts a hang-up or an error as readable, and an error as
    // writable; keep that meaning so callers see the failure in the transfer.
    int ready = 0;
    if ((wanted & WAIT_READ) && (pfd.revents & (POLLIN | POLLHUP | POLLERR)))
        ready |= WAIT_READ;
    if ((wanted & WAIT_WRITE) && (pfd.revents & (POLLOUT | POLLERR)))
        ready |= WAIT_WRITE;
    if (pfd.revents & POLLERR)
        ready |= WAIT_ERROR;
    if (pfd.revents & POLLHUP)
        ready |= WAIT_HANGUP;
    if (pfd.revents & POLLNVAL)
        return -1;
    return ready;
}

int OpenSocket(int family, int type)
{
    return socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int Accept(int fd, struct sockaddr* address, socklen_t* length)
{
    int r;
    do {
        r = accept4(fd, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (r < 0 && errno == EINTR);
    return r;
}

int Connect(int fd, const struct sockaddr* address, socklen_t length)
{
    int r = connect(fd, address, length);
    // Retrying an interrupted connect would fail with EALREADY; the attempt
    // carries on, so treat it like one that is under way.
    if (r < 0 && errno == EINTR)
        errno = EINPROGRESS;
    return r;
}

ssize_t Recv(int fd, void* buffer, size_t size, int flags)
{
    ssize_t r;
    do {
        r = recv(fd, buffer, size, flags);
    } while (r < 0 && errno == EINTR);
    return r;
}

ssize_t Send(int fd, const void* buffer, size_t size)
{
    ssize_t r;
    do {
        r = send(fd, buffer, size, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return r;
}

ssize_t RecvFrom(int fd, void* buffer, size_t size, struct sockaddr* from, socklen_t* length)
{
    ssize_t r;
    do {
        r = recvfrom(fd, buffer, size, 0, from, length);
    } while (r < 0 && errno == EINTR);
    return r;
}

ssize_t SendTo(int fd, const void* buffer, size_t size, const struct sockaddr* to, socklen_t length)
{
    ssize_t r;
    do {
        r = sendto(fd, buffer, size, MSG_NOSIGNAL, to, length);
    } while (r < 0 && errno == EINTR);
    return r;
}

void Close(int fd)
{
    // Linux releases the descriptor even when close is interrupted, so a
    // retry could close a descriptor another thread just opened.
    close(fd);
}

long long NowMs()
{
    return MonotonicMillis();
}

void SleepMs(long long ms)
{
    if (ms > 0)
        poll(nullptr, 0, ms > 0x7fffffff ? 0x7fffffff : (int)ms);
}

bool OutOfResources(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

int PendingError(int fd)
{
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return errno ? errno : EIO;
    return err;
}

bool WouldBlock(int err)
{
    return err == EWOULDBLOCK || err == EAGAIN;
}

ssize_t SendV(int fd, const struct iovec* buffers, int count)
{
    struct msghdr message = {};
    message.msg_iov = const_cast<struct iovec*>(buffers);
    message.msg_iovlen = (size_t)count;
    ssize_t r;
    do {
        r = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return r;
}

} // namespace zu_sockops
