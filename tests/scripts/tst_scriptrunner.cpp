// The script runner end to end: a real MariaDB catalogue, embedded Firebird databases, the real
// notice answered from the test, the operator scripted.
#include "forms/form2.h"
#include "platform/db/firebird.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/aguarde.h"
#include "scripts/scriptrules.h"
#include "tests/scripts/localdatabase.h"
#include "tests/support/firebirdfixture.h"
#include "tests/support/mariadbfixture.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The program whose scripts the runner must pick; rows added under another name serve to show that
// they are left alone.
const QString kProgram = u"TARVESSIMORO"_s;
const QString kSaved = u"SCRIPT EM EXECUÇÃO SALVO: "_s;

// Answers every notice the runner shows, as the operator would after reading it.
class NoticeAnswerer final : public QObject
{
public:
    NoticeAnswerer()
    {
        // Polling is needed because the test is still inside run() while a notice is open: the
        // timer fires in the notice's own event loop, and without it nobody would close the
        // window.
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Only a TForm2 is answered; any other modal window is left open.
            if (auto* notice = qobject_cast<TForm2*>(QApplication::activeModalWidget())) {
                // Text and parent are noted before the notice is closed, while it is certainly
                // still there.
                texts << notice->label1()->text();
                owners << notice->parent();
                notice->close();
            }
        });
        m_timer.start();
    }
    QStringList texts;
    // Kept only to compare addresses with the window under test.
    QList<QObject*> owners;

private:
    QTimer m_timer;
};

// What one showing of the window did.
struct Run
{
    QList<int> bar;      // every position the bar took
    QStringList notices; // the texts of the notices shown
    QList<QObject*> noticeOwners;
    QStringList aliases; // the names the alias lookup was asked for
};

QStringList savedFiles()
{
    // The search covers the current directory, which init() points at a fresh folder for each
    // test, so files saved by an earlier test are not counted.
    return QDir::current().entryList({u"SCRIPT_ERRO*.*"_s}, QDir::Files, QDir::Name);
}

} // namespace

