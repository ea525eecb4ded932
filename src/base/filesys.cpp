/*
 * Opens locations, given as plain paths or URLs, by asking the registered handlers in order of
 * registration and then a built-in handler for local files. The first handler whose CanOpen
 * accepts the location settles the result, even if its OpenFile returns null. The registry is one
 * process-wide vector, used here without a lock. Handlers split a location into scheme, path and
 * anchor with the static helpers, and return a zuFSFile that owns the stream.
 */
#include <zu/base/filesys.h>

#include <zu/base/uri.h>
#include <zu/base/wfstream.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <vector>

ZU_IMPLEMENT_ABSTRACT_CLASS(zuFSFile, zuObject)
ZU_IMPLEMENT_ABSTRACT_CLASS(zuFileSystemHandler, zuObject)
ZU_IMPLEMENT_ABSTRACT_CLASS(zuFileSystem, zuObject)

namespace
{

bool IsSchemeChar(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of location's scheme (before its first ':'), or 0 when the
// text before the first ':' is no scheme or there is no ':'.
size_t SchemeLength(const zuString& location)
{
    // "file:/a" gives 4, while "/a:b" gives 0 because '/' cannot start a scheme. A leading ':'
    // also gives 0.
    for (size_t i = 0; i < location.Len(); ++i)
    {
        const char c = location[i];
        if (c == ':')
            return i;
        if (!IsSchemeChar(c, i == 0))
            return 0;
    }
    return 0;
}

zuString WithoutAnchor(const zuString& location)
{
    // Cuts at the last '#', matching GetAnchor: "a#b#c" splits into "a#b" and "c".
    return location.Find('#') == zuNOT_FOUND ? location : location.BeforeLast('#');
}

struct MimeEntry
{
    const char* ext;
    const char* type;
};

const MimeEntry kMimeTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},         {"txt", "text/plain"},
    {"xml", "text/xml"},          {"json", "application/json"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"css", "text/css"},          {"js", "text/javascript"},    {"pdf", "application/pdf"},
    {"zip", "application/zip"},   {"gz", "application/gzip"},
};

// The handlers in order of registration. Deliberately never freed: the
// handlers left registered at exit stay reachable, and no destructor of
// another library's handler runs during static destruction.
std::vector<zuFileSystemHandler*>& Handlers()
{
    static std::vector<zuFileSystemHandler*>* handlers = new std::vector<zuFileSystemHandler*>;
    return *handlers;
}

// Local files, named by a plain path or a "file:" URL.
class zuLocalFSHandler : public zuFileSystemHandler
{
public:
    bool CanOpen(const zuString& location) override { return GetProtocol(location) == "file"; }

    zuFSFile* OpenFile(zuFileSystem&, const zuString& location) override
    {
        const zuString name = zuFileSystem::URLToFileName(location);
        // An empty name means the location has no local file name, for example because it names
        // another host.
        if (name.IsEmpty())
            return nullptr;
        std::unique_ptr<zuFileInputStream> in(new zuFileInputStream(name));
        struct stat st;
        // A directory opens for reading but gives no bytes, only errors.
        if (!in->IsOk() || ::fstat(in->GetFile()->fd(), &st) != 0 || S_ISDIR(st.st_mode))
            return nullptr;
        // The stream passes from the unique_ptr to the zuFSFile; on the early returns above, the
        // unique_ptr deletes it.
        return new zuFSFile(in.release(), WithoutAnchor(location), GetMimeTypeFromExt(name), GetAnchor(location),
                            zuDateTime(st.st_mtime));
    }
};

zuLocalFSHandler& LocalHandler()
{
    // A static object that is not in Handlers(), so CleanUpHandlers never tries to delete it and
    // local files can still be opened afterwards.
    static zuLocalFSHandler handler;
    return handler;
}

}

zuFSFile::zuFSFile(zuInputStream* stream, const zuString& location, const zuString& mimeType,
                   const zuString& anchor, const zuDateTime& modificationTime)
    : m_stream(stream),
      m_location(location),
      m_mimeType(mimeType),
      m_anchor(anchor),
      m_modificationTime(modificationTime)
{
}

zuFSFile::~zuFSFile() { delete m_stream; }

// Hands the stream to the caller, who must delete it. The destructor then deletes null, which does
// nothing, and a second call returns null.
zuInputStream* zuFSFile::DetachStream()
{
    zuInputStream* stream = m_stream;
    m_stream = nullptr;
    return stream;
}

zuFileSystemHandler::zuFileSystemHandler() = default;

zuFileSystemHandler::~zuFileSystemHandler() = default;

