/*
 * Wraps a single POSIX descriptor with unbuffered reads, writes and seeks, plus a few helpers that
 * work on paths alone. The object owns the descriptor from opening or attaching until it is closed
 * or detached, and -1 means it holds none. Failing system calls leave their errno in the object,
 * while a later successful transfer or seek clears the error flag but not the number. A separate
 * end flag remembers a read that returned nothing, for streams whose length cannot be asked.
 */
#include <zu/base/file.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

zuFile::zuFile() : m_fd(-1), m_error(false), m_errno(0), m_readEnd(false) {}

zuFile::zuFile(const zuString& name, OpenMode mode) : zuFile() { Open(name, mode); }

zuFile::zuFile(int fd) : zuFile() { m_fd = fd; }

zuFile::~zuFile() { Close(); }

// Const because the queries Tell, Length and Eof can fail too and must record why.
void zuFile::SetError(int err) const
{
    m_error = true;
    m_errno = err;
}

bool zuFile::Open(const zuString& name, OpenMode mode, int perms)
{
    // The old descriptor is given up first, so a failed Open leaves the object closed, not on its
    // former file.
    Close();
    m_error = false;
    m_readEnd = false;
    // The OS would take the name only up to its first NUL: another file.
    if (name.Find('\0') != zuNOT_FOUND)
    {
        SetError(EINVAL);
        return false;
    }
    int flags = O_CLOEXEC;
    switch (mode)
    {
    case read:
        flags |= O_RDONLY;
        break;
    case write:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    // Neither creates nor truncates: a missing file is an error here, unlike in the write modes.
    case read_write:
        flags |= O_RDWR;
        break;
    case append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    case write_excl:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    default:
        SetError(EINVAL);
        return false;
    }
    int fd;
    do
        fd = ::open(name.c_str(), flags, perms);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        SetError(errno);
        return false;
    }
    m_fd = fd;
    m_name = name;
    return true;
}

bool zuFile::Close()
{
    // Returns before touching the error state, so closing after a failed Open keeps the reason for
    // the failure.
    if (m_fd < 0)
        return true;
    // Retrying close after EINTR could close a descriptor that another
    // thread has just been given, so the result is taken as it is.
    const int rc = ::close(m_fd);
    // Reset whatever close returned, so that the destructor or a second Close cannot close a
    // reused number.
    m_fd = -1;
    if (rc != 0 && errno != EINTR)
    {
        SetError(errno);
        return false;
    }
    m_error = false;
    return true;
}

void zuFile::Attach(int fd)
{
    Close();
    m_fd = fd;
    m_error = false;
    m_readEnd = false;
    m_name.Clear();
}

// The caller must close the returned descriptor; the destructor then finds -1 and does nothing.
int zuFile::Detach()
{
    const int fd = m_fd;
    m_fd = -1;
    m_name.Clear();
    return fd;
}

ssize_t zuFile::Read(void* buf, size_t count)
{
    if (m_fd < 0)
    {
        SetError(EBADF);
        return -1;
    }
    ssize_t n;
    do
        n = ::read(m_fd, buf, count);
    while (n < 0 && errno == EINTR);
    if (n < 0)
    {
        SetError(errno);
        return -1;
    }
    m_error = false;
    // A request for zero bytes also returns 0 but says nothing about the end, hence the test of
    // count.
    m_readEnd = (n == 0 && count > 0);
    return n;
}

size_t zuFile::Write(const void* buf, size_t count)
{
    if (m_fd < 0)
    {
        SetError(EBADF);
        return 0;
    }
    m_error = false;
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < count)
    {
        // The kernel may take only part: if 4 of 10 bytes go through, the next round offers the 6
        // from p + 4.
        const ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            SetError(errno);
            break;
        }
        // Without progress or an errno the loop would spin forever, so this is reported as an I/O
        // error.
        if (n == 0)
        {
            SetError(EIO);
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

bool zuFile::Write(const zuString& s) { return Write(s.data(), s.Len()) == s.Len(); }

// No data is held back in the object, so only the descriptor is checked; nothing is forced to
// disk.
bool zuFile::Flush()
{
    if (m_fd < 0)
    {
        SetError(EBADF);
        return false;
    }
    return true;
}

zuFileOffset zuFile::Seek(zuFileOffset ofs, zuSeekMode mode)
{
    if (m_fd < 0)
    {
        SetError(EBADF);
        return zuInvalidOffset;
    }
    int whence;
    switch (mode)
    {
    case zuFromStart:
        whence = SEEK_SET;
        break;
    case zuFromCurrent:
        whence = SEEK_CUR;
        break;
    case zuFromEnd:
        whence = SEEK_END;
        break;
    default:
        SetError(EINVAL);
        return zuInvalidOffset;
    }
    const off_t pos = ::lseek(m_fd, static_cast<off_t>(ofs), whence);
    if (pos < 0)
    {
        SetError(errno);
        return zuInvalidOffset;
    }
    m_error = false;
    m_readEnd = false;
    return static_cast<zuFileOffset>(pos);
}

zuFileOffset zuFile::Tell() const
{
    if (m_fd < 0)
    {
        SetError(EBADF);
        return zuInvalidOffset;
    }
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0)
    {
        SetError(errno);
        return zuInvalidOffset;
    }
    return static_cast<zuFileOffset>(pos);
}

zuFileOffset zuFile::Length() const
{
    if (m_fd < 0)
    {
        SetError(EBADF);
        return zuInvalidOffset;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
    {
        SetError(errno);
        return zuInvalidOffset;
    }
    // Pipes, terminals and sockets have no useful size; this result sets no error, and Eof relies
    // on it to switch to the end flag.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return zuInvalidOffset;
    return static_cast<zuFileOffset>(st.st_size);
}

bool zuFile::Eof() const
{
    if (m_fd < 0)
        return true;
    const zuFileOffset len = Length();
    const zuFileOffset pos = len == zuInvalidOffset ? zuInvalidOffset : Tell();
    if (len == zuInvalidOffset || pos == zuInvalidOffset)
        return m_readEnd;
    // True as soon as the position reaches the length: at offset 100 of a 100-byte file, before
    // any read returns 0.
    return pos >= len;
}

bool zuFile::Exists(const zuString& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool zuRemoveFile(const zuString& name)
{
    // unlink would stop at an embedded NUL and delete the file named by the part before it.
    return name.Find('\0') == zuNOT_FOUND && ::unlink(name.c_str()) == 0;
}

bool zuRenameFile(const zuString& from, const zuString& to, bool overwrite)
{
    if (!overwrite)
    {
        // link() refuses an existing target atomically; files that cannot be
        // linked (other file systems) fall back to a check before rename.
        if (::link(from.c_str(), to.c_str()) == 0)
            return ::unlink(from.c_str()) == 0;
        if (errno == EEXIST)
            return false;
        struct stat st;
        // lstat does not follow links, so even a dangling symbolic link counts as an existing
        // target.
        if (::lstat(to.c_str(), &st) == 0)
            return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}
