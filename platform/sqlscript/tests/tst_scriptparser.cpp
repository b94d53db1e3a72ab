// How scripts are cut into statements: terminators, literals, comments, SET TERM, client commands.
#include "platform/sqlscript/scriptengine.h"

#include <QRandomGenerator>
#include <QTest>

using zu::sqlscript::ScriptStatement;
using zu::sqlscript::StatementKind;

namespace {

// Turns a kind into the short word used in the expected rows. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when a kind is added.
const char* kindName(StatementKind kind)
{
    switch (kind) {
    case StatementKind::Sql:
        return "sql";
    case StatementKind::Commit:
        return "commit";
    case StatementKind::Rollback:
        return "rollback";
    case StatementKind::SetTerminator:
        return "term";
    case StatementKind::ClientCommand:
        return "client";
    case StatementKind::Exit:
        return "exit";
    }
    // Reached only by a value without a case above; the row then fails with "?" in the text.
    return "?";
}

// "line kind: text", one entry per statement, so a table row reads like the expected outcome.
QByteArrayList describe(const QList<ScriptStatement>& statements)
{
    QByteArrayList out;
    for (const ScriptStatement& s : statements)
        out << QByteArray::number(s.line) + ' ' + kindName(s.kind) + ": " + s.text;
    return out;
}

} // namespace

// Qt Test runs the private slots as test functions and pairs each one with the slot of the same
// name ending in _data, which supplies its rows. A renamed test needs its data slot renamed too.
class TestScriptParser final : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void sharesTransaction_data();
    void sharesTransaction();
    void longScriptIsReadInOnePass();
    void garbageIsReadWithoutFault();
};

