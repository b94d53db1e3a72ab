// FTP client for the update run: one logged-in control connection kept for the whole run, listings,
// sizes and downloads streamed to disk, with status and work events raised synchronously from inside
// the calls on the calling (user-interface) thread. The bytes themselves move on a worker thread
// (libcurl's multi interface, its sockets polled every few milliseconds) while the calling thread
// runs the handlers, so a slow handler (a window repainting) does not hold the data back in the
// socket.
#pragma once

#include "platform/core/error.h"
#include "platform/ftp/ftplisting.h"

#include <QObject>
#include <QString>

#include <memory>

namespace zu::ftp {

// What kind of failure ended a call, for wording it to the operator.
enum class FtpFailure {
    Resolve,     // the server's name does not resolve
    Connect,     // nobody answers at the address (refused, unreachable)
    Login,       // the server refused the user name or password
    Tls,         // the secure connection could not be set up (the server offers no TLS, handshake failed)
    TlsVerify,   // the server's certificate is not trusted or names another host
    Timeout,     // connecting and logging in took longer than the connect timeout
    Stalled,     // the server sent nothing for the stall timeout
    NotFound,    // the file or folder does not exist on the server (or may not be entered)
    TransferCut, // a transfer that had begun did not complete
    LocalWrite,  // the local file could not be created, written or resumed
    Aborted,     // disconnectFromHost() during the call
    Other,
    // The server refused REST (any reply but 350) for a resumed get(). Nothing was written to the
    // local file: the caller may remove it and fetch the file again from its first byte.
    ResumeRefused,
    // A reply or a listing that cannot be what it claims: a SIZE reply that is not a plain size, a
    // listing past MaxListingBytes or MaxListingEntries.
    BadReply,
    // The server sent more bytes than the size the file was expected to have: the transfer stops
    // there, and nothing past that size is written.
    Oversized,
};

// The largest file a SIZE reply may announce (16 TiB, the largest file NTFS holds with its usual
// cluster size): a larger number is no file that a site can store.
inline constexpr qint64 MaxFileSize = qint64(1) << 44;
// A listing larger than either limit is refused (FtpFailure::BadReply) instead of being parsed: a
// product folder holds tens of files, and 100,000 entries are read in well under a second.
inline constexpr qint64 MaxListingBytes = 64 * 1024 * 1024;
inline constexpr qsizetype MaxListingEntries = 200'000;
// A data transfer whose rate (libcurl's measure over its last few seconds) stays below this many
// bytes a second for the whole stall timeout fails as FtpFailure::Stalled, like one that moves
// nothing: a server that drip-feeds a byte every few seconds would otherwise hold the run for ever.
inline constexpr long MinTransferRate = 1024;

enum class TlsMode {
    Off,      // plain FTP
    Required, // explicit FTPS (AUTH TLS) for control and data, certificate and host name verified
};

// What the client throws. message() is an English text for logs; when the failure came with a reply
// of the server (replyCode() != 0), message() is that reply's text, also kept in replyText().
// codes() holds libcurl's code, then the reply code when there is one.
class FtpError final : public zu::Error
{
public:
    FtpError(FtpFailure failure, QString message, std::vector<long> codes = {}, int replyCode = 0,
             QString replyText = {});
    FtpFailure failure() const noexcept { return m_failure; }
    int replyCode() const noexcept { return m_replyCode; }
    const QString& replyText() const noexcept { return m_replyText; }

private:
    FtpFailure m_failure;
    int m_replyCode;
    QString m_replyText;
};

// The kind of an error thrown by the client; Other for any other zu::Error (one thrown by a handler).
FtpFailure failureOf(const zu::Error& error);

class FtpClient final : public QObject
{
    Q_OBJECT

public:
    // Connection and transfer states, with the values the progress display switches on.
    enum Status {
        hsResolving = 0,
        hsConnecting = 1,
        hsConnected = 2,
        hsDisconnecting = 3,
        hsDisconnected = 4,
        hsStatusText = 5,
        ftpTransfer = 6,
        ftpReady = 7,
        ftpAborted = 8,
    };
    Q_ENUM(Status)

