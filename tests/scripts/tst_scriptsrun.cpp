// The script runner without any window: a real MariaDB catalogue and embedded Firebird databases.
// What each kind of failure comes to, and a stop asked for at each stage.
#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/mysql/mysql.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/clientlibrary.h"
#include "scripts/scriptrunner.h"
#include "tests/support/firebirdfixture.h"
#include "tests/support/mariadbfixture.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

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

private:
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