// Each row holds a raw script and the entries describe() must produce for it, in script order.
void TestScriptParser::split_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArrayList>("expected");

    QTest::newRow("an empty script has no statement") << QByteArray() << QByteArrayList{};
    // The first two semicolons belong to comments and the last two close nothing, so no empty
    // statement may come out of them.
    QTest::newRow("blanks, comments and bare terminators have no statement")
        << QByteArray(" \r\n-- only a comment;\n/* and ; another */ ;;\n") << QByteArrayList{};
    QTest::newRow("statements end with ; and keep their own bytes")
        << QByteArray("create table a (x integer);\r\n  insert into a values (1) ;")
        << QByteArrayList{"1 sql: create table a (x integer)", "2 sql: insert into a values (1)"};
    QTest::newRow("text after the last terminator is a last statement")
        << QByteArray("delete from a;\ndelete from b\n")
        << QByteArrayList{"1 sql: delete from a", "2 sql: delete from b"};
    QTest::newRow("terminator inside a string")
        << QByteArray("insert into a values ('x;y');select 1 from b;")
        << QByteArrayList{"1 sql: insert into a values ('x;y')", "1 sql: select 1 from b"};
    QTest::newRow("doubled apostrophe stays inside the string")
        << QByteArray("insert into a values ('it''s; here');x;")
        << QByteArrayList{"1 sql: insert into a values ('it''s; here')", "1 sql: x"};
    QTest::newRow("double-quoted literal holding ; and a doubled quote")
        << QByteArray("insert into a values (\"a;\"\"b\");x")
        << QByteArrayList{"1 sql: insert into a values (\"a;\"\"b\")", "1 sql: x"};
    // A comment inside a statement stays in its text, while one in front is dropped. The semicolon
    // after "don't" is comment text, so the first statement ends only after b on the next line.
    QTest::newRow("apostrophe and ; inside comments")
        << QByteArray("a -- don't; stop\n b; /* it's; */ c;")
        << QByteArrayList{"1 sql: a -- don't; stop\n b", "2 sql: c"};
    QTest::newRow("comments before a statement are not part of it, the line is its first word's")
        << QByteArray("/* head\n\n*/ -- note\n\n  select 1 from a;")
        << QByteArrayList{"5 sql: select 1 from a"};
    // If the dashes opened a comment, both semicolons would be swallowed and a single statement
    // would remain.
    QTest::newRow("-- inside a string is not a comment")
        << QByteArray("insert into a values ('--');b;")
        << QByteArrayList{"1 sql: insert into a values ('--')", "1 sql: b"};
    // With no comment open, a closing mark is ordinary text and forms the third statement.
    QTest::newRow("/* inside a string is not a comment")
        << QByteArray("insert into a values ('/*');b;*/;")
        << QByteArrayList{"1 sql: insert into a values ('/*')", "1 sql: b", "1 sql: */"};
    QTest::newRow("SET TERM in a comment is ignored")
        << QByteArray("/* SET TERM ^ ; */ a;\n-- set term ^ ;\nb;") << QByteArrayList{"1 sql: a", "3 sql: b"};
    // The switching command is itself ended by the terminator still in force: the first by ; and
    // the second by ^. The new one applies from the next statement on, which keeps the inner
    // semicolons in the procedure body.
    QTest::newRow("set term in lower case, body with inner ;, switching back")
        << QByteArray("set term ^;\ncreate procedure p as begin x = 1; y = 2; end^\nSET TERM ; ^\nz;")
        << QByteArrayList{"1 term: set term ^", "2 sql: create procedure p as begin x = 1; y = 2; end",
                          "3 term: SET TERM ;", "4 sql: z"};
    // Termi is accepted and makes # the terminator. teR has only three letters, so that statement
    // is plain SQL and # stays in force, which leaves d@ as unterminated text at the end.
    QTest::newRow("SET TERMINATOR and abbreviations of four letters at least")
        << QByteArray("SET TERMINATOR !! ;a;b!!Set Termi # !!c;#sET teR @#d@")
        << QByteArrayList{"1 term: SET TERMINATOR !!", "1 sql: a;b", "1 term: Set Termi #", "1 sql: c;",
                          "1 sql: sET teR @",          "1 sql: d@"};
    // A single ! is only part of the terminator and must not end the statement after b.
    QTest::newRow("multi-character terminator")
        << QByteArray("SET TERM !! ;\nbegin a; b! end!!\nc!!")
        << QByteArrayList{"1 term: SET TERM !!", "2 sql: begin a; b! end", "3 sql: c"};
    // The $ inside each name is followed by a letter and belongs to the name; the one before the
    // line break ends the statement.
    QTest::newRow("$ as terminator leaves RDB$ names whole")
        << QByteArray("SET TERM $ ;\nselect rdb$relation_name from rdb$relations$\nb$")
        << QByteArrayList{"1 term: SET TERM $", "2 sql: select rdb$relation_name from rdb$relations",
                          "3 sql: b"};
    // GO occurs at the start of GOODS and at the end of ALGO, so both sides of a match count. Only
    // the free-standing word ends the statement.
    QTest::newRow("a terminator made of letters ends no statement inside a word")
        << QByteArray("SET TERM GO ;\nselect GOODS from ALGO GO\nx GO")
        << QByteArrayList{"1 term: SET TERM GO", "2 sql: select GOODS from ALGO", "3 sql: x"};
    // The apostrophe between b and c does not close this literal; only the brace followed by an
    // apostrophe does.
    QTest::newRow("alternative quoting with braces")
        << QByteArray("insert into a values (q'{a;b'c}');d;")
        << QByteArrayList{"1 sql: insert into a values (q'{a;b'c}')", "1 sql: d"};
    // Opening brackets close with their partner, other characters with themselves. In q'!;'!' the
    // inner apostrophe has no ! in front of it, so the literal goes on to the next one.
    QTest::newRow("alternative quoting with other delimiters")
        << QByteArray("x (Q'(;)'), q'[;]', q'<;>', q'!;'!', q'#x;#';y;")
        << QByteArrayList{"1 sql: x (Q'(;)'), q'[;]', q'<;>', q'!;'!', q'#x;#'", "1 sql: y"};
    QTest::newRow("a q at the end of a word starts no alternative quoting")
        << QByteArray("select seq'{;}' from a;b;")
        << QByteArrayList{"1 sql: select seq'{;}' from a", "1 sql: b"};
    QTest::newRow("line numbers count lines inside literals and comments")
        << QByteArray("a 'x\ny';\n/*\n*/\nb \"\n\";\nq'{\n}';c;")
        << QByteArrayList{"1 sql: a 'x\ny'", "5 sql: b \"\n\"", "7 sql: q'{\n}'", "8 sql: c"};
    // The semicolon at the very end is still inside the open string, so it stays in the text
    // instead of being removed as a terminator.
    QTest::newRow("unclosed string runs to the end")
        << QByteArray("a;insert into b values ('x;\ny;")
        << QByteArrayList{"1 sql: a", "1 sql: insert into b values ('x;\ny;"};
    QTest::newRow("unclosed comment runs to the end")
        << QByteArray("a; /* b; c;") << QByteArrayList{"1 sql: a"};
    // The whole statement decides, not its first word: "commit x" and the rollback to a savepoint
    // both come out as SQL.
    QTest::newRow("COMMIT and ROLLBACK are transaction control, savepoints are SQL")
        << QByteArray("COMMIT;commit work;Commit Work Retain;rollback;ROLLBACK WORK;rollback to savepoint s;"
                      "commit x;")
        << QByteArrayList{
               "1 commit: COMMIT",     "1 commit: commit work",     "1 commit: Commit Work Retain",
               "1 rollback: rollback", "1 rollback: ROLLBACK WORK", "1 sql: rollback to savepoint s",
               "1 sql: commit x"};
    QTest::newRow("isql's own SET options are client commands")
        << QByteArray(
               "SET AUTODDL ON;set auto off;SET SQL DIALECT 3;SET NAMES WIN1252;SET ECHO ON;SET LIST ON;"
               "SET STATS;SET STAT ON;SET BAIL ON;SET COUNT ON;SET HEADING OFF;SET PLAN;SET WARNINGS OFF;"
               "SET WNG;SET BLOB ALL;SET TIME ON;SET TRANSACTION READ COMMITTED;")
        << QByteArrayList{"1 client: SET AUTODDL ON",
                          "1 client: set auto off",
                          "1 client: SET SQL DIALECT 3",
                          "1 client: SET NAMES WIN1252",
                          "1 client: SET ECHO ON",
                          "1 client: SET LIST ON",
                          "1 client: SET STATS",
                          "1 client: SET STAT ON",
                          "1 client: SET BAIL ON",
                          "1 client: SET COUNT ON",
                          "1 client: SET HEADING OFF",
                          "1 client: SET PLAN",
                          "1 client: SET WARNINGS OFF",
                          "1 client: SET WNG",
                          "1 client: SET BLOB ALL",
                          "1 client: SET TIME ON",
                          "1 client: SET TRANSACTION READ COMMITTED"};
    // These come close to the client options above: STATISTICS beside STATS, TIME ZONE beside TIME
    // ON. SET TER is one letter short of a terminator command.
    QTest::newRow("SET statements of SQL go to the engine")
        << QByteArray("SET GENERATOR g TO 5;SET STATISTICS INDEX i;SET TIME ZONE 'UTC';SET ROLE r;SET TER;")
        << QByteArrayList{"1 sql: SET GENERATOR g TO 5", "1 sql: SET STATISTICS INDEX i",
                          "1 sql: SET TIME ZONE 'UTC'", "1 sql: SET ROLE r", "1 sql: SET TER"};
    // Neither form changes the terminator; the later statements are still cut at the semicolon.
    QTest::newRow("SET TERM without a single terminator goes to the engine")
        << QByteArray("SET TERM;SET TERM a b;x;")
        << QByteArrayList{"1 sql: SET TERM", "1 sql: SET TERM a b", "1 sql: x"};
    // Splitting does not stop at EXIT: the QUIT behind it is still returned, and acting on the
    // kind is left to whoever runs the statements.
    QTest::newRow("other isql commands, EXIT and QUIT")
        << QByteArray("SHOW TABLES;HELP;INPUT x.sql;OUTPUT y;SHELL ls;EXIT;QUIT;")
        << QByteArrayList{"1 client: SHOW TABLES", "1 client: HELP",     "1 client: INPUT x.sql",
                          "1 client: OUTPUT y",    "1 client: SHELL ls", "1 exit: EXIT",
                          "1 exit: QUIT"};
    // The first literal holds bytes that are not valid UTF-8 and the second statement is a valid
    // UTF-8 pair. Both must come back untouched, so the text cannot take a detour through a
    // decoded string.
    QTest::newRow("bytes above 0x7F pass unchanged")
        << QByteArray("insert into a values ('\xe7\xe3o;\xff');\xc3\xa9;")
        << QByteArrayList{"1 sql: insert into a values ('\xe7\xe3o;\xff')", "1 sql: \xc3\xa9"};
}

