// The Firebird connection and queries against an embedded database file made for each test.
#include "platform/db/firebird.h"
#include "platform/db/tests/madedatabase.h"
#include "tests/support/firebirdfixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using zu::Error;
using zu::db::FirebirdConnection;
using zu::db::FirebirdQuery;
namespace fbcode = zu::db::fbcode;

// Exercises connections and queries against a real engine, with a new database for each test
// function and each data row. Statements go through m_db or queries built on it, while m_fixture
// usually reads the result back, which shows what was really committed rather than what the
// writing transaction can see. init() opens the connection before each run, and cleanup() drops it
// before the fixture. Tests may therefore reuse table names such as T and leave their tables
// behind.
class TestFirebird : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openAndClose();
    void pathWithAccentsAndBlanks_data();
    void pathWithAccentsAndBlanks();
    void ddlIsVisibleToTheStatementsAfterIt();
    void parameterisedInsertAndSelect();
    void valuesKeepTheirStoredForm();
    void blobIsReadWhole();
    void highBytesPassUnchanged();
    void failingStatement_data();
    void failingStatement();
    void statementOver64KB();
    void explicitTransaction();
    void openCursorKeepsReadingWhileOthersCommit();
    void closingTheConnectionClosesItsQueries();
    void misuseIsReported();
    void fixtureForAnotherUser();

private:
    // Declared before m_db so that, even without cleanup(), the connection would be destroyed
    // before the fixture it was set up from.
    std::unique_ptr<zu::test::FirebirdFixture> m_fixture;
    std::unique_ptr<FirebirdConnection> m_db;
};

void TestFirebird::init()
{
    m_fixture = std::make_unique<zu::test::FirebirdFixture>();
    m_db = std::make_unique<FirebirdConnection>();
    // The parameters are copied, so a test can point m_db at another database without changing
    // what the fixture hands out.
    m_db->params() = m_fixture->params();
    m_db->open();
}

void TestFirebird::cleanup()
{
    // The connection goes first: its destructor closes the attachment, which should happen while
    // the fixture still exists.
    m_db.reset();
    m_fixture.reset();
}

void TestFirebird::openAndClose()
{
    QVERIFY(m_db->connected());
    // Dialect 1 is also what a connection takes when SQLDialect is not set. The type checks in the
    // later tests depend on it.
    QCOMPARE(m_db->dialect(), 1);
    m_db->open(); // already open: nothing happens
    m_db->close();
    QVERIFY(!m_db->connected());
    // Closing a closed connection returns at once, so callers need not check connected() first.
    m_db->close();

    // Another location in the Database parameter, as the script runner does for each database.
    const QString other = m_fixture->createDatabase(QStringLiteral("other.fdb"));
    // setValue() replaces an existing line where it stands and appends only when the name is
    // missing. The next check relies on this: the Database line has to stay first for callers that
    // replace it by position.
    m_db->params().setValue(QStringLiteral("Database"), other);
    QCOMPARE(m_db->params().lines().first(), QStringLiteral("Database=") + other);
    m_db->open();
    m_db->executeImmediate(QByteArrayLiteral("CREATE TABLE ONLY_HERE (A INTEGER)"));
    m_db->close();
    m_db->params().setValue(QStringLiteral("Database"), m_fixture->databasePath());
    m_db->open();
    // ONLY_HERE was made in the other database, so a count of 0 here shows that reopening followed
    // the changed parameter. The column is asked for as "ct" although the alias is CT, because
    // names ignore letter case.
    FirebirdQuery query(*m_db);
    query.setSql(
        QByteArrayLiteral("SELECT COUNT(*) CT FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ONLY_HERE'"));
    query.open();
    QCOMPARE(query.integer(QStringLiteral("ct")), 0);
}

void TestFirebird::pathWithAccentsAndBlanks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    // The folder is two levels deep, with accents and blanks in both, while the file name is plain
    // ASCII. The second row turns this round, so a failure tells which part of the path was
    // mishandled.
    QTest::newRow("accented folder") << QStringLiteral("São Paulo/Depósito Central")
                                     << QStringLiteral("VOSTRANE.FDB");
    QTest::newRow("accented file") << QStringLiteral("Lojas") << QStringLiteral("Base Única ção.fdb");
}

