// Scripts run on a real embedded Firebird database: what each kind of script text does to the
// database, and how a failing statement ends the script.
#include "platform/db/firebird.h"
#include "platform/sqlscript/scriptengine.h"
#include "tests/support/firebirdfixture.h"

#include <QTest>

#include <memory>

using zu::sqlscript::ScriptEngine;
using zu::sqlscript::ScriptStatement;

// Runs scripts on a real database and checks what they leave committed, read back through a
// separate attachment so that uncommitted work cannot pass for a result. Qt Test calls init() and
// cleanup() around each test function and each row of its _data() table, so a script meets a new
// database on an open m_connection. The table-driven tests feed a script to an engine, run it and
// compare the return value and the committed rows. The tests of the progress and completion
// actions also look from inside the action, while its transaction is still open. The remaining
// tests cover the error handler, a closed connection and the size of groups.
class TestScriptEngine final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void run_data();
    void run();
    void failingStatementStopsTheScript();
    void handlerMayClearOrReplaceTheFailure();
    void closedConnectionIsAnError();
    void completionCommitsWithTheLastStatement_data();
    void completionCommitsWithTheLastStatement();
    void failingCompletionTakesTheLastStatementWithIt();
    void progressCommitsWithEachGroup_data();
    void progressCommitsWithEachGroup();
    void longRunsCommitInBoundedGroups();

private:
    // A first value read through a second attachment, which sees committed work only.
    QByteArray committedValue(const QByteArray& select);
    // The message the engine gives for `sql` when it is run directly.
    QString engineMessage(const QByteArray& sql);

    // Created once and kept for the whole run. Declared before m_connection, so it is destroyed
    // after it.
    std::unique_ptr<zu::test::FirebirdFixture> m_fixture;
    // The settings of the current case's database. init() fills them before anything else, and
    // committedValue() attaches with the same ones, so both connections reach the same file.
    zu::db::ConnectionParams m_params;
    zu::db::FirebirdConnection m_connection;
    // Rises by one for each init(), data rows included, which keeps the file names distinct:
    // case1.fdb, case2.fdb and so on.
    int m_databases = 0;
};

void TestScriptEngine::initTestCase()
{
    m_fixture = std::make_unique<zu::test::FirebirdFixture>();
}

// Every case gets a database of its own, so that no case depends on what another left behind.
void TestScriptEngine::init()
{
    // Starts again from the fixture's settings for each case, then replaces the database alone.
    // The connection gets its parameters before open().
    m_params = m_fixture->params();
    m_params.setValue(QStringLiteral("Database"),
                      m_fixture->createDatabase(QStringLiteral("case%1.fdb").arg(++m_databases)));
    m_connection.params() = m_params;
    m_connection.open();
}

// Runs after failed cases as well. closedConnectionIsAnError() has closed the connection itself by
// then, so close() has to accept a connection that is already closed.
void TestScriptEngine::cleanup()
{
    m_connection.close();
}

// Attaches anew on each call, so the read begins after whatever was committed before the call and
// is not held back by an older snapshot. It can be called while m_connection has a transaction
// open, which the action tests rely on. The query is declared after the connection it uses and so
// is destroyed first.
QByteArray TestScriptEngine::committedValue(const QByteArray& select)
{
    zu::db::FirebirdConnection other;
    other.params() = m_params;
    other.open();
    zu::db::FirebirdQuery query(other);
    query.setSql(select);
    query.open();
    // A result without rows gets a text of its own, which keeps it apart from an empty value.
    // Selects using list() over a possibly empty table add coalesce, because list() gives null
    // there.
    return query.eof() ? QByteArray("<no row>") : query.bytes(query.columnName(0));
}

// Leaves the statement's effect in the database if it succeeds, and then returns an empty string.
// Callers pass a statement that must fail and check that the message is not empty.
QString TestScriptEngine::engineMessage(const QByteArray& sql)
{
    try {
        m_connection.executeImmediate(sql);
    } catch (const zu::Error& e) {
        return e.message();
    }
    return {};
}

