/*
 * Opens FTP data connections, runs downloads, uploads and listings over them, and reads the final
 * reply of each on the control connection. A transfer sends TYPE if none is set yet, gets a socket
 * through PASV or PORT, sends its command, and after a 1xx reply accepts the server's connection
 * when in active mode. OpenTransfer then sets m_transferOpen and m_dataSocket, which keep other
 * commands off the control connection. Deleting the returned stream calls FinishDownload or
 * FinishUpload, so the client must outlive its streams. GetList takes the same path but finishes
 * before it returns.
 */
#include <zu/ftp.h>

#include <zu/base/datetime.h>
#include <zu/base/intl.h>
#include <zu/base/log.h>
#include <zu/base/uri.h>

#include "ftp/ftpparse.h"
#include "ftp/ftpstream.h"

#include <memory>

namespace {

const char kTraceMask[] = "ftp";

zuString DottedHost(unsigned long host)
{
    return zuString::Format("%lu.%lu.%lu.%lu", (host >> 24) & 0xff, (host >> 16) & 0xff, (host >> 8) & 0xff,
                            host & 0xff);
}

} // namespace

// In passive mode the result is already connected; in active mode it is a listener that
// AcceptIfActive must still turn into a data connection. The caller owns it either way.
zuSocketBase* zuFTP::GetPort()
{
    zuSocketBase* socket = m_passive ? GetPassivePort() : GetActivePort();
    if (!socket) {
        m_controlBroken = true;
        return nullptr;
    }
    socket->SetTimeout((long)m_defaultTimeout);
    return socket;
}

// The data connection goes to the host of the control connection whatever
// the reply names: a server that named a third host could otherwise make the
// client connect wherever it likes (and servers behind NAT that name their
// private address are reached all the same).
zuSocketBase* zuFTP::GetPassivePort()
{
    if (!DoSimpleCommand("PASV")) {
        zuLogError("%s", _("The FTP server doesn't support passive mode."));
        return nullptr;
    }
    unsigned long host = 0;
    unsigned short port = 0;
    if (!zuftp::ParsePasvReply(m_lastReply, &host, &port)) {
        m_errorCode = zuPROTO_ERR_PROTOCOL;
        return nullptr;
    }

    // Only the port comes from the reply. GetPeer fills in the control connection's remote
    // address, and Service then replaces its port with the one the server named.
    zuIPV4address address;
    if (!GetPeer(address)) {
        m_errorCode = zuPROTO_ERR_NETWORK;
        return nullptr;
    }
    const zuString named = DottedHost(host);
    const zuString peer = address.IPAddress();
    if (named != peer)
        zuLogTrace(kTraceMask, "PASV reply names %s; connecting to the server's address %s instead", named.c_str(),
                   peer.c_str());
    address.Service(port);

    std::unique_ptr<zuSocketClient> client(new zuSocketClient(zuSOCKET_FLAG_NONE));
    client->SetTimeout((long)m_defaultTimeout);
    if (!client->Connect(address, true))
        return nullptr;
    client->Notify(false);
    return client.release();
}

// The listener exists before PORT is sent, because the server may connect as soon as it knows the
// port. Port 0 lets the system pick a free one, which GetLocal reads back for the command.
zuSocketBase* zuFTP::GetActivePort()
{
    zuIPV4address local;
    GetLocal(local);
    zuIPV4address listening;
    listening.AnyAddress();
    listening.Service((unsigned short)0);

    std::unique_ptr<zuSocketServer> server(new zuSocketServer(listening, zuSOCKET_FLAG_NONE));
    if (!server->Ok()) {
        m_errorCode = zuPROTO_ERR_PROTOCOL;
        return nullptr;
    }
    server->GetLocal(listening);
    if (!DoSimpleCommand("PORT", GetPortCmdArgument(local, listening))) {
        m_errorCode = zuPROTO_ERR_PROTOCOL;
        zuLogError("%s", _("The FTP server doesn't support the PORT command."));
        return nullptr;
    }
    server->Notify(false);
    return server.release();
}

// The host comes from the control connection's local address, since the listener is bound to the
// wildcard address, which the server could not connect to. Only the port is taken from the
// listener.
zuString zuFTP::GetPortCmdArgument(const zuIPV4address& local, const zuIPV4address& listening)
{
    zuIPV4address host(local);
    return zuftp::PortArgument(host.IPAddress(), listening.Service());
}

