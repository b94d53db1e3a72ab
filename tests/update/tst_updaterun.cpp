// Whole update runs as the operator starts them with "Atualizar agora": a real FTP server on
// loopback serving the product folder, the MariaDB catalogue holding the scrambled FTP password and
// the scripts, an embedded Firebird database, and unar unpacking the archive. Only the operator is
// scripted.
#include "forms/form1.h"
#include "forms/form2.h"
#include "platform/db/firebird.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/aguarde.h"
#include "tests/support/firebirdfixture.h"
#include "tests/support/ftpserver.h"
#include "tests/support/mariadbfixture.h"
#include "tests/support/rarwriter.h"
#include "tests/support/testmain.h"
#include "tests/update/updatewidgets.h"
#include "update/frmzeltoupdate.h"
#include "update/gauge.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <csignal>

#include <optional>

using namespace Qt::StringLiterals;
using zu::settings::DeploymentSettings;

namespace {

// The three outcome texts are compared whole with lblstatus. All of them begin with "Atualização",
// which closingDuringADownload relies on to show that a closed run announces no outcome.
const QString kSuccess = u"Atualização finalizada com sucesso."_s;
const QString kRetry = u"Atualização finalizada com erros, feche os aplicativos e tente denovo."_s;
const QString kContact = u"Atualização finalizada com erros, necessário contactar Quorvel Sistemas."_s;
// Only the start of the message box: the cause follows it, so wrongPassword checks this prefix
// first and then searches the remainder.
const QString kNoConnection = u"Não foi possível estabelecer conexão ftp.\r\rTENTE MAIS TARDE.\r"_s;
const QString kPassword = u"segredo"_s;

// Yesterday at the given time: recent enough for the listing to show hours and minutes.
QDateTime yesterdayAt(int h, int m, int s = 0)
{
    // The result is in local time. The seconds matter only where a test needs two times within one
    // minute, such as 12:00:10 and 12:00:50.
    return QDateTime(QDate::currentDate().addDays(-1), QTime(h, m, s));
}

// Parents are not created, and an existing file is truncated. A failed check marks the test as
// failed but returns only from this helper, so the caller carries on.
void writeFile(const QString& path, const QByteArray& content, const QDateTime& modified = {})
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
    file.flush(); // a later flush would date the file anew
    // Without a date the file keeps the time of writing, which differs from the dates of yesterday
    // given to served files.
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// An absent file gives a marker instead of an empty array, so a table row can expect absence in
// the same column as content. "executable cannot be set aside" does this for Vostrane.old.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Cuts a date to the precision that decides whether a file is due: 12:00:10 and 12:00:50 give the
// same text, 12:01 a different one.
QString minuteOf(const QDateTime& time)
{
    return time.toString(u"yyyy-MM-dd HH:mm"_s);
}

// The same arguments must give the same bytes, because oneOfThreeDownloadsFails builds the archive
// a second time to compare it with the downloaded file.
QByteArray archiveWith(const QString& name, const QByteArray& data)
{
    return zu::test::storedRar({{name, data}});
}

// Looks in the current directory, which init() points at the test's own folder. Hidden files are
// included so that a leftover cannot escape the check.
QStringList partFiles()
{
    return QDir::current().entryList({u"*.part"_s}, QDir::Files | QDir::Hidden);
}

// Closes every script-error notice as the operator would after reading it.
class NoticeAnswerer final : public QObject
{
public:
    // A modal notice runs an event loop of its own, so this timer still fires while the notice
    // blocks the code that opened it. Polling lasts as long as the object, so it must be alive
    // before the run starts.
    NoticeAnswerer()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [] {
            // The cast gives null when no modal window is open or when it is of another type, so
            // other dialogs are left alone.
            if (auto* notice = qobject_cast<TForm2*>(QApplication::activeModalWidget()))
                notice->close();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

} // namespace

class UpdateRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        {
            // Creating the window settles the client libraries before a fixture loads one.
            zu::scripts::ScriptRunner runner({});
            Taguarde probe(nullptr, testOperator(), runner);
        }
        m_firebird.emplace();
        m_mariadb.emplace();
        m_ftpRoot.emplace();
        QVERIFY(QDir(m_ftpRoot->path()).mkdir(u"tarvessimoro"_s));
        FtpTestServer::Options options;
        options.localTimes = true;
        m_server.emplace(m_ftpRoot->path(), options);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    }

    void init()
    {
        // The operator is one shared object, so messages, exit code, recorded sleeps and arranged
        // file failures would otherwise leak into the next test.
        testOperator() = ScriptedOperator();
        QDir served(servedPath());
        // Folders need a recursive removal and files a plain one. Anything left behind would
        // appear in the next listing and change its lamps and downloads.
        for (const QString& name : served.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            QFileInfo info(served.filePath(name));
            QVERIFY(info.isDir() ? QDir(info.filePath()).removeRecursively()
                                 : QFile::remove(info.filePath()));
        }
        m_folder.emplace();
        // Tests name local files relatively, such as Vostrane.exe, so the new folder has to be
        // current before anything is written below.
        QVERIFY(QDir::setCurrent(m_folder->path()));

        m_mariadb->clearTables();
        // The first value goes to senha_ftp and the second to senha_ftp2. Only the first is the
        // right one here, so a run that read the other column could not log in.
        m_mariadb->setFtpPasswords(zu::settings::scrambleWide(kPassword, 4),
                                   zu::settings::scrambleWide(u"outra"_s, 7));
        // Version 1 creates T1, the table scriptsRan() looks for. Tests that need more steps add
        // versions 2 and 3.
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"1"_s, "CREATE TABLE T1 (A INTEGER);");
        // The Firebird fixture outlives the test, so each database gets a fresh name: base1.fdb,
        // then base2.fdb. A reused one would already hold T1 and make scriptsRan() true too early.
        m_database = m_firebird->createDatabase(u"base%1.fdb"_s.arg(++m_databases));

