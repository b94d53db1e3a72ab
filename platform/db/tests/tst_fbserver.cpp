// The Firebird connection through a server on loopback: a Firebird server process of its own
// (tools/windows/servers.sh, the one the Windows tests use), in a UTF-8 locale.
#include "platform/db/firebird.h"
#include "platform/db/tests/madedatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestFirebirdServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pathWithAccentsAndBlanks_data();
    void pathWithAccentsAndBlanks();

private:
    QTemporaryDir m_dir;
    QProcess m_server; // the shell that started the server; it stops it when its input closes
    QString m_port;
};

void TestFirebirdServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString servers =
        qEnvironmentVariable("ZELTO_SOURCE_DIR") + QStringLiteral("/tools/windows/servers.sh");
    QVERIFY2(QFile::exists(servers), qPrintable(servers));
    m_server.setProgram(QStringLiteral("bash"));
    m_server.setArguments({QStringLiteral("-c"),
                           QStringLiteral("source \"$1\"; LC_ALL=C.UTF-8 fb_server_start \"$2\" || exit 1; "
                                          "echo \"PORT $FB_PORT\"; read -r _; fb_server_stop"),
                           QStringLiteral("server"), servers, m_dir.filePath(QStringLiteral("firebird"))});
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start();
    QVERIFY(m_server.waitForStarted());
    while (!m_server.canReadLine()) {
        if (!m_server.waitForReadyRead(60000))
            QFAIL("the Firebird server did not start");
    }
    const QByteArray line = m_server.readLine().trimmed();
    QVERIFY2(line.startsWith("PORT "), line.constData());
    m_port = QString::fromLatin1(line.mid(5));
}

void TestFirebirdServer::cleanupTestCase()
{
    m_server.closeWriteChannel();
    if (!m_server.waitForFinished(30000))
        m_server.kill();
}

void TestFirebirdServer::pathWithAccentsAndBlanks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("accented folder") << QStringLiteral("Depósito São João");
    QTest::newRow("blank only") << QStringLiteral("Lojas Centro");
}

// A site's database on a server, in a folder with accents and blanks: made and found again through
// the server, which names it exactly so.
void TestFirebirdServer::pathWithAccentsAndBlanks()
{
    QFETCH(QString, folder);
    QVERIFY(QDir(m_dir.path()).mkpath(folder));
    const QString path = m_dir.filePath(folder + QStringLiteral("/VOSTRANE.FDB"));
    zu::db::ConnectionParams params;
    params.setValue(QStringLiteral("Database"), QStringLiteral("127.0.0.1/") + m_port + u':' + path);
    params.setValue(QStringLiteral("User_Name"), QStringLiteral("ROOT"));
    params.setValue(QStringLiteral("Password"), QStringLiteral("masterkey"));
    params.setValue(QStringLiteral("SQLDialect"), QStringLiteral("1"));
    const zu::test::MadeDatabase made = zu::test::makeAndReopen(params);
    QVERIFY(QFile::exists(path));
    QCOMPARE(made.row, QStringLiteral("Matriz"));
    QCOMPARE(made.nameHeld, QFile::encodeName(path));
}

// With the application object, as in the program: the client converts file names through the
// process's character type, which Qt sets from the locale.
QTEST_GUILESS_MAIN(TestFirebirdServer)
#include "tst_fbserver.moc"
