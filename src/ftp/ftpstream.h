#ifndef ZU_FTP_FTPSTREAM_H
#define ZU_FTP_FTPSTREAM_H

// The transfer streams that zuFTP hands out; callers see them only as
// zuInputStream / zuOutputStream. Each owns its data socket and, when
// deleted, closes it and lets the client read the transfer's final reply.

#include <zu/ftp.h>
#include <zu/sckstrm.h>

class zuInputFTPStream : public zuSocketInputStream {
public:
    // Takes ownership of data, which carries zuSOCKET_FLAG_WAITALL.
    zuInputFTPStream(zuFTP* ftp, zuSocketBase* data);
    ~zuInputFTPStream() override;

protected:
    // A short read is the end of the stream when the server has closed the
    // data connection, and a read error when the wait ran out first.
    size_t OnSysRead(void* buffer, size_t size) override;

    zuFTP* m_ftp;
    zuSocketBase* m_data;
    bool m_ended;
};

class zuOutputFTPStream : public zuSocketOutputStream {
public:
    // Takes ownership of data, which carries zuSOCKET_FLAG_WAITALL so that
    // each raw write sends everything or fails.
    zuOutputFTPStream(zuFTP* ftp, zuSocketBase* data);
    ~zuOutputFTPStream() override;

protected:
    zuFTP* m_ftp;
    zuSocketBase* m_data;
};

#endif