// Each row is a script, the expected outcome, and a select with the value it must give afterwards.
// Most rows would fail or store another value if the script were cut at the wrong byte, so the
// stored value proves the splitting. run() fetches the columns by name and type, so a change here
// needs the same change there.
void TestScriptEngine::run_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("check"); // a select whose first value is compared
    QTest::addColumn<QByteArray>("expected");

    const QByteArray table = "create table t (s varchar(40));\n";
    const QByteArray first = "select first 1 s from t";
    // The cast makes the count a string, so it compares as bytes like the other expected values.
    const QByteArray count = "select cast(count(*) as varchar(10)) from t";

    QTest::newRow("terminator inside '...'")
        << table + "insert into t values ('a;b');" << true << first << QByteArray("a;b");
    QTest::newRow("doubled apostrophe")
        << table + "insert into t values ('it''s; ok');" << true << first << QByteArray("it's; ok");
    // Double quotes delimit a string only in SQL dialect 1; in dialect 3 they would make "x;y" a
    // column name. The row therefore depends on the dialect of the fixture's connection.
    QTest::newRow("dialect-1 \"...\" string holding ;")
        << table + "insert into t values (\"x;y\");" << true << first << QByteArray("x;y");
    // The comment after the last terminator holds an apostrophe. It must neither open a literal
    // nor become a statement of its own, as nothing but a comment is left there.
    QTest::newRow("apostrophe and ; inside -- and /* */ comments")
        << table + "-- don't; stop here\ninsert /* it's; here */ into t values ('ok'); /* ' */" << true
        << first << QByteArray("ok");
    // If either comment changed the terminator to ^, the semicolons after it would end nothing and
    // the two statements would reach the engine as one.
    QTest::newRow("SET TERM in a comment")
        << "/* SET TERM ^ ; */\n-- SET TERM ^ ;\n" + table + "insert into t values ('one');" << true << first
        << QByteArray("one");
    QTest::newRow("-- inside a string")
        << table + "insert into t values ('a--b;c');" << true << first << QByteArray("a--b;c");
    QTest::newRow("set term ^; in lower case")
        << QByteArray("set term ^;\n"
                      "create procedure p returns (r varchar(10)) as begin r = 'x;y'; suspend; end^")
        << true << QByteArray("select r from p") << QByteArray("x;y");
    QTest::newRow("multi-character terminator")
        << QByteArray("SET TERM !! ;\n"
                      "create procedure p returns (r varchar(10)) as begin r = 'a!b'; suspend; end!!\n"
                      "create procedure q returns (r varchar(10)) as begin r = 'q'; suspend; end !!")
        << true << QByteArray("select r from p") << QByteArray("a!b");
    // The command that restores the semicolon is itself ended by ^, so its text is "SET TERM ;".
    // The two inserts count as 2 only if the semicolon separates them again.
    QTest::newRow("switching back with SET TERM ; ^")
        << "SET TERM ^ ;\ncreate procedure p as begin exit; end^\nSET TERM ; ^\n" + table +
               "insert into t values ('back');\ninsert into t values ('again');"
        << true << count << QByteArray("2");
    // The generator starts at 0, so gen_id(g, 1) gives 1 and 'x' is stored as X;1. The inner
    // semicolons, in code and in a literal, must not end the trigger.
    QTest::newRow("trigger body with inner ;")
        << table + "create generator g;\nSET TERM ^ ;\n"
                   "create trigger t_bi for t before insert as\nbegin\n"
                   "  new.s = upper(new.s) || ';' || gen_id(g, 1);\nend^\nSET TERM ; ^\n"
                   "insert into t values ('x');"
        << true << first << QByteArray("X;1");
    // In rdb$relation_name a word character follows the $, so the terminator does not match there.
    // After the closing quote of 'RDB$DATABASE' a line break follows the $, and the statement
    // ends.
    QTest::newRow("SET TERM $ ; with RDB$ names after it")
        << QByteArray("SET TERM $ ;\ncreate table t (s varchar(40))$\n"
                      "insert into t select trim(rdb$relation_name) from rdb$relations"
                      " where rdb$relation_name = 'RDB$DATABASE'$\nSET TERM ; $")
        << true << first << QByteArray("RDB$DATABASE");
    // The literal is closed by } followed by an apostrophe, so the apostrophe between b and c is
    // content, and so is the semicolon.
    QTest::newRow("q'{a;b'c}'") << table + "insert into t values (q'{a;b'c}');" << true << first
                                << QByteArray("a;b'c");
    // Without a progress action each insert is committed as it completes, so the rollback finds
    // nothing to undo and all four rows remain.
    QTest::newRow("COMMIT WORK mid-script, more statements after it")
        << table + "insert into t values ('a');\nCOMMIT WORK;\ninsert into t values ('b');\ncommit;\n"
                   "insert into t values ('c');\nrollback;\ninsert into t values ('d');"
        << true << count << QByteArray("4");
    QTest::newRow("SET AUTODDL ON and other isql settings")
        << "SET AUTODDL ON;\nSET SQL DIALECT 1;\nSET NAMES WIN1252;\nSET ECHO ON;\nSET BAIL ON;\n" + table +
               "insert into t values ('ran');"
        << true << first << QByteArray("ran");
    // SET GENERATOR is SQL and must reach the engine, unlike the settings in the row above. The
    // check itself moves the generator on by one, from 41 to 42.
    QTest::newRow("SET GENERATOR") << QByteArray("create generator g;\nSET GENERATOR g TO 41;") << true
                                   << QByteArray("select gen_id(g, 1) from rdb$database") << QByteArray("42");
    // The update can name column s only because the ALTER TABLE before it has been committed.
    QTest::newRow("ALTER TABLE then UPDATE of the new column")
        << QByteArray("create table t (a integer);\ninsert into t values (1);\n"
                      "alter table t add s varchar(10);\nupdate t set s = 'new';")
        << true << first << QByteArray("new");
    QTest::newRow("dropping a missing table")
        << "drop table nope;\n" + table + "insert into t values ('after');" << true << first
        << QByteArray("after");
    QTest::newRow("dropping a missing procedure")
        << "DROP PROCEDURE NOPE;\n" + table + "insert into t values ('after');" << true << first
        << QByteArray("after");
    QTest::newRow("dropping a missing generator")
        << "drop generator nope;\n" + table + "insert into t values ('after');" << true << first
        << QByteArray("after");
    QTest::newRow("dropping a missing sequence, view, trigger, index, domain, exception")
        << "drop sequence nope;\ndrop view nope;\ndrop trigger nope;\ndrop index nope;\n"
           "drop domain nope;\ndrop exception nope;\n" +
               table + "insert into t values ('after');"
        << true << first << QByteArray("after");
    // Only blanks are trimmed from the end of the last statement, so the trailing comment goes to
    // the engine as part of its text.
    QTest::newRow("a last statement without terminator")
        << table + "insert into t values ('last')  \n-- trailing comment" << true << first
        << QByteArray("last");
    QTest::newRow("an empty script") << QByteArray() << true << QByteArray("select 'none' from rdb$database")
                                     << QByteArray("none");
    // The last two bytes, 0x80 and 0xFF, are not valid UTF-8. A detour through decoded text would
    // change them, and the comparison by bytes would show it.
    QTest::newRow("bytes above 0x7F pass unchanged")
        << table + "insert into t values ('\xe7\xe3o \xc3\xa9 \x80\xff');" << true << first
        << QByteArray("\xe7\xe3o \xc3\xa9 \x80\xff");

    // A procedure whose text is far over 64 KB runs as one statement.
    QByteArray big = "SET TERM ^ ;\ncreate procedure big returns (r integer) as begin\n  r = 0;\n";
    int lines = 0;
    // Each pass adds 21 bytes to a head of 72, so the loop stops after 4873 passes with 102405
    // bytes. The procedure adds 1 to r as often, which makes the number of passes the expected
    // result: a body that lost its tail could not return it.
    for (; big.size() < 100 * 1024; ++lines)
        big += "  r = r + 1; /* ; */\n";
    big += "  suspend;\nend^\nSET TERM ; ^\n";
    QTest::newRow("a body over 64 KB")
        << big << true << QByteArray("select r from big") << QByteArray::number(lines);

    // The zero byte is appended as a char, since inside a string literal it would end the C string
    // early. The count of 1 shows that the insert before it stayed committed and that this one
    // stored nothing.
    QTest::newRow("a statement holding a NUL byte is a failure and is not run")
        << table + "insert into t values ('a');\ninsert into t values ('b" + '\0' + "c');" << false << count
        << QByteArray("1");
    // Only a DROP is forgiven for a missing object; an ALTER of one stops the script.
    QTest::newRow("ALTER TABLE of a missing table is a failure")
        << table + "insert into t values ('before');\nalter table nope add x integer;\ninsert into t values "
                   "('after');"
        << false << count << QByteArray("1");
    // The table exists but the view depends on it, so this DROP fails for another reason than a
    // missing object and must stop the script. The count of 0 also shows that t is still there.
    QTest::newRow("dropping a table that is in use is a failure")
        << table + "create view v as select s from t;\ndrop table t;\ninsert into t values ('after');"
        << false << count << QByteArray("0");
}