void TestScriptParser::split()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArrayList, expected);
    // The lists are compared whole, so a missing, extra or reordered statement fails the row as
    // surely as a wrong text.
    QCOMPARE(describe(zu::sqlscript::splitScript(script)), expected);
}

// Only data changes whose whole effect a rollback undoes may share a transaction with the
// statements around them; everything else keeps one of its own.
void TestScriptParser::sharesTransaction_data()
{
    QTest::addColumn<QByteArray>("statement");
    QTest::addColumn<bool>("shares");

    QTest::newRow("INSERT") << QByteArray("insert into t values (1)") << true;
    QTest::newRow("UPDATE after a comment") << QByteArray("/* x */ Update t set n = n + 1") << true;
    QTest::newRow("UPDATE OR INSERT") << QByteArray("UPDATE OR INSERT INTO t (n) VALUES (1)") << true;
    QTest::newRow("DELETE") << QByteArray("DELETE FROM t WHERE n = 1") << true;
    QTest::newRow("MERGE") << QByteArray("MERGE INTO t USING u ON t.n = u.n WHEN MATCHED THEN DELETE")
                           << true;
    // gen_idx merely begins with the name of the sequence function, so the name has to match as a
    // whole word.
    QTest::newRow("a column named like a sequence call") << QByteArray("update t set gen_idx = 1") << true;
    QTest::newRow("NEXT as a word of its own") << QByteArray("update t set s = 'next value'") << true;
    // A sequence keeps its new value after a rollback, so the insert is not fully undone by one.
    QTest::newRow("GEN_ID") << QByteArray("insert into t values (GEN_ID(g, 1))") << false;
    // The answer is false although the call is only comment text. Erring this way costs no more
    // than a transaction of its own, while the opposite error would share one wrongly.
    QTest::newRow("gen_id in a comment")
        << QByteArray("insert into t /* gen_id(g, 1) */ values (1)") << false;
    // Two blanks and a line break separate the words, so a search for the phrase with single
    // spaces would miss it.
    QTest::newRow("NEXT VALUE FOR") << QByteArray("insert into t values (next  value\nfor g)") << false;
    QTest::newRow("CREATE TABLE") << QByteArray("create table t (n integer)") << false;
    QTest::newRow("ALTER TABLE") << QByteArray("ALTER TABLE t ADD m INTEGER") << false;
    QTest::newRow("DROP") << QByteArray("drop table t") << false;
    QTest::newRow("RECREATE") << QByteArray("recreate view v as select n from t") << false;
    QTest::newRow("GRANT") << QByteArray("grant select on t to public") << false;
    QTest::newRow("SET GENERATOR") << QByteArray("SET GENERATOR g TO 10") << false;
    QTest::newRow("SELECT") << QByteArray("select gen_id(g, 0) from rdb$database") << false;
    QTest::newRow("EXECUTE PROCEDURE") << QByteArray("execute procedure p") << false;
    // This script yields two statements, SET TERM and the block, which is why the test looks at
    // the last one.
    QTest::newRow("EXECUTE BLOCK") << QByteArray("SET TERM ^ ;\nexecute block as begin delete from t; end^")
                                   << false;
    QTest::newRow("COMMIT") << QByteArray("COMMIT WORK") << false;
    // An unknown first word must give false: sharing is granted to known statements, not refused
    // to known exceptions.
    QTest::newRow("a word the parser does not know") << QByteArray("upsert into t values (1)") << false;
}

