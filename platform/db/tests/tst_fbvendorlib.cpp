// The process-wide choice of the Firebird client library: bad paths are errors, not crashes, and
// do not settle the choice; a loaded library stays.
#include "platform/db/firebird.h"
#include "tests/support/firebirdfixture.h"

#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>

using zu::Error;
using zu::db::FirebirdConnection;

// Drives the process-wide library choice through its states in one process. The rows of
// badLibraryIsAnError set a path, try to open and expect an error, with no client loaded
// afterwards. defaultLibraryOpensAndStays then loads the default library. Qt Test runs slots in
// the order they are declared, and the failing rows must come first, because a loaded client can
// no longer be exchanged.
class TestFirebirdVendorLib : public QObject
{
    Q_OBJECT

private slots:
    void badLibraryIsAnError_data();
    void badLibraryIsAnError();
    void defaultLibraryOpensAndStays();

private:
    QTemporaryDir m_dir;
};

void TestFirebirdVendorLib::badLibraryIsAnError_data()
{
    QVERIFY(m_dir.isValid());
    // The file has a plausible library name, so only its content can make the load fail.
    QFile text(m_dir.filePath(QStringLiteral("libfbclient.so.2")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a library\n");
    text.close();

    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("fbclient.dll"))
                                  << QStringLiteral("not found");
    QTest::newRow("a folder") << m_dir.path() << QStringLiteral("not found");
    QTest::newRow("a text file") << text.fileName() << QStringLiteral("could not be loaded");
    // Qt's own core library is a genuine shared object, so this row gets past loading and reaches
    // the check of what the library offers.
    QTest::newRow("another library") << QLibraryInfo::path(QLibraryInfo::LibrariesPath) +
                                            QStringLiteral("/libQt6Core.so.6")
                                     << QStringLiteral("is not a Firebird client library");
}

void TestFirebirdVendorLib::badLibraryIsAnError()
{
    QFETCH(QString, path);
    QFETCH(QString, messagePart);

    zu::db::setFirebirdVendorLib(path);
    QCOMPARE(zu::db::firebirdVendorLib(), path);
    FirebirdConnection db;
    db.params().setValue(QStringLiteral("Database"), m_dir.filePath(QStringLiteral("x.fdb")));
    try {
        db.open();
        QFAIL("opened without a client library");
    } catch (const Error& error) {
        QVERIFY2(error.message().contains(path), qPrintable(error.message()));
        QVERIFY2(error.message().contains(messagePart), qPrintable(error.message()));
    }
    QVERIFY(!db.connected());
    // Holds after each row; otherwise the next row would meet a settled choice instead of its own
    // error.
    QVERIFY(!zu::db::firebirdClientLoaded());
}

void TestFirebirdVendorLib::defaultLibraryOpensAndStays()
{
    zu::db::setFirebirdVendorLib({}); // after the failures above, a new choice is still taken
    zu::test::FirebirdFixture fixture;
    // Making the fixture has already loaded the client, before this test opens a connection of its
    // own.
    QVERIFY(zu::db::firebirdClientLoaded());
    FirebirdConnection db;
    db.params() = fixture.params();
    db.open();
    QVERIFY(db.connected());

    // Loaded: another library cannot replace it, the same choice is accepted.
    try {
        zu::db::setFirebirdVendorLib(QStringLiteral("/elsewhere/libfbclient.so.2"));
        QFAIL("changed a loaded library");
    } catch (const Error& error) {
        QVERIFY2(error.message().contains(QStringLiteral("already loaded")), qPrintable(error.message()));
    }
    // The refused path was not recorded as the choice.
    QCOMPARE(zu::db::firebirdVendorLib(), QString());
    zu::db::setFirebirdVendorLib({});
    db.close();
    db.open();
    QVERIFY(db.connected());
}

QTEST_APPLESS_MAIN(TestFirebirdVendorLib)
#include "tst_fbvendorlib.moc"