void TestScriptEngine::run()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, check);
    QFETCH(QByteArray, expected);

    ScriptEngine engine(m_connection);
    engine.setScript(script);
    // Stays false when executeAll() throws, which it does for a failing statement here because no
    // handler clears the error. Rows expecting failure therefore pass the comparison below, while
    // rows expecting success report the engine's message first.
    bool ok = false;
    try {
        ok = engine.executeAll();
    } catch (const zu::Error& e) {
        if (succeeds)
            QFAIL(qPrintable(e.message()));
    }
    QCOMPARE(ok, succeeds);
    QCOMPARE(committedValue(check), expected);
}

// The first failing statement ends the script: the handler and the caller get the engine's own
// message, what ran before stays committed, and nothing after it runs.
void TestScriptEngine::failingStatementStopsTheScript()
{
    const QByteArray failing = "insert into nope values (1)";
    // Taken by running the statement directly, before the script, so the comparison does not
    // depend on the wording of one engine release.
    const QString expectedMessage = engineMessage(failing);
    QVERIFY(!expectedMessage.isEmpty());

    ScriptEngine engine(m_connection);
    engine.setScript("create table t (s varchar(10));\ninsert into t values ('before');\n\n" + failing +
                     ";\ninsert into t values ('after');");
    QList<ScriptStatement> seen;
    QStringList messages;
    // Leaves the failure untouched, so executeAll() must throw it. The statement is copied because
    // the checks run after the handler has returned.
    engine.setErrorHandler(
        [&](ScriptEngine& sender, const ScriptStatement& statement, std::optional<zu::Error>& failure) {
            QCOMPARE(&sender, &engine);
            seen << statement;
            messages << failure->message();
        });

    QString thrown;
    try {
        engine.executeAll();
        QFAIL("the failure was not passed on");
    } catch (const zu::Error& e) {
        thrown = e.message();
        QVERIFY(!e.codes().empty());
    }
    QCOMPARE(thrown, expectedMessage);
    QCOMPARE(messages, QStringList{expectedMessage});
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, failing);
    QCOMPARE(seen[0].line, 4);
    QCOMPARE(committedValue("select list(s) from t"), QByteArray("before"));

    // The connection is fit for the caller's own statements afterwards.
    m_connection.executeImmediate(QByteArray("insert into t values ('later')"));
    // Two rows are 'before' and 'later'; a third would mean that the script went on after its
    // failure.
    QCOMPARE(committedValue("select cast(count(*) as varchar(10)) from t"), QByteArray("2"));
}

