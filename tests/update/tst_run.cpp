// The update run without any window: a real FTP server on loopback, the MariaDB catalogue with
// the scrambled FTP password and the scripts, an embedded Firebird database and unar. What each
// failure comes to, and a stop asked for at each stage of the run.
#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/delta/delta.h"
#include "platform/log/runlog.h"
#include "platform/mysql/mysql.h"
#include "platform/report/tests/reportstable.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "platform/trust/release.h"
#include "scripts/clientlibrary.h"
#include "scripts/scriptrunner.h"
#include "tests/support/firebirdfixture.h"
#include "tests/support/ftpserver.h"
#include "tests/support/mariadbfixture.h"
#include "tests/support/programbuilds.h"
#include "tests/support/rarwriter.h"
#include "tests/support/testmain.h"
#include "update/updaterun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <optional>

#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using zu::settings::DeploymentSettings;
using zu::update::Outcome;
using zu::update::UpdateRun;

// The data tables carry Outcome inside a QVariant, which needs the type known to the meta-type
// system. The macro specialises a Qt template and so must stand outside any namespace.
Q_DECLARE_METATYPE(zu::update::Outcome)

namespace {

// A moment surely in the past, with zero seconds, since FTP listings commonly give times to the
// minute only. Served files and local ones can then be compared by date without rounding getting
// in the way.
QDateTime yesterdayAt(int h, int m)
{
    return QDateTime(QDate::currentDate().addDays(-1), QTime(h, m));
}

// Without `modified` the file keeps the time of writing, which is newer than what yesterdayAt()
// gives to the served files.
void writeFile(const QString& path, const QByteArray& content, const QDateTime& modified = {})
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
    // The buffered bytes must be on disk before the time is set. Written later, on close, they
    // would move the modification time to now.
    file.flush();
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// A stand-in unpacker: a shell script the run starts in unar's place.
void writeUnpacker(const QString& path, const QByteArray& script)
{
    writeFile(path, script);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
}

// The marker keeps a missing file apart from an empty one, so one comparison checks both presence
// and content.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs a tool to its end in `folder`; its standard output, or a failed check.
QByteArray runTool(const QString& program, const QStringList& arguments, const QString& folder)
{
    // Throws instead of using QVERIFY, because it has to return a value and a caller must not go
    // on with output that was never produced.
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not be started, so a missing tool
    // ends up here too, as does one still running after 30 seconds.
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw zu::Error(u"%1 %2: %3"_s.arg(program, arguments.join(u' '),
                                           QString::fromLocal8Bit(process.readAllStandardError())));
    return process.readAllStandardOutput();
}

// The partial copies of downloads, in the staging folder (and, from earlier updaters, the working
// folder).
QStringList partialCopies()
{
    QStringList paths;
    for (const QString& name :
         QDir(u"zeltoupdate.novo"_s).entryList({u"*.zupart"_s}, QDir::Files | QDir::Hidden))
        paths << u"zeltoupdate.novo/"_s + name;
    return paths + QDir::current().entryList({u"*.zupart"_s}, QDir::Files | QDir::Hidden);
}

// The client libraries as the waiting window chooses them, before a fixture loads one.
void settleClientLibraries()
{
    using namespace zu::scripts;
    // Takes for each engine the first candidate that exists. initTestCase() calls this before it
    // builds the fixtures, since a client library already loaded would not be exchanged.
    const LibraryFolders folders = currentLibraryFolders({});
    zu::db::setFirebirdVendorLib(
        firstExisting(firebirdLibraryCandidates(currentLibrarySystem(), folders), zu::sys::fileExists));
    zu::db::setMySqlVendorLib(
        firstExisting(mySqlLibraryCandidates(currentLibrarySystem(), folders), zu::sys::fileExists));
}

} // namespace

class RunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        settleClientLibraries();
        m_firebird.emplace();
        m_mariadb.emplace();
        // Every run reports itself: what the vendor reads of each outcome is checked with it.
        m_mariadb->execute(zu::test::reportsTableSql());
        m_mariadb->execute(zu::test::reportsProceduresSql());
        m_ftpRoot.emplace();
        QVERIFY(QDir(m_ftpRoot->path()).mkdir(u"tarvessimoro"_s));
        FtpTestServer::Options options;
        options.localTimes = true;
        options.cutAfter.insert(u"cortado.dat"_s, 1000);
        m_server.emplace(m_ftpRoot->path(), options);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        for (const QString& key : {u"vendor"_s, u"other"_s})
            runTool(u"minisign"_s, {u"-G"_s, u"-W"_s, u"-p"_s, key + u".pub"_s, u"-s"_s, key + u".key"_s},
                    m_keys.path());
        m_vendorKey = QString::fromLatin1(readFile(m_keys.filePath(u"vendor.pub"_s)).split('\n').value(1));
        // A site's database of about 200 MB with rows and an index, built once.
        m_bigDatabase = m_firebird->createDatabase(u"grande.fdb"_s);
        isql(m_bigDatabase,
             "CREATE TABLE GRANDE (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER, CODIGO INTEGER, "
             "TEXTO VARCHAR(250));\nCREATE INDEX GRANDE_CODIGO ON GRANDE (CODIGO);\nCOMMIT;\n"
             "SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE U VARCHAR(36); BEGIN "
             "WHILE (I < 800000) DO BEGIN U = UUID_TO_CHAR(GEN_UUID()); "
             "INSERT INTO GRANDE VALUES (:I, 0, MOD(:I, 5000), :U || REVERSE(:U) || :U || "
             "REVERSE(:U) || :U || REVERSE(:U)); I = I + 1; END "
             "END^\nSET TERM ; ^\nCOMMIT;\n");
        QVERIFY2(QFileInfo(m_bigDatabase).size() > 200 << 20,
                 qPrintable(QString::number(QFileInfo(m_bigDatabase).size())));
    }

    void init()
    {
        testOperator() = ScriptedOperator();
        QVERIFY(QDir(servedPath()).removeRecursively());
        QVERIFY(QDir(m_ftpRoot->path()).mkdir(u"tarvessimoro"_s));
        m_folder.emplace();
        QVERIFY(QDir::setCurrent(m_folder->path()));

        m_mariadb->clearTables();
        // One site runs them all: within the catalogue's cap of runs an hour.
        m_mariadb->execute(u"DELETE FROM execucoes;"_s);
        m_mariadb->setFtpPasswords(zu::settings::scrambleWide(u"segredo"_s, 4));
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"1"_s, "CREATE TABLE T1 (A INTEGER);");
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"2"_s, "CREATE TABLE T2 (A INTEGER);");
        m_database = m_firebird->createDatabase(u"run%1.fdb"_s.arg(++m_databases));

        writeFile(u"Vostrane.exe"_s, "MZ old");
        writeConfig(m_server->port());
        serve(u"Vostrane.rar"_s, zu::test::storedRar({{u"Vostrane.exe"_s, "MZ new"}}));
        serve(u"a.dat"_s, "novo a");
        serve(u"b.dat"_s, QByteArray(4 << 20, 'b'));

        m_settings = DeploymentSettings();
        m_settings.ftpHost = FtpTestServer::host();
        m_settings.ftpUser = u"zelto"_s;
        m_settings.scriptsHost = zu::test::MariaDbFixture::host();
        m_settings.scriptsPort = m_mariadb->port();
        m_settings.scriptsUser =
            zu::text::fromAnsi(zu::settings::scrambleAnsi(m_mariadb->user().toLatin1(), 3));
        m_settings.scriptsPassword =
            zu::text::fromAnsi(zu::settings::scrambleAnsi(m_mariadb->password().toLatin1(), 5));
        m_settings.localUser = u"SYSDBA"_s;
        m_runner.emplace(m_settings);
        m_runner->catalogue().open();
        m_run.emplace(testOperator(), m_settings, *m_runner);
        m_commandsBefore = m_server->commands().size();
    }

    // The run was built on the runner and goes first. The current directory is left before its
    // folder is removed.
    void cleanup()
    {
        m_run.reset();
        m_runner.reset();
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
        m_folder.reset();
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("messages");
        QTest::addColumn<QByteArray>("exe");   // Vostrane.exe afterwards
        QTest::addColumn<QString>("version");  // VERSAO afterwards ("" : no scripts ran)
        QTest::addColumn<QString>("shown");    // how the message shown begins | what it holds
        QTest::addColumn<QString>("reported"); // the report's outcome
        QTest::addColumn<QString>("why");      // what its message holds ("": none)

        QTest::newRow("all well") << u""_s << Outcome::Updated << 0 << QByteArray("MZ new") << u"2"_s << u""_s
                                  << u"sucesso"_s << u""_s;
        QTest::newRow("no server") << u"no server"_s << Outcome::NoConnection << 1 << QByteArray("MZ old")
                                   << u""_s
                                   << u"Não foi possível estabelecer conexão ftp.\r\rTENTE MAIS "
                                      u"TARDE.\rFalha ao conectar ao servidor "
                                      u"de atualização: o servidor não atendeu.|Detalhe: "_s
                                   << u"sem_conexao"_s << u"o servidor não atendeu"_s;
        QTest::newRow("wrong password")
            << u"wrong password"_s << Outcome::NoConnection << 1 << QByteArray("MZ old") << u""_s
            << u"Não foi possível estabelecer conexão ftp.\r\rTENTE MAIS TARDE.\rFalha ao conectar ao "
               u"servidor "
               u"de atualização: o servidor recusou o usuário ou a senha.|O servidor respondeu: 530 "_s
            << u"sem_conexao"_s << u"O servidor respondeu: 530"_s;
        QTest::newRow("a transfer cut")
            << u"cut"_s << Outcome::Failed << 1 << QByteArray("MZ old") << u""_s
            << u"Falha ao baixar cortado.dat: a transferência foi interrompida antes do fim.|426"_s
            << u"falha"_s << u"Falha ao baixar cortado.dat"_s;
        // The program is unpacked before anything is put in place: a damaged one stops the run there.
        QTest::newRow("damaged archive") << u"damaged"_s << Outcome::Failed << 0 << QByteArray("MZ old")
                                         << u""_s << u""_s << u"falha"_s << u""_s;
        // The site is put back as it was: the old program, the database without the scripts.
        QTest::newRow("failing script")
            << u"failing script"_s << Outcome::ScriptFailed << 0 << QByteArray("MZ old") << u""_s << u""_s
            << u"erro_script"_s << u"Unexpected end of command"_s;
        QTest::newRow("database gone") << u"database gone"_s << Outcome::Failed << 0 << QByteArray("MZ new")
                                       << u""_s << u""_s << u"falha"_s << u"nao_existe.fdb"_s;
        // Not marked to be updated: straight to the scripts, the folder entered but not listed.
        QTest::newRow("executable not due") << u"not due"_s << Outcome::Updated << 0 << QByteArray("MZ old")
                                            << u"2"_s << u""_s << u"sucesso"_s << u""_s;
    }
    void outcomes()
    {
        QFETCH(QString, arrange);
        QFETCH(Outcome, outcome);
        zu::update::RunRequest request = this->request();
        if (arrange == u"no server"_s)
            writeConfig(1);
        else if (arrange == u"cut"_s)
            serve(u"cortado.dat"_s, QByteArray(5000, 'c'));
        else if (arrange == u"damaged"_s)
            serve(u"Vostrane.rar"_s, zu::test::storedRar({{u"Vostrane.exe"_s, "MZ new"}}).left(60));
        else if (arrange == u"failing script"_s)
            m_mariadb->addScript(u"TARVESSIMORO"_s, u"3"_s, "CREATE TABLE ;");
        else if (arrange == u"database gone"_s)
            request.databases = {m_folder->filePath(u"nao_existe.fdb"_s)};
        else if (arrange == u"not due"_s)
            request.executable.due = false;
        else if (arrange == u"wrong password"_s)
            m_mariadb->setFtpPasswords(zu::settings::scrambleWide(u"errada"_s, 4));
        QStringList failures;
        connect(&*m_runner, &zu::scripts::ScriptRunner::databaseFailed, this,
                [&failures](const QString& text) { failures << text; });
        QStringList told;
        connect(&*m_run, &UpdateRun::told, this, [&told](const QString& text) { told << text; });
        QList<Outcome> reported;
        connect(&*m_run, &UpdateRun::finished, this,
                [&reported](const zu::update::RunResult& r) { reported << r.outcome; });

        const zu::update::RunResult result = m_run->run(request);
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(reported, QList<Outcome>{outcome});
        QCOMPARE(result.exitCode(), outcome == Outcome::NoConnection ? 2 : -1);
        QCOMPARE(testOperator().exitCode, -1); // the caller ends the process, not the run
        QTEST(int(testOperator().messages.size()), "messages");
        QCOMPARE(told, testOperator().messages);
        QFETCH(QString, shown);
        if (!shown.isEmpty()) {
            const QString text = testOperator().messages.value(0);
            QVERIFY2(text.startsWith(shown.section(u'|', 0, 0)), qPrintable(text));
            QVERIFY2(text.contains(shown.section(u'|', 1)), qPrintable(text));
        }
        // The vendor reads the outcome, and why in the run's own words (the engine's for a script).
        QTEST(lastReport(u"resultado"_s), "reported");
        QFETCH(QString, why);
        const QString message = lastReport(u"REPLACE(REPLACE(mensagem, '\\r', ' '), '\\n', ' ')"_s);
        QVERIFY2(why.isEmpty() ? message == u"NULL"_s : message.contains(why), qPrintable(message));
        QCOMPARE(failures.size(), arrange == u"database gone"_s ? 1 : 0);
        QTEST(readFile(u"Vostrane.exe"_s), "exe");
        QTEST(version(), "version");
        QCOMPARE(QDir::current().entryList({u"SCRIPT_ERRO*"_s}, QDir::Files).size(),
                 outcome == Outcome::ScriptFailed ? 1 : 0);
        const bool connected = arrange != u"no server"_s && arrange != u"wrong password"_s;
        QCOMPARE(listed(), arrange != u"not due"_s && connected);
        QCOMPARE(m_server->commands().mid(m_commandsBefore).contains(u"CWD tarvessimoro"_s), connected);
        // Only the cut transfer leaves its partial copy, for the next run to resume.
        QCOMPARE(partialCopies().size(), arrange == u"cut"_s ? 1 : 0);
        QVERIFY(!m_run->ftp().isConnected());
        QVERIFY(!m_run->isRunning());
    }

    // A stop asked for from inside the run: it ends at that point as Stopped, shows nothing, and
    // what it had not reached stays untouched.
    void stopAtEachStage_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QByteArray>("a");    // a.dat afterwards
        QTest::addColumn<bool>("replaced");   // Vostrane.exe unpacked anew
        QTest::addColumn<QString>("version"); // VERSAO afterwards

        QTest::newRow("listing") << u"listing"_s << QByteArray("<missing>") << false << u""_s;
        QTest::newRow("first lamp") << u"lamp"_s << QByteArray("<missing>") << false << u""_s;
        // Nothing is put in place before every file is in: a stop leaves the folder as it was.
        QTest::newRow("second file") << u"second file"_s << QByteArray("<missing>") << false << u""_s;
        QTest::newRow("during a download") << u"download"_s << QByteArray("<missing>") << false << u""_s;
        QTest::newRow("first script") << u"script"_s << QByteArray("novo a") << true << u"1"_s;
    }
    void stopAtEachStage()
    {
        QFETCH(QString, stage);
        QFETCH(bool, replaced);
        UpdateRun& run = *m_run;
        const auto stop = [&run] { run.requestStop(); };
        if (stage == u"listing"_s)
            connect(&run, &UpdateRun::listed, this, stop);
        else if (stage == u"lamp"_s)
            connect(&run, &UpdateRun::lampChanged, this, stop);
        else if (stage == u"second file"_s)
            connect(&run, &UpdateRun::fileStarted, this, [stop](const QString& name) {
                if (name == u"b.dat"_s)
                    stop();
            });
        else if (stage == u"download"_s)
            connect(&run.ftp(), &zu::ftp::FtpClient::work, this,
                    [&run, stop](zu::ftp::FtpClient::WorkMode, qint64 count) {
                        if (count > (1 << 20) && !run.stopRequested())
                            stop();
                    });
        else
            connect(&*m_runner, &zu::scripts::ScriptRunner::progress, this, [stop](int position) {
                if (position > 0)
                    stop();
            });

        QCOMPARE(run.run(request()).outcome, Outcome::Stopped);
        QVERIFY2(testOperator().messages.isEmpty(), qPrintable(testOperator().messages.join(u'|')));
        QVERIFY(!run.ftp().isConnected());
        QTEST(readFile(u"a.dat"_s), "a");
        QCOMPARE(QFile::exists(u"b.dat"_s), stage == u"script"_s);
        // Stopped during the scripts, the release is in place and its journal open: the next run
        // finishes the scripts. Stopped before, nothing was put in place.
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray(replaced ? "MZ new" : "MZ old"));
        QCOMPARE(QFile::exists(u"zeltoupdate.journal"_s), replaced);
        QVERIFY(!QFile::exists(u"zeltoupdate.antigo/Vostrane.exe"_s) || replaced);
        QTEST(version(), "version");

        // The next run starts afresh and completes.
        disconnect(&run, nullptr, this, nullptr);
        disconnect(&run.ftp(), nullptr, this, nullptr);
        disconnect(&*m_runner, nullptr, this, nullptr);
        QCOMPARE(run.run(request()).outcome, Outcome::Updated);
        QCOMPARE(version(), u"2"_s);
        QCOMPARE(readFile(u"a.dat"_s), QByteArray("novo a"));
        for (const QString& own : {u"zeltoupdate.journal"_s, u"zeltoupdate.novo"_s, u"zeltoupdate.antigo"_s})
            QVERIFY2(!QFileInfo::exists(own), qPrintable(own));
    }

    // An unpack that fails in any way leaves the folder as it was (the old program, no archive, no
    // new Vostrane.old) and runs no script; the next run (with the real unar) fetches and unpacks the
    // archive again.
    void failedUnpack_data()
    {
        QTest::addColumn<QString>("unpacker"); // the [unpacker] path's program ("" none)
        QTest::addColumn<bool>("exeBefore");   // Vostrane.exe there before the run
        QTest::addColumn<int>("messages");
        QTest::addColumn<QByteArray>("exe"); // Vostrane.exe afterwards

        QTest::newRow("exit code 1") << u"#!/bin/sh\nexit 1\n"_s << true << 0 << QByteArray("MZ old");
        QTest::newRow("never ends") << u"#!/bin/sh\nsleep 600\n"_s << true << 0 << QByteArray("MZ old");
        QTest::newRow("ends well, no program")
            << u"#!/bin/sh\nexit 0\n"_s << true << 0 << QByteArray("MZ old");
        QTest::newRow("not started") << u""_s << true << 1 << QByteArray("MZ old");
        // An older Vostrane.old this run did not make stays where it is.
        QTest::newRow("older set-aside copy")
            << u"#!/bin/sh\nexit 1\n"_s << false << 0 << QByteArray("<missing>");
    }
    void failedUnpack()
    {
        QFETCH(QString, unpacker);
        QFETCH(bool, exeBefore);
        QTemporaryDir programs;
        const QString program = programs.filePath(u"unpacker"_s);
        if (!unpacker.isEmpty())
            writeUnpacker(program, unpacker.toUtf8());
        m_settings.unpackerPath = program;
        m_settings.unpackerTimeout = 1;
        if (!exeBefore) {
            QVERIFY(QFile::remove(u"Vostrane.exe"_s));
            writeFile(u"Vostrane.old"_s, "MZ older");
        }
        QStringList statuses;
        connect(&*m_run, &UpdateRun::statusChanged, this,
                [&statuses](const QString& text) { statuses << text; });

        QElapsedTimer took;
        took.start();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Failed);
        QVERIFY(took.elapsed() < 20000);
        QTEST(int(testOperator().messages.size()), "messages");
        QTEST(readFile(u"Vostrane.exe"_s), "exe");
        QCOMPARE(readFile(u"Vostrane.old"_s), QByteArray(exeBefore ? "<missing>" : "MZ older"));
        QVERIFY(!QFile::exists(u"Vostrane.rar"_s));
        QCOMPARE(version(), QString());
        if (!unpacker.isEmpty())
            QCOMPARE(statuses, (QStringList{u"Descompactando Vostrane.rar..."_s, u""_s}));
        QCOMPARE(QDir::current().entryList({u"*.zupart"_s, u"qt_temp.*"_s}, QDir::Files | QDir::Hidden),
                 QStringList{});

        // The next run, with the real unar, installs the new program.
        m_settings.unpackerPath.clear();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ new"));
        QVERIFY(QFile::exists(u"Vostrane.rar"_s));
    }

    // A stop while the unpacker still works waits a little for it; one that never ends is ended,
    // and the old program comes back.
    void stopWhileTheUnpackerHangs()
    {
        QTemporaryDir programs;
        const QString program = programs.filePath(u"unpacker"_s);
        writeUnpacker(program, "#!/bin/sh\nsleep 600\n");
        m_settings.unpackerPath = program;
        m_settings.unpackerTimeout = 0;
        connect(&*m_run, &UpdateRun::statusChanged, this, [this](const QString& text) {
            if (text.startsWith(u"Descompactando"_s))
                m_run->requestStop();
        });

        QElapsedTimer took;
        took.start();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Stopped);
        QVERIFY(took.elapsed() < 30000);
        disconnect(&*m_run, nullptr, this, nullptr);
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ old"));
        QVERIFY(!QFile::exists(u"Vostrane.rar"_s));
        QVERIFY(!QFile::exists(u"zeltoupdate.journal"_s));
        QVERIFY(!QFile::exists(u"zeltoupdate.antigo"_s));
        QVERIFY(!QFile::exists(u"Vostrane.old"_s));

        m_settings.unpackerPath.clear();
        m_settings.unpackerTimeout = 300;
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ new"));
    }

    // A request made while nothing runs must not be kept, or it would end the next run at its
    // first check.
    void stopOutsideARunIsIgnored()
    {
        m_run->requestStop();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
    }

    // run() throws here instead of returning an outcome. The second check makes sure that the
    // running state is released when an exception leaves it, or no later run could start.
    void catalogueClosedIsAnError()
    {
        m_runner->catalogue().close();
        QVERIFY_THROWS_EXCEPTION(zu::Error, m_run->run(request()));
        QVERIFY(!m_run->isRunning());
    }

    // No product folder on the server (a publication between its two renames): the run ends as a
    // failed one, nothing fetched, and the operator is told to try again in a moment.
    void missingFolderIsToldToTryAgain()
    {
        QVERIFY(QDir(servedPath()).removeRecursively());
        QCOMPARE(m_run->run(request()).outcome, Outcome::Failed);
        QCOMPARE(
            testOperator().messages,
            QStringList{u"A pasta de atualização tarvessimoro não está no servidor neste momento (o "
                        u"fornecedor pode estar publicando uma versão nova). Nada foi baixado; tente de novo "
                        u"em alguns instantes."_s});
        QVERIFY(!m_run->isRunning());
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ old"));
        QVERIFY(partialCopies().isEmpty());
        QCOMPARE(lastReport(u"resultado"_s), u"falha"_s);
        QVERIFY(lastReport(u"mensagem"_s).contains(u"não está no servidor neste momento"_s));
    }

    // A failure that ends the run from inside (here the catalogue loses the table of the FTP
    // password) reaches the operator through the general handler, and the vendor reads a failed run
    // with the same words, not one that never ended.
    void failureThatEndsTheRunIsReported()
    {
        m_mariadb->execute(u"RENAME TABLE principal TO principal_fora;"_s);
        const auto restore =
            qScopeGuard([this] { m_mariadb->execute(u"RENAME TABLE principal_fora TO principal;"_s); });
        QString told;
        try {
            m_run->run(request());
            QFAIL("the run went on without the FTP password");
        } catch (const zu::Error& e) {
            told = e.message();
        }
        QVERIFY(!m_run->isRunning());
        QCOMPARE(lastReport(u"resultado"_s), u"falha"_s);
        QVERIFY2(told.contains(u"principal"_s), qPrintable(told));
        QCOMPARE(lastReport(u"mensagem"_s), told);
    }

    // A transfer cut at about half leaves its partial copy; the next run asks the server for the
    // rest only (REST with the length held) and ends with the server's bytes.
    void resumesACutTransfer_data()
    {
        // A text here is what the server answers to REST. In both rows the second run must end the
        // same way, only the number of bytes sent differs.
        QTest::addColumn<QString>("restReply"); // "": the server resumes
        QTest::newRow("resumed") << u""_s;
        QTest::newRow("server refuses REST") << u"502 Command not implemented."_s;
    }
    void resumesACutTransfer()
    {
        QFETCH(QString, restReply);
        const QByteArray content = servedRandom(u"grande.dat"_s, 2 << 20);
        // A copy of the shared server's options, for a second server on the same root. The shared
        // server itself is not changed, so later tests are not affected.
        FtpTestServer::Options cutting = m_server->options();
        // The connection goes after 1 MiB of the 2 MiB file, so the partial copy can hold up to
        // 1,048,576 bytes, and fewer if some were still on their way.
        cutting.hangUpAfter.insert(u"grande.dat"_s, 1 << 20);
        {
            FtpTestServer cutServer(m_ftpRoot->path(), cutting);
            QVERIFY2(cutServer.start(), qPrintable(cutServer.errorString()));
            // The port is known only once the server has started. The run reads it from the file,
            // so each change of server needs this step before run().
            writeConfig(cutServer.port());
            QCOMPARE(m_run->run(request()).outcome, Outcome::Failed);
        }
        QCOMPARE(testOperator().messages.size(), 1);
        QVERIFY2(testOperator().messages[0].startsWith(u"Falha ao baixar grande.dat"_s),
                 qPrintable(testOperator().messages[0]));
        // The file gets its own name only when complete; until then the bytes are in the partial
        // copy.
        QVERIFY(!QFile::exists(u"grande.dat"_s));
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ old"));
        const QStringList partials = partialCopies();
        QCOMPARE(partials.size(), 1);
        const qint64 held = QFileInfo(partials[0]).size();
        QVERIFY2(held > 0 && held <= (1 << 20), qPrintable(QString::number(held)));

        // A server that refuses to resume sends the whole file again, in the same run.
        FtpTestServer::Options refusing = m_server->options();
        refusing.restReply = restReply;
        FtpTestServer server(m_ftpRoot->path(), refusing);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        writeConfig(server.port());
        // Clears the message of the first run, so that the check below sees only the second.
        testOperator() = ScriptedOperator();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
        QVERIFY(testOperator().messages.isEmpty());
        const QStringList commands = server.commands();
        // The length asked for must be exactly what the partial copy held. The request is made in
        // both rows, since the client learns of a refusal only from the answer.
        QVERIFY2(commands.contains(u"REST %1"_s.arg(held)), qPrintable(commands.join(u'|')));
        // One RETR in either case: after a refused REST the whole file comes with the same
        // request, not with a second attempt.
        QCOMPARE(commands.filter(u"RETR grande.dat"_s).size(), 1);
        // Compares every byte, so a rest joined at the wrong place or a file begun twice would
        // show.
        QVERIFY(readFile(u"grande.dat"_s) == content);
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ new"));
        QCOMPARE(partialCopies(), QStringList{});
    }

    // A partial copy of a file the server has since changed (other size or date) is dropped, and
    // the file comes anew from its first byte.
    void changedServerFileStartsAfresh_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("daysBack"); // of the new server copy
        // The first copy has 2 MiB and yesterday's date at 8:00. This row changes the size to 3
        // MiB and keeps the date; the next keeps the 2 MiB and moves the date back by one more
        // day. Either difference alone must be enough.
        QTest::newRow("other size") << (3 << 20) << 1;
        QTest::newRow("other date") << (2 << 20) << 2;
    }
    // First leaves a partial copy from a server that cuts the file, then replaces the file on the
    // server and runs against the shared one.
    void changedServerFileStartsAfresh()
    {
        QFETCH(int, size);
        QFETCH(int, daysBack);
        servedRandom(u"grande.dat"_s, 2 << 20);
        FtpTestServer::Options cutting = m_server->options();
        cutting.cutAfter.insert(u"grande.dat"_s, 1 << 20);
        {
            FtpTestServer cutServer(m_ftpRoot->path(), cutting);
            QVERIFY2(cutServer.start(), qPrintable(cutServer.errorString()));
            writeConfig(cutServer.port());
            QCOMPARE(m_run->run(request()).outcome, Outcome::Failed);
        }
        const QStringList stale = partialCopies();
        QCOMPARE(stale.size(), 1);

        QByteArray changed(size, 'n');
        // The different first byte shows whether the new copy really begins at the start of the
        // file; the rest is uniform, so bytes kept from the old version stand out.
        changed[0] = 'N';
        // Written directly, because serve() would give the file yesterday's date and the "other
        // date" row would lose its point.
        writeFile(servedPath() + u"/grande.dat"_s, changed,
                  QDateTime(QDate::currentDate().addDays(-daysBack), QTime(8, 0)));
        writeConfig(m_server->port());
        m_commandsBefore = m_server->commands().size();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
        // SIZE goes with "REST 0"; a resumed transfer would ask for more.
        const QStringList commands = m_server->commands().mid(m_commandsBefore);
        // The pattern accepts only a first digit from 1 to 9, so "REST 0" passes and any real
        // offset, such as "REST 1048576", fails the check.
        QCOMPARE(commands.filter(u"REST "_s).filter(QRegularExpression(u"^REST [1-9]"_s)), QStringList{});
        QVERIFY(readFile(u"grande.dat"_s) == changed);
        QCOMPARE(partialCopies(), QStringList{});
    }

    // Partial copies of files no longer due go at the start of a run; a server name in the form of
    // a partial copy is refused like any hostile name.
    void leftoversAndReservedNames()
    {
        writeFile(u"0123456789abcdef.zupart"_s, "sem dono");
        serve(u"x.zupart"_s, "hostil");
        QCOMPARE(m_run->run(request()).outcome, Outcome::Failed);
        QCOMPARE(testOperator().messages.size(), 1);
        QVERIFY2(testOperator().messages[0].contains(u"\"x.zupart\""_s),
                 qPrintable(testOperator().messages[0]));
        QCOMPARE(partialCopies(), QStringList{});
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ old"));
        QVERIFY(!m_server->commands().mid(m_commandsBefore).contains(u"RETR x.zupart"_s));
    }

    // A server that stops sending mid-file: the run gives up after the stall limit with the box
    // saying so, the old file stays; once the server answers again the next run completes.
    void stalledServer()
    {
        // Large enough not to fit in the sockets' buffers at once.
        const QByteArray content = servedRandom(u"grande.dat"_s, 48 << 20);
        writeFile(u"grande.dat"_s, "antigo", yesterdayAt(7, 0));
        m_settings.ftpStallTimeout = 2;
        m_settings.ftpConnectTimeout = 2;
        const qint64 pid = m_server->processId();
        bool stopped = false;
        connect(&m_run->ftp(), &zu::ftp::FtpClient::work, this,
                [&stopped, pid](zu::ftp::FtpClient::WorkMode, qint64 count) {
                    if (count > (8 << 20) && !stopped) { // well into grande.dat
                        stopped = true;
                        ::kill(pid_t(pid), SIGSTOP);
                    }
                });
        // A failed check ends the test early: the server must run again and hear nothing more of it.
        const auto resume = qScopeGuard([this, pid] {
            disconnect(&m_run->ftp(), nullptr, this, nullptr);
            ::kill(pid_t(pid), SIGCONT);
        });
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = m_run->run(request()).outcome;
        const qint64 took = clock.elapsed();
        ::kill(pid_t(pid), SIGCONT);
        QVERIFY(stopped);
        QCOMPARE(outcome, Outcome::Failed);
        QVERIFY2(took < (2 + 10) * 1000, qPrintable(QString::number(took)));
        QCOMPARE(testOperator().messages.size(), 1);
        QVERIFY2(testOperator().messages[0].startsWith(
                     u"Falha ao baixar grande.dat: o servidor parou de responder."_s),
                 qPrintable(testOperator().messages[0]));
        QCOMPARE(readFile(u"grande.dat"_s), QByteArray("antigo"));
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ old"));
        QCOMPARE(version(), u""_s);

        disconnect(&m_run->ftp(), nullptr, this, nullptr);
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
        QVERIFY(readFile(u"grande.dat"_s) == content);
        QCOMPARE(partialCopies(), QStringList{});
    }

    // Signed releases with the vendor's key set: what minisign signed installs; anything else
    // installs nothing and says why.
    void signedRelease_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("message"); // "" : none
        QTest::addColumn<bool>("anyDownload");

        const QString signature = zu::trust::signatureFailureMessage();
        QTest::newRow("valid") << u""_s << Outcome::Updated << u""_s << true;
        QTest::newRow("legacy signature") << u"legacy"_s << Outcome::Updated << u""_s << true;
        QTest::newRow("same release again") << u"same"_s << Outcome::Updated << u""_s << true;
        QTest::newRow("older release replayed")
            << u"older"_s << Outcome::Failed << zu::trust::rollbackMessage(u"2027.1.3"_s, u"2027.1.10"_s)
            << false;
        // One file refused: nothing of the release is installed.
        QTest::newRow("tampered file")
            << u"tampered"_s << Outcome::Failed << zu::trust::fileRefusedMessage(u"Vostrane.rar"_s) << false;
        QTest::newRow("file not listed")
            << u"not listed"_s << Outcome::Failed << zu::trust::fileRefusedMessage(u"c.dat"_s) << false;
        QTest::newRow("other key") << u"other key"_s << Outcome::Failed << signature << false;
        QTest::newRow("no signature") << u"no signature"_s << Outcome::Failed << signature << false;
        QTest::newRow("truncated signature") << u"truncated"_s << Outcome::Failed << signature << false;
        QTest::newRow("no list") << u"no list"_s << Outcome::Failed << signature << false;
        QTest::newRow("list past the size limit") << u"oversized"_s << Outcome::Failed << signature << false;
        // An archive with the server's date that this run did not fetch, unsigned.
        QTest::newRow("planted archive") << u"planted"_s << Outcome::Updated << u""_s << true;
    }
    void signedRelease()
    {
        QFETCH(QString, arrange);
        QFETCH(Outcome, outcome);
        QFETCH(QString, message);
        QFETCH(bool, anyDownload);
        QTemporaryDir settingsFolder;
        m_settings.filePath = settingsFolder.filePath(u"zeltoupdate.ini"_s);
        m_settings.trustPublicKey = m_vendorKey;
        const zu::trust::ReleaseState state(zu::update::UpdateRun::releaseStatePath(m_settings));
        if (arrange == u"older"_s || arrange == u"same"_s)
            state.accept({arrange == u"older"_s ? u"2027.1.10"_s : u"2027.01.3"_s, QDate(2027, 1, 1)});
        if (arrange == u"not listed"_s)
            serve(u"c.dat"_s, "fora da lista");
        sign(arrange == u"other key"_s ? u"other"_s : u"vendor"_s, arrange == u"legacy"_s,
             arrange == u"not listed"_s ? u"c.dat"_s : QString());
        if (arrange == u"tampered"_s) {
            QByteArray rar = readFile(servedPath() + u"/Vostrane.rar"_s);
            rar[rar.size() - 1] = char(rar[rar.size() - 1] ^ 1);
            serve(u"Vostrane.rar"_s, rar);
        } else if (arrange == u"no signature"_s) {
            QVERIFY(QFile::remove(servedPath() + u"/SHA256SUMS.minisig"_s));
        } else if (arrange == u"truncated"_s) {
            const QByteArray whole = readFile(servedPath() + u"/SHA256SUMS.minisig"_s);
            serve(u"SHA256SUMS.minisig"_s, whole.left(whole.size() / 2));
        } else if (arrange == u"no list"_s) {
            QVERIFY(QFile::remove(servedPath() + u"/SHA256SUMS"_s));
        } else if (arrange == u"oversized"_s) {
            serve(u"SHA256SUMS"_s, readFile(servedPath() + u"/SHA256SUMS"_s).leftJustified(3 << 20, '\n'));
        } else if (arrange == u"planted"_s) {
            writeFile(u"Vostrane.rar"_s, zu::test::storedRar({{u"Vostrane.exe"_s, "MZ planted"}}),
                      QFileInfo(servedPath() + u"/Vostrane.rar"_s).lastModified());
        }

        // A list past the limit is refused for its size, not read.
        auto& log = zu::log::runLog();
        if (arrange == u"oversized"_s)
            log.open(m_folder->filePath(u"zeltoupdate.log"_s));
        const auto closeLog = qScopeGuard([&log] { log.close(); });
        QCOMPARE(m_run->run(request()).outcome, outcome);
        QCOMPARE(testOperator().messages, message.isEmpty() ? QStringList{} : QStringList{message});
        if (arrange == u"oversized"_s) {
            log.close();
            const QByteArray text = readFile(u"zeltoupdate.log"_s);
            QVERIFY2(text.contains("SHA256SUMS is larger than"), text.constData());
        }
        const bool installed = outcome == Outcome::Updated;
        QCOMPARE(readFile(u"Vostrane.exe"_s), installed ? QByteArray("MZ new") : QByteArray("MZ old"));
        QCOMPARE(version(), installed ? u"2"_s : u""_s);
        QCOMPARE(QFile::exists(u"a.dat"_s), anyDownload);
        if (arrange == u"tampered"_s)
            QVERIFY(!QFile::exists(u"Vostrane.rar"_s));
        // The list and its signature are the release's, not product files.
        QVERIFY(!QFile::exists(u"SHA256SUMS"_s));
        QVERIFY(!QFile::exists(u"SHA256SUMS.minisig"_s));
        QCOMPARE(partialCopies(), QStringList{});
        if (installed)
            QCOMPARE(state.load()->release, arrange == u"same"_s ? u"2027.01.3"_s : u"2027.1.3"_s);
        m_settings.trustPublicKey.clear();
        m_settings.filePath.clear();
    }

    // A signed release whose program comes as a patch for the site's copy: rebuilt in the staging
    // folder and installed byte for byte, without the archive; the next run fetches nothing. Every
    // way the patch cannot serve (damaged on the server, missing, no patch for a program changed by
    // hand, a window past the rebuild's bound) takes the whole archive in the same run, and installs
    // the right program all the same. The report says what the patches saved, or cost.
    void programFromPatches_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<bool>("byPatch");
        QTest::addColumn<QString>("logged"); // what the log says of the way taken
        QTest::addColumn<QString>("saved");  // bytes_poupados: "+" positive, "-" zero or less, "" empty
        QTest::newRow("a patch for the site's copy") << u""_s << true << u"refeito com patches"_s << u"+"_s;
        QTest::newRow("a patch damaged on the server")
            << u"damaged"_s << false << u"não confere com a lista assinada"_s << u"-"_s;
        QTest::newRow("a patch missing on the server")
            << u"missing"_s << false << u"não está no servidor"_s << u"-"_s;
        QTest::newRow("a program changed by hand")
            << u"changed"_s << false << u"não há patch para Vostrane.exe desta estação"_s << u""_s;
        QTest::newRow("a window past the rebuild's bound")
            << u"window"_s << false << u"needs a window of"_s << u"-"_s;
    }
    void programFromPatches()
    {
        QFETCH(QString, arrange);
        QFETCH(bool, byPatch);
        QFETCH(QString, logged);
        QFETCH(QString, saved);
        m_mariadb->execute(u"DELETE FROM execucoes;"_s);
        QTemporaryDir settingsFolder;
        m_settings.filePath = settingsFolder.filePath(u"zeltoupdate.ini"_s);
        m_settings.trustPublicKey = m_vendorKey;
        const auto untrust = qScopeGuard([this] {
            m_settings.trustPublicKey.clear();
            m_settings.filePath.clear();
        });
        // A program of 4 MB whose next build moved its code.
        const QByteArray old = zu::test::programBuild(250'000, 31);
        const QByteArray next = zu::test::nextProgramBuild(old, 4096, 32);
        const auto sha256 = [](const QByteArray& bytes) {
            return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        };
        writeFile(u"Vostrane.exe"_s, arrange == u"changed"_s ? old + "local" : old);
        serve(u"Vostrane.rar"_s, zu::test::storedRar({{u"Vostrane.exe"_s, next}}));
        QTemporaryDir builds;
        writeFile(builds.filePath(u"old"_s), old);
        writeFile(builds.filePath(u"next"_s), next);
        QVERIFY(QDir(servedPath()).mkdir(u"deltas"_s));
        const QString patch = u"deltas/"_s + zu::delta::patchName(sha256(old), sha256(next));
        zu::delta::makePatch(builds.filePath(u"old"_s), builds.filePath(u"next"_s),
                             servedPath() + u'/' + patch, 3);
        sign(u"vendor"_s, false, {}, u"2027.1.3"_s,
             sha256(next).toHex() + "  Vostrane.rar/Vostrane.exe\n" +
                 zu::trust::sha256OfFile(servedPath() + u'/' + patch).toHex() + "  " + patch.toUtf8() + '\n');
        if (arrange == u"damaged"_s) {
            QByteArray bytes = readFile(servedPath() + u'/' + patch);
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
            serve(patch, bytes);
        } else if (arrange == u"missing"_s) {
            QVERIFY(QFile::remove(servedPath() + u'/' + patch));
        }
        zu::update::RunRequest run = request();
        if (arrange == u"window"_s)
            run.rebuildLimits.maxWindow = 1 << 20;

        auto& log = zu::log::runLog();
        log.open(m_folder->filePath(u"zeltoupdate.log"_s));
        const auto closeLog = qScopeGuard([&log] { log.close(); });
        QCOMPARE(m_run->run(run).outcome, Outcome::Updated);
        QCOMPARE(testOperator().messages, QStringList{});
        log.close();
        const QByteArray text = readFile(u"zeltoupdate.log"_s);
        QVERIFY2(text.contains(logged.toUtf8()), text.constData());
        QVERIFY(readFile(u"Vostrane.exe"_s) == next);
        QVERIFY(readFile(u"Vostrane.old"_s) == (arrange == u"changed"_s ? old + "local" : old));
        QCOMPARE(version(), u"2"_s);
        const QStringList commands = m_server->commands().mid(m_commandsBefore);
        QCOMPARE(commands.filter(u"RETR Vostrane.rar"_s).size(), byPatch ? 0 : 1);
        QCOMPARE(commands.filter(u".delta"_s).filter(u"RETR"_s).size(),
                 arrange.isEmpty() || arrange == u"damaged"_s || arrange == u"window"_s ? 1 : 0);
        // Nothing of the rebuild stays behind.
        QVERIFY(!QFileInfo::exists(u"zeltoupdate.novo"_s));
        QCOMPARE(QFileInfo::exists(u"Vostrane.rar"_s), !byPatch);
        const QList<QStringList> rows = m_mariadb->select(
            u"SELECT resultado, bytes_poupados, bytes FROM execucoes ORDER BY id DESC LIMIT 1"_s);
        QCOMPARE(rows.value(0).value(0), u"sucesso"_s);
        const QString value = rows.value(0).value(1);
        if (saved == u"+"_s)
            QVERIFY2(value.toLongLong() > next.size() / 2, qPrintable(value));
        else if (saved == u"-"_s)
            QVERIFY2(!value.isEmpty() && value != u"NULL"_s && value.toLongLong() <= 0, qPrintable(value));
        else
            QVERIFY2(value.isEmpty() || value == u"NULL"_s, qPrintable(value));

        // The next run finds the program in place, archive or not, and fetches nothing but the list.
        m_commandsBefore = m_server->commands().size();
        QCOMPARE(m_run->run(run).outcome, Outcome::Updated);
        QCOMPARE(m_server->commands().mid(m_commandsBefore).filter(u"RETR"_s),
                 (QStringList{u"RETR SHA256SUMS"_s, u"RETR SHA256SUMS.minisig"_s}));
        QVERIFY(readFile(u"Vostrane.exe"_s) == next);
    }

    // A release whose third script of five fails on this site's data puts the whole site back as it
    // was: every database from its snapshot (the same metadata and rows, VERSAO as before), the old
    // program, every replaced file old and every new one gone; the saved file and the report say so.
    void failingScriptPutsTheSiteBack_data()
    {
        QTest::addColumn<QString>("failing"); // the third script's text
        QTest::addColumn<int>("databases");   // ticked; the last one holds the rows the script fails on
        QTest::newRow("a NOT NULL column over rows without a value")
            << u"UPDATE GRANDE SET N = N + 1 WHERE ID < 10;\nALTER TABLE GRANDE ADD OBRIGATORIO INTEGER NOT NULL;"_s
            << 1;
        QTest::newRow("two databases, a unique key the second one's rows violate")
            << u"UPDATE GRANDE SET N = N + 1 WHERE ID < 10;\nCREATE UNIQUE INDEX GRANDE_CODIGO_U ON GRANDE (CODIGO);"_s
            << 2;
    }
    void failingScriptPutsTheSiteBack()
    {
        QFETCH(QString, failing);
        QFETCH(int, databases);
        // Within the catalogue's cap of runs an hour for one site.
        m_mariadb->execute(u"DELETE FROM execucoes;"_s);
        m_mariadb->clearTables();
        m_mariadb->setFtpPasswords(zu::settings::scrambleWide(u"segredo"_s, 4));
        m_mariadb->addScript(
            u"TARVESSIMORO"_s, u"0001"_s,
            "ALTER TABLE GRANDE ADD EXTRA INTEGER;\nUPDATE GRANDE SET N = N + 1 WHERE ID < 1000;");
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"0002"_s,
                             "CREATE TABLE NOVA (A INTEGER);\nINSERT INTO NOVA VALUES (1);");
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"0003"_s, failing.toUtf8());
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"0004"_s, "UPDATE GRANDE SET N = N + 1;");
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"0005"_s, "DROP TABLE NOVA;");
        zu::update::RunRequest request = this->request();
        request.databases.clear();
        QStringList before;
        for (int i = 0; i < databases; ++i) {
            const QString path = m_folder->filePath(u"base%1.fdb"_s.arg(i));
            QVERIFY(QFile::copy(m_bigDatabase, path));
            // Only the last one has rows that break the unique key; the first takes the script.
            if (i + 1 < databases)
                isql(path, "UPDATE GRANDE SET CODIGO = ID; COMMIT;");
            request.databases << path;
            before << stateOf(path);
            QVERIFY2(before.last().contains(u"800000"_s), qPrintable(before.last()));
        }
        writeFile(u"b.dat"_s, "b antigo", yesterdayAt(7, 0));
        const QByteArray oldProgram = readFile(u"Vostrane.exe"_s);

        const zu::update::RunResult result = m_run->run(request);
        QCOMPARE(result.outcome, Outcome::ScriptFailed);
        for (int i = 0; i < databases; ++i)
            QCOMPARE(stateOf(request.databases[i]), before[i]);
        QCOMPARE(readFile(u"Vostrane.exe"_s), oldProgram);
        QCOMPARE(readFile(u"b.dat"_s), QByteArray("b antigo"));
        QVERIFY(!QFile::exists(u"a.dat"_s));
        QVERIFY(!QFile::exists(u"Vostrane.rar"_s));
        QVERIFY(!QFile::exists(u"Vostrane.old"_s));
        const QStringList saved = QDir::current().entryList({u"SCRIPT_ERRO*"_s}, QDir::Files);
        QCOMPARE(saved.size(), 1);
        const QByteArray content = readFile(saved[0]);
        QVERIFY2(content.startsWith("/* ERRO: ") && content.contains("restaurado"), content.constData());
        for (const QString& own : {u"zeltoupdate.journal"_s, u"zeltoupdate.novo"_s, u"zeltoupdate.antigo"_s})
            QVERIFY2(!QFileInfo::exists(own), qPrintable(own));
        for (const QString& path : std::as_const(request.databases))
            QVERIFY(!QFileInfo::exists(path + u".zusnap"_s));
        const QList<QStringList> row = m_mariadb->select(
            u"SELECT resultado, restaurado, script_versao FROM execucoes ORDER BY id DESC LIMIT 1"_s);
        QCOMPARE(row.value(0), (QStringList{u"erro_script"_s, u"1"_s, u"0003"_s}));
    }

    // With [scripts] snapshot = nao, a failing script leaves the release in place, as it always did,
    // and the log says once that no snapshot was taken.
    void withoutSnapshots()
    {
        m_settings.scriptsSnapshot = false;
        const auto back = qScopeGuard([this] { m_settings.scriptsSnapshot = true; });
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"3"_s, "CREATE TABLE ;");
        auto& log = zu::log::runLog();
        log.open(m_folder->filePath(u"zeltoupdate.log"_s));
        const auto closeLog = qScopeGuard([&log] { log.close(); });
        QCOMPARE(m_run->run(request()).outcome, Outcome::ScriptFailed);
        log.close();
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ new"));
        QCOMPARE(version(), u"3"_s);
        QCOMPARE(QString::fromUtf8(readFile(u"zeltoupdate.log"_s)).count(u"Sem cópia de segurança"_s), 1);
        QVERIFY(!QFileInfo::exists(m_database + u".zusnap"_s));
        QVERIFY(!QFileInfo::exists(u"zeltoupdate.journal"_s));
    }

    // A snapshot that does not fit is told before anything is fetched, with the database, the bytes
    // it needs and the bytes free; nothing changes.
    void snapshotThatDoesNotFit()
    {
        if (::geteuid() != 0)
            QSKIP("a small file system of its own needs root");
        QTemporaryDir small;
        QVERIFY(QProcess::execute(
                    u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=2m"_s, u"tmpfs"_s, small.path()}) == 0);
        const auto unmount = qScopeGuard([&small] { QProcess::execute(u"umount"_s, {small.path()}); });
        const QString database = small.filePath(u"cheia.fdb"_s);
        QVERIFY(QFile::copy(m_database, database));
        zu::update::RunRequest request = this->request();
        request.databases = {database};
        QCOMPARE(m_run->run(request).outcome, Outcome::Failed);
        QCOMPARE(testOperator().messages.size(), 1);
        const QString told = testOperator().messages[0];
        QVERIFY2(told.startsWith(u"Espaço em disco insuficiente em "_s) && told.contains(database) &&
                     told.contains(u"MB livres"_s),
                 qPrintable(told));
        QCOMPARE(m_server->commands().mid(m_commandsBefore).filter(u"RETR"_s), QStringList{});
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ old"));
        QCOMPARE(m_firebird->versionOf(database), QString());
    }

    // A disk that fills while the release is staged: the box names the folder, the log has the
    // system's own text, and nothing of the working folder changed.
    void fullDiskWhileStaging()
    {
        if (::geteuid() != 0)
            QSKIP("a small file system of its own needs root");
        const QString small = m_folder->filePath(u"pequena"_s);
        QVERIFY(QDir().mkpath(small));
        QVERIFY(QProcess::execute(u"mount"_s,
                                  {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=3m"_s, u"tmpfs"_s, small}) == 0);
        const auto unmount = qScopeGuard([this, small] {
            QDir::setCurrent(m_folder->path());
            QProcess::execute(u"umount"_s, {small});
        });
        for (const QString& name : {u"Vostrane.exe"_s, u"atualiza.cfg"_s})
            QVERIFY(QFile::copy(name, small + u'/' + name));
        QVERIFY(QDir::setCurrent(small));
        auto& log = zu::log::runLog();
        log.open(m_folder->filePath(u"zeltoupdate.log"_s));
        const auto closeLog = qScopeGuard([&log] { log.close(); });
        QCOMPARE(m_run->run(request()).outcome, Outcome::Failed);
        log.close();
        QCOMPARE(testOperator().messages.size(), 1);
        QVERIFY2(testOperator().messages[0].startsWith(u"Espaço em disco insuficiente em %1"_s.arg(small)),
                 qPrintable(testOperator().messages[0]));
        const QByteArray logged = readFile(m_folder->filePath(u"zeltoupdate.log"_s));
        QVERIFY2(logged.contains("No space left on device"), logged.constData());
        QCOMPARE(QDir(small).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase),
                 (QStringList{u"atualiza.cfg"_s, u"Vostrane.exe"_s}));
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ old"));
    }

    // With the vendor's key a file is due when its bytes differ from the signed list, whatever its
    // date: a release published a minute after another with the same sizes and dates, and a
    // withdrawal back to the first, each end with every file of the release accepted.
    void sameSizesAndDatesOtherContents()
    {
        QTemporaryDir settingsFolder;
        m_settings.filePath = settingsFolder.filePath(u"zeltoupdate.ini"_s);
        m_settings.trustPublicKey = m_vendorKey;
        const auto back = qScopeGuard([this] {
            m_settings.trustPublicKey.clear();
            m_settings.filePath.clear();
        });
        serve(u"a.dat"_s, "versao 1");
        sign(u"vendor"_s, false, {}, u"2027.1.1"_s);
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
        QCOMPARE(readFile(u"a.dat"_s), QByteArray("versao 1"));
        for (const auto& [content, release] : {std::pair{QByteArray("versao 2"), u"2027.1.2"_s},
                                               std::pair{QByteArray("versao 1"), u"2027.1.3"_s}}) {
            serve(u"a.dat"_s, content);
            serve(u"Vostrane.rar"_s, zu::test::storedRar({{u"Vostrane.exe"_s, "MZ " + content.right(1)}}));
            sign(u"vendor"_s, false, {}, release);
            testOperator() = ScriptedOperator();
            QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
            QVERIFY2(testOperator().messages.isEmpty(), qPrintable(testOperator().messages.join(u'|')));
            QCOMPARE(readFile(u"a.dat"_s), content);
            QCOMPARE(readFile(u"Vostrane.exe"_s), "MZ " + content.right(1));
        }
        // Nothing due any more, and a script released since: it runs over its snapshot alone.
        m_mariadb->addScript(u"TARVESSIMORO"_s, u"3"_s, "CREATE TABLE T3 (A INTEGER);");
        m_commandsBefore = m_server->commands().size();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
        QVERIFY2(testOperator().messages.isEmpty(), qPrintable(testOperator().messages.join(u'|')));
        QCOMPARE(m_server->commands().mid(m_commandsBefore).filter(u"RETR"_s).size(),
                 2); // the list, its signature
        QCOMPARE(version(), u"3"_s);
        QVERIFY(!QFileInfo::exists(m_database + u".zusnap"_s));
    }

    // FTPS required: the run works against a TLS server whose certificate comes from the configured
    // authority, and against a plain server fails at the connection without sending the password.
    void tlsRequired()
    {
        QString why;
        // Depends on vsftpd being installed and usable; where it is not, the test is skipped with
        // the reason and does not fail.
        if (!VsftpdTestServer::available(&why))
            QSKIP(qPrintable(why));
        QTemporaryDir certificates;
        QVERIFY2(makeTestCertificates(certificates.path(), &why), qPrintable(why));
        m_settings.ftpTls = zu::settings::TlsMode::Required;
        m_settings.ftpCaFile = certificates.filePath(u"ca.pem"_s);
        m_settings.ftpConnectTimeout = 10;
        const auto plainAgain = qScopeGuard([this] { m_settings.ftpTls = zu::settings::TlsMode::Off; });

        // A plain server: refused before the user name.
        QCOMPARE(m_run->run(request()).outcome, Outcome::NoConnection);
        QCOMPARE(testOperator().messages.size(), 1);
        QVERIFY2(testOperator().messages[0].contains(u"conexão segura"_s),
                 qPrintable(testOperator().messages[0]));
        // The server's own record is checked, which proves that neither the user name nor the
        // password went over the line.
        for (const QString& command : m_server->commands().mid(m_commandsBefore))
            QVERIFY2(!command.startsWith(u"USER"_s) && !command.startsWith(u"PASS"_s), qPrintable(command));

        // vsftpd serves the folder as its throw-away user.
        QVERIFY(QFile::setPermissions(m_ftpRoot->path(), QFile::permissions(m_ftpRoot->path()) |
                                                             QFile::ExeOther | QFile::ReadOther));
        // The server gets the certificate issued by the first test authority, the one in ca.pem.
        // Which authority the client accepts is then varied through ftpCaFile alone.
        VsftpdTestServer::Options options;
        options.certificateFile = certificates.filePath(u"server.pem"_s);
        options.keyFile = certificates.filePath(u"server.key"_s);
        VsftpdTestServer server(m_ftpRoot->path(), options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        m_settings.ftpUser = server.user();
        // This server has its own login, so the user in the settings, the password in the
        // catalogue and the port in the file all have to change together.
        m_mariadb->setFtpPasswords(zu::settings::scrambleWide(server.password(), 4));
        writeConfig(server.port());

        // A certificate from another authority: refused before the user name.
        QVERIFY(QDir(certificates.path()).mkpath(u"other"_s));
        QVERIFY2(makeTestCertificates(certificates.filePath(u"other"_s), &why), qPrintable(why));
        // Same server, same login, but an authority that did not issue the certificate. The
        // refusal can therefore come only from the certificate check.
        m_settings.ftpCaFile = certificates.filePath(u"other/ca.pem"_s);
        testOperator() = ScriptedOperator();
        QCOMPARE(m_run->run(request()).outcome, Outcome::NoConnection);
        QCOMPARE(testOperator().messages.size(), 1);
        QVERIFY2(testOperator().messages[0].contains(u"o certificado do servidor não é confiável"_s),
                 qPrintable(testOperator().messages[0]));
        for (const QString& command : server.commands())
            QVERIFY2(!command.startsWith(u"USER"_s) && !command.startsWith(u"PASS"_s), qPrintable(command));

        m_settings.ftpCaFile = certificates.filePath(u"ca.pem"_s);
        testOperator() = ScriptedOperator();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
        QVERIFY2(testOperator().messages.isEmpty(), qPrintable(testOperator().messages.join(u'|')));
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ new"));
        // The session starts plain on the usual connection and is raised to TLS by this command,
        // so seeing it shows that the run did not log in unprotected.
        QVERIFY(server.commands().contains(u"AUTH TLS"_s));
        m_settings.ftpUser = u"zelto"_s;
    }

    // The scripts catalogue over TLS: the right authority opens it, another one is refused.
    void catalogueOverTls()
    {
        // A second database server with TLS on, since the shared one has none. The settings are
        // copied, so m_settings keeps pointing at the shared server.
        zu::test::MariaDbFixture tlsServer(zu::test::MariaDbFixture::Tls::On);
        DeploymentSettings settings = m_settings;
        settings.scriptsPort = tlsServer.port();
        // The account belongs to the new server, so both parts are scrambled again from its own
        // values.
        settings.scriptsUser = zu::text::fromAnsi(zu::settings::scrambleAnsi(tlsServer.user().toLatin1(), 3));
        settings.scriptsPassword =
            zu::text::fromAnsi(zu::settings::scrambleAnsi(tlsServer.password().toLatin1(), 5));
        settings.scriptsTls = zu::settings::TlsMode::Required;
        settings.scriptsCaFile = tlsServer.caFile();
        {
            // The block ends the first connection before the settings are changed for the next
            // attempt.
            zu::scripts::ScriptRunner runner(settings);
            runner.catalogue().open();
            QVERIFY(runner.catalogue().connected());
        }
        settings.scriptsCaFile = tlsServer.otherCaFile();
        zu::scripts::ScriptRunner refused(settings);
        // Only the authority file differs from the attempt that worked, so the login cannot be the
        // cause.
        QVERIFY_THROWS_EXCEPTION(zu::Error, refused.catalogue().open());
        // And never plain against a server without TLS.
        settings.scriptsPort = m_mariadb->port();
        // The login is valid for the shared server again. Opening must then fail only because TLS
        // is required and the server does not offer it.
        settings.scriptsUser = m_settings.scriptsUser;
        settings.scriptsPassword = m_settings.scriptsPassword;
        settings.scriptsCaFile = tlsServer.caFile();
        zu::scripts::ScriptRunner plain(settings);
        QVERIFY_THROWS_EXCEPTION(zu::Error, plain.catalogue().open());
    }

    // The run's log: the connection, each file with its size and rate, the failures in full; the
    // FTP password in no form.
    void logHoldsTheTransfersAndNoPassword()
    {
        auto& log = zu::log::runLog();
        log.open(m_folder->filePath(u"zeltoupdate.log"_s));
        QVERIFY(log.isOpen());
        const auto closeLog = qScopeGuard([&log] { log.close(); });
        serve(u"cortado.dat"_s, QByteArray(5000, 'c'));
        QCOMPARE(m_run->run(request()).outcome, Outcome::Failed);
        log.close();
        const QString text = QString::fromUtf8(readFile(u"zeltoupdate.log"_s));
        for (const QString& expected :
             {u"Conexão FTP"_s, u"b.dat"_s, u"4194304"_s, u"/s"_s, u"cortado.dat"_s})
            QVERIFY2(text.contains(expected), qPrintable(expected + u" in\n"_s + text));
        QVERIFY2(!text.contains(u"segredo"_s), qPrintable(text));
        for (int key = 0; key < 10; ++key)
            QVERIFY(!text.contains(zu::settings::scrambleWide(u"segredo"_s, key)));
    }

private:
    QString servedPath() const { return m_ftpRoot->filePath(u"tarvessimoro"_s); }

    // isql-fb on the database at `path` (embedded, the fixture's lock folder): its output.
    QByteArray isql(const QString& path, const QByteArray& sql, const QStringList& options = {}) const
    {
        QProcess process;
        process.start(u"isql-fb"_s, QStringList{u"-user"_s, u"SYSDBA"_s, u"-q"_s, u"-bail"_s} + options +
                                        QStringList{path});
        process.write(sql);
        process.closeWriteChannel();
        if (!process.waitForFinished(120'000) || process.exitCode() != 0)
            qWarning() << "isql-fb:" << process.readAllStandardError();
        return process.readAllStandardOutput();
    }

    // What a database holds: its metadata as isql-fb extracts it, and its rows' sums.
    QString stateOf(const QString& path) const
    {
        return QString::fromUtf8(
            isql(path, {}, {u"-x"_s}) +
            isql(path, "SELECT COUNT(*), SUM(CAST(ID AS DOUBLE PRECISION)), SUM(N), "
                       "SUM(CAST(CODIGO AS DOUBLE PRECISION)), SUM(CAST(CHAR_LENGTH(TEXTO) AS "
                       "DOUBLE PRECISION)) FROM GRANDE; SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                       "RDB$RELATION_NAME IN ('VERSAO', 'NOVA');"));
    }

    // Returns the bytes as they are on disk, for a later comparison with the downloaded copy. An
    // empty result means the file could not be written, and that comparison then fails.
    QByteArray servedRandom(const QString& name, qint64 bytes)
    {
        const QString path = servedPath() + u'/' + name;
        if (!writeServedFile(path, bytes))
            return {};
        QFile file(path);
        // Opened for reading and writing because setting the time needs an open file, and
        // write-only would empty it.
        file.open(QIODevice::ReadWrite);
        file.setFileTime(yesterdayAt(8, 0), QFileDevice::FileModificationTime);
        return readFile(path);
    }

    // SHA256SUMS over the served files (but `leaveOut`) and its minisign signature by `key`, for
    // release 2027.1.3.
    void sign(const QString& key, bool legacy, const QString& leaveOut,
              const QString& release = u"2027.1.3"_s, const QByteArray& moreLines = {})
    {
        QStringList files = QDir(servedPath()).entryList(QDir::Files, QDir::Name);
        files.removeAll(leaveOut);
        writeFile(servedPath() + u"/SHA256SUMS"_s, runTool(u"sha256sum"_s, files, servedPath()) + moreLines);
        QStringList arguments{u"-S"_s,
                              u"-s"_s,
                              m_keys.filePath(key + u".key"_s),
                              u"-m"_s,
                              u"SHA256SUMS"_s,
                              u"-t"_s,
                              u"release=%1 date=2027-01-15"_s.arg(release)};
        if (legacy)
            arguments << u"-l"_s;
        runTool(u"minisign"_s, arguments, servedPath());
    }

    // A column of the newest report in the catalogue.
    QString lastReport(const QString& column) const
    {
        const auto rows =
            m_mariadb->select(u"SELECT %1 FROM execucoes ORDER BY id DESC LIMIT 1"_s.arg(column));
        return rows.isEmpty() ? u"<no report>"_s : rows.first().value(0);
    }
    void serve(const QString& name, const QByteArray& content)
    {
        writeFile(servedPath() + u'/' + name, content, yesterdayAt(8, 0));
    }

    // Goes to the current directory, so init() must have entered the test's folder first. Tests
    // call it again to lead the next run to another server.
    void writeConfig(quint16 port)
    {
        writeFile(u"atualiza.cfg"_s, u"127.0.0.1\r\n%1\r\nTRUE\r\n"_s.arg(port).toUtf8());
    }

    // A request with the executable due and this test's own database; tests change single fields
    // of the copy they get.
    zu::update::RunRequest request() const
    {
        zu::update::RunRequest r;
        r.executable = {u"Vostrane.exe"_s, true};
        r.databases = {m_database};
        return r;
    }

    // Looks only at commands since m_commandsBefore, as the record still holds those of earlier
    // tests.
    bool listed() const
    {
        for (const QString& command : m_server->commands().mid(m_commandsBefore))
            if (command.startsWith(u"LIST"_s))
                return true;
        return false;
    }

    // The version the database reached; "" without a version table.
    QString version() const { return m_firebird->versionOf(m_database); }

    std::optional<zu::test::FirebirdFixture> m_firebird;
    std::optional<zu::test::MariaDbFixture> m_mariadb;
    std::optional<QTemporaryDir> m_ftpRoot;
    std::optional<FtpTestServer> m_server;
    std::optional<QTemporaryDir> m_folder;
    QTemporaryDir m_keys; // the vendor's minisign key pair and another one
    QString m_vendorKey;  // the vendor's public key line
    DeploymentSettings m_settings;
    std::optional<zu::scripts::ScriptRunner> m_runner;
    std::optional<UpdateRun> m_run;
    QString m_database;
    QString m_bigDatabase;
    int m_databases = 0;
    // Number of commands the shared server had recorded when the test began. A test that only
    // wants the commands of a later run sets it again just before that run.
    qsizetype m_commandsBefore = 0;
};

ZELTO_TEST_MAIN(RunTest)
#include "tst_run.moc"
