// A real FTP server for tests and benchmarks: tests/support/ftpserver.py (pyftpdlib, run with
// /usr/bin/python3) on 127.0.0.1 and a free port, serving one folder to one user. It can list in the
// MS-DOS/IIS form, refuse SIZE, cut a file's transfer mid-way, and logs every command it receives.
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

private:
    QString m_root;
    Options m_options;
    QTemporaryDir m_logDir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QByteArray m_stderr;
};