void TestScriptEngine::handlerMayClearOrReplaceTheFailure()
{
    ScriptEngine engine(m_connection);
    // Run twice by the same engine. The first run commits the table and fails at the select. The
    // second begins again at the create table, which now fails because the table exists. The final
    // count of 0 shows that neither run reached the insert.
    engine.setScript("create table t (s varchar(10));\nselect * from nope;\ninsert into t values ('after');");

    engine.setErrorHandler(
        [](ScriptEngine&, const ScriptStatement&, std::optional<zu::Error>& failure) { failure.reset(); });
    QCOMPARE(engine.executeAll(), false);

    engine.setErrorHandler([](ScriptEngine&, const ScriptStatement&, std::optional<zu::Error>& failure) {
        failure = zu::Error(QStringLiteral("replaced"));
    });
    QString thrown;
    try {
        engine.executeAll();
    } catch (const zu::Error& e) {
        thrown = e.message();
    }
    QCOMPARE(thrown, QStringLiteral("replaced"));
    QCOMPARE(committedValue("select cast(count(*) as varchar(10)) from t"), QByteArray("0"));
}

void TestScriptEngine::closedConnectionIsAnError()
{
    m_connection.close();
    ScriptEngine engine(m_connection);
    engine.setScript("create table t (s varchar(10));");
    QVERIFY_THROWS_EXCEPTION(zu::Error, engine.executeAll());
}

