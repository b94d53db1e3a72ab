// A real MariaDB server for tests: a fresh data folder in a temporary directory, mariadbd listening
// on 127.0.0.1 on a free port (and on a socket in that folder), a TCP user with a password, and the
// scripts server's database "mssistema" with its tables:
//   principal (senha_ftp, senha_ftp2: text)
//   scripts   (programa, versao: text, primary key together; texto: BLOB; liberado: "S" to run;
//              DATA: date and time, not read by the updater)
// Starting takes a few seconds: make one fixture per test executable (in initTestCase) and empty
// the tables between tests with execute() where needed. Runs as root or as any other user.
// With Tls::On the server also offers TLS, with a server certificate for 127.0.0.1 from a test
// certificate authority that openssl makes in the same folder.
#pragma once

#include "platform/db/params.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTemporaryDir>

namespace zu::test {

class MariaDbFixture final
{
public:
    enum class Tls { Off, On };

    // Installs the data folder, starts the server and creates the user, database and tables;
    // throws zu::Error with the programs' own output on failure.
    explicit MariaDbFixture(Tls tls = Tls::Off);
    // Shuts the server down (mariadb-admin shutdown) and removes the data folder.
    ~MariaDbFixture();
    MariaDbFixture(const MariaDbFixture&) = delete;
    MariaDbFixture& operator=(const MariaDbFixture&) = delete;

    static QString host() { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    // The server's process, for a test that stops it (SIGSTOP) to play a server that stops answering.
    qint64 serverProcessId() const { return m_server.processId(); }
    static QString database() { return QStringLiteral("mssistema"); }
    QString user() const { return m_user; }
    QString password() const { return m_password; }

    // With Tls::On: the PEM file of the authority that signed the server's certificate, and of
    // another authority that signed nothing of this server. Empty with Tls::Off.
    QString caFile() const { return m_caFile; }
    QString otherCaFile() const { return m_otherCaFile; }

    // Parameters that open "mssistema" as the TCP user: DriverID=MySQL, Server, Port, Database,
    // User_Name, Password.
    db::ConnectionParams params() const;

    // Runs SQL (one or more statements separated by ";") in "mssistema" as the server's
    // administrator over the socket, with the mariadb client; throws zu::Error with the client's
    // message on failure.
    void execute(const QString& sql) const;
    // Rows of a select run the same way, each row its column texts (NULL as "NULL"); values must
    // not hold tabs or line breaks.
    QList<QStringList> select(const QString& sql) const;

    // A catalogue row of scripts (texto stored as the given bytes).
    void addScript(const QString& programa, const QString& versao, QByteArrayView texto,
                   const QString& liberado = QStringLiteral("S")) const;
    // Replaces the single row of principal.
    void setFtpPasswords(const QString& senhaFtp, const QString& senhaFtp2 = {}) const;
    // Empties scripts and principal.
    void clearTables() const;

    // SQL literals for execute(), written in hex so that no character of the value can change the
    // statement: text as UTF-8 (utf8mb4), bytes as they are.
    static QString textLiteral(QStringView text);
    static QString bytesLiteral(QByteArrayView bytes);

private:
    QByteArray runClient(const QString& sql, const QStringList& extraArguments) const;
    void shutdown();
    QStringList makeCertificates();

    QTemporaryDir m_dir;
    QString m_socket;
    QString m_osUser;
    quint16 m_port = 0;
    QString m_user = QStringLiteral("zelto");
    QString m_password;
    QString m_caFile;
    QString m_otherCaFile;
    QProcess m_server;
};

} // namespace zu::test
