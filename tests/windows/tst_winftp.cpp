// The FTP client as the Windows build runs it (Windows sockets, local files through the Windows
// API) against the Linux test FTP server on loopback. A program under wine cannot start that server
// as a child, so tools/windows/test.sh starts it beforehand and names it in the environment:
//   ZU_WINE_FTP_PORT, ZU_WINE_FTP_USER, ZU_WINE_FTP_PASSWORD  the server on 127.0.0.1
//   ZU_WINE_FTP_ROOT  the served folder as this program sees it (Z:\...); the test writes the files
//   ZU_WINE_FTP_CUT   NAME:BYTES, a file of tarvessimoro/ whose download the server cuts there
// and vsftpd with TLS required on both connections (the FTPS cases):
//   ZU_WINE_FTPS_PORT, ZU_WINE_FTPS_USER, ZU_WINE_FTPS_PASSWORD, ZU_WINE_FTPS_ROOT (as above),
//   ZU_WINE_FTPS_CA   the PEM file of the authority that signed the server's certificate
#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace Qt::StringLiterals;
using zu::ftp::FtpClient;
using zu::ftp::FtpFailure;

namespace {

constexpr qint64 kArchiveSize = 3 * 1024 * 1024 + 17;

// Every byte value, with the sequences a text-mode path would alter (CR LF, a lone LF, Ctrl-Z), then
// a few megabytes more.
QByteArray archiveBytes()
{
    QByteArray data("\r\n\n\r\x1a\x00\xff"_ba);
    for (int value = 0; value < 256; ++value)
        data.append(char(value));
    QRandomGenerator generator(12);
    data.resize(kArchiveSize);
    for (qsizetype i = 263; i < data.size(); ++i)
        data[i] = char(generator.generate() & 0xff);
    return data;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

const QByteArray kNotes = "Novidades da versão\r\n"_ba;

} // namespace

class TestWinFtp final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listing();
    void sizes_data();
    void sizes();
    void binaryDownloadIsByteForByte_data();
    void binaryDownloadIsByteForByte();
    void downloadCutByServerFails();
    void wrongPasswordIsRefused();
    void smallFilesOverTls();

private:
    void writeServed(const QString& name, const QByteArray& data);
    void setUp(FtpClient& client) const;
    // Connected, logged in and in the product folder, as the update run has it before listing.
    void openProductFolder(FtpClient& client, bool passive = true) const;
    QString local(const QString& name) const { return m_local.filePath(name); }

    quint16 m_port = 0;
    QString m_user;
    QString m_password;
    QString m_folder; // tarvessimoro/ of the served folder
    QString m_cutName;
    qint64 m_cutAt = 0;
    QDateTime m_stamp; // modification time of the served files, to the minute
    QByteArray m_archive;
    QTemporaryDir m_local;
};

void TestWinFtp::initTestCase()
{
    const QString root = qEnvironmentVariable("ZU_WINE_FTP_ROOT");
    const QStringList cut = qEnvironmentVariable("ZU_WINE_FTP_CUT").split(u':');
    m_port = quint16(qEnvironmentVariableIntValue("ZU_WINE_FTP_PORT"));
    m_user = qEnvironmentVariable("ZU_WINE_FTP_USER");
    m_password = qEnvironmentVariable("ZU_WINE_FTP_PASSWORD");
    if (root.isEmpty() || m_port == 0 || m_user.isEmpty() || cut.size() != 2)
        QSKIP(
            "needs the FTP test server that tools/windows/test.sh starts "
            "(ZU_WINE_FTP_PORT, ZU_WINE_FTP_USER, ZU_WINE_FTP_PASSWORD, ZU_WINE_FTP_ROOT, ZU_WINE_FTP_CUT)");
    m_cutName = cut[0];
    m_cutAt = cut[1].toLongLong();
    QVERIFY(m_local.isValid());
    QVERIFY2(QFileInfo(root).isDir(), qPrintable(root));

    // Recent enough to be listed with its time; whole minutes, since listings show no seconds.
    const QDateTime now = QDateTime::currentDateTime();
    m_stamp = QDateTime(now.date().addDays(-3), QTime(now.time().hour(), now.time().minute()));
    m_archive = archiveBytes();
    QVERIFY(m_cutAt > 0 && m_cutAt < m_archive.size());
    m_folder = QDir(root).filePath(u"tarvessimoro"_s);
    QVERIFY(QDir(m_folder).removeRecursively());
    QVERIFY(QDir(root).mkpath(u"tarvessimoro/Arquivos_dlls"_s));
    writeServed(u"Vostrane.rar"_s, m_archive);
    writeServed(u"Leia-me atualização.txt"_s, kNotes);
    writeServed(m_cutName, m_archive);
}