void TestScriptParser::sharesTransaction()
{
    QFETCH(QByteArray, statement);
    const QList<ScriptStatement> statements = zu::sqlscript::splitScript(statement);
    // last() must not be called on an empty list, so a row that yields no statement fails here
    // first.
    QVERIFY(!statements.isEmpty());
    QTEST(zu::sqlscript::sharesTransaction(statements.last()), "shares");
}

// A body far beyond 64 KB with many inner ";" and quotes stays one statement, byte for byte.
void TestScriptParser::longScriptIsReadInOnePass()
{
    QByteArray body = "SET TERM ^ ;\ncreate procedure big as declare x varchar(10); begin\n";
    // The line break closes the -- comment each time; without it the final "end" would be comment
    // text and the terminator would go unseen.
    while (body.size() < 3 * 1024 * 1024)
        body += "  x = 'a;''b'; /* c; */ -- d;\n";
    // Taken before the terminator is appended. The 13 bytes skipped are the SET TERM line with its
    // line break, so the expected text starts at "create".
    const QByteArray statement = body.mid(13) + "end";
    body += "end^\n";
    const QList<ScriptStatement> statements = zu::sqlscript::splitScript(body);
    QCOMPARE(statements.size(), 2);
    QCOMPARE(statements[1].text, statement);
    QCOMPARE(statements[1].line, 2);
}