// The completion action (the runner records the script's version there) is committed in one
// transaction with the script's last statement: both or neither, whatever the script ends with.
void TestScriptEngine::completionCommitsWithTheLastStatement_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("rows"); // list(s) of t, committed
    QTest::addColumn<QByteArray>("done"); // whether the action's row is committed

    QTest::newRow("one statement") << QByteArray("insert into t values ('a');") << true << QByteArray("a")
                                   << QByteArray("1");
    QTest::newRow("the last of several")
        << QByteArray("insert into t values ('a');\ninsert into t values ('b');") << true << QByteArray("a,b")
        << QByteArray("1");
    // The insert is followed only by transaction control and client commands. The action must
    // still run exactly once, and its row must be committed.
    QTest::newRow("a COMMIT and client commands after the last statement")
        << QByteArray("insert into t values ('a');\nCOMMIT WORK;\nSET TERM ^ ;\nSET TERM ; ^") << true
        << QByteArray("a") << QByteArray("1");
    QTest::newRow("EXIT before the end")
        << QByteArray("insert into t values ('a');\nEXIT;\ninsert into t values ('b');") << true
        << QByteArray("a") << QByteArray("1");
    QTest::newRow("a DDL statement last")
        << QByteArray("insert into t values ('a');\ncreate table u (n integer);") << true << QByteArray("a")
        << QByteArray("1");
    // A forgiven DROP counts as done, so the script still ends in success and the action runs.
    QTest::newRow("dropping a missing object last")
        << QByteArray("insert into t values ('a');\ndrop table nope;") << true << QByteArray("a")
        << QByteArray("1");
    // Nothing is left to share a transaction with, so the action gets one of its own. It still
    // finds a transaction open, as the check inside it demands.
    QTest::newRow("no statement at all")
        << QByteArray("-- nothing to do\nSET TERM ^ ;") << true << QByteArray() << QByteArray("1");
    QTest::newRow("the last statement fails")
        << QByteArray("insert into t values ('a');\ninsert into nope values (1);") << false << QByteArray("a")
        << QByteArray("0");
    QTest::newRow("the last statement's DDL fails")
        << QByteArray("insert into t values ('a');\ncreate table t (n integer);") << false << QByteArray("a")
        << QByteArray("0");
    QTest::newRow("an earlier statement fails")
        << QByteArray("insert into nope values (1);\ninsert into t values ('a');") << false << QByteArray()
        << QByteArray("0");
}

