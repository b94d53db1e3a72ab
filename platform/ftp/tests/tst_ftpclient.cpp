// The FTP client against real servers on loopback: pyftpdlib for login, folders, listings in both
// data-connection modes, sizes, downloads and their failures, stalls, resumed downloads and the
// events of a run; vsftpd for TLS.
#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"
#include "tests/support/ftpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <curl/curl.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using zu::ftp::FtpClient;
using zu::ftp::FtpFailure;

namespace {

// 3,145,745 bytes; the odd 17 make the last block of a transfer a short one.
constexpr qint64 kArchiveSize = 3 * 1024 * 1024 + 17;
// Larger than what loopback's socket buffers hold, so that a server stopped or killed after the
// first megabytes leaves most of it unsent.
constexpr qint64 kBigSize = 64 * 1024 * 1024 + 5;
const QString kPassword = u"segredo"_s;

// The fixed seed gives the same bytes in every run, so a failure can be repeated. A longer array
// begins with the bytes of a shorter one.
QByteArray randomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& c : data)
        c = char(generator.generate() & 0xff);
    return data;
}

// A failed QVERIFY in here returns from this helper only: the test is marked as failed, but its
// caller goes on.
void writeFile(const QString& path, const QByteArray& data, const QDateTime& modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.flush(); // before the time is set, or closing would move it again
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// The marker text tells a file that cannot be opened from an empty one, which matters where a test
// expects an empty download.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every event of the client, in order, as short words; consecutive work events become one "work".
struct EventLog
{
    // The handlers hold a pointer to this log, so it must stay where it was built; the QObject
    // member already rules out copying. Only events after construction are recorded, so where a
    // test creates its log decides whether the login's statuses appear in it.
    explicit EventLog(FtpClient& client)
    {
        QObject::connect(&client, &FtpClient::status, &context,
                         [this](FtpClient::Status s, const QString& t) {
                             // Statuses are kept as plain numbers, so the lists that tests expect
                             // depend on the order of the enum's values.
                             events << u"status %1"_s.arg(int(s));
                             texts << t;
                         });
        // Each transfer starts with an empty list of counts, while lastCounts still holds those of
        // the one before.
        QObject::connect(&client, &FtpClient::workBegin, &context, [this](FtpClient::WorkMode, qint64) {
            events << u"begin"_s;
            counts.clear();
        });
        // How often progress is reported depends on timing. Merging a run of reports into one word
        // makes the event order comparable, and the single values stay available in counts.
        QObject::connect(&client, &FtpClient::work, &context, [this](FtpClient::WorkMode, qint64 count) {
            if (events.isEmpty() || events.last() != u"work")
                events << u"work"_s;
            counts << count;
        });
        QObject::connect(&client, &FtpClient::workEnd, &context, [this](FtpClient::WorkMode) {
            events << u"end"_s;
            // Copied here so that the values outlast the next begin, which clears counts.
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
    void connectTimeout();
    void stalledServerFails_data();
    void stalledServerFails();
    void resumeAfterServerKilled();
    void refusedResumeIsReportedAndRestartWorks_data();
    void refusedResumeIsReportedAndRestartWorks();
    void hostileSizeReplies_data();
    void hostileSizeReplies();
    void serverSendingPastTheSizeIsCutOff();
    void heldOpenDataConnection_data();
    void heldOpenDataConnection();
    void heldOpenListingWithoutTlsStalls();
    void dripFeedingServerStalls();
    void hugeListings_data();
    void hugeListings();
    void tlsRequired_data();
    void tlsRequired();

private:
    void setUp(FtpClient& client, const FtpTestServer& server, bool passive = true) const;
    // Connected, logged in and in the product folder, as the update run has it before listing.
    void openProductFolder(FtpClient& client, const FtpTestServer& server, bool passive = true,
                           int stallTimeout = 0) const;
    QString local(const QString& name) const { return m_local.filePath(name); }

    // The folder tree that the servers serve; downloads go to m_local, so they cannot show up in a
    // listing.
    QTemporaryDir m_root;
    QTemporaryDir m_local;
    QDateTime m_stamp; // modification time of the served files, to the minute
    QByteArray m_archive;
    QByteArray m_big; // grande/Base.dat
    // Declared last and so destroyed first, while the folder it serves still exists.
    std::unique_ptr<FtpTestServer> m_server;
};

// Login and port come from the server object itself, so the same helper fits the shared server and
// those that tests start.
void TestFtpClient::setUp(FtpClient& client, const FtpTestServer& server, bool passive) const
{
    client.setHost(FtpTestServer::host());
    client.setPort(server.port());
    client.setUsername(server.options().user);
    client.setPassword(server.options().password);
    client.setPassive(passive);
}

void TestFtpClient::openProductFolder(FtpClient& client, const FtpTestServer& server, bool passive,
                                      int stallTimeout) const
{
    setUp(client, server, passive);
    client.setStallTimeout(stallTimeout);
    client.connectToHost();
    client.changeDir(u"tarvessimoro"_s);
}

// Fills the product folder with one subfolder and four files, the five entries that later tests
// expect, and starts the shared server. A failed check here keeps the other tests from running.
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
    // 19 letters and blanks plus the line end are 20 characters, and "ã" takes two bytes in UTF-8:
    // the file has the 21 bytes that the size checks expect.
    writeFile(folder + u"/Leia-me.txt"_s, "Novidades da versão\n", m_stamp);
    // The name holds both a blank and a letter outside ASCII, so it tests the listing parser and
    // the encoding of commands at once.
    writeFile(folder + u"/com espaço.txt"_s, "x", m_stamp);
    writeFile(folder + u"/vazio.dat"_s, {}, m_stamp);
    // The big file has a folder of its own, so the product folder keeps its five entries.
    QVERIFY(root.mkpath(u"grande"_s));
    m_big = randomBytes(kBigSize);
    writeFile(m_root.filePath(u"grande/Base.dat"_s), m_big, m_stamp);

    FtpTestServer::Options options;
    options.localTimes = true;
    m_server = std::make_unique<FtpTestServer>(m_root.path(), options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

// The rows cover a refused login, where the server answers 530, and a refused connection, where
// there is no reply and the code stays 0.
void TestFtpClient::connectFailures_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("serverRunning");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<FtpFailure>("failure");
    QTest::addColumn<int>("replyCode");

    // A refused login goes through five statuses, down to the closed connection; without a
    // listener the events stop after the second.
    const QStringList refused{u"status 0"_s, u"status 1"_s, u"status 2"_s, u"status 3"_s, u"status 4"_s};
    QTest::newRow("wrong password") << u"zelto"_s << u"errada"_s << true << u"Authentication failed."_s
                                    << refused << FtpFailure::Login << 530;
    QTest::newRow("unknown user") << u"outro"_s << kPassword << true << u"Authentication failed."_s << refused
                                  << FtpFailure::Login << 530;
    QTest::newRow("nobody listening")
        << u"zelto"_s << kPassword << false << u"Couldn't connect"_s
        << QStringList{u"status 0"_s, u"status 1"_s} << FtpFailure::Connect << 0;
}

// Runs one failing connect per row and compares the error, the reply code and the full event list,
// then checks that the password shows up in none of the texts.
void TestFtpClient::connectFailures()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, serverRunning);
    QFETCH(QString, message);

    FtpTestServer stopped(m_root.path());
    // Starting a server and stopping it again leaves a port that nobody listens on.
    if (!serverRunning) {
        QVERIFY2(stopped.start(), qPrintable(stopped.errorString()));
        stopped.stop();
    }
    FtpClient client;
    setUp(client, serverRunning ? *m_server : stopped);
    // These replace the valid login that setUp() took from the server.
    client.setUsername(user);
    client.setPassword(password);
    EventLog log(client);

    try {
        client.connectToHost();
        // QFAIL returns from the test function, so the checks below are reached only through the
        // catch.
        QFAIL("connected");
    } catch (const zu::ftp::FtpError& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        QVERIFY(!e.message().contains(password));
        QTEST(e.failure(), "failure");
        QTEST(e.replyCode(), "replyCode");
        // When the server did answer, the message has to be its own text, unchanged.
        if (e.replyCode() != 0)
            QCOMPARE(e.replyText(), e.message());
    }
    QVERIFY(!client.isConnected());
    QTEST(log.events, "events");
    QVERIFY(!log.texts.join(u' ').contains(password));
}

// A refused folder change must leave the session usable and in the folder it was in.
void TestFtpClient::changeDirToMissingFolder()
{
    FtpClient client;
    openProductFolder(client, *m_server);
    try {
        client.changeDir(u"nao-existe"_s);
        QFAIL("changed to a missing folder");
    } catch (const zu::Error& e) {
        QCOMPARE(e.message(), u"No such file or directory."_s);
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::NotFound);
    }
    QVERIFY(client.isConnected());
    // Five entries mean that the client is still in the product folder.
    QCOMPARE(client.list().entries.size(), size_t(5));
}

// Every combination of data-connection mode and listing form, with the command that has to open
// the data connection: EPSV for passive, EPRT for active.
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

// Lists the product folder and downloads a file over a server of its own, so that its command log
// holds this test's commands alone.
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
        // Only the files were given m_stamp; the subfolder keeps the time at which the setup last
        // changed it.
        if (!entry.isFolder)
            QCOMPARE(entry.modifiedDate, m_stamp);
    }
    // The expected order is by character code, capitals before small letters, and not that of a
    // dictionary. The indexes used below rely on it.
    QCOMPARE(names, QStringList({u"Arquivos_dlls"_s, u"Leia-me.txt"_s, u"Vostrane.rar"_s, u"com espaço.txt"_s,
                                 u"vazio.dat"_s}));
    QCOMPARE(listing.lines.size(), 5);
    // lines[i] has to be the raw text of entries[i], and index 2 is the archive in both.
    QVERIFY(listing.lines[2].endsWith(u" Vostrane.rar"_s));
    QVERIFY(listing.entries[0].isFolder);
    QCOMPARE(listing.entries[2].size, kArchiveSize);
    // Reads the server's log afresh at each call, so the same lambda serves before and after the
    // download.
    const auto dataConnections = [&] {
        return server.commands().filter(QRegularExpression(u"^(EPSV|PASV|EPRT|PORT)"_s));
    };
    // One listing opens exactly one data connection, of the expected kind; a failed first try
    // followed by a fall-back would show as a second command.
    QVERIFY2(dataConnections().size() == 1 && dataConnections().constFirst().startsWith(dataCommand),
             qPrintable(server.commands().join(u", ")));

    // The data connection mode holds for downloads too.
    client.get(u"Leia-me.txt"_s, local(u"leia.txt"_s));
    QCOMPARE(readFile(local(u"leia.txt"_s)), QByteArray("Novidades da versão\n"));
    // The download adds one data connection to that of the listing.
    QCOMPARE(dataConnections().size(), 2);
    QVERIFY(dataConnections().constLast().startsWith(dataCommand));
}

