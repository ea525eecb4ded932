/*
 * Connects zuFile to the input and output stream interfaces, with one class for each direction
 * built on the same plan. A stream either creates its zuFile, from a name or a descriptor, or
 * borrows the caller's; m_file_destroy records which, and the destructor deletes accordingly.
 * Failure to allocate or open is left in m_lasterror, so a caller checks IsOk after construction.
 * The OnSys methods forward to the file and turn its results into stream states.
 */
#include <zu/base/wfstream.h>

#include <new>

zuFileInputStream::zuFileInputStream() : m_file(nullptr), m_file_destroy(false) {}

zuFileInputStream::zuFileInputStream(const zuString& fileName)
    : m_file(new (std::nothrow) zuFile()), m_file_destroy(true)
{
    if (!m_file || !m_file->Open(fileName, zuFile::read))
        m_lasterror = zuSTREAM_READ_ERROR;
}

// The pointer is kept, so the borrowed file has to outlive the stream.
zuFileInputStream::zuFileInputStream(zuFile& file) : m_file(&file), m_file_destroy(false) {}

zuFileInputStream::zuFileInputStream(int fd)
    : m_file(new (std::nothrow) zuFile(fd)), m_file_destroy(true)
{
    if (!m_file)
        m_lasterror = zuSTREAM_READ_ERROR;
}

zuFileInputStream::~zuFileInputStream()
{
    if (m_file_destroy)
        delete m_file;
}

bool zuFileInputStream::IsOk() const
{
    return zuInputStream::IsOk() && m_file && m_file->IsOpened();
}

zuFileOffset zuFileInputStream::GetLength() const
{
    return m_file ? m_file->Length() : zuInvalidOffset;
}

bool zuFileInputStream::IsSeekable() const
{
    // Tell serves as the probe: a file that cannot report a position counts as not seekable.
    return m_file && m_file->Tell() != zuInvalidOffset;
}

size_t zuFileInputStream::OnSysRead(void* buf, size_t size)
{
    if (!m_file || !m_file->IsOpened())
    {
        m_lasterror = zuSTREAM_READ_ERROR;
        return 0;
    }
    const ssize_t n = m_file->Read(buf, size);
    if (n < 0)
    {
        m_lasterror = zuSTREAM_READ_ERROR;
        return 0;
    }
    // A short read is a success: 100 bytes for a request of 4096 leave zuSTREAM_NO_ERROR, and only
    // a count of 0 means the end.
    m_lasterror = n == 0 ? zuSTREAM_EOF : zuSTREAM_NO_ERROR;
    return static_cast<size_t>(n);
}

zuFileOffset zuFileInputStream::OnSysSeek(zuFileOffset pos, zuSeekMode mode)
{
    return m_file ? m_file->Seek(pos, mode) : zuInvalidOffset;
}

zuFileOffset zuFileInputStream::OnSysTell() const
{
    return m_file ? m_file->Tell() : zuInvalidOffset;
}

zuFileOutputStream::zuFileOutputStream() : m_file(nullptr), m_file_destroy(false) {}

zuFileOutputStream::zuFileOutputStream(const zuString& fileName)
    : m_file(new (std::nothrow) zuFile()), m_file_destroy(true)
{
    if (!m_file || !m_file->Open(fileName, zuFile::write))
        m_lasterror = zuSTREAM_WRITE_ERROR;
}

zuFileOutputStream::zuFileOutputStream(zuFile& file) : m_file(&file), m_file_destroy(false) {}

zuFileOutputStream::zuFileOutputStream(int fd)
    : m_file(new (std::nothrow) zuFile(fd)), m_file_destroy(true)
{
    if (!m_file)
        m_lasterror = zuSTREAM_WRITE_ERROR;
}

zuFileOutputStream::~zuFileOutputStream()
{
    if (m_file_destroy)
        delete m_file;
}

bool zuFileOutputStream::IsOk() const
{
    return zuOutputStream::IsOk() && m_file && m_file->IsOpened();
}

zuFileOffset zuFileOutputStream::GetLength() const
{
    return m_file ? m_file->Length() : zuInvalidOffset;
}

bool zuFileOutputStream::IsSeekable() const
{
    return m_file && m_file->Tell() != zuInvalidOffset;
}

bool zuFileOutputStream::Close()
{
    // Taken before closing, because IsOk also asks whether the file is open. An earlier write
    // error thus makes the result false even if closing works. A borrowed file stays open and only
    // its state is reported.
    const bool ok = IsOk();
    if (!m_file_destroy || !m_file)
        return ok;
    return m_file->Close() && ok;
}

void zuFileOutputStream::Sync()
{
    if (m_file)
        m_file->Flush();
}

size_t zuFileOutputStream::OnSysWrite(const void* buf, size_t size)
{
    if (!m_file || !m_file->IsOpened())
    {
        m_lasterror = zuSTREAM_WRITE_ERROR;
        return 0;
    }
    const size_t n = m_file->Write(buf, size);
    // A partial write is an error although its count is returned: 60 of 100 bytes give 60 and
    // zuSTREAM_WRITE_ERROR.
    m_lasterror = n == size ? zuSTREAM_NO_ERROR : zuSTREAM_WRITE_ERROR;
    return n;
}

zuFileOffset zuFileOutputStream::OnSysSeek(zuFileOffset pos, zuSeekMode mode)
{
    return m_file ? m_file->Seek(pos, mode) : zuInvalidOffset;
}

zuFileOffset zuFileOutputStream::OnSysTell() const
{
    return m_file ? m_file->Tell() : zuInvalidOffset;
}