// A site's path may hold accents and blanks: the database is made, found again and named by the
// engine under exactly that name (UTF-8, the character type of the tests' locale).
void TestFirebird::pathWithAccentsAndBlanks()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    // The whole folder chain has to exist before createDatabase() is given a file inside it;
    // mkpath() makes the missing levels in one call.
    QVERIFY(QDir(m_fixture->folder()).mkpath(folder));
    const QString path = m_fixture->folder() + u'/' + folder + u'/' + file;
    // Works on a copy with its own location, so m_db stays attached to the fixture's database
    // while makeAndReopen() opens two connections of its own, one after the other.
    zu::db::ConnectionParams params = m_fixture->params();
    params.setValue(QStringLiteral("Database"), path);
    const zu::test::MadeDatabase made = zu::test::makeAndReopen(params);
    // Comparing the complete listing catches a name written in the wrong encoding, which would
    // appear as a different entry. Reopening alone would miss that, since creating and opening
    // could garble the name in the same way.
    QCOMPARE(QDir(m_fixture->folder() + u'/' + folder).entryList(QDir::Files), QStringList{file});
    QCOMPARE(made.row, QStringLiteral("Matriz"));
    QCOMPARE(made.nameHeld, QFile::encodeName(path));
}

void TestFirebird::ddlIsVisibleToTheStatementsAfterIt()
{
    // The closing semicolon is sent as part of the text and has to be accepted.
    m_db->executeImmediate(QStringLiteral("CREATE TABLE VERSAO (VERSAO VARCHAR(10));"));
    m_db->executeImmediate(QStringLiteral("insert into versao (versao) values ('0');"));
    FirebirdQuery query(*m_db);
    // The engine lets a new table be used only after the transaction that created it has
    // committed. The INSERT into T2 thus works only because each exec() is committed on its own,
    // also when one query object is given a new text.
    query.setSql(QStringLiteral("CREATE TABLE T2 (A INTEGER)"));
    query.exec();
    query.setSql(QStringLiteral("INSERT INTO T2 (A) VALUES (7)"));
    query.exec();

    // Committed: a connection of its own sees both.
    QCOMPARE(m_fixture->readValue("SELECT VERSAO FROM VERSAO"), QVariant(QStringLiteral("0")));
    QCOMPARE(m_fixture->readValue("SELECT A FROM T2"), QVariant(7));

    // Dialect 1: COUNT(*) is a 32-bit INTEGER; the catalogue's names are blank-padded CHAR(31).
    query.setSql(
        QByteArrayLiteral("SELECT COUNT(*) CT FROM RDB$RELATION_FIELDS where RDB$FIELD_NAME='VERSAO' "
                          "AND RDB$RELATION_NAME='VERSAO'"));
    query.open();
    QVERIFY(!query.eof());
    QCOMPARE(query.value(QStringLiteral("CT")).typeId(), QMetaType::Int);
    QCOMPARE(query.integer(QStringLiteral("CT")), 1);
    query.setSql(
        QByteArrayLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T2'"));
    query.open();
    // bytes() returns the name with its padding, so code that compares catalogue names has to trim
    // them first. The size is checked as a minimum, not as an exact width.
    const QByteArray name = query.bytes(QStringLiteral("RDB$RELATION_NAME"));
    QVERIFY2(name.size() >= 31 && name.startsWith("T2 ") && name.trimmed() == "T2", name.constData());
}

void TestFirebird::parameterisedInsertAndSelect()
{
    m_db->executeImmediate(QByteArrayLiteral(
        "CREATE TABLE SCRIPTS (PROGRAMA VARCHAR(20), VERSAO VARCHAR(10), N INTEGER, BIG NUMERIC(18,0), "
        "TEXTO BLOB SUB_TYPE 1, DADOS BLOB SUB_TYPE 0)"));
    FirebirdQuery insert(*m_db);
    insert.setSql(QStringLiteral(
        "INSERT INTO SCRIPTS (PROGRAMA, VERSAO, N, BIG, TEXTO, DADOS) VALUES (?, ?, ?, ?, ?, ?)"));
    // The versions are chosen so that text order and number order differ: as text, "10" comes
    // before "9". The expected list further down follows text order, because VERSAO is a VARCHAR.
    const struct
    {
        const char* versao;
        int n;
    } rows[] = {{"0001", 1}, {"1", 2}, {"10", 3}, {"9", 4}};
    // One prepared INSERT runs four times with new values bound over the old ones, so a value left
    // over from an earlier round would end up in a later row.
    for (const auto& row : rows) {
        insert.bindText(0, QStringLiteral("TARVESSIMORO"));
        insert.bindText(1, QString::fromLatin1(row.versao));
        insert.bindInteger(2, row.n);
        insert.bindText(3, QStringLiteral("1234567890")); // the engine converts text to a number
        insert.bindText(4, QStringLiteral("update x;\r\n"));
        insert.bindNull(5);
        insert.exec();
    }
    // The same statement now gets nulls where it had values and a value where it had a null, so a
    // binding must be able to change its kind between runs. Index 2, for instance, goes from the
    // number 4 to null.
    insert.bindText(0, QStringLiteral("OUTRO"));
    insert.bindText(1, QStringLiteral("2"));
    insert.bindNull(2);
    // Nine thousand million is beyond the 32-bit limit of 2,147,483,647, so the value survives
    // only if it is carried in 64 bits both ways.
    insert.bindInteger(3, 9'000'000'000LL);
    insert.bindNull(4);
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would already end.
    insert.bindBytes(5, QByteArray("\x00\x01\xFF", 3));
    insert.exec();

    FirebirdQuery select(*m_db);
    // All four TARVESSIMORO rows are above '0', even '0001', since the shorter text sorts first.
    // The OUTRO row is left out by its PROGRAMA.
    select.setSql(QByteArrayLiteral("select versao, n, texto from scripts where programa = ? and versao > ? "
                                    "order by versao"));
    select.bindText(0, QStringLiteral("TARVESSIMORO"));
    select.bindText(1, QStringLiteral("0"));
    select.open();
    QStringList versions;
    // open() already stands on the first row, so the loop tests eof() before reading and calls
    // next() only after it.
    for (; !select.eof(); select.next()) {
        versions << select.text(QStringLiteral("Versao"));
        QCOMPARE(select.value(QStringLiteral("TEXTO")), QVariant(QStringLiteral("update x;\r\n")));
    }
    QCOMPARE(versions, (QStringList{QStringLiteral("0001"), QStringLiteral("1"), QStringLiteral("10"),
                                    QStringLiteral("9")}));
    select.close();
    QVERIFY(!select.active());

    // The parameters stay bound for the next run.
    select.bindText(1, QStringLiteral("9"));
    // Only the second parameter was bound again. The first still holds TARVESSIMORO, and no
    // version sorts above "9", so the cursor is at its end as soon as it opens.
    select.open();
    QVERIFY(select.eof());

    // The old text had two parameters and this one has a single one. As a surplus parameter is an
    // error (see misuseIsReported), this opens only if setSql() drops the earlier bindings.
    select.setSql(QByteArrayLiteral("SELECT N, BIG, TEXTO, DADOS FROM SCRIPTS WHERE PROGRAMA = ?"));
    select.bindText(0, QStringLiteral("OUTRO"));
    select.open();
    QVERIFY(select.isNull(QStringLiteral("N")));
    QVERIFY(select.value(QStringLiteral("N")).isNull());
    // A null reads as 0 through integer(), so a caller who must tell the two apart has to ask
    // isNull().
    QCOMPARE(select.integer(QStringLiteral("N")), 0);
    QCOMPARE(select.integer(QStringLiteral("BIG")), 9'000'000'000LL);
    QVERIFY(select.isNull(QStringLiteral("TEXTO")));
    // A blob of subtype 0 comes back as bytes, whereas the subtype 1 blob above came back as text.
    QCOMPARE(select.value(QStringLiteral("DADOS")), QVariant(QByteArray("\x00\x01\xFF", 3)));
    select.next();
    QVERIFY(select.eof());
}

// One column for each storage type whose conversion could go wrong: padding, date with time,
// floating point, scaled number and small integer. 1.5 has an exact binary form, so the FLOAT
// column loses nothing.
void TestFirebird::valuesKeepTheirStoredForm()
{
    m_db->executeImmediate(QByteArrayLiteral("CREATE TABLE V (C CHAR(6), D DATE, F FLOAT, M NUMERIC(9,2), "
                                             "S SMALLINT)"));
    m_db->executeImmediate(
        QByteArrayLiteral("INSERT INTO V VALUES ('ab', '2024-02-29 13:45:10', 1.5, 12.34, -3)"));
    FirebirdQuery query(*m_db);
    query.setSql(QByteArrayLiteral("SELECT * FROM V"));
    query.open();
    QCOMPARE(query.columnCount(), 5);
    QCOMPARE(query.columnName(0), QStringLiteral("C"));
    QCOMPARE(query.value(QStringLiteral("c")), QVariant(QStringLiteral("ab    "))); // CHAR: blank-padded
    // Dialect 1: DATE holds a date and a time.
    QCOMPARE(query.value(QStringLiteral("D")), QVariant(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10))));
    QCOMPARE(query.value(QStringLiteral("F")).toDouble(), 1.5);
    QCOMPARE(query.value(QStringLiteral("M")).toDouble(), 12.34);
    // A SMALLINT is widened to int, so callers meet one integer type for both column sizes.
    QCOMPARE(query.value(QStringLiteral("S")), QVariant(-3));
    QCOMPARE(query.text(QStringLiteral("S")), QStringLiteral("-3"));
}

void TestFirebird::blobIsReadWhole()
{
    m_db->executeImmediate(QByteArrayLiteral("CREATE TABLE B (ID INTEGER, TEXTO BLOB SUB_TYPE 1)"));
    QByteArray script;
    // The text grows to at least 409,600 bytes. A blob segment's length is a 16-bit number, at
    // most 65,535, so this needs seven segments or more. The running number makes every line
    // different, so a lost or swapped segment shows, and the bytes E7 E3 would not survive a
    // detour through UTF-8.
    for (int i = 0; script.size() < 400 * 1024; ++i)
        script += "INSERT INTO X VALUES (" + QByteArray::number(i) + ", '\xE7\xE3o');\r\n";
    FirebirdQuery query(*m_db);
    query.setSql(QStringLiteral("INSERT INTO B (ID, TEXTO) VALUES (1, ?)"));
    query.bindBytes(0, script);
    query.exec();
    QCOMPARE(m_fixture->readBytes("SELECT TEXTO FROM B WHERE ID = 1"), script);
}

void TestFirebird::highBytesPassUnchanged()
{
    m_db->executeImmediate(
        QByteArrayLiteral("CREATE TABLE W (ID INTEGER, S VARCHAR(300) CHARACTER SET WIN1252)"));
    // Holds every byte from 0x20 to 0xFF except the quote, which would end the literal in the
    // second INSERT. That makes 223 bytes, which fit the VARCHAR(300).
    QByteArray all;
    for (int b = 0x20; b <= 0xFF; ++b)
        if (b != '\'')
            all += char(b);

    // Once through a parameter, once inside the statement's own text.
    FirebirdQuery query(*m_db);
    query.setSql(QStringLiteral("INSERT INTO W (ID, S) VALUES (1, ?)"));
    query.bindBytes(0, all);
    query.exec();
    // Adding to a QByteArray selects the overload that sends the bytes as they are, without the
    // conversion the QString overload makes.
    m_db->executeImmediate("INSERT INTO W (ID, S) VALUES (2, '" + all + "')");

    QCOMPARE(m_fixture->readBytes("SELECT S FROM W WHERE ID = 1"), all);
    QCOMPARE(m_fixture->readBytes("SELECT S FROM W WHERE ID = 2"), all);
    // No row holds the accented word, so ID = 2 alone selects the row. The literal is there to
    // pass letters outside ASCII through the QString form of setSql() and on to a WIN1252 column.
    query.setSql(QStringLiteral("SELECT S FROM W WHERE S = 'a\u00E7\u00E3o' OR ID = 2"));
    query.open();
    QCOMPARE(query.bytes(QStringLiteral("S")), all);
}

void TestFirebird::failingStatement_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("messagePart");
    // The column type has to be exactly long, like the fbcode constants and the QFETCH in the
    // test, because Qt Test does not convert between types.
    QTest::addColumn<long>("code");
    QTest::addColumn<bool>("missingObject");

    // The line break in the expected text is the one statusError() puts between the client's
    // messages. A missing table in a query does not count as a missing object; only failed DDL
    // does.
    QTest::newRow("select from a missing table")
        << QByteArray("SELECT * FROM NAO_EXISTE") << QStringLiteral("Table unknown\nNAO_EXISTE")
        << fbcode::tableUnknown << false;
    QTest::newRow("syntax error") << QByteArray("SELEC 1 FROM RDB$DATABASE")
                                  << QStringLiteral("Token unknown") << fbcode::tokenUnknown << false;
    // This row and the three after it share the general code metadataUpdateFailed. What makes them
    // missing objects is a second, more specific code in the same error, a different one for each
    // kind of object.
    QTest::newRow("drop of a missing table")
        << QByteArray("DROP TABLE NAO_EXISTE") << QStringLiteral("NAO_EXISTE") << fbcode::metadataUpdateFailed
        << true;
    QTest::newRow("drop of a missing column")
        << QByteArray("ALTER TABLE T DROP NAO_EXISTE") << QStringLiteral("NAO_EXISTE")
        << fbcode::metadataUpdateFailed << true;
    QTest::newRow("drop of a missing procedure")
        << QByteArray("DROP PROCEDURE NAO_EXISTE") << QStringLiteral("NAO_EXISTE")
        << fbcode::metadataUpdateFailed << true;
    QTest::newRow("drop of a missing generator")
        << QByteArray("DROP GENERATOR NAO_EXISTE") << QStringLiteral("NAO_EXISTE")
        << fbcode::metadataUpdateFailed << true;
    // ID 1 was inserted by the test's own setup. The message has to name the constraint, so that a
    // user can tell which key was violated.
    QTest::newRow("duplicate key") << QByteArray("INSERT INTO T (ID) VALUES (1)") << QStringLiteral("PK_T")
                                   << fbcode::uniqueKeyViolation << false;
    // The counterpart to the failed drops: the same general code, but the object exists, so
    // isMissingObjectError() must say no. Judging by metadataUpdateFailed alone would get this row
    // wrong.
    QTest::newRow("duplicate table") << QByteArray("CREATE TABLE T (X INTEGER)") << QStringLiteral("T")
                                     << fbcode::metadataUpdateFailed << false;
}