zuString zuFileSystemHandler::FindFirst(const zuString&, int) { return zuString(); }

zuString zuFileSystemHandler::FindNext() { return zuString(); }

zuString zuFileSystemHandler::GetProtocol(const zuString& location)
{
    const size_t n = SchemeLength(location);
    // A location without a scheme counts as "file", which is how plain paths reach the local
    // handler.
    return n ? location.Left(n) : zuString("file");
}

zuString zuFileSystemHandler::GetAnchor(const zuString& location)
{
    return location.Find('#') == zuNOT_FOUND ? zuString() : location.AfterLast('#');
}

zuString zuFileSystemHandler::GetMimeTypeFromExt(const zuString& location)
{
    // Only the last path segment counts, so a dot in a directory name is no extension.
    // "/a.d/x.HTML?v=1.2" is cut to "x.HTML" before the extension is taken, and gives "text/html".
    zuString segment = WithoutAnchor(location).AfterLast('/');
    if (segment.Find('?') != zuNOT_FOUND)
        segment = segment.BeforeFirst('?');
    if (segment.Find('.') != zuNOT_FOUND)
    {
        const zuString ext = segment.AfterLast('.').Lower();
        for (const MimeEntry& entry : kMimeTypes)
            if (ext == entry.ext)
                return zuString(entry.type);
    }
    return zuString("application/octet-stream");
}

zuFileSystem::zuFileSystem() = default;

zuFileSystem::~zuFileSystem() = default;

zuFSFile* zuFileSystem::OpenFile(const zuString& location)
{
    for (zuFileSystemHandler* handler : Handlers())
        if (handler->CanOpen(location))
            return handler->OpenFile(*this, location);
    if (LocalHandler().CanOpen(location))
        return LocalHandler().OpenFile(*this, location);
    return nullptr;
}

void zuFileSystem::AddHandler(zuFileSystemHandler* handler)
{
    // Null and handlers already present are ignored, since a duplicate would be deleted twice by
    // CleanUpHandlers.
    std::vector<zuFileSystemHandler*>& handlers = Handlers();
    if (handler && std::find(handlers.begin(), handlers.end(), handler) == handlers.end())
        handlers.push_back(handler);
}

zuFileSystemHandler* zuFileSystem::RemoveHandler(zuFileSystemHandler* handler)
{
    std::vector<zuFileSystemHandler*>& handlers = Handlers();
    auto it = std::find(handlers.begin(), handlers.end(), handler);
    if (!handler || it == handlers.end())
        return nullptr;
    // The registry gives up the handler without deleting it, so the caller has to delete the
    // returned pointer. Null means it was not registered.
    handlers.erase(it);
    return handler;
}

bool zuFileSystem::HasHandlerForPath(const zuString& location)
{
    for (zuFileSystemHandler* handler : Handlers())
        if (handler->CanOpen(location))
            return true;
    return LocalHandler().CanOpen(location);
}

void zuFileSystem::CleanUpHandlers()
{
    std::vector<zuFileSystemHandler*> handlers;
    // The registry is emptied before the first delete, so a handler destructor that calls
    // RemoveHandler gets null and cannot change the vector being walked.
    handlers.swap(Handlers());
    for (zuFileSystemHandler* handler : handlers)
        delete handler;
}

zuString zuFileSystem::URLToFileName(const zuString& location)
{
    const zuString text = WithoutAnchor(location);
    const size_t schemeLength = SchemeLength(text);
    // A plain path is not unescaped, so "a%20b" names a file with a literal percent sign. A NUL is
    // refused because it would cut the name short as a C string.
    if (schemeLength == 0)
        return text.Find('\0') == zuNOT_FOUND ? text : zuString();
    if (!text.Left(schemeLength).IsSameAs("file", false))
        return zuString();

    zuString rest = text.Mid(schemeLength + 1);
    if (rest.StartsWith("//"))
    {
        rest.Remove(0, 2);
        const int slash = rest.Find('/');
        const zuString authority = slash == zuNOT_FOUND ? rest : rest.Left(static_cast<size_t>(slash));
        if (!authority.IsEmpty() && !authority.IsSameAs("localhost", false))
            return zuString();
        rest = slash == zuNOT_FOUND ? zuString() : rest.Mid(static_cast<size_t>(slash));
    }
    // Unescaping comes after the authority is split off, so an escaped slash cannot end it early.
    // The NUL test has to follow, because "%00" yields one only now.
    const zuString name = zuURI::Unescape(rest);
    return name.Find('\0') == zuNOT_FOUND ? name : zuString();
}
