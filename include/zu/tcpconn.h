#ifndef ZU_TCPCONN_H
#define ZU_TCPCONN_H

// One end of a conversation over TCP. Both ends are zuTCPConnection objects
// (made by zuTCPClient::MakeConnection and by zuTCPServer for each accepted
// client) and speak the same small command messages after the handshake.
//
// Sending. Execute, Poke and Advise send one message and return without an
// answer; Request, StartAdvise and StopAdvise send one and read the peer's
// answer straight from the socket, in the calling thread, waiting up to the
// connection's timeout (SetTimeout, default 600 s; on the main thread of an
// application with a main loop the loop runs meanwhile). Every sending
// operation returns false (null for Request) and sends nothing when the
// socket is not connected, and false when its message could not be sent
// whole or its answer did not come whole. A size of -1 means that the data
// is a NUL-terminated text; its terminator travels too.
//
// Receiving. Messages from the peer reach the On... callbacks of
// zuConnectionBase through the library's IPC event handler, on the thread
// that runs the application's pending events. Reading one message may wait
// at most the message timeout (SetMessageTimeout, default 3 s): a peer that
// stalls in the middle of a message, sends a size that is negative or above
// the message limit (SetMaxMessageSize, default 16 MiB), or goes away ends
// the conversation as a loss. A loss closes the socket and calls
// OnDisconnect, without clearing the connected flag; a disconnect from the
// peer clears the flag first.
//
// Lifetime. The connection owns its socket and streams. The default
// OnDisconnect deletes the connection; applications that keep theirs
// override it. The destructor disconnects first.

#include <zu/base/ipcbase.h>
#include <zu/base/string.h>
#include <zu/socket.h>

#include <memory>

class zuDataInputStream;
class zuDataOutputStream;
class zuTCPInputStream;
class zuTCPOutputStream;

class ZU_NET_API zuTCPConnection : public zuConnectionBase {
    ZU_DECLARE_ABSTRACT_CLASS(zuTCPConnection)
public:
    // Unattached: no socket until a handshake gives it one.
    zuTCPConnection();
    // With the application's buffer of `size` bytes for incoming data
    // (zuConnectionBase); data larger than it is refused.
    zuTCPConnection(void* buffer, size_t size);
    // Disconnect, then the socket is destroyed and the streams deleted.
    ~zuTCPConnection() override;

    // The text's characters and terminator, format zuIPC_TEXT.
    virtual bool Execute(const zuString& text);
    virtual bool Execute(const void* data, int size = -1, zuIPCFormat format = zuIPC_TEXT);
    // The item's data, held in the connection's buffer until the connection
    // uses it again, with its length in *size when size is not null; null
    // when the peer refuses, the answer does not come whole, or the data
    // does not fit an application-supplied buffer (*size is then untouched).
    virtual const void* Request(const zuString& item, int* size = nullptr, zuIPCFormat format = zuIPC_TEXT);
    virtual bool Poke(const zuString& item, const void* data, int size = -1, zuIPCFormat format = zuIPC_TEXT);
    // True when the peer accepts the advise loop on the item.
    virtual bool StartAdvise(const zuString& item);
    virtual bool StopAdvise(const zuString& item);
    // Sends an update of the item to the peer.
    virtual bool Advise(const zuString& item, const void* data, int size = -1, zuIPCFormat format = zuIPC_TEXT);
    // Sends the disconnect message if the connected flag is set, closes the
    // socket and clears the flag. Returns true, also when nothing was done.
    virtual bool Disconnect();

    // The conversation ended (see above). Default: deletes the connection
    // and returns true.
    virtual bool OnDisconnect();

    // Kept for callers of other transports; has no effect.
    void Compress(bool on) { (void)on; }

    const zuString& GetTopic() const { return m_topic; }

    // Seconds that Request, StartAdvise, StopAdvise and the sending of a
    // message may wait (default 600).
    void SetTimeout(long seconds) { m_timeoutSecs = seconds < 0 ? 0 : seconds; }
    long GetTimeout() const { return m_timeoutSecs; }
    // Milliseconds that the reading of one incoming message (and the
    // writing of its answer) may hold the loop (default 3000).
    void SetMessageTimeout(long milliseconds) { m_messageTimeoutMs = milliseconds < 0 ? 0 : milliseconds; }
    long GetMessageTimeout() const { return m_messageTimeoutMs; }
    // The largest size field, item or string accepted or sent (default
    // 16 MiB); at most 2 GiB - 1.
    void SetMaxMessageSize(size_t bytes);
    size_t GetMaxMessageSize() const { return m_maxMessageSize; }

    static const size_t kDefaultMaxMessageSize = 16 * 1024 * 1024;
    static const long kDefaultMessageTimeoutMs = 3000;

protected:
    zuSocketBase* m_socket;
    zuString m_topic;

private:
    friend class zuTCPClient;
    friend class zuTCPServer;
    friend class zuTCPEventHandler;

    // Counts an operation that reads for itself; the last one to end
    // reposts what it left (RepostAfterBusy).
    class BusyScope;

    void Init();
    // Takes over a socket that finished the handshake, with its streams.
    void Attach(zuSocketBase* socket, const zuString& topic, zuTCPInputStream* input, zuTCPOutputStream* output);
    bool CanSend() const;
    // Whether a string or a data size can travel under the limit.
    bool Fits(size_t size) const { return size <= m_maxMessageSize; }
    // Gathers code, item (when not null), format, size and data.
    bool SendData(int code, const zuString* item, const void* data, int size, zuIPCFormat format);
    // Gathers a code and an optional item string.
    void Put(int code, const zuString* item);
    bool Flush(long long deadlineMs);
    // Sends a question on an item; true unless the answer is 9 or none came.
    bool Ask(int code, const zuString& item);
    // Reads the one-byte answer to a question; -1 when none came.
    int ReadAnswer();
    // Reads a length-prefixed string within the limit; false on loss.
    bool ReadString(zuString& out);
    // Reads a size field and that many bytes into the buffer; false on
    // loss. *data is null (and the bytes skipped) when the buffer cannot
    // hold them.
    bool ReadData(int* size, void** data, const char* bufferMessage);
    long long AnswerDeadline() const;
    // Queues an event for what an operation that read for itself (or the
    // handshake) left behind: loss, or input already read ahead.
    void RepostAfterBusy();

    std::unique_ptr<zuTCPInputStream> m_input;
    std::unique_ptr<zuTCPOutputStream> m_output;
    std::unique_ptr<zuDataInputStream> m_reader;
    std::unique_ptr<zuDataOutputStream> m_writer;
    long m_timeoutSecs;
    long m_messageTimeoutMs;
    size_t m_maxMessageSize;
    // Operations reading from the socket right now; events that arrive
    // meanwhile are left to them.
    int m_busy;
    // An operation found the conversation broken.
    bool m_lost;
    // The socket was closed by either end or by a loss; events still
    // queued for it are ignored.
    bool m_ended;
};

#endif