// -1 stands for no size, whether the name is missing, is a folder, or the server does not know
// SIZE. An empty file gives 0 and must stay apart from these.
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

// Asks for one size per row, then for a second file to show that the session survived the first
// answer.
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
    // Also -1 for an existing file when the server refuses SIZE altogether.
    QCOMPARE(client.size(u"Leia-me.txt"_s), serverAnswersSize ? qint64(21) : qint64(-1));
}

// A refused download has to carry the server's text, and the session has to go on.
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
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::NotFound);
    }
    // No transfer began, so the progress display must not see a begin without any data behind it.
    QVERIFY(!log.events.contains(u"begin"_s));
    QVERIFY(client.isConnected());
    QCOMPARE(client.size(u"Vostrane.rar"_s), kArchiveSize);
}

// Two ways of breaking off in both connection modes. The expected texts differ, while the failure
// kind is the same for all four rows.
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

// Cuts the archive after 1 MiB of its 3 MiB and expects an error, a partial local file and a
// client that can go on.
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
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::TransferCut);
    }
    // A failed transfer still closes its begin with an end, and status 8 follows.
    QCOMPARE(log.events.mid(log.events.size() - 2), QStringList({u"end"_s, u"status 8"_s}));
    // The partial file stays on disk.
    QVERIFY(QFileInfo(local(u"cortado.rar"_s)).size() < kArchiveSize);

    // The run goes on with the next file (on a new control connection when the server hung up).
    client.get(u"Leia-me.txt"_s, local(u"leia.txt"_s));
    QCOMPARE(readFile(local(u"leia.txt"_s)), QByteArray("Novidades da versão\n"));
}

