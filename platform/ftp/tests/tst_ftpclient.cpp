// The FTP client against a real server (pyftpdlib) on loopback: login, folders, listings in both
// data-connection modes, sizes, downloads and their failures, and the events of a run.
#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"
#include "tests/support/ftpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using zu::ftp::FtpClient;

namespace {

constexpr qint64 kArchiveSize = 3 * 1024 * 1024 + 17;
const QString kPassword = u"segredo"_s;

QByteArray randomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& c : data)
        c = char(generator.generate() & 0xff);
    return data;
}

void writeFile(const QString& path, const QByteArray& data, const QDateTime& modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.flush(); // before the time is set, or closing would move it again
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every event of the client, in order, as short words; consecutive work events become one "work".
struct EventLog
{
    explicit EventLog(FtpClient& client)
    {
        QObject::connect(&client, &FtpClient::status, &context,
                         [this](FtpClient::Status s, const QString& t) {
                             events << u"status %1"_s.arg(int(s));
                             texts << t;
                         });
        QObject::connect(&client, &FtpClient::workBegin, &context, [this](FtpClient::WorkMode, qint64) {
            events << u"begin"_s;
            counts.clear();
        });
        QObject::connect(&client, &FtpClient::work, &context, [this](FtpClient::WorkMode, qint64 count) {
            if (events.isEmpty() || events.last() != u"work")
                events << u"work"_s;
            counts << count;
        });
        QObject::connect(&client, &FtpClient::workEnd, &context, [this](FtpClient::WorkMode) {
            events << u"end"_s;
            lastCounts = counts;
        });
    }
    QObject context; // ends the recording with the log
    QStringList events;
    QStringList texts;
    QList<qint64> counts;
    QList<qint64> lastCounts; // the work counts of the last finished transfer
};

} // namespace

class TestFtpClient final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectFailures_data();
    void connectFailures();
    void changeDirToMissingFolder();
    void listInBothModes_data();
    void listInBothModes();
    void sizes_data();
    void sizes();
    void missingFileFailsWithServerText();
    void downloadCutByServerFails_data();
    void downloadCutByServerFails();
    void disconnectFromWorkHandler();
    void eightBitNamesRoundTrip();
    void handlerCallingBackFailsTheTransfer();
    void oneLoginForWholeSequence();
    void eventsOfOneRun();

private:
    void setUp(FtpClient& client, const FtpTestServer& server, bool passive = true) const;
    // Connected, logged in and in the product folder, as the update run has it before listing.
    void openProductFolder(FtpClient& client, const FtpTestServer& server, bool passive = true) const;
    QString local(const QString& name) const { return m_local.filePath(name); }

    QTemporaryDir m_root;
    QTemporaryDir m_local;
    QDateTime m_stamp; // modification time of the served files, to the minute
    QByteArray m_archive;
    std::unique_ptr<FtpTestServer> m_server;
};

void TestFtpClient::setUp(FtpClient& client, const FtpTestServer& server, bool passive) const
{
    client.setHost(FtpTestServer::host());
    client.setPort(server.port());
    client.setUsername(server.options().user);
    client.setPassword(server.options().password);
    client.setPassive(passive);
}

void TestFtpClient::openProductFolder(FtpClient& client, const FtpTestServer& server, bool passive) const
{
    setUp(client, server, passive);
    client.connectToHost();
    client.changeDir(u"tarvessimoro"_s);
}

