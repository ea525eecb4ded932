#ifndef ZU_BASE_WFSTREAM_H
#define ZU_BASE_WFSTREAM_H

#include <zu/base/defs.h>
#include <zu/base/file.h>
#include <zu/base/stream.h>
#include <zu/base/string.h>

// An input stream reading a zuFile. Constructed from a name or a descriptor
// the stream owns its file (m_file_destroy set) and closes it when
// destroyed; constructed from a zuFile it only borrows it, and the file must
// outlive the stream. IsOk() is false when the file is not open. Seekable;
// reading at the end of the file sets zuSTREAM_EOF, a failed read
// zuSTREAM_READ_ERROR.
class ZU_BASE_API zuFileInputStream : public zuInputStream
{
public:
    explicit zuFileInputStream(const zuString& fileName);
    explicit zuFileInputStream(zuFile& file);
    // Takes ownership of fd.
    explicit zuFileInputStream(int fd);
    ~zuFileInputStream() override;

    bool IsOk() const override;
    zuFileOffset GetLength() const override;
    bool IsSeekable() const override;

    zuFile* GetFile() const { return m_file; }

protected:
    // For derived classes that set m_file and m_file_destroy themselves.
    zuFileInputStream();

    size_t OnSysRead(void* buf, size_t size) override;
    zuFileOffset OnSysSeek(zuFileOffset pos, zuSeekMode mode) override;
    zuFileOffset OnSysTell() const override;

    zuFile* m_file;
    bool m_file_destroy;
};

// An output stream writing a zuFile; ownership as for zuFileInputStream.
// From a name the file is created or truncated. A failed or short write
// sets zuSTREAM_WRITE_ERROR.
class ZU_BASE_API zuFileOutputStream : public zuOutputStream
{
public:
    explicit zuFileOutputStream(const zuString& fileName);
    explicit zuFileOutputStream(zuFile& file);
    // Takes ownership of fd.
    explicit zuFileOutputStream(int fd);
    ~zuFileOutputStream() override;

    bool IsOk() const override;
    zuFileOffset GetLength() const override;
    bool IsSeekable() const override;

    // Closes the file when the stream owns it; returns whether the stream
    // was in a good state and the close succeeded. A borrowed file stays
    // open.
    bool Close() override;
    void Sync() override;

    zuFile* GetFile() const { return m_file; }

protected:
    zuFileOutputStream();

    size_t OnSysWrite(const void* buf, size_t size) override;
    zuFileOffset OnSysSeek(zuFileOffset pos, zuSeekMode mode) override;
    zuFileOffset OnSysTell() const override;

    zuFile* m_file;
    bool m_file_destroy;
};

#endif