void TestWinFtp::writeServed(const QString& name, const QByteArray& data)
{
    QFile file(m_folder + u'/' + name);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(data), data.size());
    file.flush(); // before the time is set, or closing would move it again
    QVERIFY(file.setFileTime(m_stamp, QFileDevice::FileModificationTime));
}

void TestWinFtp::setUp(FtpClient& client) const
{
    client.setHost(u"127.0.0.1"_s);
    client.setPort(m_port);
    client.setUsername(m_user);
    client.setPassword(m_password);
    client.setConnectTimeout(30);
    client.setStallTimeout(60);
}

void TestWinFtp::openProductFolder(FtpClient& client, bool passive) const
{
    setUp(client);
    client.setPassive(passive);
    client.connectToHost();
    client.changeDir(u"tarvessimoro"_s);
}

void TestWinFtp::listing()
{
    FtpClient client;
    openProductFolder(client);
    const zu::ftp::Listing listing = client.list();

    QStringList names;
    for (const zu::ftp::ListEntry& entry : listing.entries) {
        names << entry.fileName;
        if (!entry.isFolder)
            QCOMPARE(entry.modifiedDate, m_stamp);
    }
    QStringList expected{u"Arquivos_dlls"_s, u"Leia-me atualização.txt"_s, u"Vostrane.rar"_s, m_cutName};
    expected.sort();
    names.sort();
    QCOMPARE(names, expected);
    QCOMPARE(listing.lines.size(), qsizetype(listing.entries.size()));
    for (qsizetype i = 0; i < listing.lines.size(); ++i) {
        const zu::ftp::ListEntry& entry = listing.entries[size_t(i)];
        // Raw line i is the line of entry i, without its line end.
        QVERIFY2(listing.lines[i].endsWith(u' ' + entry.fileName), qPrintable(listing.lines[i]));
        QVERIFY(!listing.lines[i].contains(u'\r'));
        if (entry.fileName == u"Vostrane.rar")
            QCOMPARE(entry.size, qint64(m_archive.size()));
        QCOMPARE(entry.isFolder, entry.fileName == u"Arquivos_dlls");
    }
}

void TestWinFtp::sizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::newRow("file") << u"Vostrane.rar"_s << kArchiveSize;
    QTest::newRow("name with a blank and accents") << u"Leia-me atualização.txt"_s << qint64(kNotes.size());
    QTest::newRow("missing file") << u"nao-existe.rar"_s << qint64(-1);
}

void TestWinFtp::sizes()
{
    QFETCH(QString, name);
    FtpClient client;
    openProductFolder(client);
    QTEST(client.size(name), "size");
    QVERIFY(client.isConnected());
}

void TestWinFtp::binaryDownloadIsByteForByte_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

void TestWinFtp::binaryDownloadIsByteForByte()
{
    QFETCH(bool, passive);
    FtpClient client;
    openProductFolder(client, passive);

    // Into a folder whose name has a blank and accents, over an older, longer file there.
    const QString folder = local(u"pasta ação"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + u"/Vostrane.rar"_s;
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(m_archive.size() + 1000, 'x'));
    }
    client.get(u"Vostrane.rar"_s, target);
    const QByteArray received = readFile(target);
    QCOMPARE(received.size(), m_archive.size());
    QVERIFY(received == m_archive);

    client.get(u"Leia-me atualização.txt"_s, local(u"Leia-me atualização.txt"_s));
    QCOMPARE(readFile(local(u"Leia-me atualização.txt"_s)), kNotes);
}

