#ifndef ZU_BASE_STREAM_H
#define ZU_BASE_STREAM_H

#include <zu/base/defs.h>

#include <cstddef>
#include <vector>

// Byte offsets in streams and files; zuInvalidOffset means "unknown" or
// "not possible" (an unseekable stream, a failed seek).
typedef long long zuFileOffset;
const zuFileOffset zuInvalidOffset = -1;

enum zuSeekMode
{
    zuFromStart,
    zuFromCurrent,
    zuFromEnd
};

// The state left by the last transfer of a stream.
enum zuStreamError
{
    zuSTREAM_NO_ERROR = 0,
    zuSTREAM_EOF = 1,
    zuSTREAM_WRITE_ERROR = 2,
    zuSTREAM_READ_ERROR = 3
};

class zuOutputStream;

// What input and output streams share: the last-error state and the size
// and seek queries. Derived classes report the outcome of their raw
// transfers by setting m_lasterror; m_lastcount holds the byte count of the
// last public transfer. Streams are not copyable.
class ZU_BASE_API zuStreamBase
{
public:
    zuStreamBase();
    virtual ~zuStreamBase();

    zuStreamBase(const zuStreamBase&) = delete;
    zuStreamBase& operator=(const zuStreamBase&) = delete;

    // True while the last error is zuSTREAM_NO_ERROR. Derived streams may add
    // conditions of their own (a file that could not be opened).
    virtual bool IsOk() const { return m_lasterror == zuSTREAM_NO_ERROR; }
    bool operator!() const { return !IsOk(); }

    zuStreamError GetLastError() const { return m_lasterror; }
    // Sets the last-error state, by default back to "no error".
    void Reset(zuStreamError error = zuSTREAM_NO_ERROR) { m_lasterror = error; }

    // Total size in bytes: GetLength() when it is known and fits, else 0.
    virtual size_t GetSize() const;
    // Total length in bytes, or zuInvalidOffset when the stream cannot tell
    // (the default).
    virtual zuFileOffset GetLength() const;
    // Whether SeekI/SeekO can move the position (default: no).
    virtual bool IsSeekable() const;

protected:
    // Raw position control for derived classes; both return the new or the
    // current position, or zuInvalidOffset (the default: not seekable).
    virtual zuFileOffset OnSysSeek(zuFileOffset pos, zuSeekMode mode);
    virtual zuFileOffset OnSysTell() const;

    size_t m_lastcount;
    zuStreamError m_lasterror;
};

// A source of bytes. Derived classes supply OnSysRead; this class adds the
// pushback buffer, the read loop and copying to an output stream.
class ZU_BASE_API zuInputStream : public zuStreamBase
{
public:
    zuInputStream();
    ~zuInputStream() override;

    // The next byte without consuming it, as 0..255, or -1 when none can be
    // read (the last-error state then tells why).
    virtual int Peek();

    // Reads up to size bytes into buf. Bytes pushed back with Ungetch come
    // first; then OnSysRead is called, again and again, as long as each call
    // returns more than 0 bytes, leaves no error and less than size bytes
    // have arrived. So the call returns after the first raw read that gives
    // 0 bytes or sets an error, even when that read was short. The last-error
    // state is cleared at the start (unless size is 0, which does nothing)
    // and then holds what the last raw read reported; LastRead() gives the
    // number of bytes delivered.
    virtual zuInputStream& Read(void* buf, size_t size);

    // Copies everything to out, through one heap buffer of 64 KiB, until
    // this stream delivers nothing more (end or error) or out accepts less
    // than it was given. LastRead() gives the number of bytes read; this
    // stream's state is that of its last read (zuSTREAM_EOF at a normal end),
    // out's that of its last write. A buffer that cannot be allocated sets
    // zuSTREAM_READ_ERROR and copies nothing.
    virtual zuInputStream& Read(zuOutputStream& out);

    // Bytes delivered by the last Read (or GetC/Peek).
    virtual size_t LastRead() const { return m_lastcount; }

    // Whether a read may deliver something: pushed-back bytes are waiting,
    // or there is no error and, when both position and length are known,
    // the position is before the end.
    virtual bool CanRead() const;

    // Moves the read position; returns the new position, or zuInvalidOffset
    // when the stream is not seekable or the seek failed. A successful seek
    // drops the pushed-back bytes and clears the end-of-stream state; a
    // relative seek counts from the position the caller sees (pushed-back
    // bytes included).
    virtual zuFileOffset SeekI(zuFileOffset pos, zuSeekMode mode = zuFromStart);
    // The position the caller sees (the raw position less the pushed-back
    // bytes), or zuInvalidOffset when not seekable.
    virtual zuFileOffset TellI() const;

