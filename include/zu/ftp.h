#ifndef ZU_FTP_H
#define ZU_FTP_H

// The FTP client: the control connection with its commands and replies, and
// the data connections of downloads, uploads and listings.
//
// A zuFTP is itself the control-connection socket. Connect logs in (USER,
// then PASS when the server asks for it); each command is one line, and its
// reply is reduced to the reply value: the first character of the reply
// code ('1' to '5'), or 0 when no valid reply was read. GetLastResult gives
// the whole reply, its lines joined by LF.
//
// Data connections are passive by default (PASV, then the client connects)
// or active (SetPassive(false): the client listens, names its port with
// PORT and accepts the server's connection). Downloads and uploads are
// streams owned by the caller; deleting the stream closes the data
// connection and reads the transfer's final reply, after which GetError()
// tells whether the server completed the transfer. While a stream is open
// every other command (and Close) is refused with zuPROTO_ERR_STREAMING;
// Abort ends the transfer at once. The zuFTP must outlive its streams.
//
// Safety:
// - Every argument (user, password, path, directory, wildcard, new name)
//   that contains CR, LF or NUL -- for downloads after percent-decoding --
//   is refused before anything is written to the server: the operation
//   fails with zuPROTO_ERR_PROTOCOL.
// - The password never appears in a trace: a PASS line is traced as
//   "PASS " and one '*' per character.
// - A passive data connection always goes to the control connection's
//   peer, with the port of the PASV reply; a reply naming another host is
//   traced under "ftp" and its host is not used.
// - In active mode only a connection from the control connection's peer is
//   accepted; others are closed and the wait goes on until the timeout.
//
// Traces go to the mask "ftp": "==> command" for each line sent, "<== code
// text" for each reply line.
//
// Control broken: once a reply line could not be read (time-out, lost
// connection) or a data connection could not be set up, the object never
// reads a reply again (every command yields 0), also after a new Connect.

#include <zu/base/arrstr.h>
#include <zu/base/stream.h>
#include <zu/base/string.h>
#include <zu/protocol.h>
#include <zu/sckaddr.h>
#include <zu/sckstrm.h>

class zuInputFTPStream;
class zuOutputFTPStream;

class ZU_NET_API zuFTP : public zuProtocol {
    ZU_DECLARE_DYNAMIC_CLASS(zuFTP)
public:
    // The representation type last accepted by the server.
    enum TransferMode { TRANSFER_UNSET = 0, TRANSFER_ASCII = 1, TRANSFER_BINARY = 2 };

    // Not connected; user "anonymous", password user@fully.qualified.host,
    // passive mode, a 60 s timeout, no socket events.
    zuFTP();
    // Aborts an outstanding transfer, then Close().
    ~zuFTP() override;

    using zuProtocol::Connect;
    // Connects (always waiting; `wait` is not used), reads the greeting and
    // logs in with the user and password set. The transfer type counts as
    // unchosen again, so the next transfer sends TYPE. False: zuPROTO_ERR_NETWORK
    // when the connection fails, zuPROTO_ERR_CONNECT for an empty user name
    // (the socket stays connected), zuPROTO_ERR_PROTOCOL for a user or
    // password with CR, LF or NUL (nothing is connected); a refused login
    // closes the connection (QUIT, then close) and leaves the error of the
    // reply reading (zuPROTO_ERR_NONE for a well-formed refusal).
    bool Connect(zuSockAddress& address, bool wait = true) override;
    // Resolves host with the service "ftp", then Connect(address).
    bool Connect(const zuString& host) override;
    // Sends QUIT (a refusal is only logged) and closes the control socket;
    // false with zuPROTO_ERR_STREAMING while a transfer stream is open.
    bool Close() override;

    // Sends one command line (CR LF added) and returns the reply value.
    // 0 with zuPROTO_ERR_STREAMING while a stream is open, with
    // zuPROTO_ERR_PROTOCOL for a command holding CR, LF or NUL (nothing is
    // written), with zuPROTO_ERR_NETWORK when the write fails.
    char SendCommand(const zuString& command);
    // SendCommand(command) == expected.
    bool CheckCommand(const zuString& command, char expected);
    // The last reply, lines joined by LF; valid until the next reply is read.
    const zuString& GetLastResult() const { return m_lastReply; }
    zuProtocolError GetError() override { return m_errorCode; }

    // Sends "TYPE A" or "TYPE I" unless the mode is already in force.
    bool SetTransferMode(TransferMode mode);
    bool SetAscii() { return SetTransferMode(TRANSFER_ASCII); }
    bool SetBinary() { return SetTransferMode(TRANSFER_BINARY); }
    // Takes effect at the next data connection.
    void SetPassive(bool passive) { m_passive = passive; }
    // Timeout of the control socket (set at once) and of every data socket.
    void SetDefaultTimeout(unsigned int seconds);
    // Used by the next Connect.
    void SetUser(const zuString& user) override { m_userName = user; }
    void SetPassword(const zuString& password) override { m_password = password; }