// The handler of the first work event disconnects while the download is still running inside
// get(). The call must come back with an error instead of finishing the file.
void TestFtpClient::disconnectFromWorkHandler()
{
    FtpClient client;
    openProductFolder(client, *m_server);
    EventLog log(client);
    int works = 0;
    connect(&client, &FtpClient::work, this, [&] {
        // Runs the event loop inside the handler, so the client has to cope with events being
        // processed in the middle of a transfer.
        QCoreApplication::processEvents();
        if (++works == 1)
            client.disconnectFromHost();
    });

    // The big file is used so that most of it is still to come when the first work event arrives.
    client.changeDir(u"/grande"_s);
    try {
        client.get(u"Base.dat"_s, local(u"interrompido.rar"_s));
        QFAIL("a download stopped by a disconnect was reported as complete");
    } catch (const zu::Error& e) {
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::Aborted);
    }
    // No further work event may come after the disconnect.
    QCOMPARE(works, 1);
    QVERIFY(!client.isConnected());
    // The log was created after the login, and the folder change adds no event. The disconnect is
    // announced from inside the handler, as status 3, but is complete, as status 4, only after the
    // transfer has ended.
    QCOMPARE(log.events, QStringList({u"status 6"_s, u"begin"_s, u"work"_s, u"status 3"_s, u"end"_s,
                                      u"status 8"_s, u"status 4"_s}));
    QVERIFY(QFileInfo(local(u"interrompido.rar"_s)).size() < kBigSize);
    // After an explicit disconnect a command throws; it does not log in again by itself.
    QVERIFY_THROWS_EXCEPTION(zu::Error, client.size(u"Vostrane.rar"_s));

    // The client can connect again afterwards.
    client.connectToHost();
    QVERIFY(client.isConnected());
    client.disconnectFromHost();
}

// A server whose names are in an 8-bit code page: the listed name must fetch the same file.
void TestFtpClient::eightBitNamesRoundTrip()
{
    // A folder of its own, so that the extra file does not change the five entries of the product
    // folder.
    QVERIFY(QDir(m_root.path()).mkpath(u"antigo"_s));
    // The byte F3 is "ó" in Latin-1 and is not valid UTF-8 here. The file is made with the system
    // call because QFile would encode the name itself.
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
    // The single byte has to be read as the character U+00F3.
    QCOMPARE(listing.entries[0].fileName, u"Relat\u00f3rio.txt"_s);
    // Only if the client turns that character back into the byte F3, and not into two bytes of
    // UTF-8, does the server find the file.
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
    // The connection is kept so that it can be undone below; left in place, the handler would also
    // run during the final list().
    auto nested = connect(&client, &FtpClient::work, this, [&] { client.list(); });
    try {
        client.get(u"Vostrane.rar"_s, local(u"aninhado.rar"_s));
        QFAIL("the nested command was not refused");
    } catch (const zu::Error& e) {
        // The text of the nested call's own error comes out of get(), not a general message about
        // an aborted transfer.
        QCOMPARE(e.message(), u"The FTP client is busy with another command."_s);
    }
    disconnect(nested);
    QVERIFY(client.isConnected());
    QCOMPARE(client.list().entries.size(), size_t(5));
}