void TestFtpClient::initTestCase()
{
    QVERIFY(m_root.isValid() && m_local.isValid());
    // Recent enough to be listed with its time; whole minutes, since listings show no seconds.
    const QDateTime now = QDateTime::currentDateTime();
    m_stamp = QDateTime(now.date().addDays(-3), QTime(now.time().hour(), now.time().minute()));
    m_archive = randomBytes(kArchiveSize);

    QDir root(m_root.path());
    QVERIFY(root.mkpath(u"tarvessimoro/Arquivos_dlls"_s));
    const QString folder = m_root.filePath(u"tarvessimoro"_s);
    writeFile(folder + u"/Vostrane.rar"_s, m_archive, m_stamp);
    writeFile(folder + u"/Leia-me.txt"_s, "Novidades da versão\n", m_stamp);
    writeFile(folder + u"/com espaço.txt"_s, "x", m_stamp);
    writeFile(folder + u"/vazio.dat"_s, {}, m_stamp);

    FtpTestServer::Options options;
    options.localTimes = true;
    m_server = std::make_unique<FtpTestServer>(m_root.path(), options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestFtpClient::connectFailures_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("serverRunning");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("events");

    const QStringList refused{u"status 0"_s, u"status 1"_s, u"status 2"_s, u"status 3"_s, u"status 4"_s};
    QTest::newRow("wrong password") << u"zelto"_s << u"errada"_s << true << u"Authentication failed."_s
                                    << refused;
    QTest::newRow("unknown user") << u"outro"_s << kPassword << true << u"Authentication failed."_s
                                  << refused;
    QTest::newRow("nobody listening") << u"zelto"_s << kPassword << false << u"Couldn't connect"_s
                                      << QStringList{u"status 0"_s, u"status 1"_s};
}

void TestFtpClient::connectFailures()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, serverRunning);
    QFETCH(QString, message);

    FtpTestServer stopped(m_root.path());
    if (!serverRunning) {
        QVERIFY2(stopped.start(), qPrintable(stopped.errorString()));
        stopped.stop();
    }
    FtpClient client;
    setUp(client, serverRunning ? *m_server : stopped);
    client.setUsername(user);
    client.setPassword(password);
    EventLog log(client);

    try {
        client.connectToHost();
        QFAIL("connected");
    } catch (const zu::Error& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        QVERIFY(!e.message().contains(password));
    }
    QVERIFY(!client.isConnected());
    QTEST(log.events, "events");
    QVERIFY(!log.texts.join(u' ').contains(password));
}

void TestFtpClient::changeDirToMissingFolder()
{
    FtpClient client;
    openProductFolder(client, *m_server);
    try {
        client.changeDir(u"nao-existe"_s);
        QFAIL("changed to a missing folder");
    } catch (const zu::Error& e) {
        QCOMPARE(e.message(), u"No such file or directory."_s);
    }
    QVERIFY(client.isConnected());
    QCOMPARE(client.list().entries.size(), size_t(5));
}

void TestFtpClient::listInBothModes_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("msdos");
    QTest::addColumn<QString>("dataCommand");
    QTest::newRow("passive, unix listing") << true << false << u"EPSV"_s;
    QTest::newRow("active, unix listing") << false << false << u"EPRT"_s;
    QTest::newRow("passive, ms-dos listing") << true << true << u"EPSV"_s;
    QTest::newRow("active, ms-dos listing") << false << true << u"EPRT"_s;
}

void TestFtpClient::listInBothModes()
{
    QFETCH(bool, passive);
    QFETCH(bool, msdos);
    QFETCH(QString, dataCommand);

    FtpTestServer::Options options;
    options.msdosListing = msdos;
    options.localTimes = true;
    options.totalLine = !msdos;
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    openProductFolder(client, server, passive);
    const zu::ftp::Listing listing = client.list();

    QStringList names;
    for (const zu::ftp::ListEntry& entry : listing.entries) {
        names << entry.fileName;
        if (!entry.isFolder)
            QCOMPARE(entry.modifiedDate, m_stamp);
    }
    QCOMPARE(names, QStringList({u"Arquivos_dlls"_s, u"Leia-me.txt"_s, u"Vostrane.rar"_s, u"com espaço.txt"_s,
                                 u"vazio.dat"_s}));
    QCOMPARE(listing.lines.size(), 5);
    QVERIFY(listing.lines[2].endsWith(u" Vostrane.rar"_s));
    QVERIFY(listing.entries[0].isFolder);
    QCOMPARE(listing.entries[2].size, kArchiveSize);
    const auto dataConnections = [&] {
        return server.commands().filter(QRegularExpression(u"^(EPSV|PASV|EPRT|PORT)"_s));
    };
    QVERIFY2(dataConnections().size() == 1 && dataConnections().constFirst().startsWith(dataCommand),
             qPrintable(server.commands().join(u", ")));

    // The data connection mode holds for downloads too.
    client.get(u"Leia-me.txt"_s, local(u"leia.txt"_s));
    QCOMPARE(readFile(local(u"leia.txt"_s)), QByteArray("Novidades da versão\n"));
    QCOMPARE(dataConnections().size(), 2);
    QVERIFY(dataConnections().constLast().startsWith(dataCommand));
}

void TestFtpClient::sizes_data()
{
    QTest::addColumn<bool>("serverAnswersSize");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::newRow("file") << true << u"Vostrane.rar"_s << kArchiveSize;
    QTest::newRow("empty file") << true << u"vazio.dat"_s << qint64(0);
    QTest::newRow("name with a blank") << true << u"com espaço.txt"_s << qint64(1);
    QTest::newRow("missing file") << true << u"nao-existe.rar"_s << qint64(-1);
    QTest::newRow("folder") << true << u"Arquivos_dlls"_s << qint64(-1);
    QTest::newRow("server without SIZE") << false << u"Vostrane.rar"_s << qint64(-1);
}