    enum WorkMode { wmRead, wmWrite };
    Q_ENUM(WorkMode)

    explicit FtpClient(QObject* parent = nullptr);
    // Closes an open connection silently (no events). Never destroy the client from inside one of
    // its own signal handlers: use deleteLater().
    ~FtpClient() override;

    // Used by the next connectToHost(). Passive (EPSV, then PASV) is the default; active mode offers
    // EPRT/PORT on the control connection's own address. IPv4 only; proxies from the environment are
    // ignored.
    void setHost(const QString& host);
    QString host() const { return m_host; }
    void setPort(quint16 port);
    quint16 port() const { return m_port; }
    void setUsername(const QString& userName);
    QString username() const { return m_userName; }
    void setPassword(const QString& password); // never shown in a message or an error text
    void setPassive(bool passive);
    bool passive() const { return m_passive; }
    // Seconds that connecting and logging in may take in all (0, the default: no limit). Failure:
    // FtpFailure::Timeout.
    void setConnectTimeout(int seconds);
    // Seconds that a call may go without receiving a byte from the server, data or reply (0, the
    // default: no limit); in active mode also how long the server may take to open the data
    // connection. Failure: FtpFailure::Stalled, within about a second of the limit. A data transfer
    // that stays below MinTransferRate (1 KB a second) for that long fails the same way. The final
    // reply after a transfer's data is awaited at most a minute in any case.
    void setStallTimeout(int seconds);
    // Off by default. Required: AUTH TLS before the user name is sent, protected data connections,
    // and never a fall-back to plain FTP: a server without TLS, an untrusted certificate or another
    // host name fail the connection (FtpFailure::Tls, TlsVerify) before any password is sent.
    // libcurl 7.87 and 7.88 (Debian 12) cannot protect an active-mode data connection: there,
    // Required with active mode fails at once (FtpFailure::Tls) instead of hanging mid-transfer.
    void setTls(TlsMode mode);
    TlsMode tls() const { return m_tls; }
    // PEM file of the certificate authorities trusted with TlsMode::Required; empty (the default):
    // the system's store.
    void setCaFile(const QString& path);

    // Opens the control connection and logs in. Status: hsResolving, hsConnecting, hsConnected,
    // ftpReady. Throws FtpError with the server's own reply text (login refused) or libcurl's
    // message (resolution, refusal, TLS). Connecting while connected throws.
    void connectToHost();
    // Whether a logged-in session is open: from a successful connectToHost() until disconnectFromHost()
    // (false as soon as a disconnect was asked for). All commands reuse that one control connection;
    // only if the server itself dropped it does the next command connect and log in again, silently.
    bool isConnected() const;

    // CWD relative to the current folder ("a/b" goes down two levels, a leading "/" starts from the
    // server's root). Throws with the server's reply text when the folder cannot be entered; the
    // current folder is then unchanged.
    void changeDir(const QString& folder);

    // LIST of the current folder (ASCII mode for the listing, binary again afterwards), parsed with
    // parseListing() against the current local time: raw line i belongs to entry i. A data transfer:
    // ftpTransfer, workBegin(wmRead, 0), work..., workEnd, ftpReady. A listing of more than
    // MaxListingBytes (the transfer stops there) or MaxListingEntries lines throws BadReply.
    // Over TLS, a listing that ends with a line end and is then followed by 5 seconds of silence on
    // a data connection that the server keeps open is taken as whole (as get() does with a file
    // whose size is in), and the control connection is logged in again for the next command.
    // Without TLS only the server's close ends a listing.
    Listing list();

    // SIZE in binary mode: the size in bytes, or -1 when the server does not answer 213 (missing
    // file, command not supported). A 213 reply that is not a plain decimal number from 0 to
    // MaxFileSize ("-5", "1e23", "abc", 2^63-1) throws BadReply with the reply's text. Throws
    // otherwise only when the connection itself fails.
    qint64 size(const QString& fileName);