        // The installed program that every replacement check starts from. Its content differs from
        // "MZ new" in the archives and "MZ older" in replacement(), so each copy can be told
        // apart.
        writeFile(u"Vostrane.exe"_s, "MZ old");
        writeFile(u"Vostrane.INI"_s, "[BANCO]DADOS=1" + m_database.toUtf8() + "\r\n");
        writeConfig(m_server->port(), u"TRUE"_s);

        m_settings = DeploymentSettings();
        m_settings.status = DeploymentSettings::Status::Ok;
        m_settings.ftpHost = FtpTestServer::host();
        m_settings.ftpUser = u"zelto"_s;
        m_settings.scriptsHost = zu::test::MariaDbFixture::host();
        m_settings.scriptsPort = m_mariadb->port();
        // The scrambled bytes are widened through the ANSI code page because the settings hold
        // them as text.
        m_settings.scriptsUser =
            zu::text::fromAnsi(zu::settings::scrambleAnsi(m_mariadb->user().toLatin1(), 3));
        m_settings.scriptsPassword =
            zu::text::fromAnsi(zu::settings::scrambleAnsi(m_mariadb->password().toLatin1(), 5));
        m_settings.localUser = u"SYSDBA"_s;
        // The server's command log grows over the whole class. The mark taken here lets commands()
        // skip earlier tests: with 40 commands logged so far, this test's list begins at the
        // forty-first.
        m_commandsBefore = m_server->commands().size();
    }

    void cleanup()
    {
        // The process leaves the folder before it is deleted, since some systems refuse to remove
        // a current directory and others would leave the process in one that no longer exists.
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
        m_folder.reset();
    }

    void configuration_data()
    {
        QTest::addColumn<QString>("config"); // "-": no atualiza.cfg; "%1" stands for the server's port
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QString>("column");

        // The lines are host, port and mode. Three spellings of "false" select active mode,
        // whereas "TRUE" and an empty third line both mean passive.
        QTest::newRow("false") << u"127.0.0.1\r\n%1\r\nfalse\r\n"_s << false << u"senha_ftp"_s;
        QTest::newRow("False") << u"127.0.0.1\r\n%1\r\nFalse\r\n"_s << false << u"senha_ftp"_s;
        QTest::newRow("FALSE") << u"127.0.0.1\r\n%1\r\nFALSE\r\n"_s << false << u"senha_ftp"_s;
        QTest::newRow("TRUE") << u"127.0.0.1\r\n%1\r\nTRUE\r\n"_s << true << u"senha_ftp"_s;
        QTest::newRow("empty third line") << u"127.0.0.1\r\n%1\r\n\r\n"_s << true << u"senha_ftp"_s;
        // A fourth line holding a single blank is enough to move the password query to senha_ftp2.
        // The first row has the same first three lines, so that line alone makes the difference.
        QTest::newRow("blank fourth line")
            << u"127.0.0.1\r\n%1\r\nfalse\r\n \r\n"_s << false << u"senha_ftp2"_s;
    }
    void configuration()
    {
        QFETCH(QString, config);
        QFETCH(bool, passive);
        QFETCH(QString, column);
        writeFile(u"atualiza.cfg"_s, config.arg(m_server->port()).toUtf8());
        // Only the column the run must read holds the right password.
        const QString right = zu::settings::scrambleWide(kPassword, 4);
        const QString wrong = zu::settings::scrambleWide(u"outra"_s, 7);
        if (column == u"senha_ftp"_s)
            m_mariadb->setFtpPasswords(right, wrong);
        else
            m_mariadb->setFtpPasswords(wrong, right);

        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        click(form);
        QCOMPARE(ui(form).lblstatus->text(), kSuccess);
        QVERIFY(testOperator().messages.isEmpty());
        QCOMPARE(form.updateRun()->ftp().passive(), passive);
        // The query text is checked as well as the login, so the column name itself is pinned
        // down.
        QCOMPARE(form.aguarde()->runner().passwordQuery().sql(),
                 u"select "_s + column + u" from principal"_s);
        const QStringList sent = commands();
        // Either the extended or the classic command counts as evidence of a mode. Comparing both
        // flags also rejects a run that mixes the two modes.
        const bool sawPassive = sent.filter(u"EPSV"_s).size() + sent.filter(u"PASV"_s).size() > 0;
        const bool sawActive = sent.filter(u"EPRT"_s).size() + sent.filter(u"PORT"_s).size() > 0;
        QCOMPARE(sawPassive, passive);
        QCOMPARE(sawActive, !passive);
        QVERIFY(scriptsRan());
    }

    void withoutConfigurationFile()
    {
        // The default host of the settings, port 21 and passive mode; nothing listens on port 21
        // here, so the run ends at the connection.
        QVERIFY(QFile::remove(u"atualiza.cfg"_s));
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        click(form);
        QCOMPARE(form.updateRun()->ftp().host(), FtpTestServer::host());
        QCOMPARE(form.updateRun()->ftp().port(), quint16(21));
        QVERIFY(form.updateRun()->ftp().passive());
        QCOMPARE(form.updateRun()->ftp().username(), u"zelto"_s);
        QCOMPARE(form.aguarde()->runner().passwordQuery().sql(), u"select senha_ftp from principal"_s);
        QCOMPARE(testOperator().exitCode, 2);
    }

    void wrongPassword()
    {
        // The value is properly scrambled but yields another word, so the failure comes from the
        // server's refusal at login and not from reading the catalogue.
        m_mariadb->setFtpPasswords(zu::settings::scrambleWide(u"errada"_s, 2));
        serve(u"novo.dll"_s, "new", yesterdayAt(12, 0));
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        click(form);
        QCOMPARE(testOperator().exitCode, 2);
        QCOMPARE(testOperator().messages.size(), 1);
        const QString message = testOperator().messages[0];
        QVERIFY2(message.startsWith(kNoConnection), qPrintable(message));
        QVERIFY2(message.mid(kNoConnection.size()).contains(u"Authentication failed"_s), qPrintable(message));
        QVERIFY(!QFile::exists(u"novo.dll"_s));
        QVERIFY(commands().filter(u"RETR"_s).isEmpty());
        QVERIFY(!scriptsRan());
        // After a failed connection the button stays disabled, unlike after a failed download,
        // where the operator can press it again.
        QVERIFY(!ui(form).Button1->isEnabled());
    }

    void lampsAndDownloads()
    {
        QVERIFY(QDir(servedPath()).mkdir(u"Arquivos_dlls"_s));
        QVERIFY(QDir(servedPath()).mkdir(u"Relatorios"_s)); // any other folder is not fetched either
        serve(u"novo.dll"_s, "novo", yesterdayAt(9, 30));
        serve(u"igual.dat"_s, "remoto", yesterdayAt(12, 0, 10));
        writeFile(u"igual.dat"_s, "local", yesterdayAt(12, 0, 50));  // same minute: up to date
        serve(u"mais novo.dat"_s, "com espaco", yesterdayAt(12, 1)); // a blank in the name
        writeFile(u"mais novo.dat"_s, "antigo", yesterdayAt(12, 0));
        serve(u"recuado.dat"_s, "recuado", yesterdayAt(12, 0)); // older on the server: due too
        writeFile(u"recuado.dat"_s, "local", yesterdayAt(12, 1));

        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        const auto lamps = recordLamps(form);
        click(form);
        QVERIFY2(testOperator().messages.isEmpty(), qPrintable(testOperator().messages.join(u'|')));
        QCOMPARE(ui(form).lblstatus->text(), kSuccess);

        const QMap<QString, QList<int>> expected{
            {u"Arquivos_dlls"_s, {1}},       {u"Relatorios"_s, {1}},     {u"igual.dat"_s, {1}},
            {u"mais novo.dat"_s, {4, 3, 1}}, {u"novo.dll"_s, {4, 3, 1}}, {u"recuado.dat"_s, {4, 3, 1}},
        };
        QCOMPARE(*lamps, expected);
        QCOMPARE(retrieved(), (QStringList{u"mais novo.dat"_s, u"novo.dll"_s, u"recuado.dat"_s}));
        QCOMPARE(readFile(u"mais novo.dat"_s), QByteArray("com espaco"));
        QCOMPARE(readFile(u"novo.dll"_s), QByteArray("novo"));
        QCOMPARE(readFile(u"recuado.dat"_s), QByteArray("recuado"));
        QCOMPARE(readFile(u"igual.dat"_s), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(u"Arquivos_dlls"_s));
        QCOMPARE(minuteOf(QFileInfo(u"novo.dll"_s).lastModified()), minuteOf(yesterdayAt(9, 30)));
        QCOMPARE(minuteOf(QFileInfo(u"recuado.dat"_s).lastModified()), minuteOf(yesterdayAt(12, 0)));
        QVERIFY(partFiles().isEmpty());
        QCOMPARE(ui(form).TreeView3->model()->rowCount(), 6);
        QVERIFY(ui(form).TreeView3->model()->index(3, 0).data().toString().endsWith(u"mais novo.dat"_s));
        QVERIFY(ui(form).TreeView3->uniformRowHeights());
        QTRY_COMPARE(ui(form).Memo3->toPlainText().split(u'\n').size(), 6); // the raw lines, kept
        QCOMPARE(ui(form).Label3->text(), QString());
        QCOMPARE(ui(form).lblcontador->text(), QString());
        QVERIFY(ui(form).Button1->isEnabled());
        QVERIFY(scriptsRan());

        // Run again: everything is up to date now.
        lamps->clear();
        m_commandsBefore = m_server->commands().size();
        click(form);
        QCOMPARE(ui(form).lblstatus->text(), kSuccess);
        QVERIFY(retrieved().isEmpty());
        for (auto it = lamps->cbegin(); it != lamps->cend(); ++it)
            QCOMPARE(it.value(), QList<int>{1});
        QCOMPARE(lamps->size(), 6);
    }

    void serverWithoutSize()
    {
        // A second server over the same root, so serve() still feeds it. Its commands are not in
        // commands() or retrieved(), which read the main server's log.
        FtpTestServer::Options options;
        options.localTimes = true;
        options.noSize = true;
        FtpTestServer server(m_ftpRoot->path(), options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        writeConfig(server.port(), u"TRUE"_s);
        serve(u"novo.dll"_s, QByteArray(5000, 'n'), yesterdayAt(9, 30));

        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        QList<quint32> sizes;
        connect(&form.updateRun()->ftp(), &zu::ftp::FtpClient::workBegin, this,
                [&] { sizes << form.bytesToTransfer(); });
        click(form);
        QCOMPARE(ui(form).lblstatus->text(), kSuccess);
        QCOMPARE(readFile(u"novo.dll"_s), QByteArray(5000, 'n'));
        // Without a size from the server the expected total is the largest quint32, 2 to the 32nd
        // minus 1, although the file has only 5000 bytes. The last entry is the one that belongs
        // to the file.
        QCOMPARE(sizes.last(), 4294967295u);
    }

    void statusWordsOfOneRun()
    {
        serve(u"novo.dll"_s, "novo", yesterdayAt(9, 30));
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        QSignalSpy words(ui(form).StatusBar1, &QStatusBar::messageChanged);
        click(form);
        QStringList seen;
        for (const QList<QVariant>& word : std::as_const(words))
            seen << word[0].toString();
        QCOMPARE(seen,
                 (QStringList{u"Resolvendo.."_s, u"Conectando.."_s, u"Conectado ao Servidor FTP! Aguarde.."_s,
                              u"Lendo..."_s, u"Transferindo.."_s, u"Lendo..."_s, u"Transferindo.."_s,
                              u"Lendo..."_s, u"Desconectando.."_s, u"Desconectado!"_s,
                              // The snapshot of the database before its scripts, then the last word again.
                              u"Cópia de segurança do banco de dados %1: 100%"_s.arg(m_database),
                              u"Desconectado!"_s}));
        QCOMPARE(ui(form).Gauge1->progress(), 0);
        QVERIFY(ui(form).Gauge1->isVisible());
    }

    void replacement_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<QByteArray>("exe");   // Vostrane.exe afterwards
        QTest::addColumn<QByteArray>("old");   // Vostrane.old afterwards
        QTest::addColumn<bool>("archiveKept"); // Vostrane.rar still there
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("sleeps");
        QTest::addColumn<bool>("scripts");
        QTest::addColumn<QString>("outcome");

        const QString cannotDelete = u"Não foi possível apagar arquivo Vostrane.exe."_s;
        QTest::newRow("new archive") << u"new"_s << QByteArray("MZ new") << QByteArray("MZ old") << true
                                     << QStringList{} << 0 << true << kSuccess;
        QTest::newRow("nothing due, executable missing")
            << u"missing exe"_s << QByteArray("MZ new") << QByteArray("MZ older") << true << QStringList{}
            << 0 << true << kSuccess;
        // Nothing of the release is put in place: the folder stays as it was, the older Vostrane.old
        // included, and no script runs.
        QTest::newRow("executable cannot be deleted")
            << u"remove fails"_s << QByteArray("MZ old") << QByteArray("MZ older") << false
            << QStringList{cannotDelete} << 5 << false << kRetry;
        QTest::newRow("executable cannot be set aside")
            << u"copy fails"_s << QByteArray("MZ old") << QByteArray("MZ older") << false
            << QStringList{cannotDelete} << 0 << false << kRetry;
        // The program is unpacked before anything is put in place; the archive is not installed
        // either, so that the next run fetches and unpacks it again.
        QTest::newRow("archive without an executable")
            << u"no exe inside"_s << QByteArray("MZ old") << QByteArray("MZ older") << false << QStringList{}
            << 0 << false << kRetry;
        QTest::newRow("damaged archive") << u"damaged"_s << QByteArray("MZ old") << QByteArray("MZ older")
                                         << false << QStringList{} << 0 << false << kRetry;
    }
    void replacement()
    {
        QFETCH(QString, arrange);
        QFETCH(QStringList, messages);
        QFETCH(int, sleeps);

        writeFile(u"Vostrane.old"_s, "MZ older");
        const QByteArray archive =
            arrange == u"no exe inside"_s ? archiveWith(u"leiame.txt"_s, "sem programa")
            : arrange == u"damaged"_s     ? archiveWith(u"Vostrane.exe"_s, "MZ new").left(60)
                                          : archiveWith(u"Vostrane.exe"_s, "MZ new");
        serve(u"Vostrane.rar"_s, archive, yesterdayAt(8, 0));
        if (arrange == u"missing exe"_s) {
            // The archive came down in an earlier run; the executable went missing since.
            writeFile(u"Vostrane.rar"_s, archive, yesterdayAt(8, 0));
            QVERIFY(QFile::remove(u"Vostrane.exe"_s));
        } else if (arrange == u"remove fails"_s) {
            testOperator().failFileOp(ScriptedOperator::FileOp::Remove, u"Vostrane.exe"_s);
        } else if (arrange == u"copy fails"_s) {
            testOperator().failFileOp(ScriptedOperator::FileOp::Copy, u"Vostrane.old"_s);
        }

        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        click(form);
        QTEST(ui(form).lblstatus->text(), "outcome");
        QCOMPARE(testOperator().messages, messages);
        QCOMPARE(testOperator().sleeps, QList<int>(sleeps, 1000));
        QTEST(readFile(u"Vostrane.exe"_s), "exe");
        QTEST(readFile(u"Vostrane.old"_s), "old");
        QTEST(QFile::exists(u"Vostrane.rar"_s), "archiveKept");
        QTEST(scriptsRan(), "scripts");
        QCOMPARE(retrieved(), arrange == u"missing exe"_s ? QStringList{} : QStringList{u"Vostrane.rar"_s});
    }

    // While the run waits for a slow unpacker the status line says so; afterwards the FTP client's
    // last word is back, and stays once the run is over.
    void statusLineWhileUnpacking()
    {
        QTemporaryDir programs;
        const QString slow = programs.filePath(u"unpacker"_s);
        writeFile(slow, "#!/bin/sh\nsleep 1\nexec unar \"$@\"\n");
        QVERIFY(QFile::setPermissions(slow, QFile::ReadOwner | QFile::ExeOwner));
        m_settings.unpackerPath = slow;
        serve(u"Vostrane.rar"_s, archiveWith(u"Vostrane.exe"_s, "MZ new"), yesterdayAt(8, 0));
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        QStringList shown;
        connect(form.updateRun(), &zu::update::UpdateRun::statusChanged, this,
                [&] { shown << ui(form).StatusBar1->currentMessage(); });
        click(form);
        QCOMPARE(shown, (QStringList{u"Descompactando Vostrane.rar..."_s, u"Desconectado!"_s,
                                     u"Cópia de segurança do banco de dados %1: 100%"_s.arg(m_database),
                                     u"Desconectado!"_s}));
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ new"));
        QCOMPARE(ui(form).lblstatus->text(), kSuccess);
        QCOMPARE(ui(form).StatusBar1->currentMessage(), u"Desconectado!"_s);
    }

    void oneOfThreeDownloadsFails()
    {
        // The middle file's transfer is cut: the others still come down, but nothing is put in
        // place: its previous copy stays byte for byte, and so does every other file; nothing is
        // unpacked and the scripts do not run.
        FtpTestServer::Options options;
        options.localTimes = true;
        options.cutAfter.insert(u"b.dat"_s, 100000);
        FtpTestServer server(m_ftpRoot->path(), options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        writeConfig(server.port(), u"TRUE"_s);

        serve(u"Vostrane.rar"_s, archiveWith(u"Vostrane.exe"_s, "MZ new"), yesterdayAt(8, 0));
        serve(u"a.dat"_s, "novo a", yesterdayAt(8, 0));
        serve(u"b.dat"_s, QByteArray(300000, 'b'), yesterdayAt(8, 0));
        const QByteArray previous = QByteArray(1000, 'p') + QByteArray("\r\n\0fim", 6);
        const QDateTime previousTime = yesterdayAt(7, 0, 20);
        writeFile(u"b.dat"_s, previous, previousTime);

        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        const auto lamps = recordLamps(form);
        click(form);
        QCOMPARE(ui(form).lblstatus->text(), kRetry);
        QCOMPARE(testOperator().informations.size(), 1);
        QCOMPARE(testOperator().messages, testOperator().informations);
        QCOMPARE(readFile(u"a.dat"_s), QByteArray("<missing>"));
        QCOMPARE(readFile(u"b.dat"_s), previous);
        QCOMPARE(QFileInfo(u"b.dat"_s).lastModified(), previousTime);
        QCOMPARE(readFile(u"Vostrane.rar"_s), QByteArray("<missing>"));
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ old"));
        QVERIFY(!QFile::exists(u"Vostrane.old"_s));
        QCOMPARE(lamps->value(u"b.dat"_s), (QList<int>{4, 3, 4}));
        QCOMPARE(lamps->value(u"a.dat"_s), (QList<int>{4, 3, 1}));
        QVERIFY(partFiles().isEmpty());
        QVERIFY(!scriptsRan());
        QVERIFY(ui(form).Button1->isEnabled());

        // The server put right: what came down whole waits in the staging folder and is not fetched
        // again; the whole release is installed, and only then do the scripts run.
        writeConfig(m_server->port(), u"TRUE"_s);
        testOperator() = ScriptedOperator();
        m_commandsBefore = m_server->commands().size();
        click(form);
        QCOMPARE(ui(form).lblstatus->text(), kSuccess);
        QCOMPARE(retrieved(), QStringList{u"b.dat"_s});
        QCOMPARE(readFile(u"a.dat"_s), QByteArray("novo a"));
        QCOMPARE(readFile(u"b.dat"_s), QByteArray(300000, 'b'));
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ new"));
        QCOMPARE(readFile(u"Vostrane.old"_s), QByteArray("MZ old"));
        QVERIFY(!QFile::exists(u"zeltoupdate.journal"_s));
        QVERIFY(!QFile::exists(u"zeltoupdate.novo"_s));
        QVERIFY(scriptsRan());
    }

    // The waiting window is a view of the scripts: Escape does not close it while they run, and
    // what it shows at the end is what the runner did.
    void escapeWhileTheScriptsRun()
    {
        // With version 1 from init() there are three scripts, which gives three key presses and a
        // final version of 3.
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"2"_s, "CREATE TABLE T2 (A INTEGER);");
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"3"_s, "CREATE TABLE T3 (A INTEGER);");
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        Taguarde* aguarde = form.aguarde();
        int pressed = 0;
        int stayed = 0;
        // On the run's thread, before each script: the operator presses Escape in the window.
        connect(
            &aguarde->runner(), &zu::scripts::ScriptRunner::scriptLoaded, this,
            [&](const QString&) {
                // The direct connection keeps the outer function on the run's thread, and the
                // blocking call makes that thread wait until the window's thread has handled the
                // key. This needs two different threads and a running event loop in click(); on a
                // single thread it would deadlock. The counters change only on the window's
                // thread.
                QMetaObject::invokeMethod(
                    aguarde,
                    [&] {
                        QTest::keyClick(aguarde, Qt::Key_Escape);
                        ++pressed;
                        stayed += aguarde->isVisible() ? 1 : 0;
                    },
                    Qt::BlockingQueuedConnection);
            },
            Qt::DirectConnection);
        click(form);
        QCOMPARE(pressed, 3);
        QCOMPARE(stayed, 3);
        QVERIFY(!aguarde->isVisible());
        QCOMPARE(ui(form).lblstatus->text(), kSuccess);
        QVERIFY(testOperator().messages.isEmpty());
        QCOMPARE(m_firebird->versionOf(m_database), u"3"_s);
    }

    void sizeDiffersFromTheBytesReceived()
    {
        // The file shrinks on the server between its SIZE and its transfer.
        serve(u"a.dat"_s, QByteArray(4000, 'a'), yesterdayAt(8, 0));
        writeFile(u"a.dat"_s, "anterior", yesterdayAt(7, 0));
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        // On the run's thread, as the transfer is about to begin.
        connect(
            form.updateRun(), &zu::update::UpdateRun::lampChanged, this,
            [this](int, int lamp) {
                // The direct connection puts the shorter file in place before the run goes on to
                // fetch it. Its date stays the same, so only the byte count differs: 4000
                // announced, 1000 received.
                if (lamp == zu::update::LampOrange)
                    serve(u"a.dat"_s, QByteArray(1000, 'a'), yesterdayAt(8, 0));
            },
            Qt::DirectConnection);
        click(form);
        QCOMPARE(ui(form).lblstatus->text(), kRetry);
        QCOMPARE(testOperator().informations.size(), 1);
        QVERIFY2(testOperator().informations[0].contains(u"4000"_s),
                 qPrintable(testOperator().informations[0]));
        QCOMPARE(readFile(u"a.dat"_s), QByteArray("anterior"));
        QVERIFY(partFiles().isEmpty());
        QVERIFY(!scriptsRan());
    }

    void hostileNames()
    {
        // Names a Windows system would take as another folder or a drive; nothing is written
        // under them, anywhere.
        const QString unique = QFileInfo(m_folder->path()).fileName();
        const QString escape = u"..\\fora-"_s + unique + u".txt"_s;
        const QString drive = u"C:fora-"_s + unique + u".txt"_s;
        serve(escape, "fora", yesterdayAt(8, 0));
        serve(drive, "fora", yesterdayAt(8, 0));
        serve(u"z.dat"_s, "bom", yesterdayAt(8, 0));

        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        const auto lamps = recordLamps(form);
        click(form);
        QCOMPARE(ui(form).lblstatus->text(), kRetry);
        // One message names them all; no command about them reaches the server.
        QCOMPARE(testOperator().informations.size(), 1);
        const QString told = testOperator().informations.first();
        QVERIFY2(told.contains(u"fora da pasta"_s) && told.contains(escape) && told.contains(drive),
                 qPrintable(told));
        QCOMPARE(commands().filter(u"fora-"_s), QStringList{});
        // A release that cannot be installed whole is not fetched at all.
        QCOMPARE(readFile(u"z.dat"_s), QByteArray("<missing>"));
        QCOMPARE(retrieved(), QStringList{});
        QCOMPARE(QDir::current().entryList({u"*fora*"_s}, QDir::AllEntries | QDir::Hidden), QStringList{});
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(u"../fora-"_s + unique + u".txt"_s)));
        QCOMPARE(lamps->value(escape), (QList<int>{4}));
        QVERIFY(!scriptsRan());
    }

    void closingDuringADownload_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("close box") << true;
        QTest::newRow("Sair") << false;
    }
    void closingDuringADownload()
    {
        QFETCH(bool, closeBox);
        // Large enough for several work events (the client reports every 30 ms) before it is done.
        serve(u"a_grande.bin"_s, QByteArray(64 << 20, 'g'), yesterdayAt(8, 0));
        writeFile(u"a_grande.bin"_s, "anterior", yesterdayAt(7, 0));
        serve(u"b.dat"_s, "b", yesterdayAt(8, 0));

        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        // A clock that moves 20 ms at each look: the window takes its events at every work event,
        // however fast the loopback.
        qint64 ticks = 0;
        const QDateTime begin = QDateTime::currentDateTimeUtc();
        // The first look gives 20 ms after the start, the second 40 ms, whatever the real time.
        form.setClock([&ticks, begin] { return begin.addMSecs(20 * ++ticks); });
        bool asked = false;
        // The operator acts on the window while the transfer runs; the progress handler lets the
        // request through.
        connect(&form.updateRun()->ftp(), &zu::ftp::FtpClient::work, this,
                [&](zu::ftp::FtpClient::WorkMode, qint64 count) {
                    // Acts once, and only after 1048576 of the 67108864 bytes have arrived, so the
                    // request falls inside the transfer with most of it still to come.
                    if (asked || ui(form).Label3->text() != u"a_grande.bin"_s || count < (1 << 20))
                        return;
                    asked = true;
                    // The close box is imitated by a close event posted to the native window,
                    // which Qt then owns and deletes. The button is clicked from the event loop,
                    // not from within this handler.
                    if (closeBox)
                        QCoreApplication::postEvent(form.windowHandle(), new QCloseEvent);
                    else
                        QTimer::singleShot(0, ui(form).Button3, &QPushButton::click);
                });
        click(form);
        // Without this check a transfer that finished before the operator acted would pass for an
        // interrupted one.
        QVERIFY(asked);
        QVERIFY(!form.isVisible());
        QVERIFY2(testOperator().messages.isEmpty(), qPrintable(testOperator().messages.join(u'|')));
        QVERIFY(!form.updateRun()->ftp().isConnected());
        QCOMPARE(readFile(u"a_grande.bin"_s), QByteArray("anterior"));
        QVERIFY(partFiles().isEmpty());
        // The large file was requested, but the run stopped before b.dat, which no command
        // mentions.
        QCOMPARE(retrieved(), QStringList{u"a_grande.bin"_s});
        QVERIFY(commands().filter(u"b.dat"_s).isEmpty());
        QVERIFY(!QFile::exists(u"b.dat"_s));
        QVERIFY(!ui(form).lblstatus->text().startsWith(u"Atualização"_s));
        QVERIFY(!scriptsRan());
    }

    void failingScriptEndsWithTheContactMessage()
    {
        // The statement has no table name and fails after version 1 has been applied.
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"2"_s, "CREATE TABLE ;");
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        // The error notice is modal and would hold up the run forever without someone to close it,
        // so this has to exist before click().
        NoticeAnswerer answerer;
        click(form);
        QCOMPARE(ui(form).lblstatus->text(), kContact);
        // The notice itself is not among the operator's messages; only the closing text is.
        QCOMPARE(testOperator().messages, QStringList{kContact});
        QCOMPARE(form.tag(), 0);
        QVERIFY(!form.isVisible());
        QCOMPARE(QDir::current().entryList({u"SCRIPT_ERRO*"_s}, QDir::Files).size(), 1);
    }

    // The catalogue stops answering once the preparation is done: the run ends within its time limit
    // with a box that names the server, and the window answers all along.
    void catalogueStopsAnswering()
    {
        constexpr int limit = 3;
        m_settings.scriptsTimeout = limit;
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        const auto server = pid_t(m_mariadb->serverProcessId());
        // The check must come before the signals: kill() with 0 or a negative number addresses a
        // group of processes instead of one.
        QVERIFY(server > 0);
        // A stopped process keeps its sockets open but sends nothing, so the run meets silence and
        // not a refused connection. Only a time limit can end that wait.
        QCOMPARE(::kill(server, SIGSTOP), 0);
        // The server is shared with the later tests, so it has to continue even when a check below
        // returns early.
        const auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });

        qint64 longestGap = 0;
        QElapsedTimer beat;
        beat.start();
        QTimer heartbeat;
        heartbeat.setInterval(20);
        // Each tick measures the time since the previous one. The timer runs on the window's
        // thread, so a gap far above 20 ms means that this thread was blocked.
        connect(&heartbeat, &QTimer::timeout, this,
                [&] { longestGap = std::max(longestGap, beat.restart()); });
        heartbeat.start();
        QElapsedTimer clock;
        clock.start();
        click(form);
        const qint64 took = clock.elapsed();
        heartbeat.stop();
        // The limit is in seconds and the clock in milliseconds: 3 plus a margin of 10 gives
        // 13000.
        QVERIFY2(took < (limit + 10) * 1000, qPrintable(QString::number(took)));
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        QCOMPARE(testOperator().messages.size(), 1);
        const QString named = u"127.0.0.1:%1"_s.arg(m_mariadb->port());
        QVERIFY2(testOperator().messages[0].contains(named), qPrintable(testOperator().messages[0]));
    }

    void scriptRunThatDidNotComplete()
    {
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        // The local database goes away between the preparation and the scripts.
        QVERIFY(QFile::rename(m_database, m_database + u".fora"_s));
        click(form);
        QCOMPARE(ui(form).lblstatus->text(), kRetry);
        QCOMPARE(testOperator().messages.size(), 1); // the runner's own report
        // The form stays open for another attempt, unlike after a failing script, where it closes.
        QVERIFY(form.isVisible());
    }

    void connectedClientRefusesASecondRun()
    {
        Tfrmzeltoupdate form(testOperator(), m_settings);
        QVERIFY(prepare(form));
        form.updateRun()->ftp().setHost(FtpTestServer::host());
        form.updateRun()->ftp().setPort(m_server->port());
        form.updateRun()->ftp().setUsername(u"zelto"_s);
        form.updateRun()->ftp().setPassword(kPassword);
        // The client is connected directly, without the run, so the click finds it already in use
        // and is turned away before any work.
        form.updateRun()->ftp().connectToHost();
        click(form);
        QCOMPARE(testOperator().messages, QStringList{u"Conectado no FTP"_s});
        QVERIFY(ui(form).Button1->isEnabled());
        QVERIFY(!scriptsRan());
    }