void TestFtpClient::sizes()
{
    QFETCH(bool, serverAnswersSize);
    QFETCH(QString, name);

    FtpTestServer::Options options;
    options.noSize = !serverAnswersSize;
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    openProductFolder(client, server);
    // SIZE moves no data: no work events for the progress display.
    QSignalSpy work(&client, &FtpClient::work);
    QTEST(client.size(name), "size");
    QCOMPARE(work.count(), 0);
    QVERIFY(client.isConnected());
    QCOMPARE(client.size(u"Leia-me.txt"_s), serverAnswersSize ? qint64(21) : qint64(-1));
}

void TestFtpClient::missingFileFailsWithServerText()
{
    FtpClient client;
    openProductFolder(client, *m_server);
    EventLog log(client);
    try {
        client.get(u"nao-existe.rar"_s, local(u"nao-existe.rar"_s));
        QFAIL("downloaded a missing file");
    } catch (const zu::Error& e) {
        QCOMPARE(e.message(), u"No such file or directory."_s);
    }
    QVERIFY(!log.events.contains(u"begin"_s));
    QVERIFY(client.isConnected());
    QCOMPARE(client.size(u"Vostrane.rar"_s), kArchiveSize);
}

void TestFtpClient::downloadCutByServerFails_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<QString>("message");
    // A cut data connection is reported by the server (426); a server that dies leaves libcurl's text.
    QTest::newRow("passive, data connection cut") << true << false << u"transfer aborted"_s;
    QTest::newRow("active, data connection cut") << false << false << u"transfer aborted"_s;
    QTest::newRow("passive, server hangs up") << true << true << u"response reading failed"_s;
    QTest::newRow("active, server hangs up") << false << true << u"Failure when receiving data"_s;
}

void TestFtpClient::downloadCutByServerFails()
{
    QFETCH(bool, passive);
    QFETCH(bool, hangUp);
    QFETCH(QString, message);

    FtpTestServer::Options options;
    (hangUp ? options.hangUpAfter : options.cutAfter).insert(u"Vostrane.rar"_s, 1024 * 1024);
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    openProductFolder(client, server, passive);
    EventLog log(client);

    try {
        client.get(u"Vostrane.rar"_s, local(u"cortado.rar"_s));
        QFAIL("a download cut short was reported as complete");
    } catch (const zu::Error& e) {
        QVERIFY2(e.message().contains(message, Qt::CaseInsensitive), qPrintable(e.message()));
    }
    QCOMPARE(log.events.mid(log.events.size() - 2), QStringList({u"end"_s, u"status 8"_s}));
    QVERIFY(QFileInfo(local(u"cortado.rar"_s)).size() < kArchiveSize);

    // The run goes on with the next file (on a new control connection when the server hung up).
    client.get(u"Leia-me.txt"_s, local(u"leia.txt"_s));
    QCOMPARE(readFile(local(u"leia.txt"_s)), QByteArray("Novidades da versão\n"));
}

void TestFtpClient::disconnectFromWorkHandler()
{
    FtpClient client;
    openProductFolder(client, *m_server);
    EventLog log(client);
    int works = 0;
    connect(&client, &FtpClient::work, this, [&] {
        QCoreApplication::processEvents();
        if (++works == 1)
            client.disconnectFromHost();
    });

    try {
        client.get(u"Vostrane.rar"_s, local(u"interrompido.rar"_s));
        QFAIL("a download stopped by a disconnect was reported as complete");
    } catch (const zu::Error& e) {
        QVERIFY(!e.message().isEmpty());
    }
    QCOMPARE(works, 1);
    QVERIFY(!client.isConnected());
    QCOMPARE(log.events, QStringList({u"status 6"_s, u"begin"_s, u"work"_s, u"status 3"_s, u"end"_s,
                                      u"status 8"_s, u"status 4"_s}));
    QVERIFY(QFileInfo(local(u"interrompido.rar"_s)).size() < kArchiveSize);
    QVERIFY_THROWS_EXCEPTION(zu::Error, client.size(u"Vostrane.rar"_s));

    // The client can connect again afterwards.
    client.connectToHost();
    QVERIFY(client.isConnected());
    client.disconnectFromHost();
}