void TestScriptEngine::completionCommitsWithTheLastStatement()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, rows);
    QFETCH(QByteArray, done);

    m_connection.executeImmediate(QByteArray("create table t (s varchar(10))"));
    m_connection.executeImmediate(QByteArray("create table done (n integer)"));
    ScriptEngine engine(m_connection);
    engine.setScript(script);
    // Clearing the failure makes executeAll() return false instead of throwing, so failing and
    // succeeding rows can share the comparison with succeeds.
    engine.setErrorHandler(
        [](ScriptEngine&, const ScriptStatement&, std::optional<zu::Error>& failure) { failure.reset(); });
    int actions = 0;
    engine.setCompletionAction([&](zu::db::FirebirdConnection& connection) {
        ++actions;
        QVERIFY(connection.inTransaction());
        zu::db::FirebirdQuery query(connection);
        query.setSql(QByteArray("insert into done values (1)"));
        query.exec();
        // Not visible to anyone else until the last statement is committed with it.
        QCOMPARE(committedValue("select cast(count(*) as varchar(10)) from done"), QByteArray("0"));
    });

    QCOMPARE(engine.executeAll(), succeeds);
    QCOMPARE(actions, succeeds ? 1 : 0);
    QCOMPARE(committedValue("select coalesce(list(s), '') from t"), rows);
    QCOMPARE(committedValue("select cast(count(*) as varchar(10)) from done"), done);
    QVERIFY(!m_connection.inTransaction());
}

// A failing action leaves the last statement uncommitted (it ran in the action's transaction) and
// reaches the caller as it is: the script's own statements did not fail.
void TestScriptEngine::failingCompletionTakesTheLastStatementWithIt()
{
    m_connection.executeImmediate(QByteArray("create table t (s varchar(10))"));
    ScriptEngine engine(m_connection);
    // Without a progress action the first insert is committed alone. Only 'b' shares the action's
    // transaction and is lost when the action throws, which leaves "a".
    engine.setScript("insert into t values ('a');\ninsert into t values ('b');");
    bool handlerCalled = false;
    engine.setErrorHandler(
        [&](ScriptEngine&, const ScriptStatement&, std::optional<zu::Error>&) { handlerCalled = true; });
    engine.setCompletionAction(
        [](zu::db::FirebirdConnection&) { throw zu::Error(QStringLiteral("no version")); });

    QString thrown;
    try {
        engine.executeAll();
    } catch (const zu::Error& e) {
        thrown = e.message();
    }
    QCOMPARE(thrown, QStringLiteral("no version"));
    QVERIFY(!handlerCalled);
    QCOMPARE(committedValue("select list(s) from t"), QByteArray("a"));
    QVERIFY(!m_connection.inTransaction());
}