    // Names travel in UTF-8, or in the 8-bit encoding of the last listing when it was not UTF-8.

    // RETR (binary) of a file of the current folder into localPath, the data straight to disk piece
    // by piece. With resumeFrom 0 an existing file there is replaced. With resumeFrom > 0 the first
    // resumeFrom bytes of localPath are kept (anything after them is cut off; a shorter file throws
    // LocalWrite), REST resumeFrom is sent and the rest is appended; when the server's file is
    // exactly that long nothing is transferred. A data transfer: ftpTransfer, workBegin(wmRead, the
    // size announced in the server's 150 reply, or 0), work(wmRead, bytes of the whole file so far,
    // resumeFrom included), workEnd, then ftpReady, or ftpAborted when it failed. Throws on any
    // failure (missing file, data connection cut, server gone or stalled, disk full), with the
    // server's reply text or libcurl's message; a transfer the server does not confirm with 226 is
    // never reported as complete (one ended by the client once whole, as below, excepted). What
    // arrived stays at localPath.
    // A refused REST throws ResumeRefused before any byte is written: the kept bytes are as they
    // were, and the caller removes the partial copy and calls get() again with resumeFrom 0.
    // The file's size is expectedSize (the whole file's, from size(); -1: unknown), else the one the
    // server announced (the 213 reply to the SIZE that a resumed RETR sends first, or "(N bytes)" in
    // the 150 reply of a fresh one). It is exact: a server that sends more is cut off at once
    // (Oversized), with localPath holding exactly that many bytes; a transfer that ends with fewer
    // throws TransferCut even when the server confirms it. Once that many bytes are in, the file is
    // complete: a server that then keeps the data connection open (vsftpd waiting for a TLS close
    // that schannel does not send) does not hold the call for more than a second, and for later
    // files of the session not at all; the control connection is then closed and the next command
    // logs in again by itself.
    void get(const QString& remoteName, const QString& localPath, qint64 resumeFrom = 0,
             qint64 expectedSize = -1);

    // Closes the connection (QUIT): hsDisconnecting, hsDisconnected. Does nothing when no connection
    // is open. Called from inside a handler while a call is running, it ends that call as a failure:
    // hsDisconnecting at once; then the transfer under way stops (workEnd, ftpAborted), the
    // connection closes (hsDisconnected) and the running call throws.
    void disconnectFromHost();

    // Handlers run inside the calls above. Any other command called from a handler throws ("busy"),
    // and an exception leaving a handler ends the running call, which then throws it on.
signals:
    // `text` is the client's own (English) description of the state.
    void status(zu::ftp::FtpClient::Status status, const QString& text);
    // Once at the start of each data transfer (listings included).
    void workBegin(zu::ftp::FtpClient::WorkMode mode, qint64 countMax);
    // The bytes moved so far. Not once per piece: while a transfer runs, every 30 ms when data came
    // meanwhile and at least every 100 ms when none did (a stalled server), and once at the end with
    // the final count, so that a gauge moves smoothly and a handler that processes pending events
    // keeps the window answering. A per-piece event would cost a fast download much of its speed. A
    // handler may process pending events and may call disconnectFromHost().
    void work(zu::ftp::FtpClient::WorkMode mode, qint64 count);
    // Once at the end of each data transfer that began, successful or not.
    void workEnd(zu::ftp::FtpClient::WorkMode mode);

private:
    struct Session;
    std::unique_ptr<Session> m_session; // the libcurl handle and the state of the running call

    QString m_host;
    quint16 m_port = 21;
    QString m_userName;
    QString m_password;
    bool m_passive = true;
    int m_connectTimeout = 0;
    int m_stallTimeout = 0;
    TlsMode m_tls = TlsMode::Off;
    QString m_caFile;

    friend struct Session;
};

} // namespace zu::ftp
