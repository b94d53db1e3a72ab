// The unpacker as the update run starts it: real unar on stored RAR 4 archives written here.
#include "platform/system/unpacker.h"
#include "tests/support/rarwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zu::sys;
using zu::test::RarEntry;

namespace {

// Replaces earlier contents and closes the file on return, so the unpacker started afterwards
// finds it complete.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A missing file reads as empty, which none of the expected contents are.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `root`, relative to it, sorted.
QStringList filesBelow(const QString& root)
{
    // Hidden files are included so that nothing the unpacker leaves behind escapes the comparison.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order. Sorting goes by character code, so capitals come before "_"
    // and "_" before small letters; expected lists must be written in that order.
    files.sort();
    return files;
}

const std::vector<RarEntry> kUpdate{
    {QStringLiteral("Vostrane.exe"), "new executable"},
    {QStringLiteral("leiame.txt"), "read me"},
    {QStringLiteral("OUTRO.EXE"), "other"},
    {QStringLiteral("sub\\x.exe"), "in a folder"},
    {QStringLiteral("sub\\deep\\Y.Exe"), "mixed case"},
    {QStringLiteral("sub\\notes.exe.txt"), "not an executable"},
    {QStringLiteral("..\\..\\escape.exe"), "climbs"},
    {QStringLiteral("C:\\absolute.exe"), "drive"},
    {QStringLiteral("\\rooted.exe"), "rooted"},
};

} // namespace

class TestUnpacker final : public QObject
{
    Q_OBJECT

    QString m_unar;

private slots:
    // Qt Test runs this before the tests and, if it fails, runs none of them, so they can rely on
    // m_unar being set.
    void initTestCase()
    {
        m_unar = findUnar();
        if (m_unar.isEmpty())
            QFAIL("unar is not installed (Debian package unar)");
    }

    void argumentsOfEachUnpacker()
    {
        // WinRAR gets its arguments as one string, hence the quotes around the destination, while
        // unar below gets a list that needs none.
        QCOMPARE(winrarArguments(QStringLiteral("Vostrane.rar"), QStringLiteral(".\\")),
                 QStringLiteral("x -o+ Vostrane.rar *.exe \".\\\""));
        QCOMPARE(winrarProgram(QStringLiteral("C:\\Program Files")),
                 QStringLiteral("C:\\Program Files\\winrar\\WinRAR.exe"));
        // The path looked for and the path started differ only in letter case, which Windows
        // ignores in file names.
        QCOMPARE(winrarCheckPath(QStringLiteral("C:\\Program Files")),
                 QStringLiteral("C:\\Program Files\\winrar\\winrar.exe"));
        // -f overwrites without asking, which matters as nobody is there to answer, and -D keeps
        // unar from adding a folder of its own. "--" ends the options, and the bracketed letters
        // match .exe, .EXE and .Exe alike.
        QCOMPARE(unarArguments(QStringLiteral("Vostrane.rar"), QStringLiteral("./")),
                 QStringList({QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-D"),
                              QStringLiteral("-nr"), QStringLiteral("-o"), QStringLiteral("./"),
                              QStringLiteral("--"), QStringLiteral("Vostrane.rar"),
                              QStringLiteral("*.[eE][xX][eE]")}));
#ifndef _WIN32
        // The destination is the folder part of the program's path, with its slash; a bare name
        // has none and gives "./".
        QCOMPARE(unpackDestination(QStringLiteral("Vostrane.exe")), QStringLiteral("./"));
        QCOMPARE(unpackDestination(QStringLiteral("/opt/t/Vostrane.exe")), QStringLiteral("/opt/t/"));
        const ProgramCommand command =
            unpackCommand(m_unar, QStringLiteral("Vostrane.rar"), QStringLiteral("./"));
        QCOMPARE(command.program, m_unar);
        QCOMPARE(command.arguments, unarArguments(QStringLiteral("Vostrane.rar"), QStringLiteral("./")));
#endif
    }

    void findsUnar()
    {
        QTemporaryDir dir;
        const QString plain = dir.filePath(QStringLiteral("unar"));
        QVERIFY(writeFile(plain, "#!/bin/sh\n"));
        // An explicit path is returned as given once it passes the checks, so this needs unar in
        // /usr/bin, where the Debian package puts it.
        QCOMPARE(findUnar(QStringLiteral("/usr/bin/unar")), QStringLiteral("/usr/bin/unar"));
        QCOMPARE(findUnar(dir.filePath(QStringLiteral("missing"))), QString());
        QCOMPARE(findUnar(plain), QString()); // not executable
        // A folder usually has its execute bits set, so that permission alone must not be enough.
        QCOMPARE(findUnar(dir.path()), QString());
        QVERIFY(QFileInfo(findUnar()).isAbsolute());
#ifndef _WIN32
        // A given path that is not executable yields nothing; there is no fallback to the search,
        // which happens only when the path is empty, as in the next line.
        QCOMPARE(unpackerProgram(QStringLiteral("C:\\Program Files"), plain), QString());
        QCOMPARE(unpackerProgram({}, {}), m_unar);
#endif
    }

