// A real FTP server for tests and benchmarks: tests/support/ftpserver.py (pyftpdlib, run with
// /usr/bin/python3) on 127.0.0.1 and a free port, serving one folder to one user. It can list in the
// MS-DOS/IIS form, refuse SIZE, cut a file's transfer mid-way, act as a hostile server (refused
// REST, made-up SIZE replies, drip-fed files, huge listings, data connections held open), and logs
// every command it receives.
//
//     FtpTestServer server(folder);               // user "zelto", password "segredo"
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     client.setPort(server.port());              // host: FtpTestServer::host()
//     ...
//     QCOMPARE(server.logins(), 1);
//
// The server stops when the object is destroyed (or stop() is called).
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class FtpTestServer final
{
public:
    struct Options
    {
        QString user = QStringLiteral("zelto");
        QString password = QStringLiteral("segredo");
        bool msdosListing = false; // LIST as "03-10-25  02:30PM  <DIR>|size name"
        bool totalLine = false;    // LIST starts with "total <n>"
        bool localTimes = false;   // LIST shows local times (GMT otherwise, as pyftpdlib does)
        bool noSize = false;       // SIZE answers "502 Command not implemented."
        // File name (any folder) -> bytes sent before its RETR is cut: the data connection drops and
        // the reply is 426.
        QMap<QString, qint64> cutAfter;
        // Likewise, but the server drops the control connection as well, without a reply.
        QMap<QString, qint64> hangUpAfter;
        // Hostile answers. REST answered with this reply instead of 350 (e.g. "502 ...").
        QString restReply;
        // File name (any folder) -> what follows "213 " in its SIZE reply, whatever the file holds.
        QMap<QString, QString> sizeReplies;
        // File name -> seconds between the bytes of its RETR, one byte at a time.
        QMap<QString, double> dripEvery;
        // LIST answers with this many made-up file entries (0: the folder's own).
        int listingEntries = 0;
        // File names whose RETR keeps the data connection open after the last byte: 226 comes once
        // the client closes it (vsftpd waiting for the client's TLS close does the same).
        QStringList holdOpen;
        bool holdOpenListing = false; // LIST the same way
        // The 125/150 reply to RETR names the file's size, "(N bytes)", as vsftpd's does.
        bool announceSize = false;
    };

    explicit FtpTestServer(QString rootFolder);
    FtpTestServer(QString rootFolder, Options options);
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    // Starts the server and returns once it listens; false with errorString() when it cannot.
    bool start();
    void stop();
    bool isRunning() const;

    static QString host() { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    const Options& options() const { return m_options; }
    QString errorString() const { return m_error; }

    // Every command received so far, in order, as "VERB argument" (PASS shows "****").
    QStringList commands() const;
    // How many logins (PASS commands) the server has seen.
    int logins() const;
    // The server's own diagnostics (standard error) so far, for failure messages.
    QString diagnostics();
    // Points a client (zu::ftp::FtpClient) at this server, with the user and password it serves.
    template <typename Client> void aim(Client& client) const
    {
        client.setHost(host());
        client.setPort(m_port);
        client.setUsername(m_options.user);
        client.setPassword(m_options.password);
    }
    // The curl command line's arguments that fetch path from this server into target (a path ending
    // in "/" is a folder's LIST), logged in as the user, past any proxy: the reference of benchmarks.
    QStringList curlArguments(const QString& path, const QString& target) const;
    // Runs curl with curlArguments() to the end: the seconds it took, or -1 with *error.
    double curlSeconds(const QString& path, const QString& target, QString* error) const;
    // The server's process (one process serves every session): SIGSTOP makes a stalled server,
    // SIGKILL one that dies.
    qint64 processId() const { return m_process.processId(); }

private:
    QString m_root;
    Options m_options;
    QTemporaryDir m_logDir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QByteArray m_stderr;
};

// vsftpd on 127.0.0.1 and a free port, for what pyftpdlib cannot show: TLS, speed, and a log that
// gives every command and each transfer's rate. It needs root and /usr/sbin/vsftpd (available()
// says why not): it runs in the foreground with a configuration of its own and serves the folder to
// a throw-away system user with a random password, made by start() and removed by stop(). The
// served folder and its parents must be searchable by that user.
//
//     VsftpdTestServer server(folder);
//     if (!VsftpdTestServer::available(&why)) QSKIP(qPrintable(why));
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     client.setUsername(server.user()); client.setPassword(server.password());
class VsftpdTestServer final
{
public:
    struct Options
    {
        // TLS: the server's certificate and key (PEM); both connections must then be protected.
        QString certificateFile;
        QString keyFile;
        qint64 maxRate = 0; // bytes per second for each transfer, 0: no limit
    };

    explicit VsftpdTestServer(QString rootFolder);
    VsftpdTestServer(QString rootFolder, Options options);
    ~VsftpdTestServer();
    VsftpdTestServer(const VsftpdTestServer&) = delete;
    VsftpdTestServer& operator=(const VsftpdTestServer&) = delete;

    static bool available(QString* why);
    bool start();
    void stop();

    quint16 port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString errorString() const { return m_error; }

    // The commands of every session, in order, as the client sent them ("REST 1234", "USER name";
    // vsftpd itself logs PASS as "PASS <password>").
    QStringList commands() const;
    // The server's whole log (commands, replies, "OK DOWNLOAD: ... Kbyte/sec" lines).
    QString log() const;

private:
    QString m_root;
    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_user;
    QString m_password;
    bool m_userMade = false;
    QString m_error;
};

// Writes a file of `bytes` pseudo-random bytes (the same for every call) to serve: data that no
// layer on the way can compress or recognise. False when it cannot be written.
bool writeServedFile(const QString& path, qint64 bytes);

// A test certificate authority and a server certificate it signed, for 127.0.0.1 (PEM files in
// folder: ca.pem, server.pem, server.key), made with the openssl command; false with *error.
bool makeTestCertificates(const QString& folder, QString* error);
