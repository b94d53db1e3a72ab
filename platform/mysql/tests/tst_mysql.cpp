// The MySQL client layer against a real MariaDB server started for this test.
#include "platform/mysql/mysql.h"
#include "tests/support/mariadbfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

using namespace zu::db;
using zu::test::MariaDbFixture;

// Drives MySqlConnection and MySqlQuery against one MariaDB server, which initTestCase starts and
// the later tests share. The slots run in declaration order and rely on it: the bad library paths
// come while no client library is loaded, openAndClose then loads one, and
// libraryIsSettledOnceLoaded checks that this choice holds. Tests open their own connection from
// the fixture's parameters, but the tables are common, so a test that inserts rows either clears
// the tables first or deletes its rows at the end. Expected failures are caught as zu::Error and
// checked by code, by message text or just by being thrown.
class TestMySql final : public QObject
{
    Q_OBJECT

private:
    // Null until initTestCase has run; the helpers and tests dereference it without a check.
    std::unique_ptr<MariaDbFixture> m_server;
    // Removed with its contents when the test object goes. It holds the fake library, and the
    // missing one is a path inside it that is never created.
    QTemporaryDir m_dir;

    // Replaces the whole parameter set and then opens. A test that needs one setting changed does
    // these two steps itself and sets the value in between.
    void openConnection(MySqlConnection& connection) const
    {
        connection.params() = m_server->params();
        connection.open();
    }

