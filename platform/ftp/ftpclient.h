// FTP client for the update run: one logged-in control connection kept for the whole run, listings,
// sizes and downloads streamed to disk, with status and work events raised synchronously from inside
// the calls on the calling (user-interface) thread.
#pragma once

#include "platform/ftp/ftplisting.h"

#include <QObject>
#include <QString>

#include <memory>

namespace zu::ftp {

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
    // ignored; there are no time limits of our own.
    void setHost(const QString& host);
    QString host() const { return m_host; }
    void setPort(quint16 port);
    quint16 port() const { return m_port; }
    void setUsername(const QString& userName);
    QString username() const { return m_userName; }
    void setPassword(const QString& password); // never shown in a message or an error text
    void setPassive(bool passive);
    bool passive() const { return m_passive; }

    // Opens the control connection and logs in. Status: hsResolving, hsConnecting, hsConnected,
    // ftpReady. Throws zu::Error with the server's own reply text (login refused) or libcurl's
    // message (resolution, refusal). Connecting while connected throws.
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
    // ftpTransfer, workBegin(wmRead, 0), work..., workEnd, ftpReady.
    Listing list();

    // SIZE in binary mode: the size in bytes, or -1 when the server does not answer 213 (missing
    // file, command not supported). Throws only when the connection itself fails.
    qint64 size(const QString& fileName);

    // Names travel in UTF-8, or in the 8-bit encoding of the last listing when it was not UTF-8.

    // RETR (binary) of a file of the current folder into localPath: an existing file there is
    // replaced, the data goes straight to disk piece by piece. A data transfer: ftpTransfer,
    // workBegin(wmRead, the size announced in the server's 150 reply, or 0), work(wmRead, bytes so
    // far) after each piece, workEnd, then ftpReady, or ftpAborted when it failed. Throws on any
    // failure (missing file, data connection cut, server gone, disk full), with the server's reply
    // text or libcurl's message; a transfer the server does not confirm with 226 is never reported
    // as complete. What arrived stays at localPath.
    void get(const QString& remoteName, const QString& localPath);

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
    // After each piece of data: bytes moved since the transfer began. A handler may process pending
    // events and may call disconnectFromHost().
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

    friend struct Session;
};

} // namespace zu::ftp