// Runs real update scripts against real databases and checks what is left behind: tables, recorded
// version, bar positions, notices and saved files. The two servers are started once and shared,
// while init() empties the catalogue and gives each test a new working folder. A test creates its
// databases and adds its scripts, then calls makeAguarde(), which opens the catalogue, and
// runScripts(), which gathers what happened into a Run. The helpers at the end open the databases
// by path to check the result apart from the runner's own connection.
class ScriptRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Creating the window settles the client library before anything loads it.
        zu::scripts::ScriptRunner runner({});
        // The window refers to the runner, which is declared before it and therefore destroyed
        // after it.
        Taguarde probe(nullptr, testOperator(), runner);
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
        // The operator is shared by all tests, so messages and sleeps recorded by the previous one
        // must be dropped before they are counted again.
        testOperator() = ScriptedOperator();
        m_folder = std::make_unique<QTemporaryDir>();
        // Failing scripts are saved relative to the current directory, so this must be set before
        // any run.
        QVERIFY(QDir::setCurrent(m_folder->path()));
        // The catalogue outlives each test; scripts left in it would be pending for the next new
        // database.
        m_mariadb->clearTables();
    }

    void noTickedDatabase()
    {
        addScript(u"1"_s, "CREATE TABLE T1 (A INTEGER);");
        auto aguarde = makeAguarde();
        const Run run = runScripts(*aguarde, {});
        QVERIFY(!aguarde->isVisible());
        // Without a database not even the starting position is signalled, yet the run still counts
        // as completed.
        QVERIFY(run.bar.isEmpty());
        QVERIFY(aguarde->runCompleted());
        QCOMPARE(aguarde->tag(), 0);
        QVERIFY(testOperator().messages.isEmpty());
        QVERIFY(!aguarde->runner().localDatabase().connected());
        QVERIFY(aguarde->runner().catalogue().connected()); // the scripts server stays open for the caller
    }

    void noPendingScript()
    {
        const QString db = newDatabase();
        execute(db, "CREATE TABLE VERSAO (VERSAO VARCHAR(10))");
        execute(db, "insert into versao (versao) values ('5')");
        // Equal to the recorded version, so already done: a script is pending only when its
        // version is greater.
        addScript(u"5"_s, "CREATE TABLE T5 (A INTEGER);");
        addScript(u"6"_s, "CREATE TABLE T6 (A INTEGER);", u"N"_s);                // not released
        m_mariadb->addScript(u"OUTRO"_s, u"7"_s, "CREATE TABLE T7 (A INTEGER);"); // another program
        auto aguarde = makeAguarde();
        const Run run = runScripts(*aguarde, {db});
        // With no script pending the bar goes straight to the end, as progressPosition gives 100
        // for 0 of 0.
        QCOMPARE(run.bar, QList<int>{100});
        QCOMPARE(versions(db), QStringList{u"5"_s});
        for (const char* table : {"T5", "T6", "T7"})
            QVERIFY2(!tableExists(db, table), table);
        QVERIFY(aguarde->runCompleted());
        QVERIFY(aguarde->runner().programCode().isEmpty());
        QVERIFY(!aguarde->runner().localDatabase().connected());
    }

    void missingVersionTableStartsAtZero()
    {
        const QString db = newDatabase();
        // The starting version is "0", and a script of the same version is not greater than it, so
        // T0 is never created.
        addScript(u"0"_s, "CREATE TABLE T0 (A INTEGER);");
        // As text, "0001" comes after "0" because it is longer with the same beginning, and before
        // "1". Both remaining scripts therefore run, in that order.
        addScript(u"0001"_s, "CREATE TABLE T0001 (A INTEGER);");
        addScript(u"1"_s, "CREATE TABLE T1 (A INTEGER);");
        auto aguarde = makeAguarde();
        // given by alias, in lower case: looked up upper-cased
        const Run run = runScripts(*aguarde, {u"base"_s}, {{u"BASE"_s, db}});
        QCOMPARE(run.aliases, QStringList{u"BASE"_s});
        QVERIFY(!tableExists(db, "T0"));
        QVERIFY(tableExists(db, "T0001"));
        QVERIFY(tableExists(db, "T1"));
        // The database had no VERSAO table, so the run had to create it as well as fill it.
        QCOMPARE(versions(db), QStringList{u"1"_s});
        QCOMPARE(run.bar, (QList<int>{50, 100}));
    }

    // With the table present but empty, an update alone would change no row and the version would
    // be lost. After two scripts there must be one row, not one for each script.
    void emptyVersionTableGetsItsRow()
    {
        const QString db = newDatabase();
        execute(db, "CREATE TABLE VERSAO (VERSAO VARCHAR(10))");
        addScript(u"1"_s, "CREATE TABLE T1 (A INTEGER);");
        addScript(u"2"_s, "CREATE TABLE T2 (A INTEGER);");
        auto aguarde = makeAguarde();
        runScripts(*aguarde, {db});
        QVERIFY(tableExists(db, "T2"));
        QCOMPARE(versions(db), QStringList{u"2"_s});
    }

    void versionsCompareAsText()
    {
        const QString db = newDatabase();
        execute(db, "CREATE TABLE VERSAO (VERSAO VARCHAR(10))");
        execute(db, "insert into versao (versao) values ('9')");
        // As text "10" sorts before "9", so this script is taken as already done; "91" sorts after
        // "9" and runs.
        addScript(u"10"_s, "CREATE TABLE T10 (A INTEGER);");
        addScript(u"91"_s, "CREATE TABLE T91 (A INTEGER);");
        auto aguarde = makeAguarde();
        // a location with blanks around it is used without them, in its own letter case
        runScripts(*aguarde, {u"  "_s + db + u" "_s});
        QVERIFY(!tableExists(db, "T10"));
        QVERIFY(tableExists(db, "T91"));
        QCOMPARE(versions(db), QStringList{u"91"_s});
    }

    void eightScriptsMoveTheBar()
    {
        const QString db = newDatabase();
        // One-digit versions keep the text order equal to the numeric order; a version "10" would
        // sort right after "1".
        for (int i = 1; i <= 8; ++i)
            addScript(QString::number(i), "CREATE TABLE T" + QByteArray::number(i) + " (A INTEGER);");
        auto aguarde = makeAguarde();
        const Run run = runScripts(*aguarde, {db});
        // Steps of 12.5 percent, halves rounded to the even number: 12.5 gives 12, 37.5 gives 38,
        // 62.5 gives 62 and 87.5 gives 88.
        QCOMPARE(run.bar, (QList<int>{12, 25, 38, 50, 62, 75, 88, 100}));
        QCOMPARE(versions(db), QStringList{u"8"_s});
        QCOMPARE(aguarde->tag(), 0);
        QVERIFY(run.notices.isEmpty());
        QVERIFY(savedFiles().isEmpty());
    }

    void secondOfThreeFails()
    {
        const QString db = newDatabase();
        addScript(u"1"_s, "CREATE TABLE A (N INTEGER);\nINSERT INTO A VALUES (1);\n");
        // Stored with bare line feeds and a character of the code page: saved with CR LF, same bytes.
        const QString failing =
            u"INSERT INTO A VALUES (2);\n/* ação */\nINSERT INTO NAO_EXISTE VALUES (1);\n"_s;
        addScript(u"2"_s, zu::text::toAnsi(failing));
        addScript(u"3"_s, "CREATE TABLE C (N INTEGER);");
        auto aguarde = makeAguarde();

        // The saved name carries the time of the failure, which the test cannot know exactly;
        // these two moments enclose it.
        const QDateTime before = QDateTime::currentDateTime();
        const Run run = runScripts(*aguarde, {db});
        const QDateTime after = QDateTime::currentDateTime();

        // One row comes from script 1 and one from the first statement of script 2, so the failure
        // does not undo the statements before it in the same script.
        QCOMPARE(readValue(db, "select count(*) from A").toInt(),
                 2); // the statement before the failure stays
        QVERIFY(!tableExists(db, "C"));
        // The failed script is recorded as reached once it has been saved, and the third script is
        // not run after it.
        QCOMPARE(versions(db), QStringList{u"2"_s});
        // The bar still reaches 100 although the third script was skipped.
        QCOMPARE(run.bar, (QList<int>{33, 67, 100}));
        QCOMPARE(aguarde->tag(), 1);
        QVERIFY(aguarde->runCompleted());
        QVERIFY(!aguarde->isVisible());
        QVERIFY(testOperator().messages.isEmpty());
        QVERIFY(testOperator().sleeps.contains(1000));

        const QStringList files = savedFiles();
        QCOMPARE(files.size(), 1);
        const QString name = files.first();
        QCOMPARE(run.notices, QStringList{kSaved + name});
        QCOMPARE(run.noticeOwners, QList<QObject*>{aguarde.get()});
        QStringList names;
        // The extra second is needed because t keeps the milliseconds of the start. From 10.9 to
        // 11.1 seconds, t takes 10.9 and 11.9; without the extra second the loop would stop before
        // 11.9 and miss the name for second 11.
        for (QDateTime t = before; t <= after.addSecs(1); t = t.addSecs(1))
            names << zu::scripts::savedScriptFileName(t, u"M-"_s + db);
        QVERIFY2(names.contains(name), qPrintable(name));

        // The engine's own message, as the same statement gives it alone.
        QString engineMessage;
        // If this statement did not fail, engineMessage would stay empty and the check for the
        // table name below would report it.
        try {
            execute(db, "INSERT INTO NAO_EXISTE VALUES (1)");
        } catch (const zu::Error& error) {
            engineMessage = error.message();
        }
        QVERIFY(engineMessage.contains(u"NAO_EXISTE"_s));
        QCOMPARE(aguarde->runner().lastError(), engineMessage);
        QFile saved(name);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The message is written in the code page and the script's bare line feeds become CR LF.
        // The script already ends in a line break, so no further one is added.
        const QByteArray expected =
            "/* ERRO: \r\n \r\n" + zu::text::toAnsi(engineMessage) +
            "\r\n \r\n.....  */\r\n \r\n"
            "INSERT INTO A VALUES (2);\r\n/* a\xe7\xe3o */\r\nINSERT INTO NAO_EXISTE VALUES (1);\r\n";
        QCOMPARE(saved.readAll(), expected);
        // A later start held by the file finds the script in the catalogue by its text.
        const auto parts = zu::scripts::savedScriptParts(expected);
        QVERIFY(parts);
        QCOMPARE(parts->message, engineMessage);
        QCOMPARE(aguarde->runner().releasedVersionOf(parts->script), u"2"_s);
    }

    // The catalogue's text as any editor left it still matches the script as saved; a text that
    // differs, or is not released, does not.
    void releasedVersionOfASavedScript_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("liberado");
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<QString>("version");
        // The form a script has after saving: CR LF throughout and a final line end. The letter
        // above ASCII shows that the comparison also holds for code page bytes.
        const QByteArray saved = "SELECT 1 FROM A;\r\n\r\nSELECT 'a\xe7' FROM B;\r\n";
        QTest::newRow("line feeds") << QByteArray("SELECT 1 FROM A;\n\nSELECT 'a\xe7' FROM B;\n") << u"S"_s
                                    << saved << u"0007"_s;
        // Saving adds the final line end, so a stored text without one must still match.
        QTest::newRow("CR LF, no last line end")
            << QByteArray("SELECT 1 FROM A;\r\n\r\nSELECT 'a\xe7' FROM B;") << u"S"_s << saved << u"0007"_s;
        QTest::newRow("lone CRs") << QByteArray("SELECT 1 FROM A;\r\rSELECT 'a\xe7' FROM B;\r") << u"S"_s
                                  << saved << u"0007"_s;
        // Only the blank line is missing here. Line ends may differ in kind but not in number, so
        // this is a different script.
        QTest::newRow("another text")
            << QByteArray("SELECT 1 FROM A;\nSELECT 'a\xe7' FROM B;\n") << u"S"_s << saved << QString();
        QTest::newRow("not released")
            << QByteArray("SELECT 1 FROM A;\n\nSELECT 'a\xe7' FROM B;\n") << u"N"_s << saved << QString();
        // An empty text is a valid script and is found like any other, not taken for a failed
        // search.
        QTest::newRow("an empty script") << QByteArray() << u"S"_s << QByteArray() << u"0007"_s;
    }
    void releasedVersionOfASavedScript()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, liberado);
        QFETCH(QByteArray, saved);
        QFETCH(QString, version);
        // A released script with another text, so that returning just any released version of the
        // program would be noticed.
        addScript(u"0006"_s, "SELECT 6 FROM A;");
        addScript(u"0007"_s, stored, liberado);
        m_mariadb->addScript(u"OUTRO"_s, u"0008"_s, stored); // another program's script is never it
        auto aguarde = makeAguarde();
        // No run comes before this call: an open catalogue, as makeAguarde() leaves it, is enough
        // for the lookup.
        QCOMPARE(aguarde->runner().releasedVersionOf(saved), version);
    }

    void failureOnFirstDatabaseOnly()
    {
        const QString first = newDatabase();
        const QString second = newDatabase();
        execute(first, "CREATE TABLE X (A INTEGER)"); // the script cannot create it again here
        addScript(u"1"_s, "CREATE TABLE X (A INTEGER);");
        addScript(u"2"_s, "CREATE TABLE Y (A INTEGER);");
        auto aguarde = makeAguarde();
        const Run run = runScripts(*aguarde, {first, second});
        QCOMPARE(aguarde->tag(), 1);
        QCOMPARE(versions(first), QStringList{u"1"_s});
        // A failed script ends the work on its own database only: Y is missing here but exists in
        // the second one.
        QVERIFY(!tableExists(first, "Y"));
        QCOMPARE(versions(second), QStringList{u"2"_s});
        QVERIFY(tableExists(second, "Y"));
        QCOMPARE(savedFiles().size(), 1);
        // The separators of the path become underscores but the file name at its end stays, which
        // tells for which database the script was saved.
        QVERIFY(savedFiles().first().endsWith(QFileInfo(first).fileName() + u".TXT"_s));
        QCOMPARE(run.notices.size(), 1);
        // The failure on script 1 of 2 takes the bar from 50 to 100. The 1 is the bar put back for
        // the second database, which then takes its own two steps.
        QCOMPARE(run.bar, (QList<int>{50, 100, 1, 50, 100}));
    }

    void emptyScriptAndMissingDrop()
    {
        const QString db = newDatabase();
        // A script without statements counts as run, and the version moves past it.
        addScript(u"1"_s, "");
        // Dropping a table that does not exist is not treated as a failure: the next statement
        // still runs and the tag stays 0.
        addScript(u"2"_s, "DROP TABLE NAO_EXISTE;\nCREATE TABLE T2 (A INTEGER);");
        auto aguarde = makeAguarde();
        runScripts(*aguarde, {db});
        QCOMPARE(aguarde->tag(), 0);
        QVERIFY(tableExists(db, "T2"));
        QCOMPARE(versions(db), QStringList{u"2"_s});
    }

    void databaseThatCannotBeOpened()
    {
        const QString db = newDatabase();
        addScript(u"1"_s, "CREATE TABLE T1 (A INTEGER);");
        auto aguarde = makeAguarde();
        const QString missing = m_folder->filePath(u"nao_existe.fdb"_s);
        // The bad entry comes first on purpose, to show that the databases after it are still
        // updated.
        const Run run = runScripts(*aguarde, {missing, db});
        QCOMPARE(testOperator().messages.size(), 1);
        QVERIFY(!testOperator().messages.first().isEmpty());
        QVERIFY(!aguarde->runCompleted());
        // The tag tells of failing scripts; a database that cannot be opened shows in
        // runCompleted() and in the operator's message instead.
        QCOMPARE(aguarde->tag(), 0);
        QVERIFY(!aguarde->isVisible());
        QVERIFY(tableExists(db, "T1"));
        QCOMPARE(versions(db), QStringList{u"1"_s});
        // A wrong path must not leave a new, empty database behind.
        QVERIFY(!QFile::exists(missing));
    }

    void unknownAlias()
    {
        auto aguarde = makeAguarde();
        // The alias map is empty, so the lookup is asked once and has no location to give; no
        // connection may be tried with it.
        const Run run = runScripts(*aguarde, {u"SEM_ALIAS"_s}, {});
        QCOMPARE(run.aliases, QStringList{u"SEM_ALIAS"_s});
        QCOMPARE(testOperator().messages.size(), 1);
        QVERIFY(!aguarde->runCompleted());
        QVERIFY(!aguarde->runner().localDatabase().connected());
    }

    // The catalogue going away between two scripts: the script that ran stays recorded.
    // The texts are read a batch of pending scripts at a time, each script with its own text; a
    // catalogue gone before the next batch gives the database up at that script, with the scripts
    // before it recorded.
    void catalogueGoneMidRun()
    {
        constexpr int batch = zu::scripts::ScriptRunner::kTextsPerRead;
        const QString db = newDatabase();
        addScript(u"001"_s, "CREATE TABLE T (A INTEGER);");
        // Two scripts more than one batch, so a second read is needed. Three digits with leading
        // zeros make the text order follow the numbers.
        for (int n = 2; n <= batch + 2; ++n)
            addScript(u"%1"_s.arg(n, 3, 10, QLatin1Char('0')),
                      "INSERT INTO T VALUES (" + QByteArray::number(n) + ");");
        auto aguarde = makeAguarde();
        // Runs on every way out, including a failed QVERIFY that returns early, because the later
        // tests need the table under its own name. Errors are caught inside, since an exception
        // leaving a destructor would end the program.
        const auto restore = qScopeGuard([this] {
            try {
                m_mariadb->execute(u"RENAME TABLE mssistema.scripts_away TO mssistema.scripts"_s);
            } catch (const zu::Error&) {
                // never renamed: nothing to restore
            }
        });
        bool renamed = false;
        connect(&aguarde->runner(), &zu::scripts::ScriptRunner::scriptLoaded, this, [this, &renamed] {
            // The table goes away at the first loaded script, when the first batch has already
            // been read. The flag keeps the later signals from renaming again, which would fail as
            // the table is gone.
            if (!std::exchange(renamed, true))
                m_mariadb->execute(u"RENAME TABLE mssistema.scripts TO mssistema.scripts_away"_s);
        });
        runScripts(*aguarde, {db});
        QCOMPARE(testOperator().messages.size(), 1);
        QVERIFY2(testOperator().messages.first().contains(u"mssistema.scripts' doesn't exist"_s),
                 qPrintable(testOperator().messages.first()));
        QVERIFY(!aguarde->runCompleted());
        // Script 1 creates the table and scripts 2 to batch insert one row each, so a batch of 10
        // would leave 9 rows.
        QCOMPARE(readValue(db, "select count(*) from T").toInt(), batch - 1);
        // Each script inserts its own number, so the sum shows that each ran with its own text.
        // For a batch of 10 it would be 2 to 10, that is 55 less 1, or 54.
        QCOMPARE(readValue(db, "select sum(A) from T").toInt(), (batch * (batch + 1)) / 2 - 1);
        // The last script of the first batch is the last one recorded; the next one was never
        // read.
        QCOMPARE(versions(db), QStringList{u"%1"_s.arg(batch, 3, 10, QLatin1Char('0'))});
        QVERIFY(!aguarde->runner().localDatabase().connected());
        QVERIFY(!aguarde->isVisible());
    }

    // A failing script that cannot be saved is still announced, and not recorded as reached.
    void failingScriptThatCannotBeSaved()
    {
        const QString db = newDatabase();
        addScript(u"1"_s, "CREATE TABLE T1 (A INTEGER);");
        addScript(u"2"_s, "INSERT INTO NAO_EXISTE VALUES (1);");
        const QString gone = m_folder->filePath(u"gone"_s);
        QVERIFY(QDir().mkdir(gone));
        QVERIFY(QDir::setCurrent(gone));
        // Saving goes to the current directory, so with that folder removed the file cannot be
        // created while the database, kept elsewhere, still works.
        QVERIFY(QDir(gone).removeRecursively()); // the working folder vanishes under the program
        auto aguarde = makeAguarde();
        const Run run = runScripts(*aguarde, {db});
        QCOMPARE(aguarde->tag(), 1);
        QCOMPARE(run.notices.size(), 1);
        const QString notice = run.notices.first();
        QVERIFY2(notice.startsWith(u"SCRIPT EM EXECUÇÃO NÃO PÔDE SER SALVO: SCRIPT_ERRO_DT_"_s),
                 qPrintable(notice));
        QVERIFY(notice.endsWith(QFileInfo(db).fileName() + u".TXT"_s));
        // When the script could be saved, the failed version is recorded; here it stays at 1, so
        // script 2 is still pending on the next run.
        QCOMPARE(versions(db), QStringList{u"1"_s});
        // Leaves the vanished folder; if a check above fails first, init() does the same for the
        // next test.
        QVERIFY(QDir::setCurrent(m_folder->path()));
    }

    void fieldExists()
    {
        const QString db = newDatabase();
        execute(db, "CREATE TABLE VERSAO (VERSAO VARCHAR(10))");
        auto aguarde = makeAguarde();
        // The first parameter line names the database; it must be set before the connection is
        // opened by hand, as no run does it here.
        aguarde->runner().localDatabase().params().lines()[0] = u"Database="_s + db;
        aguarde->runner().localDatabase().open();
        // Both names are given in other letter cases than the catalogue of the database uses, and
        // the field is still found.
        QVERIFY(aguarde->EXISTE_CAMPO(u"versao"_s, u"Versao"_s));
        // A table that does not exist gives false, not an error.
        QVERIFY(!aguarde->EXISTE_CAMPO(u"OUTRO"_s, u"VERSAO"_s));
        QVERIFY(!aguarde->EXISTE_CAMPO(u"VERSAO' OR ''='"_s, u"VERSAO"_s)); // a name, never SQL
        aguarde->runner().localDatabase().close();
    }