    // Whether every thread of the process is stopped ("T" in its status line).
    static bool stopped(qint64 pid)
    {
        // The task directory has one entry per thread. A stop signal halts the threads one after
        // another, so looking at the process's main thread alone could answer too early.
        QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& thread : threads) {
            QFile stat(tasks.filePath(thread + QStringLiteral("/stat")));
            // A thread can end between the listing and this read; it is then passed over.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // The program name stands in parentheses and may itself hold blanks or parentheses, so
            // the last one marks its end. In "1234 (mariadbd) T 1" it is at index 14 and the state
            // letter at 16.
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0 || line.mid(close + 2, 1) != "T")
                return false;
        }
        // No threads listed means the process is gone, which must not pass for stopped.
        return !threads.isEmpty();
    }

    // The fixture's mariadbd, found by the port it listens on.
    qint64 serverProcess() const
    {
        // Compared with whole arguments below, so "--port=3306" does not match a server started
        // with "--port=33061".
        const QByteArray port = "--port=" + QByteArray::number(m_server->port());
        // The listing also has directories that are no processes; they drop out when their cmdline
        // cannot be opened or does not name mariadbd.
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            // The kernel separates the arguments with NUL bytes.
            const QList<QByteArray> arguments = cmdline.readAll().split('\0');
            if (!arguments.isEmpty() && arguments.first().endsWith("mariadbd") && arguments.contains(port))
                return entry.toLongLong();
        }
        // Zero means not found. The caller must check for it before kill(), where process 0 stands
        // for the caller's own process group.
        return 0;
    }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so they can count on
    // the server and the table.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        try {
            m_server = std::make_unique<MariaDbFixture>();
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        // All columns but id accept NULL, which the NULL checks need. DECIMAL(10,2) is why "1.5"
        // reads back as "1.50", and the unsigned BIGINT takes values beyond the signed 64-bit
        // range.
        m_server->execute(
            QStringLiteral("CREATE TABLE pessoa (id INT NOT NULL, nome VARCHAR(60), valor DECIMAL(10,2),"
                           " grande BIGINT UNSIGNED, foto LONGBLOB);"));
    }

    // Runs before any library has loaded: a wrong choice must be an error, and must not settle it.
    void badLibraryIsAnError_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("libmariadb.so.3"));
        // Only a marker: the test function turns it into a path in m_dir and writes the file.
        QTest::newRow("file that is no library") << QStringLiteral("text.so");
        // This one is a real library, so the failure has to come from looking up the client
        // functions and not from loading the file.
        QTest::newRow("library without the client API") << QStringLiteral("libQt6Core.so.6");
    }
    void badLibraryIsAnError()
    {
        QFETCH(QString, path);
        if (path == u"text.so") {
            // The file object ends with this block, so the text is flushed and closed before the
            // path is handed over.
            path = m_dir.filePath(path);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a library\n");
        }
        // Outside the try block on purpose: naming a bad path is accepted, and the error is
        // expected from open().
        setMySqlVendorLib(path);
        MySqlConnection connection;
        // The server settings are good ones, which leaves the library as the thing that can fail.
        connection.params() = m_server->params();
        try {
            connection.open();
            QFAIL("opened with a bad client library");
        } catch (const zu::Error& e) {
            QVERIFY(e.hasCode(mycode::libraryNotLoaded));
            QVERIFY2(!e.message().isEmpty(), "no message");
        }
        QVERIFY(!connection.connected());
        // Still unloaded, so the next row, and after the last row openAndClose, may choose another
        // library.
        QVERIFY(!mySqlClientLoaded());
    }

    void openAndClose()
    {
        // Also replaces the bad path that the last row of badLibraryIsAnError left behind, since
        // the choice outlives the connection it was made for.
        setMySqlVendorLib(QString()); // the loader's own search
        MySqlConnection connection;
        openConnection(connection);
        QVERIFY(mySqlClientLoaded());
        QVERIFY(connection.connected());
        connection.open(); // already open: nothing happens
        connection.close();
        QVERIFY(!connection.connected());
        // Closing twice is allowed, and the parameters survive it: the next open() gets no new
        // ones.
        connection.close();
        connection.open();
        QVERIFY(connection.connected());
    }

    void libraryIsSettledOnceLoaded()
    {
        QVERIFY(mySqlClientLoaded());
        setMySqlVendorLib(QString()); // the same choice again is fine
        // Once a library is loaded a different path is refused with an exception, and the next
        // line checks that the refused path was not stored.
        QVERIFY_THROWS_EXCEPTION(zu::Error, setMySqlVendorLib(QStringLiteral("/usr/lib/libmysql.so")));
        QCOMPARE(mySqlVendorLib(), QString());
    }

    // Each row changes one parameter of a working set, so the refusal can be traced to that
    // parameter.
    void refusedConnections_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        // Qt Test wants the streamed values and QFETCH to have exactly the column's type, hence
        // the L in 1044L below.
        QTest::addColumn<long>("code");
        QTest::addColumn<QString>("serverText");
        QTest::newRow("wrong password")
            << QStringLiteral("Password") << QStringLiteral("errada") << mycode::accessDenied
            << QStringLiteral("Access denied for user 'zelto'@'127.0.0.1' (using password: YES)");
        QTest::newRow("empty password")
            << QStringLiteral("Password") << QString() << mycode::accessDenied
            << QStringLiteral("Access denied for user 'zelto'@'127.0.0.1' (using password: NO)");
        // The login itself is good here; the server refuses the database, which has a code of its
        // own, different from accessDenied.
        QTest::newRow("database of someone else")
            << QStringLiteral("Database") << QStringLiteral("mysql") << 1044L
            << QStringLiteral("Access denied for user 'zelto'@'127.0.0.1' to database 'mysql'");
        // No server answers on this port, so there is no server text to expect; the message must
        // at least name the address tried.
        QTest::newRow("nothing listens") << QStringLiteral("Port") << QStringLiteral("1")
                                         << mycode::cannotConnect << QStringLiteral("127.0.0.1");
    }
    void refusedConnections()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(long, code);
        QFETCH(QString, serverText);
        MySqlConnection connection;
        connection.params() = m_server->params();
        connection.params().setValue(name, value);
        try {
            connection.open();
            // QFAIL records the failure and returns; it does not throw a zu::Error, so the handler
            // below cannot swallow it.
            QFAIL("the connection opened");
        } catch (const zu::Error& e) {
            QVERIFY2(e.message().contains(serverText), qPrintable(e.message()));
            // An error may carry no codes, and front() on an empty list is undefined; -1 is
            // printed in that case.
            QVERIFY2(e.hasCode(code),
                     qPrintable(QString::number(e.codes().empty() ? -1 : e.codes().front()) + e.message()));
        }
        QVERIFY(!connection.connected());
    }

    // Follows values from binding to reading back: quotes, four-byte characters, the largest
    // unsigned number and NULL, then the movement of the cursor and repeated runs of one query
    // object.
    void insertAndSelectWithParameters()
    {
        MySqlConnection connection;
        openConnection(connection);
        MySqlQuery insert(connection);
        insert.setSql(QStringLiteral("INSERT INTO pessoa (id, nome, valor, grande) VALUES (?, ?, ?, ?)"));
        // Text parameters throughout, as the forms pass them; the server converts.
        const QStringList names{QStringLiteral("João d'Ávila \\ \"x\""), QStringLiteral("Zé 😀"),
                                QStringLiteral("'); DROP TABLE pessoa; --")};
        // The same statement runs three times and only the bindings change, giving ids 1 to 3. The
        // names hold quotes, a backslash and SQL, and must arrive as plain data.
        for (int i = 0; i < names.size(); ++i) {
            insert.bindText(0, QString::number(i + 1));
            insert.bindText(1, names[i]);
            insert.bindText(2, QStringLiteral("1.5"));
            // This is 2^64 - 1, too large for a signed 64-bit integer; it has to come back below
            // as qulonglong.
            insert.bindText(3, QStringLiteral("18446744073709551615"));
            QCOMPARE(insert.exec(), 1u);
        }
        // The new statement has two placeholders where the old one had four. It can only run if
        // setSql drops the old bindings, because a surplus one is an error, as
        // parameterCountMustMatch shows.
        insert.setSql(QStringLiteral("INSERT INTO pessoa (id, nome) VALUES (?, ?)"));
        insert.bindInteger(0, 4);
        insert.bindNull(1);
        QCOMPARE(insert.exec(), 1u);

        MySqlQuery select(connection);
        select.setSql(
            QStringLiteral("SELECT id, nome AS Nome, valor, grande FROM pessoa WHERE id > ? ORDER BY id"));
        // The text "1" is compared with an INT column, so the rows with ids 2, 3 and 4 remain.
        select.bindText(0, QStringLiteral("1"));
        select.open();
        QVERIFY(select.active());
        QCOMPARE(select.columnCount(), 4);
        QCOMPARE(select.columnName(1), QStringLiteral("Nome"));
        QVERIFY(!select.eof());
        QCOMPARE(select.value(QStringLiteral("id")), QVariant(qlonglong(2)));
        QCOMPARE(select.value(QStringLiteral("NOME")), QVariant(names[1])); // names ignore letter case
        // DECIMAL is delivered as text, which keeps its scale; a double would turn 1.50 into 1.5.
        QCOMPARE(select.value(QStringLiteral("valor")), QVariant(QStringLiteral("1.50")));
        QCOMPARE(select.value(QStringLiteral("grande")), QVariant(qulonglong(18446744073709551615ULL)));
        QCOMPARE(select.bytes(QStringLiteral("nome")), names[1].toUtf8());
        select.next();
        QCOMPARE(select.text(QStringLiteral("nome")), names[2]);
        QCOMPARE(select.integer(QStringLiteral("id")), 3);
        select.next();
        QVERIFY(select.isNull(QStringLiteral("nome")));
        QVERIFY(select.value(QStringLiteral("nome")).isNull());
        // QCOMPARE treats a null and an empty QString as equal, so callers must use isNull() to
        // tell NULL from empty text.
        QCOMPARE(select.text(QStringLiteral("nome")), QString());
        select.next();
        QVERIFY(select.eof());
        // Past the last row there is no current row, and reading throws instead of giving an empty
        // value.
        QVERIFY_THROWS_EXCEPTION(zu::Error, select.value(QStringLiteral("id")));
        // Going back from the end works without running the statement again.
        select.first();
        QCOMPARE(select.integer(QStringLiteral("id")), 2);
        QVERIFY_THROWS_EXCEPTION(zu::Error, select.value(QStringLiteral("idade")));

        // The parameters stay bound for the next run.
        select.close();
        QVERIFY(!select.active());
        select.open();
        QCOMPARE(select.integer(QStringLiteral("id")), 2);

        select.setSql(QStringLiteral("SELECT COUNT(*) ct FROM pessoa WHERE nome = ?"));
        select.bindText(0, names[0]);
        select.open();
        QCOMPARE(select.integer(QStringLiteral("ct")), 1);
        select.bindText(0, QString()); // a null text is the empty text, not NULL
        // The query is still open from the run before. Unlike open() on a connection, this must
        // run the statement again with the new binding, or the count would stay 1.
        select.open();
        QCOMPARE(select.integer(QStringLiteral("CT")), 0);
        // The table is shared with later tests, so it is left empty.
        m_server->execute(QStringLiteral("DELETE FROM pessoa;"));
    }

    // Runs the catalogue queries on rows chosen so that each condition of the WHERE clause has
    // something to reject.
    void scriptCatalogue()
    {
        m_server->clearTables();
        m_server->addScript(QStringLiteral("TARVESSIMORO"), QStringLiteral("9"), "ok 9");
        m_server->addScript(QStringLiteral("TARVESSIMORO"), QStringLiteral("10"), "ok 10");
        m_server->addScript(QStringLiteral("TARVESSIMORO"), QStringLiteral("91"), "ok 91");
        // Version 92 passes the version test but is not released, so only the liberado condition
        // keeps it out.
        m_server->addScript(QStringLiteral("TARVESSIMORO"), QStringLiteral("92"), "held",
                            QStringLiteral("N"));
        m_server->addScript(QStringLiteral("OUTRO"), QStringLiteral("95"), "other");
        // The second password mixes a non-ASCII letter with both kinds of quote, to test character
        // set and escaping together.
        m_server->setFtpPasswords(QStringLiteral("1abc"), QStringLiteral("2\u00E7\"'"));

        MySqlConnection connection;
        openConnection(connection);
        MySqlQuery list(connection);
        list.setSql(QStringLiteral("select programa, versao from scripts where programa = ? and versao > ?"
                                   " and liberado = 'S' order by versao"));
        list.bindText(0, QStringLiteral("TARVESSIMORO"));
        // With "9" as the limit, "9" is not greater than itself, "10" is smaller as text, "92" is
        // not released and "95" belongs to another program. That leaves "91".
        list.bindText(1, QStringLiteral("9"));
        list.open();
        // A second statement while the first still stands on its rows, as the runner does.
        MySqlQuery text(connection);
        text.setSql(QStringLiteral("select texto from scripts where programa = ? and versao = ?"));
        QStringList seen;
        // The inner query is opened and closed on every pass over the same connection, and the
        // outer one must keep its rows and position meanwhile.
        for (; !list.eof(); list.next()) {
            text.bindText(0, list.text(QStringLiteral("programa")));
            text.bindText(1, list.text(QStringLiteral("versao")));
            text.open();
            seen << QString::fromLatin1(text.bytes(QStringLiteral("texto")));
            text.close();
        }
        // Versions compare as text: "10" sorts before "9".
        QCOMPARE(seen, QStringList{QStringLiteral("ok 91")});

        MySqlQuery password(connection);
        password.setSql(QStringLiteral("select senha_ftp2 from principal"));
        password.open();
        QCOMPARE(password.value(QStringLiteral("senha_ftp2")), QVariant(QStringLiteral("2\u00E7\"'")));
    }

    void otherColumnTypes()
    {
        MySqlConnection connection;
        openConnection(connection);
        MySqlQuery query(connection);
        // One column for each remaining kind: date and time, date, double (the exponent makes it
        // one), decimal and binary.
        query.setSql(
            QStringLiteral("SELECT CAST('2024-05-06 07:08:09' AS DATETIME) AS quando,"
                           " CAST('2024-05-06' AS DATE) AS dia, 0.5e0 AS f, 12.30 AS d, x'00ff' AS b"));
        query.open();
        // Dates are handed over as the server's text, not as QDateTime or QDate.
        QCOMPARE(query.value(QStringLiteral("quando")), QVariant(QStringLiteral("2024-05-06 07:08:09")));
        QCOMPARE(query.value(QStringLiteral("dia")), QVariant(QStringLiteral("2024-05-06")));
        QCOMPARE(query.value(QStringLiteral("f")), QVariant(0.5));
        QCOMPARE(query.text(QStringLiteral("f")), QStringLiteral("0.5"));
        QCOMPARE(query.value(QStringLiteral("d")), QVariant(QStringLiteral("12.30")));
        // The length is given because the data starts with a NUL byte, at which a plain C string
        // would end.
        QCOMPARE(query.value(QStringLiteral("b")), QVariant(QByteArray("\x00\xff", 2)));
    }

    void blobReadWhole()
    {
        // 716800 bytes, to show that a large value is delivered whole. The fixed seed below gives
        // the same bytes on every run, so a failure can be repeated.
        QByteArray blob(700 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(4711);
        for (char& c : blob)
            c = static_cast<char>(generator.bounded(256));
        m_server->clearTables();
        // Row 1 is written by the fixture and row 2 through bindBytes, so a fault in binding can
        // be told from a fault in reading.
        m_server->addScript(QStringLiteral("TARVESSIMORO"), QStringLiteral("1"), blob);

        MySqlConnection connection;
        openConnection(connection);
        MySqlQuery insert(connection);
        insert.setSql(
            QStringLiteral("INSERT INTO scripts (programa, versao, texto, liberado) VALUES (?, ?, ?, 'S')"));
        insert.bindText(0, QStringLiteral("TARVESSIMORO"));
        insert.bindText(1, QStringLiteral("2"));
        insert.bindBytes(2, blob);
        insert.exec();

        MySqlQuery select(connection);
        select.setSql(QStringLiteral("select versao, texto from scripts order by versao"));
        select.open();
        for (int i = 0; i < 2; ++i, select.next()) {
            QVERIFY(!select.eof());
            const QByteArray read = select.bytes(QStringLiteral("texto"));
            QCOMPARE(read.size(), blob.size());
            QVERIFY(read == blob);
            // A binary column has to stay a QByteArray; a conversion to text would damage such
            // bytes.
            QCOMPARE(select.value(QStringLiteral("texto")).typeId(), QMetaType::QByteArray);
        }
        QVERIFY(select.eof());
        // The server compares the checksums itself, so the stored bytes are checked without the
        // reading code under test.
        QCOMPARE(
            m_server->select(QStringLiteral("select md5(texto) = md5(%1) from scripts where versao = '2'")
                                 .arg(MariaDbFixture::bytesLiteral(blob))),
            QList<QStringList>{{QStringLiteral("1")}});
    }

    void failingStatements_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<long>("code");
        QTest::addColumn<QString>("serverText");
        QTest::newRow("missing table") << QStringLiteral("select * from nada") << mycode::tableMissing
                                       << QStringLiteral("Table 'mssistema.nada' doesn't exist");
        QTest::newRow("syntax") << QStringLiteral("selec 1") << mycode::syntaxError
                                << QStringLiteral("You have an error in your SQL syntax");
        // Both equal rows are in one statement, so it fails whatever earlier tests left in the
        // table.
        QTest::newRow("duplicate key")
            << QStringLiteral("insert into scripts (programa, versao) values ('A', '1'), ('A', '1')") << 1062L
            << QStringLiteral("Duplicate entry 'A-1' for key 'PRIMARY'");
    }
    void failingStatements()
    {
        QFETCH(QString, sql);
        QFETCH(long, code);
        QFETCH(QString, serverText);
        MySqlConnection connection;
        openConnection(connection);
        MySqlQuery query(connection);
        query.setSql(sql);
        try {
            query.open();
            QFAIL("the statement ran");
        } catch (const zu::Error& e) {
            QVERIFY2(e.message().contains(serverText), qPrintable(e.message()));
            QVERIFY(e.hasCode(code));
        }
        // A failed open() must leave the query inactive, and the same query object has to run the
        // next statement.
        QVERIFY(!query.active());
        // The connection goes on working.
        query.setSql(QStringLiteral("select 1 as um"));
        query.open();
        QCOMPARE(query.integer(QStringLiteral("um")), 1);
    }

    void parameterCountMustMatch()
    {
        MySqlConnection connection;
        openConnection(connection);
        MySqlQuery query(connection);
        query.setSql(QStringLiteral("select ? as a, ? as b"));
        query.bindText(0, QStringLiteral("x"));
        // One of two placeholders is bound, which must be an error and not a silent NULL. The
        // first binding survives the failure, so adding the second is enough.
        QVERIFY_THROWS_EXCEPTION(zu::Error, query.open());
        query.bindText(1, QStringLiteral("y"));
        query.open();
        QCOMPARE(query.text(QStringLiteral("b")), QStringLiteral("y"));
        // A binding beyond the last placeholder is refused as well, not ignored.
        query.bindText(2, QStringLiteral("z"));
        QVERIFY_THROWS_EXCEPTION(zu::Error, query.open());
    }

    // A server that stops answering (its process stopped, the socket still open): the waiting call
    // fails within its limit, naming the server, whether it waits for the login or for a result.
    void stoppedServerFailsWithinTheLimit_data()
    {
        QTest::addColumn<bool>("connectFirst");
        QTest::newRow("a query on an open connection") << true;
        QTest::newRow("a new connection") << false;
    }
    void stoppedServerFailsWithinTheLimit()
    {
        QFETCH(bool, connectFirst);
        // Seconds. It is set for login, read and write alike, because the two rows wait in
        // different calls.
        constexpr int limit = 2;
        MySqlConnection connection;
        connection.params() = m_server->params();
        for (const QString& name :
             {QStringLiteral("LoginTimeout"), QStringLiteral("ReadTimeout"), QStringLiteral("WriteTimeout")})
            connection.params().setValue(name, QString::number(limit));
        if (connectFirst)
            connection.open();
        const qint64 server = serverProcess();
        // Must come before kill(): signal 0 as a process number would stop this test's own group.
        QVERIFY(server > 0);
        QCOMPARE(::kill(static_cast<pid_t>(server), SIGSTOP), 0);
        // Wakes the server on every way out, including the returns inside QFAIL and QVERIFY.
        // Otherwise the next test, which uses the same server, would hang on it.
        const auto resume = qScopeGuard([server] { ::kill(static_cast<pid_t>(server), SIGCONT); });
        QTRY_VERIFY(stopped(server)); // the signal takes effect a moment later

        QElapsedTimer clock;
        clock.start();
        try {
            if (!connectFirst)
                connection.open();
            // Reached only when the connection was opened before the stop; in the other row open()
            // has already thrown.
            MySqlQuery query(connection);
            query.setSql(QStringLiteral("select count(*) as n from pessoa"));
            query.open();
            QFAIL("the stopped server answered");
        } catch (const zu::Error& e) {
            const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
            QVERIFY2(e.message().contains(server), qPrintable(e.message()));
        }
        // With a limit of 2 the bound is 7000 ms: the limit itself plus five seconds for a slow
        // machine.
        QVERIFY2(clock.elapsed() < (limit + 5) * 1000, qPrintable(QString::number(clock.elapsed())));
    }

    // A query may outlive its session and even its connection object. It keeps its SQL text,
    // becomes inactive and throws when opened without a live connection.
    void closingTheConnectionClosesItsQueries()
    {
        auto connection = std::make_unique<MySqlConnection>();
        openConnection(*connection);
        MySqlQuery query(*connection);
        query.setSql(QStringLiteral("select 1 as um"));
        query.open();
        connection->close();
        QVERIFY(!query.active());
        QVERIFY_THROWS_EXCEPTION(zu::Error, query.open());
        connection->open();
        query.open(); // prepared anew on the new session
        QCOMPARE(query.integer(QStringLiteral("um")), 1);
        // Destroys the connection under a living query, which from here on must not touch the dead
        // object.
        connection.reset(); // the query outlives its connection
        QVERIFY(!query.active());
        QVERIFY_THROWS_EXCEPTION(zu::Error, query.open());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMySql)
#include "tst_mysql.moc"