// Mixes successful commands with a missing size and a missing download, and expects all of it to
// run over a single login.
void TestFtpClient::oneLoginForWholeSequence()
{
    FtpTestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    setUp(client, server);
    // An old local file, 1,000 bytes longer than the archive and full of "x". If the download did
    // not shorten it, the old tail would remain.
    writeFile(local(u"Vostrane.rar"_s), QByteArray(kArchiveSize + 1000, 'x'), m_stamp);

    client.connectToHost();
    client.changeDir(u"tarvessimoro"_s);
    QCOMPARE(client.list().entries.size(), size_t(5));
    QCOMPARE(client.size(u"Vostrane.rar"_s), kArchiveSize);
    client.get(u"Vostrane.rar"_s, local(u"Vostrane.rar"_s));
    QCOMPARE(client.size(u"nao-existe.rar"_s), qint64(-1));
    // Ends in a server error, which must not cost the connection: the login count below stays at
    // 1.
    QVERIFY_THROWS_EXCEPTION(zu::Error, client.get(u"nao-existe.rar"_s, local(u"x"_s)));
    client.get(u"com espaço.txt"_s, local(u"com espaço.txt"_s));
    client.get(u"vazio.dat"_s, local(u"vazio.dat"_s));
    QCOMPARE(client.list().lines.size(), 5);
    client.disconnectFromHost();

    QVERIFY(readFile(local(u"Vostrane.rar"_s)) == m_archive); // the longer old file is replaced
    QCOMPARE(readFile(local(u"com espaço.txt"_s)), QByteArray("x"));
    // An empty file still has to be created; a missing one would read as "<missing>".
    QCOMPARE(readFile(local(u"vazio.dat"_s)), QByteArray());
    const QStringList commands = server.commands();
    QCOMPARE(server.logins(), 1);
    // disconnectFromHost() says goodbye to the server exactly once.
    QCOMPARE(commands.count(u"QUIT"_s), 1);
    QVERIFY(!commands.join(u' ').contains(kPassword));
}

// Pins the order of all events over a normal run from connecting to disconnecting, on which a
// progress display can rely.
void TestFtpClient::eventsOfOneRun()
{
    FtpClient client;
    setUp(client, *m_server);
    EventLog log(client);
    QList<qint64> listingCounts;
    // Connected after the log's own handler, and Qt calls handlers in the order of connection, so
    // lastCounts is already filled here. Only the first end, that of the listing, is kept; the
    // download's counts stay in the log.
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
    QVERIFY(!log.lastCounts.isEmpty());
    // Counts are running totals, so they must not fall, and the last one equals the file size.
    QVERIFY(std::is_sorted(log.lastCounts.cbegin(), log.lastCounts.cend()));
    QCOMPARE(log.lastCounts.last(), kArchiveSize);
    QVERIFY(readFile(local(u"run.rar"_s)) == m_archive);
}

// A server that accepts the connection but never greets: connecting gives up after the limit.
void TestFtpClient::connectTimeout()
{
    FtpTestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The stopped process still has its listening socket, so the system completes the TCP
    // connection while no greeting ever comes. The limit therefore has to cover the wait for the
    // greeting too.
    QCOMPARE(::kill(pid_t(server.processId()), SIGSTOP), 0);
    FtpClient client;
    setUp(client, server);
    client.setConnectTimeout(2);
    QElapsedTimer timer;
    timer.start();
    try {
        client.connectToHost();
        QFAIL("connected to a server that does not answer");
    } catch (const zu::Error& e) {
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::Timeout);
    }
    ::kill(pid_t(server.processId()), SIGCONT);
    // The limit is 2 seconds; 100 ms are allowed below it for timer rounding and 3 seconds above
    // it for a busy machine.
    QVERIFY2(timer.elapsed() >= 1900 && timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!client.isConnected());
}

// Both modes are tested, since the data connection is opened from opposite ends.
void TestFtpClient::stalledServerFails_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

// The server stops (SIGSTOP) in the middle of a file: the download fails within the stall limit and
// a second, while the work events go on meanwhile so that the window stays answering.
void TestFtpClient::stalledServerFails()
{
    QFETCH(bool, passive);
    FtpTestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    setUp(client, server, passive);
    // Short enough for a test; the time check below is built on this value.
    client.setStallTimeout(2);
    client.connectToHost();
    client.changeDir(u"grande"_s);

    // Not valid until start(), so it also serves as the flag that the server has been stopped.
    QElapsedTimer sinceStop;
    int worksAfterStop = 0;
    // Stops the server once, when 4 MiB have arrived, and from then on counts the work events that
    // still come.
    connect(&client, &FtpClient::work, this, [&](FtpClient::WorkMode, qint64 count) {
        if (sinceStop.isValid())
            ++worksAfterStop;
        else if (count >= 4 * 1024 * 1024) {
            ::kill(pid_t(server.processId()), SIGSTOP);
            sinceStop.start();
        }
    });
    try {
        client.get(u"Base.dat"_s, local(u"parado.dat"_s));
        QFAIL("a stalled download was reported as complete");
    } catch (const zu::Error& e) {
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::Stalled);
    }
    // Taken before the server is woken, so the time covers the stall alone.
    const qint64 elapsed = sinceStop.elapsed();
    ::kill(pid_t(server.processId()), SIGCONT);
    // Must lie between the 2-second limit and 5 seconds. Data still on its way when the server
    // stopped can push the end a little past the limit.
    QVERIFY2(elapsed >= 2000 && elapsed < 2000 + 3000, qPrintable(QString::number(elapsed)));
    // At least ten events during the silence show that the handlers keep running while no data
    // comes.
    QVERIFY2(worksAfterStop >= 10, qPrintable(QString::number(worksAfterStop)));
    QVERIFY(QFileInfo(local(u"parado.dat"_s)).size() < kBigSize);

    // The server goes on: the next command connects again by itself.
    QCOMPARE(client.size(u"Base.dat"_s), kBigSize);
}