// Only the server's own host may connect: anyone else who reached the
// listening port first would otherwise receive an upload or feed a
// download.
zuSocketBase* zuFTP::AcceptIfActive(zuSocketBase* socket)
{
    if (m_passive)
        return socket;
    // Ownership moves here, so the listener is closed on every return below, accepted or not. The
    // cast relies on m_passive being unchanged since GetPort chose the socket.
    std::unique_ptr<zuSocketServer> server(static_cast<zuSocketServer*>(socket));

    zuIPV4address peer;
    GetPeer(peer);
    const zuString expected = peer.IPAddress();
    // One deadline covers the whole loop, so connections from other hosts cannot extend the wait.
    // With 2500 ms left, WaitForAccept gets 2 seconds and 500 milliseconds.
    const long long deadline = zuGetMonotonicMillis() + (long long)m_defaultTimeout * 1000;
    for (;;) {
        const long long remaining = deadline - zuGetMonotonicMillis();
        if (remaining <= 0 || !server->WaitForAccept((long)(remaining / 1000), (long)(remaining % 1000))) {
            m_errorCode = zuPROTO_ERR_CONNECT;
            zuLogError("%s", _("Timeout while waiting for FTP server to connect, try passive mode."));
            return nullptr;
        }
        zuSocketBase* data = server->Accept(true);
        if (!data)
            return nullptr;
        zuIPV4address from;
        data->GetPeer(from);
        const zuString host = from.IPAddress();
        // Only the addresses are compared, because the server's data connection comes from a
        // different port than its control connection.
        if (host == expected) {
            data->SetTimeout((long)m_defaultTimeout);
            data->Notify(false);
            return data;
        }
        zuLogTrace(kTraceMask, "Closed a data connection from %s: the server is %s", host.c_str(), expected.c_str());
        delete data;
    }
}

// Returns a connected socket with the transfer marked open, or null with nothing marked. The path
// is checked first, so a bad one sends nothing to the server, and TYPE goes out before a data port
// is set up.
zuSocketBase* zuFTP::OpenTransfer(const char* command, const zuString& path)
{
    if (!IsArgumentClean(path))
        return nullptr;
    if (m_transferOpen) {
        m_errorCode = zuPROTO_ERR_STREAMING;
        return nullptr;
    }
    if (m_transferMode == TRANSFER_UNSET && !SetTransferMode(TRANSFER_BINARY))
        return nullptr;
    zuSocketBase* socket = GetPort();
    if (!socket) {
        m_errorCode = zuPROTO_ERR_NETWORK;
        return nullptr;
    }
    // A 1xx reply means the server is about to use the data connection; the final reply comes
    // later and is left for FinishDownload or FinishUpload. In active mode the accept has to wait
    // until after this command, since that is what makes the server connect.
    if (!CheckCommand(zuString(command) + " " + path, '1')) {
        // A well-formed refusal (550 and the like) is the server saying no.
        if (m_errorCode == zuPROTO_ERR_NONE)
            m_errorCode = zuPROTO_ERR_NO_FILE;
        delete socket;
        return nullptr;
    }
    socket = AcceptIfActive(socket);
    if (!socket)
        return nullptr;
    // Wait-all makes a raw read or write cover the full size unless the connection ends, fails or
    // times out. The streams rely on this to tell a short read from an ordinary partial one.
    socket->SetFlags(zuSOCKET_FLAG_WAITALL);
    m_transferOpen = true;
    m_dataSocket = socket;
    return socket;
}

zuInputStream* zuFTP::GetInputStream(const zuString& path)
{
    // The path is decoded before OpenTransfer checks it, so "a%0Ab" is refused for the line feed
    // it turns into.
    zuSocketBase* socket = OpenTransfer("RETR", zuURI::Unescape(path));
    return socket ? new zuInputFTPStream(this, socket) : nullptr;
}

zuOutputStream* zuFTP::GetOutputStream(const zuString& path)
{
    zuSocketBase* socket = OpenTransfer("STOR", path);
    return socket ? new zuOutputFTPStream(this, socket) : nullptr;
}

void zuFTP::FinishDownload(zuSocketBase* data)
{
    // Abort clears m_dataSocket and deals with the replies itself. A stream deleted after that
    // only frees its socket; waiting here for another reply would take one that belongs to a later
    // command.
    const bool current = data == m_dataSocket;
    delete data;
    if (!current)
        return;
    m_dataSocket = nullptr;

    const char reply = GetResult();
    if (reply == '2') {
        m_transferOpen = false;
        return;
    }
    if (reply == 0) {
        // Abort comes first because Close refuses while a transfer is open. Both may overwrite
        // m_errorCode, so the error from reading the reply is put back afterwards.
        const zuProtocolError error = m_errorCode;
        Abort();
        Close();
        m_errorCode = error;
        return;
    }
    // The server did not complete the file; the transfer stays outstanding
    // until Abort.
    m_errorCode = zuPROTO_ERR_NO_FILE;
}

void zuFTP::FinishUpload(zuSocketBase* data, bool ok)
{
    if (data != m_dataSocket) {
        delete data;
        return;
    }
    // Abort still uses the socket through m_dataSocket, so data may be deleted only after it
    // returns.
    if (!ok) {
        Abort();
        delete data;
        m_errorCode = zuPROTO_ERR_NETWORK;
        return;
    }
    // Closing the data connection is what tells the server that the file has ended, so it must
    // come before the wait for the final reply.
    delete data;
    m_dataSocket = nullptr;
    const char reply = GetResult();
    // Cleared whatever the reply was, so unlike a refused download, a refused upload needs no
    // Abort before the next command.
    m_transferOpen = false;
    if (reply != '2' && reply != 0)
        m_errorCode = zuPROTO_ERR_NO_FILE;
}

