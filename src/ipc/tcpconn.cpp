#include <zu/tcpconn.h>

#include <zu/base/datetime.h>
#include <zu/base/datstrm.h>
#include <zu/base/log.h>

#include "ipc/tcphandler.h"
#include "ipc/tcpipccmd.h"
#include "ipc/tcpstreams.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>

ZU_IMPLEMENT_ABSTRACT_CLASS(zuTCPConnection, zuConnectionBase)

class zuTCPConnection::BusyScope {
public:
    // While the operation reads for itself, the socket posts no events: they
    // would only be ignored, and what it leaves is reposted at the end.
    explicit BusyScope(zuTCPConnection& connection) : m_connection(connection)
    {
        if (m_connection.m_busy++ == 0 && m_connection.m_socket)
            m_connection.m_socket->Notify(false);
    }
    ~BusyScope()
    {
        if (--m_connection.m_busy == 0) {
            // Without a handler (the module stopped) the socket stays silent.
            if (m_connection.m_socket && !m_connection.m_ended && ipcEventHandler)
                m_connection.m_socket->Notify(true);
            m_connection.RepostAfterBusy();
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    zuTCPConnection& m_connection;
};

zuTCPConnection::zuTCPConnection()
{
    Init();
}

zuTCPConnection::zuTCPConnection(void* buffer, size_t size) : zuConnectionBase(buffer, size)
{
    Init();
}

void zuTCPConnection::Init()
{
    m_socket = nullptr;
    m_timeoutSecs = 600;
    m_messageTimeoutMs = kDefaultMessageTimeoutMs;
    m_maxMessageSize = kDefaultMaxMessageSize;
    m_busy = 0;
    m_lost = false;
    m_ended = false;
}

zuTCPConnection::~zuTCPConnection()
{
    Disconnect();
    if (m_socket) {
        m_socket->SetClientData(nullptr);
        zuTCPEventHandler::Forget(*m_socket);
        m_socket->Destroy();
    }
    m_reader.reset();
    m_writer.reset();
    m_input.reset();
    m_output.reset();
    m_socket = nullptr;
}

void zuTCPConnection::SetMaxMessageSize(size_t bytes)
{
    const size_t most = 0x7fffffff;
    m_maxMessageSize = bytes > most ? most : bytes;
}

void zuTCPConnection::Attach(zuSocketBase* socket, const zuString& topic, zuTCPInputStream* input,
                             zuTCPOutputStream* output)
{
    m_topic = topic;
    m_socket = socket;
    m_input.reset(input);
    m_output.reset(output);
    m_reader.reset(new zuDataInputStream(*m_input));
    m_writer.reset(new zuDataOutputStream(*m_output));
    // Each message leaves in one write already; the answers that follow it
    // must not wait for the peer's delayed acknowledgement either.
    int on = 1;
    m_socket->SetOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

bool zuTCPConnection::CanSend() const
{
    return m_socket && m_socket->IsConnected() && m_output;
}

long long zuTCPConnection::AnswerDeadline() const
{
    return zuGetMonotonicMillis() + (long long)m_timeoutSecs * 1000;
}

void zuTCPConnection::Put(int code, const zuString* item)
{
    m_writer->ClearError();
    m_writer->Write8((std::uint8_t)code);
    if (item)
        m_writer->WriteString(*item);
}

bool zuTCPConnection::Flush(long long deadlineMs)
{
    if (!m_output->Send(deadlineMs)) {
        m_lost = true;
        return false;
    }
    return true;
}

bool zuTCPConnection::SendData(int code, const zuString* item, const void* data, int size, zuIPCFormat format)
{
    zuCHECK_MSG(data, false, "no data to send");
    if (!CanSend())
        return false;
    size_t length = size < 0 ? strlen(static_cast<const char*>(data)) + 1 : (size_t)size;
    if (!Fits(length) || (item && !Fits(item->length())))
        return false;
    BusyScope busy(*this);
    Put(code, item);
    m_writer->Write8((std::uint8_t)format);
    m_writer->Write32((std::uint32_t)length);
    m_output->Write(data, length);
    return Flush(AnswerDeadline());
}

bool zuTCPConnection::Execute(const zuString& text)
{
    return Execute(text.c_str(), -1, zuIPC_TEXT);
}

bool zuTCPConnection::Execute(const void* data, int size, zuIPCFormat format)
{
    return SendData(TCPIPC_CMD_EXECUTE, nullptr, data, size, format);
}

bool zuTCPConnection::Poke(const zuString& item, const void* data, int size, zuIPCFormat format)
{
    return SendData(TCPIPC_CMD_POKE, &item, data, size, format);
}

bool zuTCPConnection::Advise(const zuString& item, const void* data, int size, zuIPCFormat format)
{
    return SendData(TCPIPC_CMD_ADVISE, &item, data, size, format);
}

int zuTCPConnection::ReadAnswer()
{
    m_input->SetDeadline(AnswerDeadline());
    // The answer to what just left cannot be there yet.
    if (m_input->Buffered() == 0)
        m_input->WaitBeforeNextRead();
    m_reader->ClearError();
    std::uint8_t code = m_reader->Read8();
    if (!m_reader->IsOk()) {
        m_lost = true;
        return -1;
    }
    return code;
}

bool zuTCPConnection::ReadString(zuString& out)
{
    if (!ReadSizedText(*m_reader, *m_input, m_maxMessageSize, out)) {
        m_lost = true;
        return false;
    }
    return true;
}

bool zuTCPConnection::ReadData(int* size, void** data, const char* bufferMessage)
{
    *data = nullptr;
    std::int32_t length = (std::int32_t)m_reader->Read32();
    if (!m_reader->IsOk() || length < 0 || !Fits((size_t)length)) {
        m_lost = true;
        return false;
    }
    *size = length;
    void* buffer = GetBufferAtLeast((size_t)length);
    if (!buffer) {
        zuOnAssert(__FILE__, __LINE__, __func__, "data != NULL", bufferMessage);
        // The bytes are read and dropped, so that the conversation stays in step.
        if (!m_input->Skip((size_t)length)) {
            m_lost = true;
            return false;
        }
        return true;
    }
    if (length > 0) {
        m_input->Read(buffer, (size_t)length);
        if (m_input->LastRead() != (size_t)length) {
            m_lost = true;
            return false;
        }
    }
    *data = buffer;
    return true;
}

const void* zuTCPConnection::Request(const zuString& item, int* size, zuIPCFormat format)
{
    if (!CanSend() || !Fits(item.length()))
        return nullptr;
    BusyScope busy(*this);
    Put(TCPIPC_CMD_REQUEST, &item);
    m_writer->Write8((std::uint8_t)format);
    if (!Flush(AnswerDeadline()))
        return nullptr;
    int answer = ReadAnswer();
    if (answer < 0 || answer == TCPIPC_CMD_FAIL)
        return nullptr;
    int length = 0;
    void* data = nullptr;
    if (!ReadData(&length, &data, "Buffer too small in zuTCPConnection::Request") || !data)
        return nullptr;
    if (size)
        *size = length;
    return data;
}

bool zuTCPConnection::Ask(int code, const zuString& item)
{
    if (!CanSend() || !Fits(item.length()))
        return false;
    BusyScope busy(*this);
    Put(code, &item);
    if (!Flush(AnswerDeadline()))
        return false;
    int answer = ReadAnswer();
    return answer >= 0 && answer != TCPIPC_CMD_FAIL;
}

bool zuTCPConnection::StartAdvise(const zuString& item)
{
    return Ask(TCPIPC_CMD_START_ADVISE, item);
}

bool zuTCPConnection::StopAdvise(const zuString& item)
{
    return Ask(TCPIPC_CMD_STOP_ADVISE, item);
}

bool zuTCPConnection::Disconnect()
{
    if (!GetConnected())
        return true;
    if (m_socket) {
        // Ended first: events still queued for the socket are ignored from now on.
        m_ended = true;
        if (m_output) {
            Put(TCPIPC_CMD_DISCONNECT, nullptr);
            // One attempt, without waiting (this runs in destructors too): a
            // peer that does not read learns of the end from the close.
            m_output->Send(zuGetMonotonicMillis());
        }
        m_socket->Notify(false);
        m_socket->Close();
    }
    SetConnected(false);
    return true;
}

bool zuTCPConnection::OnDisconnect()
{
    delete this;
    return true;
}

void zuTCPConnection::RepostAfterBusy()
{
    if (!ipcEventHandler || !m_socket || !m_input || m_ended)
        return;
    // A loss seen while events were not delivered (during the handshake, or
    // while the operation read for itself) would otherwise never arrive.
    if (m_lost || !m_socket->IsConnected())
        ipcEventHandler->Post(*m_socket, this, zuSOCKET_LOST);
    // Input that the loop reported while events were off is still marked
    // as seen; what came after the last read, the loop reports itself.
    else if (m_input->Buffered() > 0 || m_socket->IsDataSeen())
        ipcEventHandler->Post(*m_socket, this, zuSOCKET_INPUT);
}
