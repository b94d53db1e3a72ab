// Creating the waiting window: the scripts-server credentials, the window's working size and the
// choice of both client libraries. No connection is opened here, so the library paths may be set
// again and again in this process.
#include "platform/db/firebird.h"
#include "platform/mysql/mysql.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/aguarde.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using zu::scripts::LibraryFolders;
using zu::scripts::LibrarySystem;

namespace {

// Compared letter by letter with what the operator is shown when no Firebird candidate exists.
const QString kNoFirebird = u"Arquivo do Firebird fbclient.dll não encontrado."_s;

// The order is working folder, program folder, Windows folder. Only the program folder ends in a
// separator; the lists expected below show that one is added after the others.
const LibraryFolders kWindowsFolders{u"C:\\Tarv"_s, u"C:\\Tarv\\bin\\"_s, u"C:\\WINDOWS"_s};

// Stands in for the disk, so Windows paths can be tried on any system. The list is captured by
// value because the returned function outlives the argument. Paths must match exactly, including
// letter case.
zu::sys::ExistenceTest existing(const QStringList& files)
{
    return [files](const QString& path) { return files.contains(path); };
}

// Makes an empty file, as the search depends on existence alone. A failing QVERIFY marks the test
// as failed but leaves only this helper, so the caller carries on.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Turns plain text into the form the settings hold, through the ANSI code page and back to a
// QString. The key is a single digit.
QString scrambled(const QString& plain, int key)
{
    return zu::text::fromAnsi(zu::settings::scrambleAnsi(zu::text::toAnsi(plain), key));
}

} // namespace

class AguardeTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before every test and, for tests with data, before every row.
    void init()
    {
        // Drops the messages of earlier tests, which would otherwise be counted in this one.
        testOperator() = ScriptedOperator();
        // Replacing the pointer deletes the previous folder together with its files, so each row
        // begins with an empty working folder.
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_folder->path()));
    }

    void creation()
    {
        zu::settings::DeploymentSettings settings;
        settings.scriptsHost = u"scripts.example"_s;
        settings.scriptsUser = scrambled(u"vendedor"_s, 3);
        settings.scriptsPassword = scrambled(u"s3nh@ç"_s, 9);
        settings.localUser = u"SYSDBA"_s;
        settings.localPassword = scrambled(u"masterkey"_s, 5);
        zu::scripts::ScriptRunner runner(settings);
        Taguarde aguarde(nullptr, testOperator(), runner);

        QCOMPARE(aguarde.runner().catalogue().params().value(u"User_Name"_s), u"vendedor"_s);
        QCOMPARE(aguarde.runner().catalogue().params().value(u"Password"_s), u"s3nh@ç"_s);
        QCOMPARE(aguarde.runner().catalogue().params().value(u"DriverID"_s), u"MySQL"_s);
        QCOMPARE(aguarde.runner().catalogue().params().value(u"Server"_s), u"scripts.example"_s);
        QCOMPARE(aguarde.runner().catalogue().params().value(u"Database"_s), u"mssistema"_s);
        QCOMPARE(aguarde.runner().catalogue().params().value(u"Port"_s), QString()); // the standard port

        const QStringList& local = aguarde.runner().localDatabase().params().lines();
        QCOMPARE(local.value(0), u"Database="_s);
        QCOMPARE(aguarde.runner().localDatabase().params().value(u"DriverID"_s), u"IB"_s);
        QCOMPARE(aguarde.runner().localDatabase().params().value(u"User_Name"_s), u"SYSDBA"_s);
        QCOMPARE(aguarde.runner().localDatabase().params().value(u"Password"_s), u"masterkey"_s);
        QCOMPARE(aguarde.runner().localDatabase().params().value(u"SQLDialect"_s), u"1"_s);
        QCOMPARE(aguarde.runner().localDatabase().params().value(u"PageSize"_s), u"4096"_s);

        QVERIFY(aguarde.runner().programCode().isEmpty());
        QCOMPARE(aguarde.tag(), 0);
        QCOMPARE(aguarde.size(), QSize(183, 90));
        QCOMPARE(aguarde.pos(), QPoint(150, 105));
        QVERIFY(aguarde.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!aguarde.runner().catalogue().connected());
        QVERIFY(!aguarde.runner().localDatabase().connected());
        // This machine has the client in its system library folder: found without a message.
        if (QFile::exists(u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2"_s)) {
            QCOMPARE(zu::db::firebirdVendorLib(), u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2"_s);
            QVERIFY(testOperator().messages.isEmpty());
        }
    }

    void creationDefaults()
    {
        zu::settings::DeploymentSettings settings;
        settings.scriptsPort = 3307;
        settings.scriptsUser = u"A-user"_s; // not a digit: key 0, the first character dropped
        settings.scriptsPassword = u"7"_s;  // one character: empty
        zu::scripts::ScriptRunner runner(settings);
        Taguarde aguarde(nullptr, testOperator(), runner);
        QCOMPARE(aguarde.runner().catalogue().params().value(u"Port"_s), u"3307"_s);
        QCOMPARE(aguarde.runner().catalogue().params().value(u"User_Name"_s), u"-user"_s);
        QCOMPARE(aguarde.runner().catalogue().params().value(u"Password"_s), QString());
        QCOMPARE(aguarde.runner().localDatabase().params().value(u"User_Name"_s), u"root"_s);
        QCOMPARE(aguarde.runner().localDatabase().params().value(u"Password"_s), QString());
    }

    // The first character is the key k, and each later code is the plain one plus k times the
    // multiplier M. Under key 2 an "a" is stored as 97 + 2M, and undoing it subtracts 2M. A result
    // below zero wraps round, by 256 for ANSI bytes and by 65536 for wide characters.
    void unscrambling_data()
    {
        QTest::addColumn<QByteArray>("ansi");
        QTest::addColumn<QByteArray>("ansiPlain");
        QTest::addColumn<QString>("wide");
        QTest::addColumn<QString>("widePlain");
        // Taken from the code under test, so the rows follow the multiplier whatever its value.
        const int m = zu::settings::ScrambleMultiplier;
        // Without a first character there is no key, and the result is empty too.
        QTest::newRow("empty") << QByteArray() << QByteArray() << QString() << QString();
        QTest::newRow("one character") << QByteArray("5") << QByteArray() << u"5"_s << QString();
        // Key 0 subtracts nothing, but the first character is dropped all the same.
        QTest::newRow("first character not a digit: key 0")
            << QByteArray("Aabc") << QByteArray("abc") << u"Aabc"_s << u"abc"_s;
        // 'a' + 2M and 'b' + 2M under key 2
        QTest::newRow("key 2") << (QByteArray("2") + char('a' + 2 * m) + char('b' + 2 * m))
                               << QByteArray("ab") << (u"2"_s + QChar(u'a' + 2 * m) + QChar(u'b' + 2 * m))
                               << u"ab"_s;
        // codes below k * M wrap around to the top of the range
        QTest::newRow("wrap-around") << QByteArray("9\x01", 2) << QByteArray(1, char(1 - 9 * m + 256))
                                     << (u"9"_s + QChar(1)) << QString(QChar(char16_t(1 - 9 * m + 65536)));
    }
    void unscrambling()
    {
        QFETCH(QByteArray, ansi);
        QFETCH(QByteArray, ansiPlain);
        QFETCH(QString, wide);
        QFETCH(QString, widePlain);
        // Both variants are checked on the same case, since they differ in the size of a character
        // and so in where codes wrap.
        QCOMPARE(Taguarde::DESEMBARALHA_ANSI(ansi), ansiPlain);
        QCOMPARE(Taguarde::DESEMBARALHA(wide), widePlain);
    }

    // Order decides the choice, so the whole list is compared. The newer library name is tried in
    // all folders of the first group before gds32, which is looked for in the two system folders
    // only. Among the installed versions 3.0 is the one without a bin folder.
    void windowsCandidatesInOrder()
    {
        const QStringList expected{
            u"C:\\Tarv\\fbclient.dll"_s,
            u"C:\\Tarv\\bin\\fbclient.dll"_s,
            u"C:\\WINDOWS\\SYSWOW64\\fbclient.dll"_s,
            u"C:\\WINDOWS\\system32\\fbclient.dll"_s,
            u"C:\\WINDOWS\\SYSWOW64\\gds32.dll"_s,
            u"C:\\WINDOWS\\system32\\gds32.dll"_s,
            u"C:\\Program Files (x86)\\Firebird\\Firebird_2_0\\bin\\fbclient.dll"_s,
            u"C:\\Program Files (x86)\\Firebird\\Firebird_2_1\\bin\\fbclient.dll"_s,
            u"C:\\Program Files (x86)\\Firebird\\Firebird_2_5\\bin\\fbclient.dll"_s,
            u"C:\\Program Files (x86)\\Firebird\\Firebird_3_0\\fbclient.dll"_s,
            u"C:\\Program Files\\Firebird\\Firebird_2_0\\bin\\fbclient.dll"_s,
            u"C:\\Program Files\\Firebird\\Firebird_2_1\\bin\\fbclient.dll"_s,
            u"C:\\Program Files\\Firebird\\Firebird_2_5\\bin\\fbclient.dll"_s,
            u"C:\\Program Files\\Firebird\\Firebird_3_0\\fbclient.dll"_s,
        };
        QCOMPARE(zu::scripts::firebirdLibraryCandidates(LibrarySystem::Windows, kWindowsFolders), expected);
    }

    void windowsFirebirdChoice_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("working folder beats the system folder")
            << QStringList{u"C:\\WINDOWS\\system32\\fbclient.dll"_s, u"C:\\Tarv\\fbclient.dll"_s}
            << u"C:\\Tarv\\fbclient.dll"_s;
        QTest::newRow("program folder before the system folders")
            << QStringList{u"C:\\WINDOWS\\SYSWOW64\\fbclient.dll"_s, u"C:\\Tarv\\bin\\fbclient.dll"_s}
            << u"C:\\Tarv\\bin\\fbclient.dll"_s;
        QTest::newRow("fbclient in system32 before gds32 in SYSWOW64")
            << QStringList{u"C:\\WINDOWS\\SYSWOW64\\gds32.dll"_s, u"C:\\WINDOWS\\system32\\fbclient.dll"_s}
            << u"C:\\WINDOWS\\system32\\fbclient.dll"_s;
        QTest::newRow("gds32 in a system folder")
            << QStringList{u"C:\\WINDOWS\\system32\\gds32.dll"_s} << u"C:\\WINDOWS\\system32\\gds32.dll"_s;
        QTest::newRow("gds32 only in the working folder: none")
            << QStringList{u"C:\\Tarv\\gds32.dll"_s, u"C:\\Tarv\\bin\\gds32.dll"_s} << QString();
        QTest::newRow("2.0 before 2.5")
            << QStringList{u"C:\\Program Files (x86)\\Firebird\\Firebird_2_5\\bin\\fbclient.dll"_s,
                           u"C:\\Program Files (x86)\\Firebird\\Firebird_2_0\\bin\\fbclient.dll"_s}
            << u"C:\\Program Files (x86)\\Firebird\\Firebird_2_0\\bin\\fbclient.dll"_s;
        QTest::newRow("2.5 on the Windows drive")
            << QStringList{u"C:\\Program Files (x86)\\Firebird\\Firebird_2_5\\bin\\fbclient.dll"_s}
            << u"C:\\Program Files (x86)\\Firebird\\Firebird_2_5\\bin\\fbclient.dll"_s;
        QTest::newRow("2.5 on another drive: none")
            << QStringList{u"D:\\Program Files (x86)\\Firebird\\Firebird_2_5\\bin\\fbclient.dll"_s}
            << QString();
        QTest::newRow("3.0 without bin only")
            << QStringList{u"C:\\Program Files\\Firebird\\Firebird_3_0\\bin\\fbclient.dll"_s,
                           u"C:\\Program Files\\Firebird\\Firebird_3_0\\fbclient.dll"_s}
            << u"C:\\Program Files\\Firebird\\Firebird_3_0\\fbclient.dll"_s;
        QTest::newRow("nothing at all") << QStringList{} << QString();
    }
    void windowsFirebirdChoice()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, chosen);
        zu::scripts::ScriptRunner runner({});
        Taguarde aguarde(nullptr, testOperator(), runner);
        testOperator().messages.clear();
        aguarde.ARRUMA_LIB(LibrarySystem::Windows, kWindowsFolders, existing(files));
        QCOMPARE(zu::db::firebirdVendorLib(), chosen);
        QCOMPARE(testOperator().messages, chosen.isEmpty() ? QStringList{kNoFirebird} : QStringList{});
    }

    void windowsMySqlChoice_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("working folder first")
            << QStringList{u"C:\\Tarv\\bin\\libmysql.dll"_s, u"C:\\Tarv\\libmysql.dll"_s}
            << u"C:\\Tarv\\libmysql.dll"_s;
        QTest::newRow("then the program folder")
            << QStringList{u"C:\\Tarv\\bin\\libmysql.dll"_s} << u"C:\\Tarv\\bin\\libmysql.dll"_s;
        QTest::newRow("none: the default search, no message")
            << QStringList{u"C:\\WINDOWS\\system32\\libmysql.dll"_s} << QString();
    }
    void windowsMySqlChoice()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, chosen);
        zu::scripts::ScriptRunner runner({});
        Taguarde aguarde(nullptr, testOperator(), runner);
        testOperator().messages.clear();
        aguarde.ARRUMA_LIB_MYSQL(LibrarySystem::Windows, kWindowsFolders, existing(files));
        QCOMPARE(zu::db::mySqlVendorLib(), chosen);
        QVERIFY(testOperator().messages.isEmpty());
    }

    // Real files in temporary folders, the system's own existence test.
    void linuxChoice_data()
    {
        QTest::addColumn<QStringList>("working");
        QTest::addColumn<QStringList>("program");
        QTest::addColumn<QStringList>("folders"); // folders, which do not count
        QTest::addColumn<QString>("firebird");    // "W/" and "P/" stand for the two folders
        QTest::addColumn<QString>("mysql");
        QTest::newRow("working folder first")
            << QStringList{u"libfbclient.so.2"_s, u"libmariadb.so.3"_s}
            << QStringList{u"libfbclient.so.2"_s, u"libmariadb.so.3"_s} << QStringList{}
            << u"W/libfbclient.so.2"_s << u"W/libmariadb.so.3"_s;
        QTest::newRow("the unversioned name in the working folder beats the program folder")
            << QStringList{u"libfbclient.so"_s, u"libmysqlclient.so"_s}
            << QStringList{u"libfbclient.so.2"_s, u"libmariadb.so.3"_s} << QStringList{}
            << u"W/libfbclient.so"_s << u"W/libmysqlclient.so"_s;
        QTest::newRow("then the program folder")
            << QStringList{} << QStringList{u"libfbclient.so"_s, u"libmysqlclient.so"_s} << QStringList{}
            << u"P/libfbclient.so"_s << u"P/libmysqlclient.so"_s;
        QTest::newRow("folders of those names do not count")
            << QStringList{} << QStringList{u"libfbclient.so"_s, u"libmysqlclient.so"_s}
            << QStringList{u"libfbclient.so.2"_s, u"libmariadb.so.3"_s} << u"P/libfbclient.so"_s
            << u"P/libmysqlclient.so"_s;
        QTest::newRow("neither folder: the system folder, and the loader for MySQL")
            << QStringList{} << QStringList{} << QStringList{}
            << u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2"_s << QString();
    }
    void linuxChoice()
    {
        QFETCH(QStringList, working);
        QFETCH(QStringList, program);
        QFETCH(QStringList, folders);
        QFETCH(QString, firebird);
        QFETCH(QString, mysql);
        if (firebird.startsWith(u'/') && !QFile::exists(firebird))
            QSKIP("the Firebird client is not installed in the system library folder");
        QTemporaryDir programDir;
        const QString w = QDir::currentPath();
        const QString p = programDir.path();
        for (const QString& name : std::as_const(working))
            touch(w + u'/' + name);
        for (const QString& name : std::as_const(program))
            touch(p + u'/' + name);
        for (const QString& name : std::as_const(folders))
            QVERIFY(QDir(w).mkdir(name));
        // Only a leading mark: a temporary folder's own name may end in "W" or "P".
        const auto resolve = [&](const QString& path) {
            if (path.startsWith(u"W/"_s))
                return w + path.mid(1);
            if (path.startsWith(u"P/"_s))
                return p + path.mid(1);
            return path;
        };

        zu::scripts::ScriptRunner runner({});
        Taguarde aguarde(nullptr, testOperator(), runner);
        testOperator().messages.clear();
        const LibraryFolders here{w, p + u'/', QString()};
        aguarde.ARRUMA_LIB(LibrarySystem::Linux, here, zu::sys::fileExists);
        aguarde.ARRUMA_LIB_MYSQL(LibrarySystem::Linux, here, zu::sys::fileExists);
        QCOMPARE(zu::db::firebirdVendorLib(), resolve(firebird));
        QCOMPARE(zu::db::mySqlVendorLib(), resolve(mysql));
        QVERIFY(testOperator().messages.isEmpty());
    }

    // Only the list is built, without a look at the disk, so the test gives the same result on
    // every machine. In each folder the versioned name comes first, and the old libgds name
    // follows after all the others.
    void linuxSystemFolders()
    {
        const QStringList candidates =
            zu::scripts::firebirdLibraryCandidates(LibrarySystem::Linux, {u"/w"_s, u"/p/"_s, QString()});
        const QStringList expected{
            u"/w/libfbclient.so.2"_s,
            u"/w/libfbclient.so"_s,
            u"/p/libfbclient.so.2"_s,
            u"/p/libfbclient.so"_s,
            u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2"_s,
            u"/usr/lib/x86_64-linux-gnu/libfbclient.so"_s,
            u"/usr/lib/libfbclient.so.2"_s,
            u"/usr/lib/libfbclient.so"_s,
            u"/usr/local/lib/libfbclient.so.2"_s,
            u"/usr/local/lib/libfbclient.so"_s,
            u"/usr/lib/x86_64-linux-gnu/libgds.so"_s,
            u"/usr/lib/libgds.so"_s,
            u"/usr/local/lib/libgds.so"_s,
        };
        QCOMPARE(candidates, expected);
    }

    void windowLook()
    {
        zu::scripts::ScriptRunner runner({});
        Taguarde aguarde(nullptr, testOperator(), runner);
        const QImage picture = aguarde.grab().toImage();
        QCOMPARE(picture.size(), QSize(183, 90));
        // black background outside the heading frame and the bar
        QCOMPARE(QColor(picture.pixel(5, 60)), QColor(Qt::black));
        QCOMPARE(QColor(picture.pixel(178, 80)), QColor(Qt::black));
        const auto* bar = aguarde.findChild<QProgressBar*>(u"pb1"_s);
        QVERIFY(bar);
        QCOMPARE(bar->geometry(), QRect(28, 68, 122, 17));
        QVERIFY(!bar->isTextVisible());
        if (const QString out = qEnvironmentVariable("ZELTO_PICTURES"); !out.isEmpty())
            picture.save(out + u"/aguarde.png"_s);
    }

private:
    // The working folder of the current test. It is deleted with its contents when init() replaces
    // it or the test object goes.
    std::unique_ptr<QTemporaryDir> m_folder;
};

ZELTO_TEST_MAIN(AguardeTest)
#include "tst_aguarde.moc"