void TestWinFtp::downloadCutByServerFails()
{
    FtpClient client;
    openProductFolder(client);
    try {
        client.get(m_cutName, local(m_cutName));
        QFAIL("a download cut short was reported as complete");
    } catch (const zu::Error& e) {
        QCOMPARE(zu::ftp::failureOf(e), FtpFailure::TransferCut);
        QVERIFY2(e.message().contains(u"transfer aborted"_s, Qt::CaseInsensitive), qPrintable(e.message()));
    }
    // What arrived stays, and is the start of the file.
    const QByteArray arrived = readFile(local(m_cutName));
    QVERIFY2(arrived.size() <= m_cutAt, QByteArray::number(arrived.size()).constData());
    QVERIFY(m_archive.startsWith(arrived));

    // The run goes on with the next file.
    client.get(u"Vostrane.rar"_s, local(u"depois.rar"_s));
    QVERIFY(readFile(local(u"depois.rar"_s)) == m_archive);
}

void TestWinFtp::wrongPasswordIsRefused()
{
    FtpClient client;
    setUp(client);
    const QString wrong = m_password + u"-errada"_s;
    client.setPassword(wrong);
    try {
        client.connectToHost();
        QFAIL("logged in with a wrong password");
    } catch (const zu::ftp::FtpError& e) {
        QCOMPARE(e.failure(), FtpFailure::Login);
        QCOMPARE(e.replyCode(), 530);
        QVERIFY(!e.message().contains(wrong));
    }
    QVERIFY(!client.isConnected());
}

// A product folder of a few hundred small files over TLS, one session. Under schannel the last read
// of a data connection's handshake can take a small file whole with it; a client that waits for the
// socket to turn readable then waits for good (the stall limit ends it as a failure).
void TestWinFtp::smallFilesOverTls()
{
    const QString root = qEnvironmentVariable("ZU_WINE_FTPS_ROOT");
    const quint16 port = quint16(qEnvironmentVariableIntValue("ZU_WINE_FTPS_PORT"));
    if (root.isEmpty() || port == 0)
        QSKIP("needs the vsftpd that tools/windows/test.sh starts (ZU_WINE_FTPS_PORT, ZU_WINE_FTPS_USER, "
              "ZU_WINE_FTPS_PASSWORD, ZU_WINE_FTPS_ROOT, ZU_WINE_FTPS_CA)");
    constexpr int kFiles = 300;
    QDir served(QDir(root).filePath(u"pequenos"_s));
    QVERIFY(served.removeRecursively() && QDir().mkpath(served.path()));
    std::vector<QByteArray> contents;
    QRandomGenerator generator(7);
    for (int i = 0; i < kFiles; ++i) {
        QByteArray data(19 + (i * 37) % 382, Qt::Uninitialized);
        for (char& c : data)
            c = char(generator.generate() & 0xff);
        QFile file(served.filePath(u"f%1.txt"_s.arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
        contents.push_back(data);
    }

    FtpClient client;
    client.setHost(u"127.0.0.1"_s);
    client.setPort(port);
    client.setUsername(qEnvironmentVariable("ZU_WINE_FTPS_USER"));
    client.setPassword(qEnvironmentVariable("ZU_WINE_FTPS_PASSWORD"));
    client.setTls(zu::ftp::TlsMode::Required);
    client.setCaFile(qEnvironmentVariable("ZU_WINE_FTPS_CA"));
    client.setConnectTimeout(30);
    client.setStallTimeout(10);
    client.connectToHost();
    client.changeDir(u"pequenos"_s);
    const QDir into(local(u"pequenos"_s));
    QVERIFY(QDir().mkpath(into.path()));
    for (int i = 0; i < kFiles; ++i) {
        const QString name = u"f%1.txt"_s.arg(i);
        try {
            client.get(name, into.filePath(name));
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(u"%1 (file %2 of %3): %4"_s.arg(name).arg(i + 1).arg(kFiles).arg(e.message())));
        }
        QVERIFY2(readFile(into.filePath(name)) == contents[size_t(i)], qPrintable(name));
    }
    client.disconnectFromHost();
}

QTEST_GUILESS_MAIN(TestWinFtp)
#include "tst_winftp.moc"
