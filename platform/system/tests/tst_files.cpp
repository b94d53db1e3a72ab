// File replacement, the names a Windows folder can hold, the Windows folder and the machine type
// of a PE image.
#include "platform/core/error.h"
#include "platform/system/files.h"
#include "platform/system/peimage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace zu::sys;

namespace {

// The smallest header that names a machine: "MZ", the PE header's offset at 0x3C, "PE\0\0" and
// the machine field there.
QByteArray peHeader(quint16 machine, quint32 peOffset = 0x80)
{
    // The array is zero-filled, so a field not set below reads as 0. The 24 bytes after peOffset
    // hold the 4-byte signature and the 20-byte file header; with the default offset the result is
    // 128 + 24 = 152 bytes. peOffset must be at least 0x40, or the signature would overwrite the
    // offset field at 0x3C.
    QByteArray bytes(int(peOffset) + 24, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // PE fields are little-endian. Writing byte by byte gives the same result on every host: an
    // offset of 0x100 becomes 00 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[0x3C + i] = char((peOffset >> (8 * i)) & 0xFF);
    // The length is passed because the literal holds zeros. Without it the array would be cut to
    // "PE", and replacing 4 bytes by 2 would shorten the header.
    bytes.replace(int(peOffset), 4, QByteArray("PE\0\0", 4));
    bytes[int(peOffset) + 4] = char(machine & 0xFF);
    bytes[int(peOffset) + 5] = char(machine >> 8);
    return bytes;
}

// Opening for writing empties an existing file first, and a short write counts as failure. The
// file is closed on return, so the code under test finds the bytes in place.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes also proves
// that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QTest runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name. Tests that write files work in a temporary folder of their own, so none depends
// on what another left behind.
class TestFiles final : public QObject
{
    Q_OBJECT

private slots:
    void replaceFileReplacesAnExistingFile()
    {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("download.part"));
        const QString to = dir.filePath(QStringLiteral("Leiame.txt"));
        QVERIFY(writeFile(from, "new contents"));
        QVERIFY(writeFile(to, "old"));
        replaceFile(from, to);
        QCOMPARE(readFile(to), QByteArray("new contents"));
        // The source name must be gone: the file is moved, not copied.
        QVERIFY(!QFile::exists(from));
    }

    // A file set aside and then replaced: the old bytes under the aside name, the new ones in place,
    // and here the name is never missing (the aside name is a second link until the replacement),
    // even while the old file is held open as a running program's is. (On Windows a running
    // program's file may be renamed, a file opened for reading by QFile may not: the end-to-end run
    // under wine replaces the running updater itself.)
    void setAsideThenReplace()
    {
        QTemporaryDir dir;
        const QString installed = dir.filePath(QStringLiteral("zeltoupdate"));
        const QString aside = dir.filePath(QStringLiteral("anterior/zeltoupdate"));
        const QString staged = dir.filePath(QStringLiteral("nova"));
        QVERIFY(writeFile(installed, "old program"));
        QVERIFY(writeFile(staged, "new program"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("anterior"))));
        // The aside name is already taken, so setAside() has to replace an earlier file there. The
        // check for "old program" under that name at the end would otherwise find "an older one".
        QVERIFY(writeFile(aside, "an older one"));
        try {
#ifndef _WIN32
            // The file is opened before the swap and read only after it. On POSIX systems an open
            // file keeps its contents when its name is given to another file, so held still yields
            // the old bytes; overwriting the installed file in place would break that.
            QFile held(installed);
            QVERIFY(held.open(QIODevice::ReadOnly));
            setAside(installed, aside);
            // Between the two calls the installed name must still lead to the old program: a stop
            // at this point leaves something to start.
            QCOMPARE(readFile(installed), QByteArray("old program"));
            replaceFile(staged, installed);
            QCOMPARE(held.readAll(), QByteArray("old program"));
#else
            setAside(installed, aside);
            replaceFile(staged, installed);
#endif
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(readFile(installed), QByteArray("new program"));
        QCOMPARE(readFile(aside), QByteArray("old program"));
        try {
            // A failed setAside() must leave the earlier aside file alone, so the source has to
            // prove usable before that file is given up. QFAIL does not raise a zu::Error, so the
            // catch below cannot hide it.
            setAside(dir.filePath(QStringLiteral("missing")), aside);
            QFAIL("a missing file was set aside");
        } catch (const zu::Error&) {
        }
        QCOMPARE(readFile(aside), QByteArray("old program"));
    }

    void replaceFileFailsAndKeepsBothFiles()
    {
        QTemporaryDir dir;
        const QString to = dir.filePath(QStringLiteral("Leiame.txt"));
        QVERIFY(writeFile(to, "old"));
        try {
            // The missing file is the source, yet the message is expected to open with the
            // target's path.
            replaceFile(dir.filePath(QStringLiteral("missing.part")), to);
            QFAIL("a missing source replaced the file");
        } catch (const zu::Error& e) {
            // The system's own words and code, about the file concerned.
            QVERIFY2(e.message().startsWith(to + QStringLiteral(": ")), qPrintable(e.message()));
            // ENOENT is 2, the same number as the Windows code for a file not found, so one check
            // serves both systems.
            QVERIFY(e.hasCode(ENOENT));
        }
        QCOMPARE(readFile(to), QByteArray("old"));
        // A folder in the way is not replaced by a file.
        const QString from = dir.filePath(QStringLiteral("download.part"));
        QVERIFY(writeFile(from, "new"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Pasta")));
        // The folder is empty on purpose: even one with nothing to lose must stay, and the source
        // must survive the refusal.
        QVERIFY_THROWS_EXCEPTION(zu::Error, replaceFile(from, dir.filePath(QStringLiteral("Pasta"))));
        QCOMPARE(readFile(from), QByteArray("new"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Pasta"))).isDir());
    }

    void flushToDiskOfAMissingFileThrows()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("nada.zupart"));
        QVERIFY_THROWS_EXCEPTION(zu::Error, flushToDisk(missing));
        // Opening the file in a mode that creates it would make the flush succeed and leave an
        // empty file behind.
        QVERIFY(!QFile::exists(missing));
    }

    void safeWindowsFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain name") << QStringLiteral("Vostrane.rar") << true;
        QTest::newRow("blanks and accents inside") << QStringLiteral("Relatório de vendas.fr3") << true;
        QTest::newRow("no extension") << QStringLiteral("LEIAME") << true;
        // A device name counts only when it is the whole part before the first dot: CONSOLE.txt
        // passes, while aux.tar.gz further down does not.
        QTest::newRow("device name as part of a longer name") << QStringLiteral("CONSOLE.txt") << true;
        QTest::newRow("COM0 is no device") << QStringLiteral("COM0") << true;
        QTest::newRow("COM10 is no device") << QStringLiteral("COM10.txt") << true;
        QTest::newRow("dot inside") << QStringLiteral("a.b.c") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("current folder") << QStringLiteral(".") << false;
        QTest::newRow("parent folder") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("../Vostrane.exe") << false;
        QTest::newRow("backslash") << QStringLiteral("..\\Vostrane.exe") << false;
        // Without a backslash after the colon, Windows takes this as a path relative to the
        // current folder of drive C, so it could lead outside the intended folder.
        QTest::newRow("drive colon") << QStringLiteral("C:Vostrane.exe") << false;
        // On NTFS the part after the colon names a data stream of Vostrane.exe, not a file of its
        // own.
        QTest::newRow("stream colon") << QStringLiteral("Vostrane.exe:dados") << false;
        QTest::newRow("less than") << QStringLiteral("a<b") << false;
        QTest::newRow("greater than") << QStringLiteral("a>b") << false;
        QTest::newRow("double quote") << QStringLiteral("a\"b") << false;
        QTest::newRow("bar") << QStringLiteral("a|b") << false;
        QTest::newRow("question mark") << QStringLiteral("a?b") << false;
        QTest::newRow("asterisk") << QStringLiteral("*.exe") << false;
        QTest::newRow("tab") << QStringLiteral("a\tb") << false;
        QTest::newRow("line feed") << QStringLiteral("a\nb") << false;
        // The literal is split because a hex escape takes every hex digit that follows: "\x1fb"
        // would be one character, not 0x1F and a "b".
        QTest::newRow("unit separator 0x1F") << QStringLiteral("a\x1f"
                                                               "b")
                                             << false;
        // Windows drops dots and blanks at the end of a name, so this one would reach Vostrane.exe
        // under a spelling that compares as different.
        QTest::newRow("trailing dot") << QStringLiteral("Vostrane.exe.") << false;
        QTest::newRow("trailing blank") << QStringLiteral("Vostrane.exe ") << false;
        QTest::newRow("CON") << QStringLiteral("CON") << false;
        QTest::newRow("con in lower case") << QStringLiteral("con") << false;
        QTest::newRow("PRN with extension") << QStringLiteral("PRN.txt") << false;
        QTest::newRow("AUX with two extensions") << QStringLiteral("aux.tar.gz") << false;
        // The blanks before the dot do not save the name: it still stands for the device.
        QTest::newRow("NUL with blanks before the dot") << QStringLiteral("NUL  .txt") << false;
        QTest::newRow("COM1") << QStringLiteral("COM1") << false;
        QTest::newRow("com9 with extension") << QStringLiteral("com9.log") << false;
        QTest::newRow("LPT1") << QStringLiteral("LPT1") << false;
        QTest::newRow("Lpt9 with extension") << QStringLiteral("Lpt9.rar") << false;
    }
    void safeWindowsFileNames()
    {
        QFETCH(QString, name);
        QTEST(isSafeWindowsFileName(name), "safe");
    }

    void windowsDirectoryIsTheSystemsOwn()
    {
        const QString folder = windowsDirectory();
#ifdef _WIN32
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
        // The path needs a drive letter and something after the colon. With the next check,
        // "C:\Windows" passes while a bare "C:\" fails.
        QVERIFY(folder.size() >= 3 && folder.at(1) == u':');
        QVERIFY(!folder.endsWith(u'\\'));
#else
        QVERIFY(folder.isEmpty());
#endif
    }

    void peMachineFromHeader_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("machine"); // -1: no PE image
        QTest::newRow("32-bit x86") << peHeader(kPeMachineI386) << int(kPeMachineI386);
        QTest::newRow("x86-64") << peHeader(kPeMachineAmd64) << int(kPeMachineAmd64);
        // 0x40 is the first offset after the 64-byte DOS header, the lowest one that does not
        // overlap it.
        QTest::newRow("header right after the DOS header")
            << peHeader(kPeMachineAmd64, 0x40) << int(kPeMachineAmd64);
        // Padding to 200 bytes makes the wrong first bytes the reason for refusal, not the length.
        // The literal is split because "E" is a hex digit and would join the escape.
        QTest::newRow("ELF file") << QByteArray("\x7f"
                                                "ELF\x02\x01\x01")
                                         .leftJustified(200, '\0')
                                  << -1;
        QTest::newRow("too short for a DOS header") << QByteArray("MZ") << -1;
        QTest::newRow("no PE signature") << peHeader(kPeMachineI386).replace("PE", "NE") << -1;
        // The cut leaves 130 bytes, of which the last two are "PE". The signature would end at
        // 0x84 and the machine field at 0x86, so a reader without a bounds check would run past
        // the end.
        QTest::newRow("PE offset beyond the bytes") << peHeader(kPeMachineI386, 0x80).left(0x82) << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }
    void peMachineFromHeader()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, machine);
        const auto found = peMachine(head);
        // No machine is mapped to -1, a value that no 16-bit machine field can equal.
        QCOMPARE(found ? int(*found) : -1, machine);
    }

    void foreignLibraryByMachine()
    {
        QTemporaryDir dir;
        const QString client32 = dir.filePath(QStringLiteral("fbclient32.dll"));
        const QString client64 = dir.filePath(QStringLiteral("fbclient64.dll"));
        const QString text = dir.filePath(QStringLiteral("fbclient.txt"));
        QVERIFY(writeFile(client32, peHeader(kPeMachineI386)));
        // The header starts at 256 here, so the reader must use more than the low byte of the
        // offset and read at least 262 bytes of the file.
        QVERIFY(writeFile(client64, peHeader(kPeMachineAmd64, 0x100)));
        QVERIFY(writeFile(text, "not a library"));

        // A 32-bit program passes over the 64-bit client, a 64-bit one over the 32-bit client.
        QVERIFY(!isForeignLibrary(client32, kPeMachineI386));
        QVERIFY(isForeignLibrary(client64, kPeMachineI386));
        QVERIFY(isForeignLibrary(client32, kPeMachineAmd64));
        QVERIFY(!isForeignLibrary(client64, kPeMachineAmd64));
        // What is no PE image, or cannot be read, is left to the loader.
        QVERIFY(!isForeignLibrary(text, kPeMachineI386));
        QVERIFY(!isForeignLibrary(dir.filePath(QStringLiteral("missing.dll")), kPeMachineI386));
        QCOMPARE(peMachineOfFile(client64), std::optional<quint16>(kPeMachineAmd64));
    }

    void ownMachineIsThisBuilds()
    {
#if defined(__x86_64__)
        // The expected value comes from the compiler's macros, independent of how ownPeMachine()
        // finds its answer.
        QCOMPARE(ownPeMachine(), kPeMachineAmd64);
#elif defined(__i386__)
        QCOMPARE(ownPeMachine(), kPeMachineI386);
#endif
#ifdef _WIN32
        // The test program itself is a PE image of its own kind.
        QCOMPARE(peMachineOfFile(QCoreApplication::applicationFilePath()),
                 std::optional<quint16>(ownPeMachine()));
#endif
    }
};

// This main creates a QCoreApplication, which applicationFilePath() needs.
QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
