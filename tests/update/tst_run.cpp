// The update run without any window: a real FTP server on loopback, the MariaDB catalogue with
// the scrambled FTP password and the scripts, an embedded Firebird database and unar. What each
// failure comes to, and a stop asked for at each stage of the run.
#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/mysql/mysql.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/clientlibrary.h"
#include "scripts/scriptrunner.h"
#include "tests/support/firebirdfixture.h"
#include "tests/support/ftpserver.h"
#include "tests/support/mariadbfixture.h"
#include "tests/support/rarwriter.h"
#include "tests/support/testmain.h"
#include "update/updaterun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

using namespace Qt::StringLiterals;
using zu::settings::DeploymentSettings;
using zu::update::Outcome;
using zu::update::UpdateRun;

Q_DECLARE_METATYPE(zu::update::Outcome)

namespace {

QDateTime yesterdayAt(int h, int m)
{
    return QDateTime(QDate::currentDate().addDays(-1), QTime(h, m));
}

void writeFile(const QString& path, const QByteArray& content, const QDateTime& modified = {})
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
    file.flush();
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The client libraries as the waiting window chooses them, before a fixture loads one.
void settleClientLibraries()
{
    using namespace zu::scripts;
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
        m_ftpRoot.emplace();
        QVERIFY(QDir(m_ftpRoot->path()).mkdir(u"tarvessimoro"_s));
        FtpTestServer::Options options;
        options.localTimes = true;
        options.cutAfter.insert(u"cortado.dat"_s, 1000);
        m_server.emplace(m_ftpRoot->path(), options);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    }

    void init()
    {
        testOperator() = ScriptedOperator();
        QVERIFY(QDir(servedPath()).removeRecursively());
        QVERIFY(QDir(m_ftpRoot->path()).mkdir(u"tarvessimoro"_s));
        m_folder.emplace();
        QVERIFY(QDir::setCurrent(m_folder->path()));

        m_mariadb->clearTables();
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
        QTest::addColumn<QByteArray>("exe");  // Vostrane.exe afterwards
        QTest::addColumn<QString>("version"); // VERSAO afterwards ("" : no scripts ran)

        QTest::newRow("all well") << u""_s << Outcome::Updated << 0 << QByteArray("MZ new") << u"2"_s;
        QTest::newRow("no server") << u"no server"_s << Outcome::NoConnection << 1 << QByteArray("MZ old")
                                   << u""_s;
        QTest::newRow("a transfer cut") << u"cut"_s << Outcome::Failed << 1 << QByteArray("MZ old") << u""_s;
        QTest::newRow("damaged archive")
            << u"damaged"_s << Outcome::Failed << 0 << QByteArray("MZ old") << u"2"_s;
        QTest::newRow("failing script")
            << u"failing script"_s << Outcome::ScriptFailed << 0 << QByteArray("MZ new") << u"3"_s;
        QTest::newRow("database gone")
            << u"database gone"_s << Outcome::Failed << 0 << QByteArray("MZ new") << u""_s;
        // Not marked to be updated: straight to the scripts, the folder entered but not listed.
        QTest::newRow("executable not due")
            << u"not due"_s << Outcome::Updated << 0 << QByteArray("MZ old") << u"2"_s;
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
        QCOMPARE(failures.size(), arrange == u"database gone"_s ? 1 : 0);
        QTEST(readFile(u"Vostrane.exe"_s), "exe");
        QTEST(version(), "version");
        QCOMPARE(QDir::current().entryList({u"SCRIPT_ERRO*"_s}, QDir::Files).size(),
                 outcome == Outcome::ScriptFailed ? 1 : 0);
        QCOMPARE(listed(), arrange != u"not due"_s && arrange != u"no server"_s);
        QCOMPARE(m_server->commands().mid(m_commandsBefore).contains(u"CWD tarvessimoro"_s),
                 arrange != u"no server"_s);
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
        QTest::newRow("second file") << u"second file"_s << QByteArray("novo a") << false << u""_s;
        QTest::newRow("during a download") << u"download"_s << QByteArray("novo a") << false << u""_s;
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
        // Stopped during the scripts, the unpacker may still be at work.
        if (!replaced)
            QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ old"));
        QCOMPARE(QDir::current().entryList({u"*.part"_s}, QDir::Files | QDir::Hidden), QStringList{});
        QTEST(version(), "version");

        // The next run starts afresh and completes.
        disconnect(&run, nullptr, this, nullptr);
        disconnect(&run.ftp(), nullptr, this, nullptr);
        disconnect(&*m_runner, nullptr, this, nullptr);
        QCOMPARE(run.run(request()).outcome, Outcome::Updated);
        QCOMPARE(version(), u"2"_s);
    }