    // Has lsar check the archive made by the test's own writer, so that a mistake in the writer is
    // not taken for one in the unpacker.
    void writtenArchivesPassTheirOwnChecks()
    {
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("t.rar"));
        QVERIFY(zu::test::writeStoredRar(archive, kUpdate));
        const QString lsar = QStandardPaths::findExecutable(QStringLiteral("lsar"));
        if (lsar.isEmpty())
            QSKIP("lsar is not installed");
        QProcess list;
        list.start(lsar, {QStringLiteral("-t"), archive});
        QVERIFY(list.waitForFinished(30000));
        const QByteArray output = list.readAllStandardOutput();
        QVERIFY2(list.exitCode() == 0, output.constData());
        // Nine is the number of entries in kUpdate; the two change together.
        QVERIFY2(output.contains("9 passed, 0 failed."), output.constData());
    }

    // The run's own way: Vostrane.rar in the working folder, destination "./", not waited for.
    void onlyExecutablesLandInsideTheDestination()
    {
        QTemporaryDir root;
        // Two levels up from a/b/work is still inside root, so an escape.exe that really climbed
        // would show up as a/escape.exe in the list of files.
        const QString work = root.filePath(QStringLiteral("a/b/work"));
        QVERIFY(QDir().mkpath(work));
        // The old program has to be overwritten, while the settings file, which the archive does
        // not hold, has to survive untouched.
        QVERIFY(writeFile(QDir(work).filePath(QStringLiteral("Vostrane.exe")), "old executable"));
        QVERIFY(writeFile(QDir(work).filePath(QStringLiteral("Vostrane.INI")), "settings"));
        QVERIFY(zu::test::writeStoredRar(QDir(work).filePath(QStringLiteral("Vostrane.rar")), kUpdate));

        // The archive name and the destination are relative, so they are resolved against the
        // working folder passed last.
        const auto unpacker = startUnpacker(m_unar, QStringLiteral("Vostrane.rar"),
                                            unpackDestination(QStringLiteral("Vostrane.exe")), work);
        QTRY_VERIFY_WITH_TIMEOUT(unpacker->finished(), 30000);
        QVERIFY(unpacker->endedWell());

        // "..\" entries become __Parent__ folders; drive and root prefixes are dropped.
        QCOMPARE(
            filesBelow(root.path()),
            QStringList({QStringLiteral("a/b/work/OUTRO.EXE"), QStringLiteral("a/b/work/Vostrane.INI"),
                         QStringLiteral("a/b/work/Vostrane.exe"), QStringLiteral("a/b/work/Vostrane.rar"),
                         QStringLiteral("a/b/work/__Parent__/__Parent__/escape.exe"),
                         QStringLiteral("a/b/work/absolute.exe"), QStringLiteral("a/b/work/rooted.exe"),
                         QStringLiteral("a/b/work/sub/deep/Y.Exe"), QStringLiteral("a/b/work/sub/x.exe")}));
        // The list of names would be the same had the old program been kept; only the contents
        // prove the replacement.
        QCOMPARE(readAll(QDir(work).filePath(QStringLiteral("Vostrane.exe"))), QByteArray("new executable"));
        QCOMPARE(readAll(QDir(work).filePath(QStringLiteral("sub/x.exe"))), QByteArray("in a folder"));
        QCOMPARE(readAll(QDir(work).filePath(QStringLiteral("Vostrane.INI"))), QByteArray("settings"));
    }

    void damagedArchiveIsReportedAsFailure_data()
    {
        QTest::addColumn<QByteArray>("archive");
        const QByteArray good = zu::test::storedRar({{QStringLiteral("Vostrane.exe"), "new executable"}});
        QByteArray badData = good;
        // The archive stores its data uncompressed, so the text can be found and one letter
        // changed while the recorded CRC stays as it was. `good` is not affected, as QByteArray
        // copies on write.
        badData[badData.indexOf("new executable")] = 'N';
        QTest::newRow("data that fails its CRC") << badData;
        // Keeps only "new", 3 of the 14 data bytes, while the headers before it stay whole.
        QTest::newRow("cut short") << good.left(good.indexOf("new executable") + 3);
        QTest::newRow("not an archive") << QByteArray("MZ this is no RAR");
        // An empty array stands for no file: the test then writes no Vostrane.rar.
        QTest::newRow("no archive at all") << QByteArray();
    }

    void damagedArchiveIsReportedAsFailure()
    {
        QFETCH(QByteArray, archive);
        QTemporaryDir work;
        if (!archive.isEmpty())
            QVERIFY(writeFile(work.filePath(QStringLiteral("Vostrane.rar")), archive));
        // A missing or broken archive does not stop the start itself; the failure is learnt from
        // how unar ends.
        const auto unpacker =
            startUnpacker(m_unar, QStringLiteral("Vostrane.rar"), QStringLiteral("./"), work.path());
        QTRY_VERIFY_WITH_TIMEOUT(unpacker->finished(), 30000);
        // An exit code shows that unar ended by itself and was not killed by a signal, so the next
        // check means a code other than 0.
        QVERIFY(unpacker->exitCode().has_value());
        QVERIFY(!unpacker->endedWell());
    }
};

QTEST_GUILESS_MAIN(TestUnpacker)
#include "tst_unpacker.moc"
