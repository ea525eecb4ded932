#ifndef ZU_FILEPROTO_H
#define ZU_FILEPROTO_H

// The "file" protocol: the path of a file: URL opened as a local file.

#include <zu/base/stream.h>
#include <zu/base/string.h>
#include <zu/protocol.h>

// Opens local files for reading. It is a protocol object so that zuURL can
// create and drive it like the network protocols, but it never uses the
// socket it inherits: "file" URLs need no server, so nothing connects it.
// Connect by name, GetContentType, SetUser and SetPassword keep the
// zuProtocol defaults (false, "", no effect).
class ZU_NET_API zuFileProto : public zuProtocol {
    ZU_DECLARE_DYNAMIC_CLASS(zuFileProto)
public:
    zuFileProto();
    ~zuFileProto() override;

    // Decodes the percent escapes of path and opens the result, unchanged
    // otherwise (no separator changes, the leading '/' kept, query and
    // fragment text included as zuURL passes them), as a local file for
    // reading. Returns a new stream owned by the caller, independent of
    // this object and of other streams, and sets zuPROTO_ERR_NONE; or null
    // with zuPROTO_ERR_NO_FILE when the file cannot be opened, is a
    // directory, or the decoded name contains a NUL byte (which the OS
    // would take as the end of another, shorter name).
    zuInputStream* GetInputStream(const zuString& path) override;
    // The result of the last GetInputStream.
    zuProtocolError GetError() override { return m_errorCode; }
    // Nothing to end: returns true.
    bool Abort() override { return true; }

    // The "file" registry record: no default service, no server needed.
    static zuProtoInfo g_proto_zuFileProto;

private:
    zuProtocolError m_errorCode;
};

// Referenced by the URL unit so that the "file" record is linked wherever
// zuURL is; library-internal.
extern int zuFileProtoProtocolMarker;

#endif
