// The database layer through the Windows client libraries (fbclient.dll, libmysql.dll) against
// Linux servers on 127.0.0.1 that tools/windows/test.sh starts beforehand (a program under wine
// cannot start them as child processes): a Firebird server (Srp login, wire encryption) and the
// MariaDB catalogue. The script hands over the addresses:
//   ZU_WINE_FB_DATABASE   "127.0.0.1/PORT:path" of an empty dialect-1 database, ZU_WINE_FB_USER,
//                         ZU_WINE_FB_PASSWORD, ZU_WINE_FBCLIENT (path of fbclient.dll)
//   ZU_WINE_MYSQL_PORT, ZU_WINE_MYSQL_USER, ZU_WINE_MYSQL_PASSWORD, ZU_WINE_MYSQL_DATABASE,
//                         ZU_WINE_LIBMYSQL (path of libmysql.dll)
#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/mysql/mysql.h"

#include <QTest>

using zu::Error;
using namespace zu::db;

namespace {

// Sends statements through the real client libraries and checks what comes back: text, numbers,
// large binary values and error codes. initTestCase reads the addresses through env, which yields
// an empty string for an unset variable, and either skips the whole run or sets the library paths
// before a connection is opened. Each test then makes its own connection, fills it with fbParams
// or mysqlParams and opens it, so no connection state passes between tests.
QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

} // namespace

class TestWinDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class. One variable per server stands for
        // its whole group; the others are not checked here.
        if (env("ZU_WINE_FB_DATABASE").isEmpty() || env("ZU_WINE_MYSQL_PORT").isEmpty())
            QSKIP("the servers are started by tools/windows/test.sh");
        setFirebirdVendorLib(env("ZU_WINE_FBCLIENT"));
        setMySqlVendorLib(env("ZU_WINE_LIBMYSQL"));
    }

    void firebirdThroughTheServer()
    {
        FirebirdConnection db;
        fbParams(db);
        db.open();
        QVERIFY(firebirdClientLoaded());
        // The dialect is read from the open connection and must match the dialect-1 database the
        // script prepares.
        QCOMPARE(db.dialect(), 1);
        // The session is encrypted: the server says so of this attachment.
        FirebirdQuery crypt(db);
        crypt.setSql(
            QByteArrayLiteral("SELECT RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') E FROM RDB$DATABASE"));
        crypt.open();
        QCOMPARE(crypt.text(QStringLiteral("e")).trimmed(), QStringLiteral("TRUE"));
        crypt.close();

        // There is no IF NOT EXISTS and no clean-up, so a second run on the same database stops at
        // this statement; the script has to supply an empty one.
        db.executeImmediate(QByteArrayLiteral("CREATE TABLE CONTADOR (N INTEGER, NOME VARCHAR(40))"));
        db.executeImmediate(QStringLiteral("INSERT INTO CONTADOR VALUES (1, 'Óleo hidráulico')"));
        // Not idempotent: run once, it gives 2.
        db.executeImmediate(QByteArrayLiteral("UPDATE CONTADOR SET N = N + 1"));
        FirebirdQuery query(db);
        query.setSql(QStringLiteral("SELECT N, NOME FROM CONTADOR WHERE NOME = ?"));
        // The row was written with the text inside the statement and is now sought with it as a
        // parameter. It is found only if both ways encode the accented letters to the same bytes.
        query.bindText(0, QStringLiteral("Óleo hidráulico"));
        query.open();
        QVERIFY(!query.eof());
        QCOMPARE(query.integer(QStringLiteral("n")), 2);
        QCOMPARE(query.text(QStringLiteral("nome")), QStringLiteral("Óleo hidráulico"));
        query.close();
        // The text went in as Windows-1252 bytes (the connection's character set is NONE).
        FirebirdQuery bytes(db);
        bytes.setSql(QByteArrayLiteral("SELECT OCTET_LENGTH(NOME) L FROM CONTADOR"));
        bytes.open();
        // One byte for each of the 15 characters: 4 for the first word, 1 for the blank, 10 for
        // the second. In UTF-8 the two accented letters would take two bytes each and give 17.
        QCOMPARE(bytes.integer(QStringLiteral("l")), 15);
    }

    void firebirdErrorsKeepTheirCodes_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<long>("code");
        QTest::newRow("table unknown")
            << QByteArrayLiteral("SELECT * FROM NAO_EXISTE") << fbcode::tableUnknown;
        QTest::newRow("syntax") << QByteArrayLiteral("SELEC 1 FROM RDB$DATABASE") << fbcode::tokenUnknown;
    }
    void firebirdErrorsKeepTheirCodes()
    {
        QFETCH(QByteArray, sql);
        QFETCH(long, code);
        FirebirdConnection db;
        fbParams(db);
        db.open();
        try {
            db.executeImmediate(sql);
            QFAIL("the statement should fail");
        } catch (const Error& error) {
            // On a mismatch the server's message is printed, which tells more than the failed
            // comparison.
            QVERIFY2(error.hasCode(code), qPrintable(error.message()));
        }
    }

    void firebirdWrongPasswordIsALoginFailure()
    {
        FirebirdConnection db;
        fbParams(db);
        // Replaces the right password that fbParams has just set, so it must come after that call;
        // the other settings stay valid and only the login can fail.
        db.params().setValue(QStringLiteral("Password"), QStringLiteral("errada"));
        try {
            db.open();
            QFAIL("the login should fail");
        } catch (const Error& error) {
            QVERIFY2(error.hasCode(fbcode::loginFailed), qPrintable(error.message()));
        }
        // The failed open must leave the connection object closed, not half open.
        QVERIFY(!db.connected());
    }

    void mysqlThroughTheServer()
    {
        MySqlConnection db;
        mysqlParams(db);
        db.open();
        QVERIFY(mySqlClientLoaded());
        MySqlQuery create(db);
        create.setSql(QStringLiteral("CREATE TABLE IF NOT EXISTS windb (n INT, texto LONGBLOB)"));
        create.exec();
        // With IF NOT EXISTS above, this lets the test run again on the same database: rows of an
        // earlier run are gone before the insert.
        create.setSql(QStringLiteral("DELETE FROM windb"));
        create.exec();
        // A BLOB of a few MB with every byte value, as scripts are kept.
        QByteArray blob(3 * 1024 * 1024 + 5, '\0');
        // 131 is odd, so any 256 consecutive positions give all 256 byte values: 0, 131, 6 (262 -
        // 256), 137 and so on. Zero bytes and quotes are among them, which would show a value cut
        // short or wrongly escaped.
        for (qsizetype i = 0; i < blob.size(); ++i)
            blob[i] = char(i * 131);
        MySqlQuery insert(db);
        insert.setSql(QStringLiteral("INSERT INTO windb VALUES (?, ?)"));
        insert.bindInteger(0, 7);
        insert.bindBytes(1, blob);
        // exec() returns the number of rows affected.
        QCOMPARE(insert.exec(), quint64(1));
        MySqlQuery select(db);
        select.setSql(QStringLiteral("SELECT n, texto FROM windb WHERE n = ?"));
        select.bindInteger(0, 7);
        select.open();
        QVERIFY(!select.eof());
        QVERIFY(select.bytes(QStringLiteral("texto")) == blob);
    }

    void mysqlWrongPasswordFails()
    {
        MySqlConnection db;
        mysqlParams(db);
        db.params().setValue(QStringLiteral("Password"), QStringLiteral("errada"));
        QVERIFY_THROWS_EXCEPTION(Error, db.open());
        QVERIFY(!db.connected());
    }

private:
    // Only sets parameters; the caller opens the connection and may change a value first, as the
    // wrong-password test does. The server's address and port are part of the Database value.
    static void fbParams(FirebirdConnection& db)
    {
        db.params().setValue(QStringLiteral("Database"), env("ZU_WINE_FB_DATABASE"));
        db.params().setValue(QStringLiteral("User_Name"), env("ZU_WINE_FB_USER"));
        db.params().setValue(QStringLiteral("Password"), env("ZU_WINE_FB_PASSWORD"));
    }
    // Unlike Firebird, the server and port are parameters of their own, with the port passed as
    // text.
    static void mysqlParams(MySqlConnection& db)
    {
        db.params().setValue(QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
        db.params().setValue(QStringLiteral("Port"), env("ZU_WINE_MYSQL_PORT"));
        db.params().setValue(QStringLiteral("Database"), env("ZU_WINE_MYSQL_DATABASE"));
        db.params().setValue(QStringLiteral("User_Name"), env("ZU_WINE_MYSQL_USER"));
        db.params().setValue(QStringLiteral("Password"), env("ZU_WINE_MYSQL_PASSWORD"));
    }
};

QTEST_GUILESS_MAIN(TestWinDb)
#include "tst_windb.moc"