// The progress action (the runner records how far a script got there) commits with each group of
// statements that share a transaction, and the last group with the completion action instead; a
// statement that cannot share one is a group of its own. Each record is committed with the
// statements it counts (another attachment sees neither before the commit). A failing statement
// in a group leaves exactly the statements before it committed, each once. A run may start after
// the statements done before, with the terminator they set still in force.
void TestScriptEngine::progressCommitsWithEachGroup_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("first");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("rows");     // list of t, committed
    QTest::addColumn<QByteArray>("progress"); // list of the counts recorded, committed
    QTest::addColumn<QByteArray>("seen");     // list of t seen by another attachment at each record

    QTest::newRow("data changes: one group, committed with the completion")
        << QByteArray("insert into t values ('a');\nupdate t set s = s || 'b';\ninsert into t values ('c');")
        << 0 << true << QByteArray("ab,c") << QByteArray() << QByteArray();
    // The create table runs alone and records 1. The next two inserts share a group and record 3,
    // and the ALTER TABLE records 4. The last two statements commit with the completion and leave
    // no count. Another attachment sees t empty at the first two records and 'a' at the third,
    // hence "||a".
    QTest::newRow("DDL alone, then a statement using its object")
        << QByteArray("create table u (n integer);\ninsert into u values (1);\ninsert into t values ('a');\n"
                      "alter table u add m integer;\nupdate u set m = 2;\n"
                      "insert into t select n || '-' || m from u;")
        << 0 << true << QByteArray("a,1-2") << QByteArray("1,3,4") << QByteArray("||a");
    // SET TERM, COMMIT and ROLLBACK count as statements, so the groups end at 2 and 5. 'b'
    // survives the ROLLBACK because that ends its group with a commit.
    QTest::newRow("the script's own COMMIT and ROLLBACK end a group, committed")
        << QByteArray("insert into t values ('a');\nCOMMIT;\nSET TERM ^ ;\ninsert into t values ('b')^\n"
                      "ROLLBACK^\ninsert into t values ('c')^")
        << 0 << true << QByteArray("a,b,c") << QByteArray("2,5") << QByteArray("|a");
    QTest::newRow("a statement that moves a sequence runs alone")
        << QByteArray("insert into t values ('a');\ninsert into t values (gen_id(g, 1));\n"
                      "insert into t values ('c');")
        << 0 << true << QByteArray("a,1,c") << QByteArray("1,2") << QByteArray("|a");
    QTest::newRow("SELECT and EXECUTE BLOCK run alone")
        << QByteArray("insert into t values ('a');\nselect count(*) from t;\n"
                      "SET TERM ^ ;\nexecute block as begin insert into t values ('b'); end^\n"
                      "insert into t values ('c')^")
        << 0 << true << QByteArray("a,b,c") << QByteArray("1,2,4") << QByteArray("|a|a");
    QTest::newRow("resumed after two")
        << QByteArray(
               "insert into t values ('a');\ninsert into t values ('b');\ninsert into t values ('c');\n"
               "insert into t values ('d');")
        << 2 << true << QByteArray("c,d") << QByteArray() << QByteArray();
    // SET TERM is statement 0, so a start at 2 skips it and the first insert. 'b;c' arrives whole
    // only if the skipped SET TERM was still read.
    QTest::newRow("resumed under a terminator set before")
        << QByteArray("SET TERM ^ ;\ninsert into t values ('a')^\ninsert into t values ('b;c')^\n"
                      "insert into t values ('d')^")
        << 2 << true << QByteArray("b;c,d") << QByteArray() << QByteArray();
    // Doubling what the first statement inserted shows any statement applied twice.
    QTest::newRow("a failing statement in the middle of a group")
        << QByteArray("insert into t values ('a');\ninsert into t select s || '+' from t;\n"
                      "insert into nope values (1);\ninsert into t values ('d');")
        << 0 << false << QByteArray("a,a+") << QByteArray("1,2") << QByteArray("|a");
    QTest::newRow("a failing statement first in its group")
        << QByteArray(
               "create table u (n integer);\ninsert into nope values (1);\ninsert into t values ('c');")
        << 0 << false << QByteArray() << QByteArray("1") << QByteArray();
    // The failed group is rolled back and run again one statement at a time, so the two inserts
    // that were to share a transaction leave records 1 and 2.
    QTest::newRow("the last statement fails in its group")
        << QByteArray(
               "insert into t values ('a');\ninsert into t values ('b');\ninsert into nope values (1);")
        << 0 << false << QByteArray("a,b") << QByteArray("1,2") << QByteArray("|a");
}