// A server whose names are in an 8-bit code page: the listed name must fetch the same file.
void TestFtpClient::eightBitNamesRoundTrip()
{
    QVERIFY(QDir(m_root.path()).mkpath(u"antigo"_s));
    const QByteArray name = QFile::encodeName(m_root.filePath(u"antigo"_s)) + "/Relat\xf3rio.txt";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "abc", 3), ssize_t(3));
    ::close(fd);

    FtpClient client;
    setUp(client, *m_server);
    client.connectToHost();
    client.changeDir(u"antigo"_s);
    const zu::ftp::Listing listing = client.list();
    QCOMPARE(listing.entries.size(), size_t(1));
    QCOMPARE(listing.entries[0].fileName, u"Relat\u00f3rio.txt"_s);
    QCOMPARE(client.size(listing.entries[0].fileName), qint64(3));
    client.get(listing.entries[0].fileName, local(u"relatorio.txt"_s));
    QCOMPARE(readFile(local(u"relatorio.txt"_s)), QByteArray("abc"));
}

// libcurl cannot run a command inside another, and an exception must not unwind through it: the
// handler's error ends the transfer and comes out of the download call.
void TestFtpClient::handlerCallingBackFailsTheTransfer()
{
    FtpClient client;
    openProductFolder(client, *m_server);
    auto nested = connect(&client, &FtpClient::work, this, [&] { client.list(); });
    try {
        client.get(u"Vostrane.rar"_s, local(u"aninhado.rar"_s));
        QFAIL("the nested command was not refused");
    } catch (const zu::Error& e) {
        QCOMPARE(e.message(), u"The FTP client is busy with another command."_s);
    }
    disconnect(nested);
    QVERIFY(client.isConnected());
    QCOMPARE(client.list().entries.size(), size_t(5));
}

void TestFtpClient::oneLoginForWholeSequence()
{
    FtpTestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    setUp(client, server);
    writeFile(local(u"Vostrane.rar"_s), QByteArray(kArchiveSize + 1000, 'x'), m_stamp);

    client.connectToHost();
    client.changeDir(u"tarvessimoro"_s);
    QCOMPARE(client.list().entries.size(), size_t(5));
    QCOMPARE(client.size(u"Vostrane.rar"_s), kArchiveSize);
    client.get(u"Vostrane.rar"_s, local(u"Vostrane.rar"_s));
    QCOMPARE(client.size(u"nao-existe.rar"_s), qint64(-1));
    QVERIFY_THROWS_EXCEPTION(zu::Error, client.get(u"nao-existe.rar"_s, local(u"x"_s)));
    client.get(u"com espaço.txt"_s, local(u"com espaço.txt"_s));
    client.get(u"vazio.dat"_s, local(u"vazio.dat"_s));
    QCOMPARE(client.list().lines.size(), 5);
    client.disconnectFromHost();

    QVERIFY(readFile(local(u"Vostrane.rar"_s)) == m_archive); // the longer old file is replaced
    QCOMPARE(readFile(local(u"com espaço.txt"_s)), QByteArray("x"));
    QCOMPARE(readFile(local(u"vazio.dat"_s)), QByteArray());
    const QStringList commands = server.commands();
    QCOMPARE(server.logins(), 1);
    QCOMPARE(commands.count(u"QUIT"_s), 1);
    QVERIFY(!commands.join(u' ').contains(kPassword));
}

void TestFtpClient::eventsOfOneRun()
{
    FtpClient client;
    setUp(client, *m_server);
    EventLog log(client);
    QList<qint64> listingCounts;
    connect(&client, &FtpClient::workEnd, this, [&] {
        if (listingCounts.isEmpty())
            listingCounts = log.lastCounts;
    });

    client.connectToHost();
    client.changeDir(u"tarvessimoro"_s);
    client.list();
    client.get(u"Vostrane.rar"_s, local(u"run.rar"_s));
    client.disconnectFromHost();

    const QStringList expected{
        u"status 0"_s, u"status 1"_s, u"status 2"_s, u"status 7"_s,                // connect, login
        u"status 6"_s, u"begin"_s,    u"work"_s,     u"end"_s,      u"status 7"_s, // listing
        u"status 6"_s, u"begin"_s,    u"work"_s,     u"end"_s,      u"status 7"_s, // download
        u"status 3"_s, u"status 4"_s};                                             // disconnect
    QCOMPARE(log.events, expected);
    QVERIFY(!listingCounts.isEmpty());
    QVERIFY(log.lastCounts.size() > 1);
    QVERIFY(std::is_sorted(log.lastCounts.cbegin(), log.lastCounts.cend()));
    QCOMPARE(log.lastCounts.last(), kArchiveSize);
    QVERIFY(readFile(local(u"run.rar"_s)) == m_archive);
}

QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
