// The script runner without any window: a real MariaDB catalogue and embedded Firebird databases.
// What each kind of failure comes to, a stop asked for at each stage, every statement applied once
// across kills and failures, and the catalogue's text read by its column's type.
#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/mysql/mysql.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/clientlibrary.h"
#include "scripts/scriptrunner.h"
#include "tests/scripts/localdatabase.h"
#include "tests/support/firebirdfixture.h"
#include "tests/support/mariadbfixture.h"
#include "tests/support/testmain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

#include <signal.h>

using namespace Qt::StringLiterals;
using zu::scripts::ScriptRunner;

namespace {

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

class ScriptsRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        settleClientLibraries();
        m_mariadb = std::make_unique<zu::test::MariaDbFixture>();
        m_firebird = std::make_unique<zu::test::FirebirdFixture>();
    }
    void cleanupTestCase()
    {
        m_firebird.reset();
        m_mariadb.reset();
    }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_folder->path()));
        m_mariadb->clearTables();
        for (int i = 1; i <= 3; ++i)
            m_mariadb->addScript(u"TARVESSIMORO"_s, QString::number(i),
                                 "CREATE TABLE T" + QByteArray::number(i) + " (A INTEGER);");
        m_runner = std::make_unique<ScriptRunner>(settings());
        m_runner->catalogue().open();
        connect(m_runner.get(), &ScriptRunner::databaseFailed, this,
                [this](const QString& text) { m_failures << text; });
        connect(m_runner.get(), &ScriptRunner::scriptSaved, this,
                [this](const QString& name, bool saved) { m_saved << (saved ? name : u"-"_s); });
        m_failures.clear();
        m_saved.clear();
    }
    void cleanup()
    {
        m_runner.reset();
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
    }

    void results_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<bool>("scriptFailed");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QStringList>("versions"); // of the two databases afterwards
        QTest::addColumn<int>("saved");

        QTest::newRow("all well") << u""_s << false << true << QStringList{u"3"_s, u"3"_s} << 0;
        QTest::newRow("failing script")
            << u"failing script"_s << true << true << QStringList{u"2"_s, u"2"_s} << 2;
        QTest::newRow("first database missing")
            << u"missing"_s << false << false << QStringList{u""_s, u"3"_s} << 0;
        QTest::newRow("unknown alias") << u"alias"_s << false << false << QStringList{u""_s, u"3"_s} << 0;
    }
    void results()
    {
        QFETCH(QString, arrange);
        QFETCH(QStringList, versions);
        QStringList entries{newDatabase(), newDatabase()};
        const QStringList databases = entries;
        if (arrange == u"failing script"_s)
            m_mariadb->execute(u"update scripts set texto = 'CREATE TABLE ;' where versao = '2'"_s);
        else if (arrange == u"missing"_s)
            QVERIFY(QFile::remove(entries[0]));
        else if (arrange == u"alias"_s)
            entries[0] = u"sem_alias"_s;

        QStringList aliases;
        const zu::scripts::ScriptsResult result = m_runner->run(entries, [&aliases](const QString& alias) {
            aliases << alias;
            return QString();
        });
        QTEST(result.scriptFailed, "scriptFailed");
        QTEST(result.completed, "completed");
        QVERIFY(!result.stopped);
        QCOMPARE(m_failures.size(), result.completed ? 0 : 1);
        if (!result.completed) {
            // What the runner was doing, then the engine's own text.
            const QString doing = u"Não foi possível atualizar o banco de dados %1.\r\r"_s.arg(entries[0]);
            QVERIFY2(m_failures[0].startsWith(doing) && m_failures[0].size() > doing.size(),
                     qPrintable(m_failures[0]));
        }
        QTEST(int(m_saved.size()), "saved");
        QCOMPARE(QDir::current().entryList({u"SCRIPT_ERRO*"_s}, QDir::Files).size(), m_saved.size());
        QCOMPARE(aliases, arrange == u"alias"_s ? QStringList{u"SEM_ALIAS"_s} : QStringList{});
        QCOMPARE((QStringList{version(databases[0]), version(databases[1])}), versions);
        QVERIFY(!m_runner->localDatabase().connected());
        QVERIFY(m_runner->programCode().isEmpty());
    }

    // A stop asked for from inside the run ends it before the next script or database: what ran
    // stays recorded, nothing is reported as failed.
    void stopAtEachStage_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QStringList>("versions");

        QTest::newRow("at the start of the first database") << u"start"_s << QStringList{u"0"_s, u""_s};
        QTest::newRow("after the first script") << u"script 1"_s << QStringList{u"1"_s, u""_s};
        QTest::newRow("after the last script of the first database")
            << u"script 3"_s << QStringList{u"3"_s, u""_s};
    }
    void stopAtEachStage()
    {
        QFETCH(QString, stage);
        const QStringList databases{newDatabase(), newDatabase()};
        int scripts = 0;
        connect(m_runner.get(), &ScriptRunner::progress, this, [&](int position) {
            if (position > 0)
                ++scripts;
            if ((stage == u"start"_s && position == 0) || (stage == u"script 1"_s && scripts == 1) ||
                (stage == u"script 3"_s && scripts == 3))
                m_runner->requestStop();
        });
        const zu::scripts::ScriptsResult result = m_runner->run(databases, {});
        QVERIFY(result.stopped);
        QVERIFY(result.completed);
        QVERIFY(!result.scriptFailed);
        QVERIFY(m_failures.isEmpty());
        QTEST((QStringList{version(databases[0]), version(databases[1])}), "versions");
        QVERIFY(!m_runner->localDatabase().connected());

        // The next run starts afresh.
        disconnect(m_runner.get(), &ScriptRunner::progress, this, nullptr);
        QVERIFY(!m_runner->run(databases, {}).stopped);
        QCOMPARE((QStringList{version(databases[0]), version(databases[1])}), (QStringList{u"3"_s, u"3"_s}));
    }

    // Each script's version is committed with its last statement: by the time the next script is
    // loaded, another attachment already reads it (a process killed then would not run it again).
    void versionCommittedWithTheScript()
    {
        m_mariadb->execute(
            u"update scripts set texto = 'CREATE TABLE T2 (A INTEGER);\nINSERT INTO T1 VALUES (2);' where versao = '2'"_s);
        const QString database = newDatabase();
        QStringList seen;
        connect(m_runner.get(), &ScriptRunner::scriptLoaded, this, [&] { seen << version(database); });
        const zu::scripts::ScriptsResult result = m_runner->run({database}, {});
        QVERIFY(!result.scriptFailed && result.completed && !result.stopped);
        QCOMPARE(seen, (QStringList{u"0"_s, u"1"_s, u"2"_s}));
        QCOMPARE(version(database), u"3"_s);
    }

    // Every statement exactly once: a run in a process of its own is killed (SIGKILL) at instants
    // spread over its scripts of non-idempotent statements, then started again, until a run ends.
    // Each script commits after its first statement, and its other statements share one group
    // (one transaction), so most kills fall inside that group, with the first one committed and
    // recorded. After each kill the counters show each statement applied once or not at all, and
    // the record of progress says exactly how many: VERSAO's scripts in full plus the statements it
    // counts.
    void everyStatementOnceAcrossKills()
    {
        constexpr int scripts = 12;
        constexpr int statements = 8;
        constexpr int commitAfter = 1;
        constexpr int kills = 8;
        m_mariadb->clearTables();
        for (int script = 1; script <= scripts; ++script) {
            QByteArray text;
            for (int k = 1; k <= statements; ++k) {
                text += "UPDATE CONTADOR SET N = N + 1 WHERE ID = " +
                        QByteArray::number((script - 1) * statements + k) + ";\n";
                if (k == commitAfter)
                    text += "COMMIT;\n";
            }
            m_mariadb->addScript(kProgram, u"%1"_s.arg(script, 2, 10, QLatin1Char('0')), text);
        }
        const QString calibration = newDatabase();
        const QString database = newDatabase();
        for (const QString& path : {calibration, database})
            makeCounters(path, scripts * statements);

        // An undisturbed run tells how long a script takes here; the kills fall within two scripts
        // after the killed run has loaded its first one.
        const ChildRun whole = runChild(calibration, -1);
        QVERIFY(whole.finished);
        QCOMPARE(counters(calibration), QList<int>(scripts * statements, 1));
        const double scriptMicroseconds = 1000.0 * double(whole.milliseconds) / scripts;

        int cutInsideAScript = 0;
        for (int kill = 0; kill < kills; ++kill) {
            const auto delay = qint64((kill + 0.5) / kills * 2 * scriptMicroseconds);
            runChild(database, delay);
            const QList<int> n = counters(database);
            int applied = 0;
            for (int value : n) {
                QVERIFY2(value == 0 || value == 1, qPrintable(u"kill %1: N = %2"_s.arg(kill).arg(value)));
                applied += value;
            }
            const QStringList progress = progressOf(database);
            // The record counts the script's own COMMIT among its statements.
            int done = progress[1].toInt();
            if (!progress[0].isEmpty()) {
                ++cutInsideAScript;
                QCOMPARE(progress[0].toInt(), version(database).toInt() + 1);
                if (done > commitAfter)
                    --done;
            }
            QCOMPARE(applied, version(database).toInt() * statements + done);
        }
        const ChildRun last = runChild(database, -1);
        QVERIFY(last.finished);
        QCOMPARE(counters(database), QList<int>(scripts * statements, 1));
        QCOMPARE(version(database), u"%1"_s.arg(scripts));
        QCOMPARE(progressOf(database), (QStringList{u""_s, u"0"_s, u""_s}));
        QVERIFY2(cutInsideAScript > 0, "no kill fell after a script's first group");
    }

    // A script that fails after some of its statements committed, where the failure cannot be
    // saved: the record of those statements stays, and the next start goes on after them, with
    // DDL, a COMMIT of the script's own and data mixed. A catalogue that changed meanwhile (the
    // script's text, or the script withdrawn) stops the run instead, as a failing script, with
    // nothing run and nothing recorded.
    void resumeAfterUnsavedFailure_data()
    {
        QTest::addColumn<QString>("change");  // to the catalogue before the next start
        QTest::addColumn<QString>("refusal"); // part of the saved file's message; empty: resumed

        QTest::newRow("same script: resumed") << u""_s << u""_s;
        QTest::newRow("text changed: refused") << u"update scripts set texto = concat(texto, '-- revisto') "
                                                  u"where versao = '2'"_s
                                               << u"o texto dele no catálogo não é mais o mesmo"_s;
        QTest::newRow("withdrawn: refused") << u"update scripts set liberado = 'N' where versao = '2'"_s
                                            << u"não é mais o próximo script liberado no catálogo"_s;
    }
    void resumeAfterUnsavedFailure()
    {
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        m_mariadb->clearTables();
        m_mariadb->addScript(
            kProgram, u"1"_s,
            "CREATE TABLE CONTADOR (ID INTEGER, N INTEGER);\nINSERT INTO CONTADOR VALUES (1, 0);\n"
            "INSERT INTO CONTADOR VALUES (2, 0);\nINSERT INTO CONTADOR VALUES (3, 0);\n");
        const QByteArray second = "CREATE TABLE NOVA (ID INTEGER);\n"
                                  "UPDATE CONTADOR SET N = N + 1 WHERE ID = 1;\n"
                                  "COMMIT;\n"
                                  "INSERT INTO NOVA VALUES (1);\n"
                                  "UPDATE CONTADOR SET N = N + 1 WHERE ID = 2;\n"
                                  "INSERT INTO FALTA VALUES (1);\n"
                                  "UPDATE CONTADOR SET N = N + 1 WHERE ID = 3;\n";
        m_mariadb->addScript(kProgram, u"2"_s, second);
        m_mariadb->addScript(kProgram, u"3"_s, "UPDATE CONTADOR SET N = N + 10 WHERE ID = 1;");
        const QString database = newDatabase();

        // The working folder vanishes under the program: the failing script cannot be saved.
        const QString gone = m_folder->filePath(u"gone"_s);
        QVERIFY(QDir().mkdir(gone));
        QVERIFY(QDir::setCurrent(gone));
        QVERIFY(QDir(gone).removeRecursively());
        QVERIFY(m_runner->run({database}, {}).scriptFailed);
        QCOMPARE(m_saved, QStringList{u"-"_s});
        QCOMPARE(version(database), u"1"_s);
        QCOMPARE(counters(database), (QList<int>{1, 1, 0}));
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(second).replace("\n", "\r\n"), QCryptographicHash::Sha256)
                .toHex());
        const QStringList halfDone{u"2"_s, u"5"_s, digest};
        QCOMPARE(progressOf(database), halfDone);

        // Put right: the missing table made, the folder back.
        QVERIFY(QDir::setCurrent(m_folder->path()));
        execute(database, "CREATE TABLE FALTA (ID INTEGER)");
        if (!change.isEmpty())
            m_mariadb->execute(change);
        m_saved.clear();
        const zu::scripts::ScriptsResult result = m_runner->run({database}, {});
        QCOMPARE(readValue(database, "select count(*) from NOVA").toInt(), 1);
        if (refusal.isEmpty()) {
            QVERIFY(!result.scriptFailed && result.completed);
            QVERIFY(m_saved.isEmpty());
            QCOMPARE(counters(database), (QList<int>{11, 1, 1}));
            QCOMPARE(readValue(database, "select count(*) from FALTA").toInt(), 1);
            QCOMPARE(version(database), u"3"_s);
            QCOMPARE(progressOf(database), (QStringList{u""_s, u"0"_s, u""_s}));
            return;
        }
        QVERIFY(result.scriptFailed);
        const QString content = savedScript();
        QVERIFY2(content.contains(refusal), qPrintable(content));
        QCOMPARE(counters(database), (QList<int>{1, 1, 0}));
        QCOMPARE(version(database), u"1"_s); // not reached: still due once the catalogue is settled
        QCOMPARE(progressOf(database), halfDone);
    }

    // A record of progress with the right script and digest but a count the updater never writes
    // stops the run as a changed script does: the script saved with a message that says why, none
    // of its statements run, nothing recorded. The counts at both ends of what it may write resume.
    void tamperedProgressRow_data()
    {
        QTest::addColumn<QString>("feitos");  // as SQL
        QTest::addColumn<QString>("refusal"); // part of the saved file's message; empty: resumed
        QTest::addColumn<QList<int>>("counters");

        QTest::newRow("0: the whole script") << u"0"_s << u""_s << QList<int>{1, 1, 1};
        QTest::newRow("statements - 1: the last statement") << u"2"_s << u""_s << QList<int>{0, 0, 1};
        QTest::newRow("the statement count")
            << u"3"_s << u"diz 3 comando(s) aplicado(s), e o script tem 3 comando(s)"_s
            << QList<int>{0, 0, 0};
        QTest::newRow("99") << u"99"_s << u"diz 99 comando(s) aplicado(s), e o script tem 3 comando(s)"_s
                            << QList<int>{0, 0, 0};
        QTest::newRow("-1") << u"-1"_s << u"diz -1 comando(s) aplicado(s):"_s << QList<int>{0, 0, 0};
        QTest::newRow("NULL") << u"NULL"_s << u"não diz quantos comandos foram aplicados"_s
                              << QList<int>{0, 0, 0};
    }
    void tamperedProgressRow()
    {
        QFETCH(QString, feitos);
        QFETCH(QString, refusal);
        m_mariadb->clearTables();
        m_mariadb->addScript(kProgram, u"1"_s, "UPDATE CONTADOR SET N = 0;");
        const QByteArray second = "UPDATE CONTADOR SET N = N + 1 WHERE ID = 1;\n"
                                  "UPDATE CONTADOR SET N = N + 1 WHERE ID = 2;\n"
                                  "UPDATE CONTADOR SET N = N + 1 WHERE ID = 3;\n";
        m_mariadb->addScript(kProgram, u"2"_s, second);
        const QString database = newDatabase();
        makeCounters(database, 3);
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(second).replace("\n", "\r\n"), QCryptographicHash::Sha256)
                .toHex());
        execute(database, "CREATE TABLE VERSAO (VERSAO VARCHAR(10))");
        execute(database, "INSERT INTO VERSAO VALUES ('1')");
        execute(database,
                "CREATE TABLE PROGRESSO_SCRIPT (VERSAO VARCHAR(10), FEITOS INTEGER, RESUMO CHAR(64))");
        execute(database,
                u"INSERT INTO PROGRESSO_SCRIPT VALUES ('2', %1, '%2')"_s.arg(feitos, digest).toLatin1());

        const zu::scripts::ScriptsResult result = m_runner->run({database}, {});
        QTEST(counters(database), "counters");
        if (refusal.isEmpty()) {
            QVERIFY(!result.scriptFailed && result.completed);
            QVERIFY(m_saved.isEmpty());
            QCOMPARE(version(database), u"2"_s);
            QCOMPARE(progressOf(database), (QStringList{u""_s, u"0"_s, u""_s}));
            return;
        }
        QVERIFY(result.scriptFailed);
        const QString content = savedScript();
        QVERIFY2(content.contains(refusal) &&
                     content.contains(u"esse registro não foi gravado pelo atualizador"_s),
                 qPrintable(content));
        QVERIFY(content.contains(zu::text::fromAnsi(second).replace(u"\n"_s, u"\r\n"_s)));
        QCOMPARE(version(database), u"1"_s);
        QCOMPARE(progressOf(database)[0], u"2"_s);
    }

    // A failing script that was saved counts as reached, and its record of progress goes with it.
    void savedFailureCountsAsReached()
    {
        m_mariadb->clearTables();
        m_mariadb->addScript(
            kProgram, u"1"_s,
            "CREATE TABLE A (N INTEGER);\nINSERT INTO A VALUES (1);\nINSERT INTO FALTA VALUES (1);\n");
        const QString database = newDatabase();
        QVERIFY(m_runner->run({database}, {}).scriptFailed);
        QCOMPARE(m_saved.size(), 1);
        QVERIFY(QFile::exists(m_saved.first()));
        QCOMPARE(version(database), u"1"_s);
        QCOMPARE(progressOf(database), (QStringList{u""_s, u"0"_s, u""_s}));
        QCOMPARE(readValue(database, "select count(*) from A").toInt(), 1);
    }

    // The catalogue's texto: a binary column holds 8-bit text in the code page; a text column comes
    // from the client as UTF-8 from its own character set. Either way the local database gets the
    // code page's bytes.
    void textOfEitherColumnType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("binary column (BLOB)") << u"LONGBLOB"_s;
        QTest::newRow("text column, latin1") << u"LONGTEXT CHARACTER SET latin1"_s;
        QTest::newRow("text column, utf8mb4") << u"MEDIUMTEXT CHARACTER SET utf8mb4"_s;
    }
    void textOfEitherColumnType()
    {
        QFETCH(QString, type);
        m_mariadb->clearTables();
        m_mariadb->execute(u"ALTER TABLE scripts MODIFY texto "_s + type);
        const auto restore = qScopeGuard([this] {
            m_mariadb->clearTables();
            m_mariadb->execute(u"ALTER TABLE scripts MODIFY texto LONGBLOB"_s);
        });
        const QString script =
            u"CREATE TABLE CONFIG (NOME VARCHAR(20));\nINSERT INTO CONFIG VALUES ('Configuração');\n"_s;
        if (type.contains(u"BLOB"_s))
            m_mariadb->addScript(kProgram, u"1"_s, zu::text::toAnsi(script));
        else
            m_mariadb->execute(
                u"INSERT INTO scripts (programa, versao, texto, liberado) VALUES ('%1', '1', %2, 'S')"_s.arg(
                    kProgram, zu::test::MariaDbFixture::textLiteral(script)));
        const QString database = newDatabase();
        const zu::scripts::ScriptsResult result = m_runner->run({database}, {});
        QVERIFY(!result.scriptFailed && result.completed);
        auto connection = connectTo(database);
        zu::db::FirebirdQuery query(*connection);
        query.setSql(QByteArray("select nome from config"));
        query.open();
        QCOMPARE(query.bytes(u"nome"_s), QByteArray("Configura\xe7\xe3o"));
    }