void TestScriptEngine::progressCommitsWithEachGroup()
{
    QFETCH(QByteArray, script);
    QFETCH(int, first);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, rows);
    QFETCH(QByteArray, progress);
    QFETCH(QByteArray, seen);

    m_connection.executeImmediate(QByteArray("create table t (s varchar(10))"));
    m_connection.executeImmediate(QByteArray("create table done (n integer)"));
    m_connection.executeImmediate(QByteArray("create generator g"));
    ScriptEngine engine(m_connection);
    engine.setScript(script);
    engine.setFirstStatement(first);
    engine.setErrorHandler(
        [](ScriptEngine&, const ScriptStatement&, std::optional<zu::Error>& failure) { failure.reset(); });
    QByteArrayList seenAtEachRecord;
    engine.setProgressAction([&](zu::db::FirebirdConnection& connection, qsizetype done) {
        QVERIFY(connection.inTransaction());
        // Read while the group's transaction is still open, so it shows the rows of earlier groups
        // and none of the current one.
        seenAtEachRecord << committedValue("select coalesce(list(s), '') from t");
        zu::db::FirebirdQuery query(connection);
        query.setSql(QByteArray("insert into done values (?)"));
        query.bindInteger(0, done);
        query.exec();
    });
    // Writes nothing, so the last group adds no count: a script that fits in one group leaves the
    // progress list empty.
    engine.setCompletionAction([](zu::db::FirebirdConnection&) {});

    QCOMPARE(engine.executeAll(), succeeds);
    QCOMPARE(committedValue("select coalesce(list(s), '') from t"), rows);
    // The inner order by fixes the order in which list() joins the counts.
    QCOMPARE(committedValue("select coalesce(list(n), '') from (select n from done order by n)"), progress);
    // No record and a single record that saw an empty table both join to an empty string. The
    // progress list compared above tells the two apart.
    QCOMPARE(seenAtEachRecord.join('|'), seen);
    QVERIFY(!m_connection.inTransaction());
}

// However many statements share a transaction in a row, a record commits at least every
// kGroupStatements of them: a cut never costs more than that much work again.
void TestScriptEngine::longRunsCommitInBoundedGroups()
{
    constexpr qsizetype limit = ScriptEngine::kGroupStatements;
    // With a limit of 250 this is 507 statements, more than two full groups can hold, so at least
    // three records are needed.
    constexpr qsizetype statements = 2 * limit + 7;
    m_connection.executeImmediate(QByteArray("create table t (n integer)"));
    QByteArray script;
    for (qsizetype n = 0; n < statements; ++n)
        script += "insert into t values (" + QByteArray::number(n) + ");\n";
    ScriptEngine engine(m_connection);
    engine.setScript(script);
    QList<qsizetype> records;
    engine.setProgressAction([&](zu::db::FirebirdConnection&, qsizetype done) { records << done; });
    // The last group calls this instead of the progress action, so the total is added here to
    // close the list.
    engine.setCompletionAction([&](zu::db::FirebirdConnection&) { records << statements; });

    QVERIFY(engine.executeAll());
    // The exact number of records is left open, because the time bound may end a group before it
    // holds 250 statements.
    QVERIFY(records.size() >= 3);
    qsizetype before = 0;
    for (qsizetype done : records) {
        // Records must rise, and each may cover at most 250 statements more than the one before.
        // The final value must be the full 507, so no statement goes uncounted.
        QVERIFY2(done > before && done - before <= limit,
                 qPrintable(QStringLiteral("%1 after %2").arg(done).arg(before)));
        before = done;
    }
    QCOMPARE(before, statements);
    QCOMPARE(committedValue("select cast(count(*) as varchar(10)) from t"), QByteArray::number(statements));
}

// Supplies main() without creating an application object. The moc include after it is needed
// because the class with Q_OBJECT is defined in this source file.
QTEST_APPLESS_MAIN(TestScriptEngine)
#include "tst_scriptengine.moc"