// The server dies at half of a file (it drops both connections there without a word, as a killed
// server does, at a byte count that no load on the machine can move); a resumed download asks for
// the rest with REST and counts the whole file, and a second resume from the full length fetches
// nothing.
void TestFtpClient::resumeAfterServerKilled()
{
    FtpTestServer::Options dying;
    // Half of 67,108,869 is 33,554,434 bytes, after which this server drops its connections.
    dying.hangUpAfter.insert(u"Base.dat"_s, kBigSize / 2);
    auto server = std::make_unique<FtpTestServer>(m_root.path(), dying);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    FtpClient client;
    setUp(client, *server);
    client.connectToHost();
    client.changeDir(u"grande"_s);
    const QString part = local(u"Base.dat.part"_s);
    // The first part of the file is left in the local copy, from which the resume continues.
    QVERIFY_THROWS_EXCEPTION(zu::Error, client.get(u"Base.dat"_s, part));
    const qint64 held = QFileInfo(part).size();
    // What was kept may fall up to 1 MiB short of the cut, as bytes still under way can be lost,
    // but must not be the whole file.
    QVERIFY2(held >= kBigSize / 2 - 1024 * 1024 && held < kBigSize, qPrintable(QString::number(held)));

    // The old server is destroyed by this assignment. The new one may have another port, so the
    // client is disconnected and set up again below.
    server = std::make_unique<FtpTestServer>(m_root.path());
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    client.disconnectFromHost();
    setUp(client, *server);
    client.connectToHost();
    client.changeDir(u"grande"_s);
    EventLog log(client);
    // The third argument is the byte to start from, here the length of the local copy.
    client.get(u"Base.dat"_s, part, held);
    QVERIFY2(server->commands().contains(u"REST %1"_s.arg(held)), qPrintable(server->commands().join(u", ")));
    QVERIFY(!log.lastCounts.isEmpty());
    // Counts are positions in the whole file, so none may lie below the starting byte; a progress
    // bar would otherwise jump back on a resume.
    QVERIFY(std::all_of(log.lastCounts.cbegin(), log.lastCounts.cend(), [&](qint64 c) { return c >= held; }));
    QCOMPARE(log.lastCounts.last(), kBigSize);
    QVERIFY(readFile(part) == m_big);

    // Counts the downloads that the server was asked for, to show that the next call sends none.
    const auto retrs = [&] { return server->commands().filter(QRegularExpression(u"^RETR"_s)).size(); };
    const qsizetype before = retrs();
    // Starting at the full length leaves nothing to fetch, and the file must stay as it is.
    client.get(u"Base.dat"_s, part, kBigSize);
    QCOMPARE(retrs(), before);
    QCOMPARE(log.lastCounts.last(), kBigSize);
    QVERIFY(readFile(part) == m_big);
}

// Different codes with which servers turn down REST; each has to lead to the same failure kind.
void TestFtpClient::refusedResumeIsReportedAndRestartWorks_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("502, not implemented") << u"502 Command not implemented."_s;
    QTest::newRow("500, unknown command") << u"500 Unknown command."_s;
    QTest::newRow("504, not for that parameter") << u"504 Not implemented for that parameter."_s;
    QTest::newRow("554, not taken") << u"554 Requested action not taken."_s;
}

// A server that refuses REST: the resumed get() fails as ResumeRefused without touching the partial
// copy and without sending RETR, and a fetch from byte 0 in the same session brings the file.
void TestFtpClient::refusedResumeIsReportedAndRestartWorks()
{
    QFETCH(QString, reply);
    FtpTestServer::Options options;
    options.restReply = reply;
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    openProductFolder(client, server);
    const QString part = local(u"Vostrane.rar.part"_s);
    // The first 1,000 bytes of the real archive, so the offset asked for is 1000.
    const QByteArray held = m_archive.left(1000);
    writeFile(part, held, m_stamp);

    try {
        // Passes the start byte and, as the fourth argument, the largest size that the file may
        // reach.
        client.get(u"Vostrane.rar"_s, part, held.size(), kArchiveSize);
        QFAIL("a refused resume was reported as complete");
    } catch (const zu::Error& e) {
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::ResumeRefused);
        // The message is the reply without its code: "502 Command not implemented." gives "Command
        // not implemented.".
        QVERIFY2(reply.endsWith(e.message()), qPrintable(e.message()));
    }
    QCOMPARE(readFile(part), held);
    QVERIFY2(server.commands().contains(u"REST 1000"_s), qPrintable(server.commands().join(u", ")));
    // Sending RETR after a refused REST would bring the file from byte 0 and append it to the part
    // already held.
    QVERIFY(server.commands().filter(QRegularExpression(u"^RETR"_s)).isEmpty());

    QVERIFY(client.isConnected());
    // Starting at 0 replaces the partial copy instead of adding to it.
    client.get(u"Vostrane.rar"_s, part, 0, kArchiveSize);
    QVERIFY(readFile(part) == m_archive);
}

// Replies that a lenient number parser would accept or cut short, and the values around the limit.
void TestFtpClient::hostileSizeReplies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<qint64>("size"); // -1: refused as a bad reply
    QTest::newRow("negative") << u"-5"_s << qint64(-1);
    QTest::newRow("exponent") << u"1e23"_s << qint64(-1);
    QTest::newRow("letters") << u"abc"_s << qint64(-1);
    QTest::newRow("digits after words") << u"File size is 5"_s << qint64(-1);
    QTest::newRow("plus sign") << u"+5"_s << qint64(-1);
    // Fits into a qint64, yet it lies above MaxFileSize and is refused for that.
    QTest::newRow("largest 64-bit number") << u"9223372036854775807"_s << qint64(-1);
    QTest::newRow("past 64 bits") << u"99999999999999999999"_s << qint64(-1);
    QTest::newRow("one past the largest file") << QString::number(zu::ftp::MaxFileSize + 1) << qint64(-1);
    // The limit itself is still accepted; the row above is the first value past it.
    QTest::newRow("the largest file") << QString::number(zu::ftp::MaxFileSize) << zu::ftp::MaxFileSize;
    QTest::newRow("zero") << u"0"_s << qint64(0);
    // Read as decimal in spite of the leading zeros, which in C notation would mean octal and give
    // 34.
    QTest::newRow("leading zeros") << u"0042"_s << qint64(42);
}