private:
    static inline const QString kProgram = u"TARVESSIMORO"_s;

    struct ChildRun
    {
        bool finished = false;   // the run reached its end
        qint64 milliseconds = 0; // from its first script loaded to its end
    };

    // Runs scriptsrunchild on `database`; with a delay of 0 or more, kills it (SIGKILL) that many
    // microseconds after it has loaded its first script.
    ChildRun runChild(const QString& database, qint64 killDelay) const
    {
        QProcess child;
        child.setProgram(QStringLiteral(ZU_SCRIPTS_CHILD));
        child.setArguments(
            {QString::number(m_mariadb->port()), m_mariadb->user(), m_mariadb->password(), database});
        child.setWorkingDirectory(m_folder->path());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        ChildRun run;
        if (!child.waitForStarted())
            return run;
        QByteArray line;
        while (line.isEmpty() && child.state() == QProcess::Running) {
            if (child.canReadLine())
                line = child.readLine().trimmed();
            else
                child.waitForReadyRead(60000);
        }
        QElapsedTimer clock;
        clock.start();
        if (line == "loaded" && killDelay >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(killDelay));
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        }
        child.waitForFinished(120000);
        run.milliseconds = clock.elapsed();
        run.finished = (line + child.readAll()).contains("done 0 1");
        return run;
    }

    // The text of the one failing script the run saved; empty unless it saved exactly one.
    QString savedScript() const
    {
        if (m_saved.size() != 1)
            return {};
        QFile saved(m_saved.first());
        return saved.open(QIODevice::ReadOnly) ? zu::text::fromAnsi(saved.readAll()) : QString();
    }

    zu::test::LocalDatabase local(const QString& path) const { return {*m_firebird, path}; }
    std::unique_ptr<zu::db::FirebirdConnection> connectTo(const QString& path) const
    {
        return local(path).attach();
    }
    void execute(const QString& path, const QByteArray& sql) const { local(path).execute(sql); }
    QVariant readValue(const QString& path, const QByteArray& sql) const { return local(path).value(sql); }
    // A table CONTADOR of `rows` counters (ID 1 to rows) at 0.
    void makeCounters(const QString& path, int rows) const
    {
        auto connection = connectTo(path);
        connection->executeImmediate(QByteArray("CREATE TABLE CONTADOR (ID INTEGER NOT NULL, N INTEGER)"));
        for (int id = 1; id <= rows; ++id)
            connection->executeImmediate("INSERT INTO CONTADOR VALUES (" + QByteArray::number(id) + ", 0)");
    }
    QList<int> counters(const QString& path) const
    {
        auto connection = connectTo(path);
        zu::db::FirebirdQuery query(*connection);
        query.setSql(QByteArray("select N from CONTADOR order by ID"));
        QList<int> values;
        for (query.open(); !query.eof(); query.next())
            values << int(query.integer(u"N"_s));
        return values;
    }
    // The updater's record of a script cut short: version, statements done, digest.
    QStringList progressOf(const QString& path) const
    {
        auto connection = connectTo(path);
        zu::db::FirebirdQuery query(*connection);
        query.setSql(QByteArray("select versao, feitos, resumo from PROGRESSO_SCRIPT"));
        query.open();
        if (query.eof())
            return {};
        return {query.text(u"versao"_s).trimmed(), query.text(u"feitos"_s),
                query.text(u"resumo"_s).trimmed()};
    }

    zu::settings::DeploymentSettings settings() const
    {
        const auto scramble = [](const QString& plain) {
            return zu::text::fromAnsi(zu::settings::scrambleAnsi(zu::text::toAnsi(plain), 4));
        };
        zu::settings::DeploymentSettings s;
        s.scriptsHost = zu::test::MariaDbFixture::host();
        s.scriptsPort = m_mariadb->port();
        s.scriptsUser = scramble(m_mariadb->user());
        s.scriptsPassword = scramble(m_mariadb->password());
        s.localUser = u"SYSDBA"_s;
        return s;
    }

    QString newDatabase() { return m_firebird->createDatabase(u"run%1.fdb"_s.arg(++m_databases)); }

    // The version the database reached; "" without a version table or without the file.
    QString version(const QString& path) const { return m_firebird->versionOf(path); }

    std::unique_ptr<zu::test::MariaDbFixture> m_mariadb;
    std::unique_ptr<zu::test::FirebirdFixture> m_firebird;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<ScriptRunner> m_runner;
    QStringList m_failures;
    QStringList m_saved;
    int m_databases = 0;
};

ZELTO_TEST_MAIN(ScriptsRunTest)
#include "tst_scriptsrun.moc"