void TestFirebird::failingStatement()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, messagePart);
    QFETCH(long, code);
    QFETCH(bool, missingObject);

    m_db->executeImmediate(
        QByteArrayLiteral("CREATE TABLE T (ID INTEGER NOT NULL, CONSTRAINT PK_T PRIMARY KEY (ID))"));
    m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES (1)"));

    // Runs the statement once directly and once through a query, as both ways must report the same
    // error. The second round also shows that the first failure left the connection usable.
    for (int way = 0; way < 2; ++way) {
        try {
            if (way == 0) {
                m_db->executeImmediate(sql);
            } else {
                FirebirdQuery query(*m_db);
                query.setSql(sql);
                query.exec();
            }
            // QFAIL records the failure and returns from the test function; it does not throw
            // here, so the catch below cannot swallow it.
            QFAIL("the statement did not fail");
        } catch (const Error& error) {
            QVERIFY2(error.message().contains(messagePart), qPrintable(error.message()));
            QVERIFY2(error.hasCode(code), qPrintable(error.message()));
            QCOMPARE(zu::db::isMissingObjectError(error), missingObject);
        }
    }

    // The connection goes on, and what came before stays committed.
    m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES (2)"));
    // Two rows are the one from the setup and the one just added, so neither failed attempt left
    // anything behind.
    QCOMPARE(m_fixture->readValue("SELECT COUNT(*) FROM T"), QVariant(2));
}

