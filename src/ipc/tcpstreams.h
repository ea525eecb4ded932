#ifndef ZU_IPC_TCPSTREAMS_H
#define ZU_IPC_TCPSTREAMS_H

// The byte streams of one TCP conversation. Every wait they make is bounded
// by a deadline that the conversation sets for each message, not by the
// socket's general timeout, so a peer that stalls costs at most that limit.
// Both move bytes with single non-blocking transfers and wait only when
// nothing can move at once.

#include <zu/base/stream.h>
#include <zu/socket.h>

#include <string>
#include <vector>

// Reads ahead: each raw read takes what the socket has (up to a block) so
// that the small fields of a message cost one transfer together. Bytes read
// ahead stay here for the next message.
class zuTCPInputStream : public zuInputStream {
public:
    explicit zuTCPInputStream(zuSocketBase& socket);
    ~zuTCPInputStream() override;

    // Waits end at this point of zuGetMonotonicMillis().
    void SetDeadline(long long deadlineMs) { m_deadline = deadlineMs; }
    // The next raw read waits first, as nothing can have arrived yet (the
    // answer to a message just sent): a try would only find nothing. Meant
    // for when nothing is read ahead, so that the next read is that one.
    void WaitBeforeNextRead() { m_waitFirst = true; }
    // Bytes read ahead and not delivered yet.
    size_t Buffered() const { return m_end - m_pos; }
    // Reads and throws away `count` bytes; false when they did not all come.
    bool Skip(size_t count);

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    // One non-blocking read into `to`, waiting (until the deadline) only
    // while the socket has nothing; 0 on loss, timeout or error.
    size_t Receive(char* to, size_t size);

    zuSocketBase& m_socket;
    std::vector<char> m_block;
    size_t m_pos = 0;
    size_t m_end = 0;
    long long m_deadline = 0;
    bool m_waitFirst = false;
};

// Gathers one message and sends it with as few transfers as the socket
// allows (one, unless the socket's buffer is full).
class zuTCPOutputStream : public zuOutputStream {
public:
    explicit zuTCPOutputStream(zuSocketBase& socket);
    ~zuTCPOutputStream() override;

    // Sends what was gathered, waiting at most until deadlineMs (a point of
    // zuGetMonotonicMillis()); true when every byte went. The gathered
    // bytes are dropped either way.
    bool Send(long long deadlineMs);
    // Drops what was gathered.
    void Clear() { m_pending.clear(); }
    size_t Pending() const { return m_pending.size(); }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override;

private:
    zuSocketBase& m_socket;
    std::string m_pending;
};

#endif
