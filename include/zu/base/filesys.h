#ifndef ZU_BASE_FILESYS_H
#define ZU_BASE_FILESYS_H

// The virtual file system: locations (URL-like texts such as
// "file:///tmp/a.txt", "/tmp/a.txt" or "http://host/page.html#part") are
// opened as input streams through handlers registered for kinds of
// location. Local files are served by a built-in handler that is always
// there; applications and libraries add handlers for other kinds.
//
// Threads: none of this is locked; the handler list is used from one thread
// at a time (normally registered by modules at start-up and shut-down).

#include <zu/base/datetime.h>
#include <zu/base/defs.h>
#include <zu/base/object.h>
#include <zu/base/stream.h>
#include <zu/base/string.h>

class zuFileSystem;

// One opened file: its stream, the location it was opened from, its MIME
// type, the anchor of the location and its modification time. The record
// owns the stream and deletes it when destroyed, unless DetachStream gave
// it away.
class ZU_BASE_API zuFSFile : public zuObject
{
    ZU_DECLARE_ABSTRACT_CLASS(zuFSFile)

public:
    // Takes ownership of stream (may be null).
    zuFSFile(zuInputStream* stream, const zuString& location, const zuString& mimeType, const zuString& anchor,
             const zuDateTime& modificationTime);
    ~zuFSFile() override;

    zuFSFile(const zuFSFile&) = delete;
    zuFSFile& operator=(const zuFSFile&) = delete;

    // The stream, still owned by the record; null after DetachStream.
    zuInputStream* GetStream() const { return m_stream; }
    // Hands the stream to the caller, who deletes it; the record then has
    // none. Null when it had none.
    zuInputStream* DetachStream();

    const zuString& GetLocation() const { return m_location; }
    const zuString& GetMimeType() const { return m_mimeType; }
    const zuString& GetAnchor() const { return m_anchor; }
    const zuDateTime& GetModificationTime() const { return m_modificationTime; }

private:
    zuInputStream* m_stream;
    zuString m_location;
    zuString m_mimeType;
    zuString m_anchor;
    zuDateTime m_modificationTime;
};

// A handler for one kind of location. Derived classes say which locations
// they accept (CanOpen) and open them (OpenFile); the helpers below take a
// location apart.
class ZU_BASE_API zuFileSystemHandler : public zuObject
{
    ZU_DECLARE_ABSTRACT_CLASS(zuFileSystemHandler)

public:
    zuFileSystemHandler();
    ~zuFileSystemHandler() override;

    // Whether this handler serves location. Must not open anything.
    virtual bool CanOpen(const zuString& location) = 0;
    // Opens location; a new record owned by the caller, or null.
    virtual zuFSFile* OpenFile(zuFileSystem& fs, const zuString& location) = 0;
    // Directory listing: the first (then the next) name matching pattern, or
    // an empty text when there is none. Handlers that cannot list keep
    // these defaults, which find nothing.
    virtual zuString FindFirst(const zuString& pattern, int flags = 0);
    virtual zuString FindNext();

    // The scheme of location: the text before its first ':' when that is a
    // scheme (a letter, then letters, digits, '+', '-' or '.'), as written;
    // "file" for a location without one (a plain path).
    static zuString GetProtocol(const zuString& location);
    // The text after the last '#' of location; empty without one.
    static zuString GetAnchor(const zuString& location);
    // The MIME type for the extension of location's last path segment
    // (ignoring the anchor and a query), compared without regard to letter
    // case: a small table of common types, "application/octet-stream" for
    // any other extension or none.
    static zuString GetMimeTypeFromExt(const zuString& location);
};

// The entry point of the virtual file system. Handlers are process-wide;
// a zuFileSystem object only opens through them.
class ZU_BASE_API zuFileSystem : public zuObject
{
    ZU_DECLARE_ABSTRACT_CLASS(zuFileSystem)

public:
    zuFileSystem();
    ~zuFileSystem() override;

    // Opens location through the first registered handler (in order of
    // registration) whose CanOpen accepts it, then, when none does, through
    // the built-in handler for local files. Returns a new record owned by
    // the caller, or null when no handler accepts the location or the one
    // that does cannot open it (no other handler is tried then).
    zuFSFile* OpenFile(const zuString& location);

    // Registers handler after the ones registered before; the file system
    // owns it from now on (CleanUpHandlers deletes it) until RemoveHandler
    // gives it back. A null handler, or one already registered, is ignored.
    static void AddHandler(zuFileSystemHandler* handler);
    // Unregisters handler and gives it back to the caller; returns it, or
    // null when it was not registered (then nothing changes).
    static zuFileSystemHandler* RemoveHandler(zuFileSystemHandler* handler);
    // Whether some handler (the built-in one included) accepts location.
    static bool HasHandlerForPath(const zuString& location);
    // Unregisters and deletes every registered handler.
    static void CleanUpHandlers();

    // The local file name of a file location, without the anchor (from the
    // last '#'): for a "file:" URL, the scheme and an authority that is
    // empty or "localhost" are removed and the percent escapes decoded
    // ("file:///tmp/a%20b" and "file:/tmp/a%20b" give "/tmp/a b"); a
    // location without a scheme is a name already and is not decoded. Empty
    // when location is not a local file (another scheme, another host) or
    // when the name would contain a NUL byte.
    static zuString URLToFileName(const zuString& location);
};

#endif