    // An unpack that fails in any way leaves the old program and no archive, so that the next run
    // (with the real unar) fetches and unpacks it again. Only a copy this run set aside comes back.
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
        if (!unpacker.isEmpty()) {
            writeFile(program, unpacker.toUtf8());
            QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        }
        m_settings.unpackerPath = program;
        m_settings.unpackerTimeout = 1;
        if (!exeBefore) {
            QVERIFY(QFile::remove(u"Vostrane.exe"_s));
            writeFile(u"Vostrane.old"_s, "MZ older");
        }
        QStringList statuses;
        connect(&*m_run, &UpdateRun::statusChanged, this, [&statuses](const QString& text) { statuses << text; });

        QElapsedTimer took;
        took.start();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Failed);
        QVERIFY(took.elapsed() < 20000);
        QTEST(int(testOperator().messages.size()), "messages");
        QTEST(readFile(u"Vostrane.exe"_s), "exe");
        QCOMPARE(readFile(u"Vostrane.old"_s), QByteArray(exeBefore ? "MZ old" : "MZ older"));
        QVERIFY(!QFile::exists(u"Vostrane.rar"_s));
        // Not started, the run ends before the scripts; else they ran alongside the unpacker.
        QCOMPARE(version(), unpacker.isEmpty() ? QString() : u"2"_s);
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

    void stopOutsideARunIsIgnored()
    {
        m_run->requestStop();
        QCOMPARE(m_run->run(request()).outcome, Outcome::Updated);
    }

    void catalogueClosedIsAnError()
    {
        m_runner->catalogue().close();
        QVERIFY_THROWS_EXCEPTION(zu::Error, m_run->run(request()));
        QVERIFY(!m_run->isRunning());
    }

private:
    QString servedPath() const { return m_ftpRoot->filePath(u"tarvessimoro"_s); }

    void serve(const QString& name, const QByteArray& content)
    {
        writeFile(servedPath() + u'/' + name, content, yesterdayAt(8, 0));
    }

    void writeConfig(quint16 port)
    {
        writeFile(u"atualiza.cfg"_s, u"127.0.0.1\r\n%1\r\nTRUE\r\n"_s.arg(port).toUtf8());
    }

    zu::update::RunRequest request() const
    {
        zu::update::RunRequest r;
        r.executable = {u"Vostrane.exe"_s, true};
        r.databases = {m_database};
        return r;
    }

    bool listed() const
    {
        for (const QString& command : m_server->commands().mid(m_commandsBefore))
            if (command.startsWith(u"LIST"_s))
                return true;
        return false;
    }

    // The version the database reached; "" without a version table.
    QString version() const
    {
        zu::db::FirebirdConnection connection;
        connection.params() = m_firebird->params();
        connection.params().lines()[0] = u"Database="_s + m_database;
        connection.open();
        zu::db::FirebirdQuery query(connection);
        query.setSql(QByteArray("select count(*) from rdb$relations where rdb$relation_name = 'VERSAO'"));
        query.open();
        const bool hasTable = query.value(query.columnName(0)).toInt() > 0;
        query.close();
        if (!hasTable)
            return {};
        query.setSql(QByteArray("select versao from versao"));
        query.open();
        return query.eof() ? QString() : query.text(u"versao"_s);
    }

    std::optional<zu::test::FirebirdFixture> m_firebird;
    std::optional<zu::test::MariaDbFixture> m_mariadb;
    std::optional<QTemporaryDir> m_ftpRoot;
    std::optional<FtpTestServer> m_server;
    std::optional<QTemporaryDir> m_folder;
    DeploymentSettings m_settings;
    std::optional<zu::scripts::ScriptRunner> m_runner;
    std::optional<UpdateRun> m_run;
    QString m_database;
    int m_databases = 0;
    qsizetype m_commandsBefore = 0;
};

ZELTO_TEST_MAIN(RunTest)
#include "tst_run.moc"