// SIZE is read strictly: anything but plain digits up to MaxFileSize is a bad reply carrying the
// server's text, and the session goes on.
void TestFtpClient::hostileSizeReplies()
{
    QFETCH(QString, reply);
    QFETCH(qint64, size);
    FtpTestServer::Options options;
    options.sizeReplies.insert(u"Vostrane.rar"_s, reply);
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    openProductFolder(client, server);
    if (size >= 0) {
        QCOMPARE(client.size(u"Vostrane.rar"_s), size);
    } else {
        try {
            const qint64 read = client.size(u"Vostrane.rar"_s);
            // Names the number that was read, so that a failing row shows how the reply was
            // misunderstood.
            QFAIL(qPrintable(u"read as %1"_s.arg(read)));
        } catch (const zu::ftp::FtpError& e) {
            QCOMPARE(e.failure(), FtpFailure::BadReply);
            // 213 is the normal code for a SIZE answer: the command succeeded and only its text is
            // unusable. This sets the case apart from a missing file, which gives -1.
            QCOMPARE(e.replyCode(), 213);
            QCOMPARE(e.replyText(), reply);
            QVERIFY2(e.message().contains(reply), qPrintable(e.message()));
        }
    }
    QVERIFY(client.isConnected());
    QCOMPARE(client.size(u"Leia-me.txt"_s), qint64(21));
}

// A server whose SIZE is smaller than what it sends: the download stops at that size at once, and
// the local file holds exactly the bytes up to it.
void TestFtpClient::serverSendingPastTheSizeIsCutOff()
{
    constexpr qint64 announced = 600;
    FtpTestServer::Options options;
    options.sizeReplies.insert(u"Base.dat"_s, QString::number(announced));
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    setUp(client, server);
    client.connectToHost();
    client.changeDir(u"grande"_s);
    const qint64 size = client.size(u"Base.dat"_s);
    QCOMPARE(size, announced);
    EventLog log(client);
    try {
        client.get(u"Base.dat"_s, local(u"excesso.dat"_s), 0, size);
        QFAIL("a file longer than its size was reported as complete");
    } catch (const zu::Error& e) {
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::Oversized);
        QVERIFY2(e.message().contains(u"600"_s), qPrintable(e.message()));
    }
    QCOMPARE(readFile(local(u"excesso.dat"_s)), m_big.left(announced));
    QVERIFY(std::all_of(log.counts.cbegin(), log.counts.cend(), [](qint64 c) { return c <= announced; }));

    // The size is also the least: the exact size passes, a file that ends short is cut even though
    // the server confirms it with 226, and the session goes on.
    client.changeDir(u"/tarvessimoro"_s);
    client.get(u"Vostrane.rar"_s, local(u"exato.rar"_s), 0, kArchiveSize);
    QVERIFY(readFile(local(u"exato.rar"_s)) == m_archive);
    try {
        client.get(u"Leia-me.txt"_s, local(u"curto.txt"_s), 0, 1000);
        QFAIL("a file shorter than its size was reported as complete");
    } catch (const zu::Error& e) {
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::TransferCut);
        QVERIFY2(e.message().contains(u"21 of the 1000"_s), qPrintable(e.message()));
    }
    QCOMPARE(client.size(u"Leia-me.txt"_s), qint64(21));
}

void TestFtpClient::heldOpenDataConnection_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("announce"); // the size in the 150 reply
    QTest::addColumn<qint64>("resumeFrom");
    QTest::addColumn<bool>("callerSize"); // get() is given the size
    QTest::newRow("passive, the caller's size") << true << false << qint64(0) << true;
    QTest::newRow("active, the caller's size") << false << false << qint64(0) << true;
    QTest::newRow("size in the 150 reply") << true << true << qint64(0) << false;
    QTest::newRow("resumed, the caller's size") << true << false << qint64(1000) << true;
    QTest::newRow("resumed, size from SIZE") << true << false << qint64(1000) << false;
}