void TestFirebird::statementOver64KB()
{
    m_db->executeImmediate(QByteArrayLiteral("CREATE TABLE L (ID INTEGER, S VARCHAR(10))"));
    // A 16-bit length would cut the text inside the comment, before the part that matters.
    const QByteArray padding = "/*" + QByteArray(70000, '-') + "*/";
    // This text is 70,043 bytes long. Cut to 16 bits, the length would be 4,507, which ends inside
    // the comment; sqlLength() passes 0 instead, so the client measures the text itself.
    m_db->executeImmediate("INSERT INTO L (ID, S) VALUES (1, " + padding + "'fim')");
    FirebirdQuery query(*m_db);
    // The same length again for a prepared statement with a parameter, and then for a SELECT,
    // since these do not go through executeImmediate().
    query.setSql("INSERT INTO L (ID, S) VALUES (2, " + padding + "?)");
    query.bindText(0, QStringLiteral("fim"));
    query.exec();
    query.setSql("SELECT COUNT(*) FROM L WHERE " + padding + "S = 'fim'");
    query.open();
    // The count has no alias, so its column is looked up by whatever name the engine gave it.
    QCOMPARE(query.integer(query.columnName(0)), 2);
}

// The fixture's reads tell at each step what is committed. The rows that stay are 2 and 3, then 5
// and 6, and finally 4; row 1 is rolled back.
void TestFirebird::explicitTransaction()
{
    m_db->executeImmediate(QByteArrayLiteral("CREATE TABLE T (ID INTEGER)"));
    m_db->startTransaction();
    QVERIFY(m_db->inTransaction());
    m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES (1)"));
    m_db->rollback();
    QVERIFY(!m_db->inTransaction());
    QCOMPARE(m_fixture->readValue("SELECT COUNT(*) FROM T"), QVariant(0));

    m_db->startTransaction();
    m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES (2)"));
    QCOMPARE(m_fixture->readValue("SELECT COUNT(*) FROM T"), QVariant(0)); // not yet committed
    m_db->commit();
    QCOMPARE(m_fixture->readValue("SELECT COUNT(*) FROM T"), QVariant(1));

    // Back to automatic commit; commit and rollback with nothing running do nothing.
    m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES (3)"));
    // The INSERT before this was already committed on its own, so no transaction is left and the
    // rollback cannot take row 3 back.
    m_db->rollback();
    m_db->commit();
    QCOMPARE(m_fixture->readValue("SELECT COUNT(*) FROM T"), QVariant(2));

    // COMMIT as text ends the transaction through its handle; the connection follows.
    m_db->startTransaction();
    m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES (5)"));
    m_db->executeImmediate(QByteArrayLiteral("COMMIT"));
    // If the connection still believed itself in a transaction here, the next INSERT would not be
    // committed automatically, and the count below would be 3 instead of 4.
    QVERIFY(!m_db->inTransaction());
    m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES (6)"));
    QCOMPARE(m_fixture->readValue("SELECT COUNT(*) FROM T"), QVariant(4));

    // A transaction left running is committed when the connection closes.
    m_db->startTransaction();
    m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES (4)"));
    m_db->close();
    QCOMPARE(m_fixture->readValue("SELECT COUNT(*) FROM T"), QVariant(5));
}