    // Whether the last read ended at the end of the stream.
    bool Eof() const { return m_lasterror == zuSTREAM_EOF; }

    // The next byte as 0..255, or -1 when none could be read.
    int GetC();

    // Pushes bytes back so that the next reads deliver them first, in the
    // order given; bytes pushed by a later call come out before those of an
    // earlier one. Clears the end-of-stream state. Returns the number of
    // bytes taken (size; 0 for a null buffer or when memory runs out).
    size_t Ungetch(const void* buf, size_t size);
    bool Ungetch(char c);

    // Number of pushed-back bytes waiting.
    size_t GetPushbackSize() const { return m_back.size(); }

    zuInputStream& operator>>(zuOutputStream& out) { return Read(out); }

protected:
    // Reads at most size bytes (size > 0) into buf and returns how many.
    // Sets m_lasterror: zuSTREAM_EOF when nothing is left, an error code on
    // failure, zuSTREAM_NO_ERROR otherwise.
    virtual size_t OnSysRead(void* buf, size_t size) = 0;

private:
    // Pushed-back bytes, the next one to deliver last.
    std::vector<char> m_back;
};

// A sink of bytes. Derived classes supply OnSysWrite.
class ZU_BASE_API zuOutputStream : public zuStreamBase
{
public:
    zuOutputStream();
    ~zuOutputStream() override;

    // Writes size bytes from buf through OnSysWrite, calling it again while
    // each call accepts more than 0 bytes, sets no error and bytes remain.
    // The last-error state is cleared at the start (unless size is 0) and
    // then holds what the last raw write reported; LastWrite() gives the
    // number of bytes accepted.
    virtual zuOutputStream& Write(const void* buf, size_t size);
    // Copies everything that in delivers (in.Read(*this)).
    zuOutputStream& Write(zuInputStream& in);

    virtual size_t LastWrite() const { return m_lastcount; }

    // One byte; false when it was not accepted.
    bool PutC(char c);

    // As SeekI/TellI for the write position.
    virtual zuFileOffset SeekO(zuFileOffset pos, zuSeekMode mode = zuFromStart);
    virtual zuFileOffset TellO() const;

    // Finishes the stream (default: Sync(), then IsOk()).
    virtual bool Close();
    // Pushes buffered bytes to their destination (default: nothing to do).
    virtual void Sync();

    zuOutputStream& operator<<(zuInputStream& in) { return Write(in); }

protected:
    // Writes at most size bytes (size > 0) from buf and returns how many
    // were accepted; sets m_lasterror (zuSTREAM_WRITE_ERROR on failure).
    virtual size_t OnSysWrite(const void* buf, size_t size) = 0;
};

// An input stream over its own copy of a block of bytes. Seekable; reading
// past the end sets zuSTREAM_EOF.
class ZU_BASE_API zuMemoryInputStream : public zuInputStream
{
public:
    // Copies len bytes from data (none for a null pointer).
    zuMemoryInputStream(const void* data, size_t len);
    ~zuMemoryInputStream() override;

    zuFileOffset GetLength() const override;
    bool IsSeekable() const override { return true; }

protected:
    size_t OnSysRead(void* buf, size_t size) override;
    zuFileOffset OnSysSeek(zuFileOffset pos, zuSeekMode mode) override;
    zuFileOffset OnSysTell() const override;

private:
    std::vector<char> m_data;
    size_t m_pos;
};

// An output stream into a growing block of memory. Seekable within the data
// written so far (and up to its end); writing after a seek overwrites, and
// writing at the end appends.
class ZU_BASE_API zuMemoryOutputStream : public zuOutputStream
{
public:
    zuMemoryOutputStream();
    ~zuMemoryOutputStream() override;

    // The bytes written so far; valid until the next write. May be null when
    // nothing was written.
    const char* GetData() const { return m_data.data(); }
    // Number of bytes written so far.
    size_t GetSize() const override { return m_data.size(); }
    zuFileOffset GetLength() const override;
    bool IsSeekable() const override { return true; }

    // Copies up to len bytes of the data into buf; returns how many.
    size_t CopyTo(void* buf, size_t len) const;

protected:
    size_t OnSysWrite(const void* buf, size_t size) override;
    zuFileOffset OnSysSeek(zuFileOffset pos, zuSeekMode mode) override;
    zuFileOffset OnSysTell() const override;

private:
    std::vector<char> m_data;
    size_t m_pos;
};

#endif