// A server that keeps the data connection open after the file's last byte and confirms it only once
// the client closes it (vsftpd under schannel): the download ends whole as soon as the announced
// size is in, long before the stall limit, and the session serves the next files, held or not.
void TestFtpClient::heldOpenDataConnection()
{
    QFETCH(bool, passive);
    QFETCH(bool, announce);
    QFETCH(qint64, resumeFrom);
    QFETCH(bool, callerSize);
    FtpTestServer::Options options;
    options.holdOpen = QStringList{u"Vostrane.rar"_s, u"Leia-me.txt"_s};
    options.holdOpenListing = true;
    options.announceSize = announce;
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    openProductFolder(client, server, passive, 20);
    const QString part = local(u"retido.rar"_s);
    if (resumeFrom > 0)
        writeFile(part, m_archive.left(resumeFrom), m_stamp);
    EventLog log(client);

    QElapsedTimer elapsed;
    elapsed.start();
    try {
        client.get(u"Vostrane.rar"_s, part, resumeFrom, callerSize ? kArchiveSize : -1);
        // The whole file, and the next one on the same session (ended at once: the server is known).
        client.get(u"Leia-me.txt"_s, local(u"retido.txt"_s), 0, announce ? -1 : 21);
    } catch (const zu::Error& e) {
        QFAIL(qPrintable(e.message() + u"\n"_s + server.commands().join(u", ")));
    }
    QVERIFY2(elapsed.elapsed() < 10'000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(readFile(part) == m_archive);
    QCOMPARE(log.lastCounts.last(), qint64(21));
    QCOMPARE(log.events.mid(log.events.size() - 2), QStringList({u"end"_s, u"status 7"_s}));
    QCOMPARE(readFile(local(u"retido.txt"_s)), QByteArray("Novidades da versão\n"));
    QVERIFY(client.isConnected());
    client.get(u"com espaço.txt"_s, local(u"espaco.txt"_s));
    QCOMPARE(readFile(local(u"espaco.txt"_s)), QByteArray("x"));
}

// A listing has no size. Without TLS only the server's close ends it: one whose data connection
// stays open after a line end is never taken for whole (a pause on a slow link would cut it
// short, and the files after the cut would look up to date); it fails at the stall limit.
void TestFtpClient::heldOpenListingWithoutTlsStalls()
{
    FtpTestServer::Options options;
    options.holdOpenListing = true;
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    openProductFolder(client, server, true, 3);
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        client.list();
        QFAIL("a listing held open was taken for whole");
    } catch (const zu::Error& e) {
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::Stalled);
    }
    QVERIFY2(elapsed.elapsed() < (3 + 10) * 1000, qPrintable(QString::number(elapsed.elapsed())));
}

// A server that sends a byte every half second never leaves the stall timeout's silence, but falls
// far below the floor rate: the download fails as stalled within the limit and a few seconds.
void TestFtpClient::dripFeedingServerStalls()
{
    FtpTestServer::Options options;
    // Two bytes a second, so the silence between them stays far below the stall timeout of 2
    // seconds.
    options.dripEvery.insert(u"Vostrane.rar"_s, 0.5);
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    setUp(client, server);
    client.setStallTimeout(2);
    client.connectToHost();
    client.changeDir(u"tarvessimoro"_s);
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        client.get(u"Vostrane.rar"_s, local(u"gotejado.rar"_s));
        QFAIL("a drip-fed download was reported as complete");
    } catch (const zu::Error& e) {
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::Stalled);
    }
    // Well above the limit, to allow for the time over which the rate is averaged, and far below
    // the weeks that the whole file would take.
    QVERIFY2(elapsed.elapsed() < 15'000, qPrintable(QString::number(elapsed.elapsed())));
    const qint64 held = QFileInfo(local(u"gotejado.rar"_s)).size();
    // At two bytes a second, 15 seconds bring about 30 bytes, so fewer than 100 shows that the
    // server really did drip.
    QVERIFY2(held >= 1 && held < 100, qPrintable(QString::number(held)));
}

// One row well inside the limit and one just past it, so the test follows the constant when that
// changes.
void TestFtpClient::hugeListings_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("100,000 entries") << 100'000 << true;
    QTest::newRow("one past the limit") << int(zu::ftp::MaxListingEntries) + 1 << false;
}

// A listing of 100,000 entries is read whole; one past MaxListingEntries is refused with a message,
// and the session goes on.
void TestFtpClient::hugeListings()
{
    QFETCH(int, entries);
    QFETCH(bool, accepted);
    FtpTestServer::Options options;
    options.listingEntries = entries;
    FtpTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    FtpClient client;
    openProductFolder(client, server);
    if (accepted) {
        const zu::ftp::Listing listing = client.list();
        QCOMPARE(listing.entries.size(), size_t(entries));
        // The last entry shows that nothing was dropped on the way: for 100,000 entries it is
        // number 99,999, padded to six digits as "arquivo099999.exe", with a size of 1000 + 99,999
        // = 100,999.
        QCOMPARE(listing.entries.back().fileName, u"arquivo%1.exe"_s.arg(entries - 1, 6, 10, QChar(u'0')));
        QCOMPARE(listing.entries.back().size, qint64(1000 + entries - 1));
    } else {
        try {
            client.list();
            QFAIL("an absurd listing was accepted");
        } catch (const zu::Error& e) {
            // Refused as a bad reply and not as a cut transfer, with the limit named in the
            // message.
            QCOMPARE(zu::ftp::failureOf(e), FtpFailure::BadReply);
            QVERIFY2(e.message().contains(QString::number(zu::ftp::MaxListingEntries)),
                     qPrintable(e.message()));
        }
    }
    QVERIFY(client.isConnected());
    // A control command still works, so no rest of the refused listing disturbs the session.
    QCOMPARE(client.size(u"Vostrane.rar"_s), kArchiveSize);
}

// Two rows that must succeed, one per connection mode, and three in which TLS or its verification
// has to fail.
void TestFtpClient::tlsRequired_data()
{
    QTest::addColumn<bool>("serverTls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caFile"); // relative to the certificates' folder
    QTest::addColumn<bool>("passive");
    QTest::addColumn<int>("failure"); // -1: none
    QTest::newRow("passive") << true << u"127.0.0.1"_s << u"ca.pem"_s << true << -1;
    QTest::newRow("active") << true << u"127.0.0.1"_s << u"ca.pem"_s << false << -1;
    QTest::newRow("server without TLS")
        << false << u"127.0.0.1"_s << u"ca.pem"_s << true << int(FtpFailure::Tls);
    // The server is the same as in the good rows; only the authority that the client trusts is
    // another one.
    QTest::newRow("certificate of another CA")
        << true << u"127.0.0.1"_s << u"other/ca.pem"_s << true << int(FtpFailure::TlsVerify);
    // Reaches the same server under a name that its certificate does not carry.
    QTest::newRow("certificate for another host name")
        << true << u"localhost"_s << u"ca.pem"_s << true << int(FtpFailure::TlsVerify);
}