// With a cursor open, statementDone() commits with isc_commit_retaining, which keeps the cursor's
// transaction context. An ordinary commit goes through endTransaction(), which closes every
// cursor, and the reads after the INSERT would fail.
void TestFirebird::openCursorKeepsReadingWhileOthersCommit()
{
    m_db->executeImmediate(QByteArrayLiteral("CREATE TABLE T (ID INTEGER)"));
    for (int i = 1; i <= 3; ++i)
        m_db->executeImmediate("INSERT INTO T (ID) VALUES (" + QByteArray::number(i) + ")");
    FirebirdQuery cursor(*m_db);
    // The limit ID <= 3 keeps the row added during the reading out of the result, so the expected
    // sequence does not depend on whether the cursor could see it.
    cursor.setSql(QByteArrayLiteral("SELECT ID FROM T WHERE ID <= 3 ORDER BY ID"));
    cursor.open();
    QCOMPARE(cursor.integer(QStringLiteral("ID")), 1);

    m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES (10)"));
    QCOMPARE(m_fixture->readValue("SELECT MAX(ID) FROM T"), QVariant(10)); // committed at once
    try {
        // A failed statement must not disturb the cursor either. The engine undoes just that
        // statement, and statementDone() leaves the shared transaction alone instead of rolling it
        // back.
        m_db->executeImmediate(QByteArrayLiteral("INSERT INTO T (ID) VALUES ('x')"));
        QFAIL("the statement did not fail");
    } catch (const Error&) {
    }

    cursor.next();
    QCOMPARE(cursor.integer(QStringLiteral("ID")), 2);
    cursor.next();
    QCOMPARE(cursor.integer(QStringLiteral("ID")), 3);
    cursor.next();
    QVERIFY(cursor.eof());
    cursor.close();
    QCOMPARE(m_fixture->readValue("SELECT COUNT(*) FROM T"), QVariant(4));
}