bool zuFTP::GetList(zuArrayString& files, const zuString& wildcard, bool details)
{
    if (!IsArgumentClean(wildcard))
        return false;
    if (m_transferOpen) {
        m_errorCode = zuPROTO_ERR_STREAMING;
        return false;
    }
    zuSocketBase* socket = GetPort();
    if (!socket)
        return false;
    zuString line(details ? "LIST" : "NLST");
    if (!wildcard.IsEmpty())
        line << " " << wildcard;
    if (!CheckCommand(line, '1')) {
        m_errorCode = zuPROTO_ERR_PROTOCOL;
        zuLogDebug("FTP 'LIST' command returned unexpected result from server");
        delete socket;
        return false;
    }
    socket = AcceptIfActive(socket);
    if (!socket)
        return false;

    // Read in large blocks and split here: one wait and one receive per
    // block rather than per line, and lines that end in a bare LF or not at
    // all (the last one) are kept.
    files.Empty();
    zuftp::ListingSplitter splitter(files);
    // Without wait-all, a read returns what has arrived instead of waiting to fill the whole
    // buffer.
    socket->SetFlags(zuSOCKET_FLAG_NONE);
    char buffer[16384];
    for (;;) {
        socket->Read(buffer, sizeof(buffer));
        const unsigned int n = socket->LastCount();
        if (n > 0)
            splitter.Feed(buffer, n);
        if (n == 0 || socket->Error())
            break;
    }
    splitter.Finish();
    delete socket;
    // The result depends on the final reply, so files may already hold lines when this returns
    // false.
    return CheckResult('2');
}

bool zuFTP::FileExists(const zuString& fileName)
{
    zuArrayString files;
    return GetList(files, fileName, false) && !files.IsEmpty();
}

long long zuFTP::GetFileSize(const zuString& fileName)
{
    if (!IsArgumentClean(fileName) || !FileExists(fileName))
        return -1;

    // SIZE can depend on the transfer type, so it is asked in binary and the earlier type is set
    // again afterwards. If no type had been set, binary stays.
    const TransferMode oldMode = m_transferMode;
    SetTransferMode(TRANSFER_BINARY);
    long long size = -1;
    if (CheckCommand("SIZE " + fileName, '2'))
        size = zuftp::ParseSizeReply(m_lastReply);
    if (oldMode != TRANSFER_UNSET)
        SetTransferMode(oldMode);
    if (size >= 0)
        return size;

    // Without a usable SIZE reply, the size is taken from a detailed listing. The first line that
    // contains the name in any letter case decides, even if its size cannot be parsed.
    zuArrayString files;
    if (!GetList(files, fileName, true) || files.IsEmpty())
        return -1;
    const zuString wanted = fileName.Upper();
    for (const zuString& line : files) {
        if (!line.Upper().Contains(wanted))
            continue;
        size = zuftp::ParseListSize(line);
        if (size < 0)
            zuLogTrace(kTraceMask, line.StartsWith("-") ? "Invalid LIST response" : "Invalid or unknown LIST response");
        return size;
    }
    return -1;
}

zuInputFTPStream::zuInputFTPStream(zuFTP* ftp, zuSocketBase* data)
    : zuSocketInputStream(*data), m_ftp(ftp), m_data(data), m_ended(false)
{
}

zuInputFTPStream::~zuInputFTPStream()
{
    m_ftp->FinishDownload(m_data);
}

size_t zuInputFTPStream::OnSysRead(void* buffer, size_t size)
{
    // Once the end has been seen, later reads report it again without touching the socket.
    if (m_ended) {
        m_lasterror = zuSTREAM_EOF;
        return 0;
    }
    const size_t count = zuSocketInputStream::OnSysRead(buffer, size);
    // A wait-all read comes back short when the connection ended or the wait
    // ran out. Only an ended connection still shows as readable (its end of
    // stream) at once; whether the file came whole is the final reply's say.
    if (m_lasterror == zuSTREAM_READ_ERROR && m_ftp->m_dataSocket == m_data && m_data->WaitForRead(0, 0)) {
        m_ended = true;
        m_lasterror = zuSTREAM_EOF;
    }
    return count;
}

zuOutputFTPStream::zuOutputFTPStream(zuFTP* ftp, zuSocketBase* data)
    : zuSocketOutputStream(*data), m_ftp(ftp), m_data(data)
{
}

// The stream's state at deletion decides the outcome: after a failed write the transfer is
// aborted, otherwise the file is ended normally.
zuOutputFTPStream::~zuOutputFTPStream()
{
    m_ftp->FinishUpload(m_data, IsOk());
}