private:
    // Needs the MariaDB fixture to be running, as port, user and password are taken from it.
    zu::settings::DeploymentSettings settings() const
    {
        // The user and password of the scripts server are expected scrambled, as the settings hold
        // them. Scrambling works on code page bytes, so the text is converted before and after it.
        const auto scramble = [](const QString& plain) {
            return zu::text::fromAnsi(zu::settings::scrambleAnsi(zu::text::toAnsi(plain), 4));
        };
        zu::settings::DeploymentSettings s;
        s.scriptsHost = zu::test::MariaDbFixture::host();
        s.scriptsPort = m_mariadb->port();
        s.scriptsUser = scramble(m_mariadb->user());
        s.scriptsPassword = scramble(m_mariadb->password());
        // The local user is given in plain text, unlike the two values above.
        s.localUser = u"SYSDBA"_s;
        return s;
    }

    // The runner and the window that shows it as the preparation leaves them: scripts server open.
    std::unique_ptr<Taguarde> makeAguarde()
    {
        // The runner is kept by the test object because the window only refers to it. Each one is
        // allocated on its own, so its address stays the same when the vector grows.
        auto& runner = m_runners.emplace_back(std::make_unique<zu::scripts::ScriptRunner>(settings()));
        auto aguarde = std::make_unique<Taguarde>(nullptr, testOperator(), *runner);
        runner->catalogue().open();
        return aguarde;
    }

    // Runs all entries to the end before it returns. The catalogue must be open already, which
    // makeAguarde() takes care of.
    Run runScripts(Taguarde& aguarde, const QStringList& entries, const QHash<QString, QString>& aliases = {})
    {
        Run run;
        // Must exist before run() starts and live until it returns, or a notice would wait for an
        // answer for ever.
        NoticeAnswerer answerer;
        // The bar is found by its object name, so renaming it in the window breaks this lookup.
        auto* bar = aguarde.findChild<QProgressBar*>(u"pb1"_s);
        const auto connection =
            connect(bar, &QProgressBar::valueChanged, this, [&run](int v) { run.bar << v; });
        // Records each name the runner asks for, exactly as it arrives, then answers from the map;
        // a name not in the map gives an empty string.
        aguarde.runner().run(entries, [&run, aliases](const QString& alias) {
            run.aliases << alias;
            return aliases.value(alias);
        });
        // The lambda refers to the local Run, and the window lives on in the caller, so the
        // connection must not outlast this call.
        disconnect(connection);
        run.notices = answerer.texts;
        run.noticeOwners = answerer.owners;
        return run;
    }

    // The text is passed as bytes, so a test decides the line ends and the code page itself.
    // Scripts are released unless another mark is given.
    void addScript(const QString& versao, const QByteArray& texto, const QString& liberado = u"S"_s)
    {
        m_mariadb->addScript(kProgram, versao, texto, liberado);
    }

    // The counter is never reset, so no two databases of the whole test share a file name, even
    // across tests.
    QString newDatabase() { return m_firebird->createDatabase(u"db%1.fdb"_s.arg(++m_databases)); }

    zu::test::LocalDatabase local(const QString& path) const { return {*m_firebird, path}; }
    std::unique_ptr<zu::db::FirebirdConnection> connectTo(const QString& path) const
    {
        return local(path).attach();
    }
    void execute(const QString& path, const QByteArray& sql) const { local(path).execute(sql); }
    QVariant readValue(const QString& path, const QByteArray& sql) const { return local(path).value(sql); }
    // Returns every row rather than the first, so comparing with a one-element list also proves
    // that no second row was added.
    QStringList versions(const QString& path) const
    {
        auto connection = connectTo(path);
        zu::db::FirebirdQuery query(*connection);
        query.setSql(QByteArray("select versao from versao"));
        QStringList rows;
        for (query.open(); !query.eof(); query.next())
            rows << query.text(u"versao"_s);
        return rows;
    }
    // Firebird stores unquoted names in upper case, so the name must be passed in upper case to be
    // found.
    bool tableExists(const QString& path, const char* table) const
    {
        return readValue(path, "select count(*) from rdb$relations where rdb$relation_name = '" +
                                   QByteArray(table) + "'")
                   .toInt() > 0;
    }

    // Each outlives the window made with it: they go with the test object.
    std::vector<std::unique_ptr<zu::scripts::ScriptRunner>> m_runners;
    std::unique_ptr<zu::test::MariaDbFixture> m_mariadb;
    std::unique_ptr<zu::test::FirebirdFixture> m_firebird;
    std::unique_ptr<QTemporaryDir> m_folder;
    int m_databases = 0;
};

ZELTO_TEST_MAIN(ScriptRunnerTest)
#include "tst_scriptrunner.moc"