// Explicit FTPS against vsftpd with a test CA: both connections protected, the certificate and the
// host name checked, and no user name or password on the wire when TLS cannot be set up.
void TestFtpClient::tlsRequired()
{
    QFETCH(bool, serverTls);
    QFETCH(QString, host);
    QFETCH(QString, caFile);
    QFETCH(bool, passive);
    QFETCH(int, failure);
    QString why;
    if (!VsftpdTestServer::available(&why))
        QSKIP(qPrintable(why));

    // Static, so the certificates are made once and serve every row; the folder goes away when the
    // program ends.
    static QTemporaryDir certificates;
    if (!QFileInfo::exists(certificates.filePath(u"ca.pem"_s))) {
        QVERIFY(QDir(certificates.path()).mkpath(u"other"_s));
        QVERIFY2(makeTestCertificates(certificates.path(), &why), qPrintable(why));
        // A second, separate authority, used only by the row that must not accept the server's
        // certificate.
        QVERIFY2(makeTestCertificates(certificates.filePath(u"other"_s), &why), qPrintable(why));
    }
    // vsftpd serves the folder as the throw-away user.
    QVERIFY(QFile::setPermissions(m_root.path(),
                                  QFile::permissions(m_root.path()) | QFile::ExeOther | QFile::ReadOther));
    VsftpdTestServer::Options options;
    // Without a certificate the server offers plain FTP only, which the client has to refuse.
    if (serverTls) {
        options.certificateFile = certificates.filePath(u"server.pem"_s);
        options.keyFile = certificates.filePath(u"server.key"_s);
    }
    VsftpdTestServer server(m_root.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    FtpClient client;
    client.setHost(host);
    client.setPort(server.port());
    client.setUsername(server.user());
    client.setPassword(server.password());
    client.setPassive(passive);
    client.setTls(zu::ftp::TlsMode::Required);
    client.setCaFile(certificates.filePath(caFile));
    client.setConnectTimeout(10);
    client.setStallTimeout(20);

    // Asks the library loaded at run time, which may differ from the headers. The number holds one
    // byte each for major, minor and patch: hexadecimal 57 is 87, so the range runs from 7.87.0 up
    // to, but not including, 8.0.0.
    const unsigned curlVersion = curl_version_info(CURLVERSION_NOW)->version_num;
    if (!passive && curlVersion >= 0x075700 && curlVersion < 0x080000) {
        // This libcurl hangs on protected active data connections: refused before anything is sent.
        try {
            client.connectToHost();
            QFAIL("active mode over TLS with an affected libcurl");
        } catch (const zu::Error& e) {
            QCOMPARE(zu::ftp::failureOf(e), FtpFailure::Tls);
        }
        // An empty command log proves that the client gave up before talking to the server.
        QVERIFY(server.commands().isEmpty());
        QSKIP("libcurl 7.87/7.88 cannot run active-mode FTPS (curl issue 10666); refused up front");
    }
    if (failure >= 0) {
        try {
            client.connectToHost();
            QFAIL("connected without a verified TLS session");
        } catch (const zu::Error& e) {
            QCOMPARE(int(zu::ftp::failureOf(e)), failure);
        }
        const QStringList commands = server.commands();
        // The commands are joined with line ends and searched in multi-line mode, so that ^
        // matches at the start of each one and not only at the first.
        QVERIFY2(!commands.join(u'\n').contains(
                     QRegularExpression(u"^(USER|PASS)"_s, QRegularExpression::MultilineOption)),
                 qPrintable(commands.join(u", ")));
        QVERIFY(!server.log().contains(server.password()));
        return;
    }
    // Caught here so that a failure shows the server's log next to the client's message.
    try {
        client.connectToHost();
        client.changeDir(u"tarvessimoro"_s);
        QCOMPARE(client.list().entries.size(), size_t(5));
        QCOMPARE(client.size(u"Vostrane.rar"_s), kArchiveSize);
        client.get(u"Vostrane.rar"_s, local(u"seguro.rar"_s));
        client.disconnectFromHost();
    } catch (const zu::Error& e) {
        QFAIL(qPrintable(e.message() + u"\n"_s + server.log()));
    }
    QVERIFY(readFile(local(u"seguro.rar"_s)) == m_archive);
    const QStringList commands = server.commands();
    // AUTH TLS has to be the very first command, ahead of the login, and PROT P extends the
    // protection to the data connections.
    QVERIFY2(commands.indexOf(u"AUTH TLS"_s) == 0 && commands.contains(u"PROT P"_s),
             qPrintable(commands.join(u", ")));
    // At least one data connection must have been opened in the mode that the row asks for.
    QVERIFY(!commands.filter(QRegularExpression(passive ? u"^(EPSV|PASV)"_s : u"^(EPRT|PORT)"_s)).isEmpty());
    QVERIFY(server.log().contains(u"OK DOWNLOAD"_s));
}

// Supplies main() with a QCoreApplication and no window system. The event processing in the tests
// needs that object.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