// Bytes of every kind, heavy in quotes, comment marks and terminators: every statement is a piece of
// the script, in order, and the lines only move forward.
void TestScriptParser::garbageIsReadWithoutFault()
{
    // The array's own terminating zero is counted by sizeof, so index 15 is valid and a zero byte
    // comes up twice as often as the other marks.
    static constexpr char special[] = "'\";-/*q{}$^ \n\0\xff";
    // The fixed seed gives the same scripts on every run, so a failure can be repeated.
    QRandomGenerator random(20241214);
    for (int round = 0; round < 200; ++round) {
        QByteArray script(int(random.bounded(4000)), Qt::Uninitialized);
        // About half the bytes come from the marks above and the rest from the full byte range, so
        // literals and comments keep opening and closing at odd places.
        for (char& c : script)
            c = random.bounded(2) ? special[random.bounded(int(sizeof special))] : char(random.bounded(256));
        // Every third round starts under another terminator, which turns the semicolons into plain
        // text.
        if (round % 3 == 0)
            script.prepend("SET TERM ^ ;");
        qsizetype from = 0;
        int line = 1;
        for (const ScriptStatement& s : zu::sqlscript::splitScript(script)) {
            // The search resumes where the previous match ended, so pieces out of order or
            // overlapping are not found. A match earlier than the true place does no harm, since
            // the true places of later statements still lie ahead.
            const qsizetype at = script.indexOf(s.text, from);
            // The script is reported in hex because a zero byte would cut a plain message short.
            QVERIFY2(at >= 0 && !s.text.isEmpty(), script.toHex().constData());
            QVERIFY(s.line >= line && s.line <= script.count('\n') + 1);
            from = at + s.text.size();
            line = s.line;
        }
    }
}

// No application object is created, so tests added here cannot count on one.
QTEST_APPLESS_MAIN(TestScriptParser)
#include "tst_scriptparser.moc"
