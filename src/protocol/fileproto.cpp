/*
 * Turns the path of a file URL into an open input stream and leaves the outcome in m_errorCode,
 * which stays at "no file" until the file has passed its checks.
 */
#include <zu/fileproto.h>

#include <zu/base/uri.h>
#include <zu/base/wfstream.h>

#include <memory>
#include <sys/stat.h>

ZU_IMPLEMENT_DYNAMIC_CLASS(zuFileProto, zuProtocol)

zuProtoInfo zuFileProto::g_proto_zuFileProto("file", nullptr, false, CLASSINFO(zuFileProto));

int zuFileProtoProtocolMarker = 0;

zuFileProto::zuFileProto() : m_errorCode(zuPROTO_ERR_NONE) {}

zuFileProto::~zuFileProto() {}

zuInputStream* zuFileProto::GetInputStream(const zuString& path)
{
    m_errorCode = zuPROTO_ERR_NO_FILE;
    const zuString name = zuURI::Unescape(path);
    // Unescape can turn "%00" into a NUL, and a C-string open would end the name there.
    if (name.Find('\0') != zuNOT_FOUND)
        return nullptr;
    std::unique_ptr<zuFileInputStream> stream(new zuFileInputStream(name));
    struct stat st;
    // A directory opens for reading but then gives only read errors.
    if (!stream->IsOk() || ::fstat(stream->GetFile()->fd(), &st) != 0 || S_ISDIR(st.st_mode))
        return nullptr;
    m_errorCode = zuPROTO_ERR_NONE;
    return stream.release();
}
