#ifndef ZU_BASE_FILE_H
#define ZU_BASE_FILE_H

#include <zu/base/defs.h>
#include <zu/base/stream.h>
#include <zu/base/string.h>

#include <sys/types.h>

// A file reached through a POSIX descriptor, unbuffered. The object owns the
// descriptor it opened or was given and closes it when destroyed (Detach
// gives it up). Descriptors are opened with O_CLOEXEC. No call throws; a
// failed call returns false / -1 / zuInvalidOffset and sets Error(), with
// the system's errno in GetLastErrno().
class ZU_BASE_API zuFile
{
public:
    enum OpenMode
    {
        read,        // existing file, read only
        write,       // created or truncated, write only
        read_write,  // existing file, read and write
        append,      // created if missing, every write at the end
        write_excl   // created, fails when the file exists
    };

    zuFile();
    // Opens as Open() would; check IsOpened().
    explicit zuFile(const zuString& name, OpenMode mode = read);
    // Takes ownership of an open descriptor.
    explicit zuFile(int fd);
    ~zuFile();

    zuFile(const zuFile&) = delete;
    zuFile& operator=(const zuFile&) = delete;

    // Opens name (closing any file open before); new files get the mode
    // bits perms less the process umask. Returns whether it succeeded; a
    // name containing a NUL byte fails with EINVAL.
    bool Open(const zuString& name, OpenMode mode = read, int perms = 0666);
    // Closes the descriptor; true when there was none or it closed cleanly.
    bool Close();
    bool IsOpened() const { return m_fd >= 0; }

    // Closes any open file and takes ownership of fd.
    void Attach(int fd);
    // Gives up the descriptor without closing it; returns it (-1 when none).
    int Detach();

    // Reads up to count bytes: the number read, 0 at the end of the file,
    // -1 on error. Interrupted calls are retried.
    ssize_t Read(void* buf, size_t count);
    // Writes all count bytes, looping over partial writes and retrying
    // interrupted ones; returns the number written, less than count only on
    // error.
    size_t Write(const void* buf, size_t count);
    // Writes the bytes of s; true when all were written.
    bool Write(const zuString& s);
    // The file has no buffer of its own: true when a file is open.
    bool Flush();

    // Moves the position; returns the new one or zuInvalidOffset.
    zuFileOffset Seek(zuFileOffset ofs, zuSeekMode mode = zuFromStart);
    zuFileOffset SeekEnd(zuFileOffset ofs = 0) { return Seek(ofs, zuFromEnd); }
    // The current position, or zuInvalidOffset (not open, or a pipe).
    zuFileOffset Tell() const;
    // The file's size in bytes, or zuInvalidOffset.
    zuFileOffset Length() const;
    // Whether the position is at or past the end; for descriptors without
    // a position (pipes), whether the last read returned 0.
    bool Eof() const;

    int fd() const { return m_fd; }
    // Whether the last operation failed.
    bool Error() const { return m_error; }
    int GetLastErrno() const { return m_errno; }
    // The name given to Open (empty for an attached descriptor).
    const zuString& GetName() const { return m_name; }

    // Whether name exists and is not a directory.
    static bool Exists(const zuString& name);

private:
    void SetError(int err) const;

    int m_fd;
    mutable bool m_error;
    mutable int m_errno;
    bool m_readEnd;
    zuString m_name;
};

// Removes a file; true on success (false for a name containing a NUL).
ZU_BASE_API bool zuRemoveFile(const zuString& name);
// Renames from to to; with overwrite false it fails when to exists.
ZU_BASE_API bool zuRenameFile(const zuString& from, const zuString& to, bool overwrite = true);

#endif