private:
    QString servedPath() const { return m_ftpRoot->filePath(u"tarvessimoro"_s); }

    void serve(const QString& name, const QByteArray& content, const QDateTime& modified)
    {
        writeFile(servedPath() + u'/' + name, content, modified);
    }

    void writeConfig(quint16 port, const QString& passive)
    {
        // The text ends after the third line, so senha_ftp is the column read. The mode word is
        // written as given, without a check.
        writeFile(u"atualiza.cfg"_s, u"127.0.0.1\r\n%1\r\n%2\r\n"_s.arg(port).arg(passive).toUtf8());
    }

    // Shows the form after a confirmed gate and waits for its preparation to be done.
    bool prepare(Tfrmzeltoupdate& form)
    {
        auto* gate = new TForm1(testOperator());
        // A Tag of 1 is what marks the gate as confirmed.
        gate->Tag = 1;
        form.setGate(gate);
        form.show();
        // The message is read right after show(), so the preparation has to be complete by the
        // time show() returns. Any other text counts as not ready, and the operator's messages are
        // printed to explain why.
        const bool ready =
            ui(form).StatusBar1->currentMessage() == u"Clique em Atualizar agora ou pressione <ENTER>."_s;
        if (!ready)
            qWarning() << "preparation:" << testOperator().messages;
        return ready;
    }

    // "Atualizar agora", as the operator presses it; errors reach the general handler.
    // Presses "Atualizar agora" and waits for the run, which works on a thread of its own.
    static void click(Tfrmzeltoupdate& form)
    {
        // The spy exists before the click so that a run that ends very quickly is not missed. If
        // the run was refused or is already over, isRunning() is false and there is nothing to
        // wait for. The wait, at most five minutes, keeps the event loop turning, which the run's
        // calls to the window need.
        QSignalSpy over(&form, &Tfrmzeltoupdate::runFinished);
        static_cast<ZeltoApplication*>(qApp)->guarded([&form] { ui(form).Button1->click(); });
        if (form.isRunning())
            QVERIFY(over.wait(300000));
    }

    // Every lamp each file's line took, by file name, in order.
    std::shared_ptr<QMap<QString, QList<int>>> recordLamps(Tfrmzeltoupdate& form)
    {
        auto lamps = std::make_shared<QMap<QString, QList<int>>>();
        QAbstractItemModel* tree = ui(form).TreeView3->model();
        connect(tree, &QAbstractItemModel::dataChanged, this,
                [lamps](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                    if (!roles.contains(Tfrmzeltoupdate::LampRole))
                        return;
                    for (int row = first.row(); row <= last.row(); ++row) {
                        const QModelIndex index = first.siblingAtRow(row);
                        // "ls -l": eight fields, then the name, blanks and all.
                        static const QRegularExpression unixLine(u"^(?:\\S+\\s+){8}(.*)$"_s);
                        const QString name = unixLine.match(index.data().toString()).captured(1);
                        (*lamps)[name] << index.data(Tfrmzeltoupdate::LampRole).toInt();
                    }
                });
        return lamps;
    }

    // The commands the main server received in this test.
    QStringList commands() const { return m_server->commands().mid(m_commandsBefore); }
    // The files the main server sent (RETR) in this test.
    QStringList retrieved() const
    {
        QStringList names;
        for (const QString& command : commands())
            if (command.startsWith(u"RETR "_s))
                names << command.mid(5);
        return names;
    }

    // Whether the script runner upgraded the database (the catalogue's version 1 created T1).
    bool scriptsRan() const
    {
        zu::db::FirebirdConnection connection;
        connection.params() = m_firebird->params();
        // Starts from the fixture's parameters and replaces the first line, which has to be the
        // one naming the database, with this test's file.
        connection.params().lines()[0] = u"Database="_s + m_database;
        connection.open();
        zu::db::FirebirdQuery query(connection);
        // Firebird stores unquoted names in capitals, so the comparison needs 'T1'. A database the
        // scripts never reached gives a count of 0.
        query.setSql(QByteArray("select count(*) from rdb$relations where rdb$relation_name = 'T1'"));
        query.open();
        return query.value(query.columnName(0)).toInt() > 0;
    }

    std::optional<zu::test::FirebirdFixture> m_firebird;
    std::optional<zu::test::MariaDbFixture> m_mariadb;
    std::optional<QTemporaryDir> m_ftpRoot;
    // Declared after the root folder and therefore destroyed before it, so the server is gone when
    // its files are deleted.
    std::optional<FtpTestServer> m_server;
    std::optional<QTemporaryDir> m_folder;
    DeploymentSettings m_settings;
    QString m_database;
    // Never reset, because the databases of earlier tests still exist in the fixture.
    int m_databases = 0;
    qsizetype m_commandsBefore = 0;
};

// The class with Q_OBJECT is defined in this source file, so the code moc generates for it has to
// be included after the definition.
ZELTO_TEST_MAIN(UpdateRunTest)
#include "tst_updaterun.moc"
