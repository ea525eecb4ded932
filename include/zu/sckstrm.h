#ifndef ZU_SCKSTRM_H
#define ZU_SCKSTRM_H

// Streams over a socket. They neither own nor configure the socket: its
// flags, timeout and connection state decide how each raw transfer waits.
// The socket must outlive the stream; destroying a stream leaves the socket
// open. The end of a connection is not end of file: a raw read that gets
// nothing sets the read error, and LastError of the socket tells why.
// Socket streams do not seek: SeekI/TellI/SeekO/TellO return zuInvalidOffset.

#include <zu/base/stream.h>
#include <zu/socket.h>

class ZU_NET_API zuSocketInputStream : public zuInputStream {
public:
    explicit zuSocketInputStream(zuSocketBase& socket);
    ~zuSocketInputStream() override;

    zuFileOffset SeekI(zuFileOffset, zuSeekMode = zuFromStart) override { return zuInvalidOffset; }
    zuFileOffset TellI() const override { return zuInvalidOffset; }

protected:
    // One zuSocketBase::Read; the read error mirrors the socket's Error().
    size_t OnSysRead(void* buffer, size_t size) override;

    zuSocketBase& m_inSocket;
};

class ZU_NET_API zuSocketOutputStream : public zuOutputStream {
public:
    explicit zuSocketOutputStream(zuSocketBase& socket);
    ~zuSocketOutputStream() override;

    zuFileOffset SeekO(zuFileOffset, zuSeekMode = zuFromStart) override { return zuInvalidOffset; }
    zuFileOffset TellO() const override { return zuInvalidOffset; }

protected:
    // One zuSocketBase::Write; the write error mirrors the socket's Error().
    size_t OnSysWrite(const void* buffer, size_t size) override;

    zuSocketBase& m_outSocket;
};

class ZU_NET_API zuSocketStream : public zuSocketInputStream, public zuSocketOutputStream {
public:
    explicit zuSocketStream(zuSocketBase& socket);
    ~zuSocketStream() override;
};

#endif