void TestFirebird::closingTheConnectionClosesItsQueries()
{
    FirebirdQuery query(*m_db);
    query.setSql(QByteArrayLiteral("SELECT 1 ONE FROM RDB$DATABASE"));
    query.open();
    QVERIFY(query.active());
    m_db->close();
    QVERIFY(!query.active());
    // close() has released the query's statement, so there is nothing to run until the connection
    // is open again. The text stays with the query, which is why open() works after the reconnect
    // without another setSql().
    QVERIFY_THROWS_EXCEPTION(Error, query.open());
    m_db->open();
    query.open();
    QCOMPARE(query.integer(QStringLiteral("ONE")), 1);

    // The query outlives its connection without harm.
    auto connection = std::make_unique<FirebirdConnection>();
    connection->params() = m_fixture->params();
    connection->open();
    FirebirdQuery orphan(*connection);
    orphan.setSql(QByteArrayLiteral("SELECT 1 ONE FROM RDB$DATABASE"));
    orphan.open();
    // The connection's destructor closes the cursors and then clears each query's pointer to it,
    // so the orphan reports an error instead of reaching into a destroyed object.
    connection.reset();
    QVERIFY(!orphan.active());
    QVERIFY_THROWS_EXCEPTION(Error, orphan.open());
}

void TestFirebird::misuseIsReported()
{
    FirebirdQuery query(*m_db);
    query.setSql(QByteArrayLiteral("SELECT RDB$RELATION_ID FROM RDB$DATABASE WHERE 1 = ?"));
    QVERIFY_THROWS_EXCEPTION(Error, query.open()); // its parameter was not given
    // Binding does not check the index against the statement. The surplus parameter at index 1 is
    // accepted here and reported only by open().
    query.bindInteger(0, 1);
    query.bindInteger(1, 1);
    QVERIFY_THROWS_EXCEPTION(Error, query.open()); // one too many
    // Removes both values, as binding index 0 again would leave the surplus one in place.
    query.clearParameters();
    query.bindInteger(0, 1);
    query.open();
    QVERIFY_THROWS_EXCEPTION(Error, query.value(QStringLiteral("NAO_EXISTE")));
    // RDB$DATABASE holds exactly one row, so a single step reaches the end. From there even a
    // column that exists has no row to be read from.
    query.next();
    QVERIFY(query.eof());
    QVERIFY_THROWS_EXCEPTION(Error, query.value(QStringLiteral("RDB$RELATION_ID")));

    query.setSql(QByteArrayLiteral("CREATE TABLE T (ID INTEGER)"));
    QVERIFY_THROWS_EXCEPTION(Error, query.open());                            // returns no rows
    // Would fail with a duplicate table if the refused open() had created T after all.
    m_db->executeImmediate(QByteArrayLiteral("CREATE TABLE T (ID INTEGER)")); // and nothing of it stayed
}

