/*
 * Stream reads and writes go straight to a socket held by reference, which must therefore outlive
 * the stream, and the socket's Error() after each transfer becomes the stream's last error.
 */
#include <zu/sckstrm.h>

namespace {

// The socket moves at most 4 GiB - 1 per transfer.
unsigned int Clamp(size_t size)
{
    // Where size_t has 64 bits a plain cast would wrap: 4 GiB would become 0 and move nothing.
    return size > 0xffffffffu ? 0xffffffffu : (unsigned int)size;
}

} // namespace

zuSocketInputStream::zuSocketInputStream(zuSocketBase& socket) : m_inSocket(socket) {}

zuSocketInputStream::~zuSocketInputStream() {}

size_t zuSocketInputStream::OnSysRead(void* buffer, size_t size)
{
    size_t count = m_inSocket.Read(buffer, Clamp(size)).LastCount();
    m_lasterror = m_inSocket.Error() ? zuSTREAM_READ_ERROR : zuSTREAM_NO_ERROR;
    return count;
}

zuSocketOutputStream::zuSocketOutputStream(zuSocketBase& socket) : m_outSocket(socket) {}

zuSocketOutputStream::~zuSocketOutputStream() {}

size_t zuSocketOutputStream::OnSysWrite(const void* buffer, size_t size)
{
    size_t count = m_outSocket.Write(buffer, Clamp(size)).LastCount();
    m_lasterror = m_outSocket.Error() ? zuSTREAM_WRITE_ERROR : zuSTREAM_NO_ERROR;
    return count;
}

zuSocketStream::zuSocketStream(zuSocketBase& socket) : zuSocketInputStream(socket), zuSocketOutputStream(socket) {}

zuSocketStream::~zuSocketStream() {}
