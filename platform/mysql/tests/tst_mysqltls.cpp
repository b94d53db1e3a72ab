// Encrypted sessions with the scripts server: a real MariaDB with TLS (certificates from a test
// authority) and one without; the certificate check and the refusal to fall back to clear text.
#include "platform/mysql/mysql.h"
#include "tests/support/mariadbfixture.h"

#include <QTest>

#include <memory>

using namespace zu::db;
using zu::test::MariaDbFixture;

// Opens connections under different TLS settings and checks whether they are encrypted, in clear
// text or refused. Two servers are started once and shared, one with TLS and one without, and each
// row of connect_data picks a server, the client's settings and the expected outcome. An open
// connection is not taken as proof of encryption: the server is asked for the session's cipher. A
// refusal must carry the TLS error code and leave the connection closed.
class TestMySqlTls final : public QObject
{
    Q_OBJECT

private:
    // Also the source of both authority files, even for rows that connect to the server without
    // TLS.
    std::unique_ptr<MariaDbFixture> m_tlsServer;
    std::unique_ptr<MariaDbFixture> m_plainServer;

    // The cipher of the session as the server sees it; empty for a clear-text session.
    static QString serverCipher(MySqlConnection& connection)
    {
        // Asks over the connection under test, because the status value belongs to the session.
        // One row comes back, and its Value column is read.
        MySqlQuery query(connection);
        query.setSql(QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'"));
        query.open();
        return query.text(QStringLiteral("Value"));
    }

private slots:
    void initTestCase()
    {
        try {
            m_tlsServer = std::make_unique<MariaDbFixture>(MariaDbFixture::Tls::On);
            m_plainServer = std::make_unique<MariaDbFixture>();
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    void connect_data()
    {
        QTest::addColumn<bool>("tlsServer");
        QTest::addColumn<QString>("useSsl");
        QTest::addColumn<QString>("ca"); // "ca", "other" or empty (the system's store)
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("encrypted"); // when it connects
        // When this is true the encrypted column is not looked at.
        QTest::addColumn<bool>("fails");
        const QString local = QStringLiteral("127.0.0.1");
        QTest::newRow("required, certificate from the configured authority")
            << true << QStringLiteral("True") << QStringLiteral("ca") << local << true << false;
        QTest::newRow("required, spelled in lower case")
            << true << QStringLiteral("true") << QStringLiteral("ca") << local << true << false;
        QTest::newRow("required, certificate from another authority")
            << true << QStringLiteral("True") << QStringLiteral("other") << local << false << true;
        // With no authority file named, the test certificate has to be checked against the
        // system's store, which does not know its issuer.
        QTest::newRow("required, authority unknown to the system's store")
            << true << QStringLiteral("True") << QString() << local << false << true;
        // The same server is reached under another name, so the issuer is accepted and only the
        // host name check can fail.
        QTest::newRow("required, host name not in the certificate")
            << true << QStringLiteral("True") << QStringLiteral("ca") << QStringLiteral("localhost") << false
            << true;
        QTest::newRow("required, server without TLS")
            << false << QStringLiteral("True") << QStringLiteral("ca") << local << false << true;
        // The server offers TLS here, yet the session must stay in clear text because UseSSL is
        // not set.
        QTest::newRow("not asked for: clear text as before")
            << true << QString() << QString() << local << false << false;
        QTest::newRow("False: clear text")
            << false << QStringLiteral("False") << QString() << local << false << false;
        QTest::newRow("unknown value is refused, not taken as off")
            << true << QStringLiteral("yes") << QStringLiteral("ca") << local << false << true;
    }
    void connect()
    {
        QFETCH(bool, tlsServer);
        QFETCH(QString, useSsl);
        QFETCH(QString, ca);
        QFETCH(QString, host);
        QFETCH(bool, encrypted);
        QFETCH(bool, fails);
        const MariaDbFixture& server = tlsServer ? *m_tlsServer : *m_plainServer;
        MySqlConnection connection;
        connection.params() = server.params();
        connection.params().setValue(QStringLiteral("Server"), host);
        // An empty cell leaves the parameter unset, which is a different case from the value
        // "False".
        if (!useSsl.isEmpty())
            connection.params().setValue(QStringLiteral("UseSSL"), useSsl);
        if (!ca.isEmpty())
            connection.params().setValue(QStringLiteral("SSL_ca"),
                                         ca == u"ca" ? m_tlsServer->caFile() : m_tlsServer->otherCaFile());
        try {
            connection.open();
            // Returns from the test when a connection opened that should not have; nothing is
            // thrown, so the handler below is not entered.
            QVERIFY2(!fails, "connected");
            QCOMPARE(!serverCipher(connection).isEmpty(), encrypted);
        } catch (const zu::Error& e) {
            QVERIFY2(fails, qPrintable(e.message()));
            // The code must be the TLS one, so that a wrong password or an unreachable server
            // cannot pass for a refused certificate.
            QVERIFY2(e.hasCode(mycode::tlsFailed), qPrintable(e.message()));
            qInfo("%s", qPrintable(e.message()));
            QVERIFY(!connection.connected());
        }
    }
};

QTEST_GUILESS_MAIN(TestMySqlTls)
#include "tst_mysqltls.moc"
