#ifndef ZU_FS_INET_H
#define ZU_FS_INET_H

// The virtual file system's handler for http: and ftp: locations.
//
// Opening such a location fetches the whole resource through zuURL (so a
// default proxy applies as it does to URLs) into a local temporary file
// and returns a zuFSFile that reads the copy; the connection is finished
// before OpenFile returns. The temporary file is removed when the record's
// stream is destroyed. zuFileSystemInternetModule registers the handler at
// application start-up and removes it at shut-down.

#include <zu/base/file.h>
#include <zu/base/filesys.h>
#include <zu/base/module.h>
#include <zu/base/string.h>
#include <zu/base/wfstream.h>

class ZU_NET_API zuInternetFSHandler : public zuFileSystemHandler {
public:
    zuInternetFSHandler();
    ~zuInternetFSHandler() override;

    // True for a location whose scheme is exactly "http" or "ftp" (letter
    // case matters) and that makes a valid URL once normalised (the scheme
    // is registered and a server is named). Connects to nothing.
    bool CanOpen(const zuString& location) override;

    // Fetches location into a temporary file (prefix "zuhtml", created
    // exclusively with mode 0600, see zuFileName::CreateTempFileName) and
    // returns a record owned by the caller: its stream reads the copy from
    // the start and removes the file when destroyed; its location is the
    // scheme, ':' and the normalised rest without the anchor (e.g.
    // "http://host/page.html" for "http://host/page.html#part"); its MIME
    // type is the response's content type or, when there is none (FTP,
    // HTTP without "Content-Type"), the one for the file extension; its
    // anchor is the location's; its modification time is now. Blocks for
    // the whole download. `fs` is not used.
    //
    // Null, with no temporary file left behind, when the location makes no
    // valid URL, the resource cannot be opened, no temporary file can be
    // made, or the copy is not complete: the transfer ended with an error
    // (an HTTP body shorter than its "Content-Length", a lost connection),
    // the protocol reported an error once the transfer was finished (an FTP
    // final reply other than success), or the copy could not be written
    // (disk full, file size limit).
    zuFSFile* OpenFile(zuFileSystem& fs, const zuString& location) override;
};

// A stream over a temporary file that removes the file when it goes: the
// file is closed first, then removed, whether or not it could be opened.
class ZU_NET_API zuTemporaryFileInputStream : public zuFileInputStream {
public:
    // Opens fileName for reading.
    explicit zuTemporaryFileInputStream(const zuString& fileName);
    // Reads file, which the stream takes over (it must be open for reading
    // under fileName; reading starts at its current position). Null gives a
    // stream that is not ok.
    zuTemporaryFileInputStream(zuFile* file, const zuString& fileName);
    ~zuTemporaryFileInputStream() override;

    const zuString& GetFileName() const { return m_fileName; }

private:
    zuString m_fileName;
};

// Registers a zuInternetFSHandler with zuFileSystem when started and
// removes and deletes it when stopped (unless the application removed it
// before; then nothing is deleted).
class ZU_NET_API zuFileSystemInternetModule : public zuModule {
    ZU_DECLARE_DYNAMIC_CLASS(zuFileSystemInternetModule)
public:
    zuFileSystemInternetModule();
    bool OnInit() override;
    void OnExit() override;

protected:
    // The handler made by the last OnInit (kept after OnExit).
    zuFileSystemHandler* m_handler;
};

#endif