void TestFirebird::fixtureForAnotherUser()
{
    // SQL privileges apply in the embedded engine: a database of SYSDBA is closed to "root".
    FirebirdConnection root;
    root.params() = m_fixture->params();
    root.params().setValue(QStringLiteral("User_Name"), QStringLiteral("root"));
    // Opening succeeds for root; the refusal comes only when a statement needs a privilege, so the
    // try block starts after this line.
    root.open();
    try {
        root.executeImmediate(QByteArrayLiteral("CREATE TABLE T (ID INTEGER)"));
        QFAIL("root made a table in a database of SYSDBA");
    } catch (const Error& error) {
        QVERIFY2(error.message().contains(QStringLiteral("no privilege")), qPrintable(error.message()));
    }
    root.close();

    // A fixture made for root owns its database, so the statement refused above succeeds here.
    zu::test::FirebirdFixture forRoot(QStringLiteral("root"));
    QCOMPARE(forRoot.params().value(QStringLiteral("User_Name")), QStringLiteral("root"));
    forRoot.execute("CREATE TABLE T (ID INTEGER)");
    forRoot.execute("INSERT INTO T (ID) VALUES (5)");
    QCOMPARE(forRoot.readValue("SELECT ID FROM T"), QVariant(5));
    // A query without a row gives an empty QVariant, which differs from a stored 0.
    QCOMPARE(forRoot.readValue("SELECT ID FROM T WHERE ID = 6"), QVariant());
}

// With the application object, as in the program: Qt makes the process's character type UTF-8, and
// the client converts file names through it.
QTEST_GUILESS_MAIN(TestFirebird)
#include "tst_firebird.moc"
