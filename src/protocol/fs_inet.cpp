/*
 * Opens http and ftp locations for the virtual file system by downloading each one whole into a
 * temporary file and returning a stream over that copy. OpenFile rebuilds the location with
 * StripSchemeAndAnchor, fetches it through zuURL and passes the open file and its name to the
 * temporary-file stream. Until that hand-over TempFileRemover is in charge of the name, so a
 * failed download leaves no file behind. The module creates the handler at start and frees it at
 * exit.
 */
#include <zu/fs_inet.h>

#include "protocol/fs_inet_internal.h"

#include <zu/base/datetime.h>
#include <zu/base/filename.h>
#include <zu/url.h>

#include <memory>

ZU_IMPLEMENT_DYNAMIC_CLASS(zuFileSystemInternetModule, zuModule)

namespace {

const char kTempPrefix[] = "zuhtml";

// Removes a temporary file when the scope ends, unless Keep() was called.
class TempFileRemover {
public:
    explicit TempFileRemover(const zuString& name) : m_name(name) {}
    ~TempFileRemover()
    {
        if (!m_name.IsEmpty())
            zuRemoveFile(m_name);
    }
    TempFileRemover(const TempFileRemover&) = delete;
    TempFileRemover& operator=(const TempFileRemover&) = delete;
    void Keep() { m_name.Empty(); }

private:
    zuString m_name;
};

// Copies in to file; true only when in ended normally (end of stream, not
// an error) and every byte was written.
bool CopyComplete(zuInputStream& in, zuFile& file)
{
    zuFileOutputStream out(file);
    in.Read(out);
    return in.Eof() && out.IsOk();
}

}

zuString StripSchemeAndAnchor(const zuString& location)
{
    zuString rest = location.BeforeLast('#');
    // An empty result means there was no text before a '#', so the whole location is used.
    rest = rest.IsEmpty() ? location.AfterFirst(':') : rest.AfterFirst(':');
    if (!rest.StartsWith("//")) {
        if (rest.IsEmpty() || rest[0] != '/')
            rest.Prepend("//");
        else
            rest.Prepend("/");
    }
    // Mid(2) skips the leading "//", so only a slash after the server counts: "//host" has none
    // and becomes "//host/".
    if (rest.Mid(2).Find('/') == zuNOT_FOUND)
        rest += '/';
    return rest;
}

zuInternetFSHandler::zuInternetFSHandler() {}

zuInternetFSHandler::~zuInternetFSHandler() {}

bool zuInternetFSHandler::CanOpen(const zuString& location)
{
    const zuString protocol = GetProtocol(location);
    if (protocol != "http" && protocol != "ftp")
        return false;
    const zuURL url(protocol + ":" + StripSchemeAndAnchor(location));
    return url.GetError() == zuURL_ERR_NONE;
}

zuFSFile* zuInternetFSHandler::OpenFile(zuFileSystem&, const zuString& location)
{
    const zuString right = GetProtocol(location) + ":" + StripSchemeAndAnchor(location);
    zuURL url(right);
    if (url.GetError() != zuURL_ERR_NONE)
        return nullptr;

    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    if (!in)
        return nullptr;
    zuString mimeType = url.GetProtocol().GetContentType();
    if (mimeType.IsEmpty())
        mimeType = GetMimeTypeFromExt(location);

    std::unique_ptr<zuFile> file(new zuFile);
    const zuString tempName = zuFileName::CreateTempFileName(kTempPrefix, file.get());
    if (tempName.IsEmpty())
        return nullptr;
    // Declared after file, so a failed return removes the name first and closes the descriptor
    // afterwards, which POSIX allows.
    TempFileRemover remover(tempName);

    bool complete = CopyComplete(*in, *file);
    // Ending the transfer may still report its outcome (an FTP download
    // reads its final reply here), so the protocol is asked afterwards.
    in.reset();
    complete = complete && url.GetProtocol().GetError() == zuPROTO_ERR_NONE;
    // Copying leaves the file position at the end; without the rewind the returned stream would
    // have nothing to read.
    if (!complete || file->Seek(0) != 0)
        return nullptr;

    // From here the stream's destructor removes the file, so the remover must let go of the name.
    remover.Keep();
    zuInputStream* copy = new zuTemporaryFileInputStream(file.release(), tempName);
    return new zuFSFile(copy, right, mimeType, GetAnchor(location), zuDateTime::Now());
}

zuTemporaryFileInputStream::zuTemporaryFileInputStream(const zuString& fileName)
    : zuFileInputStream(fileName), m_fileName(fileName)
{
}

zuTemporaryFileInputStream::zuTemporaryFileInputStream(zuFile* file, const zuString& fileName)
    : m_fileName(fileName)
{
    // Takes ownership of an already open file; the destructor closes it because m_file_destroy is
    // set.
    m_file = file;
    m_file_destroy = true;
    if (!m_file)
        m_lasterror = zuSTREAM_READ_ERROR;
}

zuTemporaryFileInputStream::~zuTemporaryFileInputStream()
{
    // The file is closed before it is removed, and the base class must not
    // close it again.
    if (m_file_destroy) {
        delete m_file;
        m_file = nullptr;
        m_file_destroy = false;
    }
    zuRemoveFile(m_fileName);
}

zuFileSystemInternetModule::zuFileSystemInternetModule() : m_handler(nullptr) {}

bool zuFileSystemInternetModule::OnInit()
{
    m_handler = new zuInternetFSHandler;
    zuFileSystem::AddHandler(m_handler);
    return true;
}

void zuFileSystemInternetModule::OnExit()
{
    // The handler is taken out of the file system before it is deleted, so no lookup can reach a
    // freed object.
    delete zuFileSystem::RemoveHandler(m_handler);
}