    // "CWD", "MKD", "RMD" with the argument (no blank for an empty one);
    // true on a '2' reply.
    bool ChDir(const zuString& dir);
    bool MkDir(const zuString& dir);
    bool RmDir(const zuString& dir);
    // The quoted directory of the PWD reply (a doubled quote stands for one);
    // empty on failure.
    zuString Pwd();
    // "RNFR old" ('3' wanted), then "RNTO new" ('2').
    bool Rename(const zuString& oldName, const zuString& newName);
    // "DELE path".
    bool RmFile(const zuString& path);
    // Ends the outstanding transfer: closes its data connection, sends ABOR
    // and reads the transfer's and the ABOR's replies (426 then 226, 225
    // alone, 226 then 225, ...). True without a transfer (nothing is sent)
    // and when the server confirmed the abort. The transfer's stream, when
    // deleted afterwards, reads no reply.
    bool Abort() override;

    // Download: TYPE I unless a type was chosen, a data connection, "RETR "
    // and the path with its percent-escapes decoded. Null on failure
    // (zuPROTO_ERR_NETWORK when no data connection could be made). The
    // stream ends (end-of-stream state) when the server closes the data
    // connection; after the stream is deleted GetError() is
    // zuPROTO_ERR_NONE only when the final reply began with '2'.
    zuInputStream* GetInputStream(const zuString& path) override;
    // Upload: as the download with "STOR " and the path unchanged. Every
    // byte written is sent or the write fails. After the stream is deleted
    // GetError() is zuPROTO_ERR_NONE only when the final reply began with
    // '2' (a 452 gives zuPROTO_ERR_NO_FILE).
    virtual zuOutputStream* GetOutputStream(const zuString& path);

    // "LIST" (details) or "NLST", with " wildcard" when it is not empty;
    // files gets one entry per line of the listing. True when the final
    // reply begins with '2'.
    bool GetList(zuArrayString& files, const zuString& wildcard = zuString(), bool details = false);
    bool GetFilesList(zuArrayString& files, const zuString& wildcard = zuString())
    {
        return GetList(files, wildcard, false);
    }
    bool GetDirList(zuArrayString& files, const zuString& wildcard = zuString())
    {
        return GetList(files, wildcard, true);
    }
    // An NLST of fileName lists something.
    bool FileExists(const zuString& fileName);
    // The size in bytes from SIZE, else from a LIST line of the file (Unix
    // or DOS style); -1 when none is known or the file does not exist.
    long long GetFileSize(const zuString& fileName);

    // The "ftp" registry record: service "ftp", needs a server.
    static zuProtoInfo g_proto_zuFTP;

protected:
    // Reads one reply; its reply value, or 0.
    char GetResult();
    bool CheckResult(char expected) { return GetResult() == expected; }
    // command, and " argument" when it is not empty, through CheckCommand
    // with '2'.
    bool DoSimpleCommand(const char* command, const zuString& argument = zuString());

    // A data connection in the current mode, with m_defaultTimeout; null
    // marks the control connection broken.
    zuSocketBase* GetPort();
    zuSocketBase* GetPassivePort();
    zuSocketBase* GetActivePort();
    // "h1,h2,h3,h4,p1,p2" for local's host and listening's port.
    zuString GetPortCmdArgument(const zuIPV4address& local, const zuIPV4address& listening);
    // In active mode accepts the server's connection on the listening
    // socket (which is deleted); in passive mode returns socket itself.
    zuSocketBase* AcceptIfActive(zuSocketBase* socket);

    zuString m_userName;
    zuString m_password;
    zuString m_lastReply;
    zuProtocolError m_errorCode;
    bool m_transferOpen;
    TransferMode m_transferMode;
    bool m_passive;
    unsigned int m_defaultTimeout;
    bool m_controlBroken;

private:
    // Sets zuPROTO_ERR_PROTOCOL and returns false when text holds CR, LF
    // or NUL.
    bool IsArgumentClean(const zuString& text);
    // Writes every byte of the line, waiting up to the socket's timeout.
    bool WriteLine(const zuString& line);
    // Reads a reply if one arrives within the given seconds; 0 otherwise
    // (nothing was read, nothing changes).
    char GetResultIfAny(long seconds);
    // The shared part of GetInputStream and GetOutputStream.
    zuSocketBase* OpenTransfer(const char* command, const zuString& path);
    // Called by the streams when they are deleted.
    void FinishDownload(zuSocketBase* data);
    void FinishUpload(zuSocketBase* data, bool ok);

    // The data socket of the outstanding transfer (owned by its stream);
    // null when none is open or after Abort took it over.
    zuSocketBase* m_dataSocket;

    friend class zuInputFTPStream;
    friend class zuOutputFTPStream;
};

// Referenced by the URL unit so that the "ftp" record is linked wherever
// zuURL is; library-internal.
extern int zuFTPProtocolMarker;

#endif
