// What only Windows can show: the registry as a 32-bit process sees it, the "(x86)" rule on real
// folders, the detached start of WinRAR with its exact command line, the loading of a client
// library whose own dependencies lie beside it, a junction where the updater keeps its own folder,
// and the folder's lock. Runs under wine in tools/windows/test.sh, which
// writes the test keys with `wine reg add` and sets ZELTO_TEST_REGISTRY.
#include "platform/core/error.h"
#include "platform/db/dynlib.h"
#include "platform/system/files.h"
#include "platform/system/instancelock.h"
#include "platform/system/registry.h"
#include "platform/system/unpacker.h"
#include "tests/support/rarwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <vector>
#include <windows.h>
#include <winioctl.h>

using namespace zu::sys;

namespace {

const QString testKey = QStringLiteral("\\Software\\ZeltoUpdateTest");

// The helper programs are expected in a subfolder beside the test executable, so the current
// folder plays no part.
QString testProgram(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/testprograms/") + name;
}

// Answers every read with the one value it was given, whatever root, key or name is asked for.
// This lets programFilesFolder work on a temporary folder instead of the machine's own.
class FixedRegistry final : public RegistryReader
{
public:
    explicit FixedRegistry(QString value) : m_value(std::move(value)) {}
    RegistryValue read(RootKey, const QString&, const QString&) override { return m_value; }

private:
    QString m_value;
};

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison with the expected text.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestWindows final : public QObject
{
    Q_OBJECT

private slots:
    void registryValues()
    {
        if (qEnvironmentVariableIsEmpty("ZELTO_TEST_REGISTRY"))
            QSKIP("the test keys are written by tools/windows/test.sh");
        const auto reader = systemRegistryReader();
        QVERIFY(reader->isPresent());
        QCOMPARE(reader->read(RootKey::CurrentUser, testKey, QStringLiteral("Texto")),
                 RegistryValue(QStringLiteral("Atualização disponível")));
        // Expandable text comes back as stored, the reference not expanded.
        QCOMPARE(reader->read(RootKey::CurrentUser, testKey, QStringLiteral("Caminho")),
                 RegistryValue(QStringLiteral("%SystemRoot%\\system32")));
        // The number must come back as a 32-bit number, not as text; the next check covers its
        // conversion to decimal text.
        QCOMPARE(reader->read(RootKey::CurrentUser, testKey, QStringLiteral("Numero")),
                 RegistryValue(quint32(1234)));
        QCOMPARE(registryValueText(reader->read(RootKey::CurrentUser, testKey, QStringLiteral("Numero"))),
                 QStringLiteral("1234"));
    }

    // A value that is missing or of an unsupported kind gives the reader's own code, while a
    // missing key gives the system's. The cast to long is needed because the data must have
    // exactly the type of its column.
    void registryFailures_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<long>("code");
        QTest::newRow("missing value") << testKey << QStringLiteral("NaoExiste") << kRegistryReadError;
        QTest::newRow("binary value is a kind not read")
            << testKey << QStringLiteral("Binario") << kRegistryReadError;
        QTest::newRow("missing key") << QStringLiteral("\\Software\\ZeltoUpdateTest\\NaoExiste")
                                     << QStringLiteral("Texto") << long(ERROR_FILE_NOT_FOUND);
    }
    void registryFailures()
    {
        if (qEnvironmentVariableIsEmpty("ZELTO_TEST_REGISTRY"))
            QSKIP("the test keys are written by tools/windows/test.sh");
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(long, code);
        try {
            systemRegistryReader()->read(RootKey::CurrentUser, key, value);
            QFAIL("the read should fail");
        } catch (const zu::Error& error) {
            QVERIFY(error.hasCode(code));
            // The message must be the system's text for the same code, and the next check rules
            // out both being empty.
            QCOMPARE(error.message(), systemErrorText(code));
            QVERIFY(!error.message().isEmpty());
        }
    }

    void programFilesIsReadAsA32BitProcessSeesIt()
    {
        // 64-bit Windows gives a 32-bit process the "(x86)" folder; the 64-bit build reads the same.
        const QString value = registryValueText(systemRegistryReader()->read(
            RootKey::LocalMachine, QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion"),
            QStringLiteral("ProgramFilesDir")));
        // The leading blank is part of the expected ending, and case is ignored.
        QVERIFY2(value.endsWith(QStringLiteral(" (x86)"), Qt::CaseInsensitive), qPrintable(value));
    }

    void x86RuleOnRealFolders_data()
    {
        QTest::addColumn<bool>("in64BitFolder");
        QTest::addColumn<bool>("inX86Folder");
        QTest::addColumn<QString>("expected"); // relative to the test folder
        QTest::newRow("WinRAR only in the folder without (x86)")
            << true << false << QStringLiteral("Program Files");
        QTest::newRow("WinRAR in the (x86) folder") << false << true << QStringLiteral("Program Files (x86)");
        QTest::newRow("in both: the value itself") << true << true << QStringLiteral("Program Files (x86)");
        QTest::newRow("nowhere: the value unchanged")
            << false << false << QStringLiteral("Program Files (x86)");
    }
    void x86RuleOnRealFolders()
    {
        QFETCH(bool, in64BitFolder);
        QFETCH(bool, inX86Folder);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString root = QDir::toNativeSeparators(dir.path());
        // Both winrar folders are created in every row and only WinRAR.exe comes and goes, so the
        // rows show that the program file decides, not the folder.
        for (const auto& [wanted, folder] : {std::pair{in64BitFolder, QStringLiteral("Program Files")},
                                             std::pair{inX86Folder, QStringLiteral("Program Files (x86)")}}) {
            QVERIFY(QDir(dir.path()).mkpath(folder + QStringLiteral("/winrar")));
            if (wanted)
                QVERIFY(QFile::copy(testProgram(QStringLiteral("WinRAR.exe")),
                                    dir.filePath(folder + QStringLiteral("/winrar/WinRAR.exe"))));
        }
        // The registry value is the "(x86)" folder in all rows. Only when WinRAR.exe is missing
        // there and present in the other folder does the expected result lose the " (x86)" ending.
        FixedRegistry registry(root + QStringLiteral("\\Program Files (x86)"));
        QCOMPARE(programFilesFolder(registry), root + u'\\' + expected);
    }

    // An executable without a folder unpacks to ".\"; one with a folder unpacks to that folder,
    // with the closing backslash kept.
    void winrarStartsDetachedWithItsCommandLine_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("destination");
        QTest::newRow("executable in the working folder")
            << QStringLiteral("Vostrane.exe") << QStringLiteral(".\\");
        QTest::newRow("executable in a folder with a blank")
            << QStringLiteral("Sub Pasta\\Vostrane.exe") << QStringLiteral("Sub Pasta\\");
    }
    void winrarStartsDetachedWithItsCommandLine()
    {
        QFETCH(QString, executable);
        QFETCH(QString, destination);
        QTemporaryDir dir;
        const QString programFiles = QDir::toNativeSeparators(dir.filePath(QStringLiteral("Program Files")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Program Files/winrar")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("work/Sub Pasta")));
        QVERIFY(QFile::copy(testProgram(QStringLiteral("WinRAR.exe")), winrarProgram(programFiles)));
        const QString work = dir.filePath(QStringLiteral("work"));
        // A program of a few MB, and an entry the mask leaves alone.
        QByteArray newProgram(3 * 1024 * 1024 + 17, '\0');
        // A varied pattern, so that a piece lost, repeated or moved would show in the comparison
        // of contents; an all-zero file would hide it.
        for (qsizetype i = 0; i < newProgram.size(); ++i)
            newProgram[i] = char((i * 7919) >> 3);
        const QDateTime when(QDate(2025, 3, 10), QTime(14, 30));
        QVERIFY(zu::test::writeStoredRar(work + QStringLiteral("/Vostrane.rar"),
                                         {{QStringLiteral("Leiame.txt"), "nao extrair", when},
                                          {QStringLiteral("Vostrane.exe"), newProgram, when}}));

        QCOMPARE(unpackDestination(executable), destination);
        const QString program = unpackerProgram(programFiles);
        QCOMPARE(program, programFiles + QStringLiteral("\\winrar\\WinRAR.exe"));
        // The handle is dropped at once: the unpacker goes on by itself.
        startUnpacker(program, QStringLiteral("Vostrane.rar"), unpackDestination(executable), work).reset();

        const QString record = work + QStringLiteral("/winrar-call.txt");
        const QString unpacked = work + u'/' + QString(executable).replace(u'\\', u'/');
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(unpacked).size() == newProgram.size(), 20000);
        QFile file(unpacked);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == newProgram);
        QVERIFY(!QFile::exists(QFileInfo(unpacked).path() + QStringLiteral("/Leiame.txt")));
        const QStringList lines = readText(record).split(u'\n');
        // The raw line is compared, not split arguments: the program path is quoted because its
        // folder has a blank, and the destination keeps its backslash right before the closing
        // quote, as in ".\".
        QCOMPARE(lines.value(0),
                 u'"' + program + QStringLiteral("\" x -o+ Vostrane.rar *.exe \"") + destination + u'"');
        // The second line is the folder the unpacker ran in. Both sides are normalised, because
        // Windows reports it with backslashes and Qt uses forward slashes.
        QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(lines.value(1))), QDir::cleanPath(work));
    }

    void winrarEndIsKnownWhenTheHandleIsKept()
    {
        QTemporaryDir dir;
        const QString program = QDir::toNativeSeparators(dir.filePath(QStringLiteral("WinRAR.exe")));
        QVERIFY(QFile::copy(testProgram(QStringLiteral("WinRAR.exe")), program));
        const QDateTime when(QDate(2025, 3, 10), QTime(14, 30));
        QVERIFY(zu::test::writeStoredRar(dir.filePath(QStringLiteral("Vostrane.rar")),
                                         {{QStringLiteral("Vostrane.exe"), "novo", when}}));
        const auto started =
            startUnpacker(program, QStringLiteral("Vostrane.rar"), QStringLiteral(".\\"), dir.path());
        // Here the handle is kept, so the test can wait for the process itself and read how it
        // ended instead of watching for a file.
        QVERIFY(started->processId() > 0);
        QVERIFY(started->waitForFinished(20000));
        QVERIFY(started->endedWell());
        QCOMPARE(readText(dir.filePath(QStringLiteral("Vostrane.exe"))), QStringLiteral("novo"));

        // A damaged archive: the unpacker fails, and nothing is written.
        QFile rar(dir.filePath(QStringLiteral("Vostrane.rar")));
        QVERIFY(rar.open(QIODevice::ReadWrite));
        QByteArray bytes = rar.readAll();
        bytes[bytes.size() - 9] = char(bytes[bytes.size() - 9] ^ 0x55);
        // readAll left the position at the end; without the seek the bytes would be appended and
        // the intact archive would remain in front.
        QVERIFY(rar.seek(0) && rar.write(bytes) == bytes.size());
        rar.close();
        // The first run's output has to go, or the check below that nothing was written would find
        // the old file.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("Vostrane.exe"))));
        const auto damaged =
            startUnpacker(program, QStringLiteral("Vostrane.rar"), QStringLiteral(".\\"), dir.path());
        QVERIFY(damaged->waitForFinished(20000));
        QVERIFY(!damaged->endedWell());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Vostrane.exe"))));
        // Not started at all: the system's own message.
        QVERIFY_THROWS_EXCEPTION(zu::Error,
                                 startDetached({dir.filePath(QStringLiteral("missing.exe")), {}, {}}));
    }

    void libraryFindsItsDependencyBesideIt()
    {
        QTemporaryDir dir;
        // Neither the program's folder nor the current one holds the dependency.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("cliente")));
        for (const QString& name : {QStringLiteral("zutestlib.dll"), QStringLiteral("zutestdep.dll")})
            QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/testlibs/") + name,
                                dir.filePath(QStringLiteral("cliente/") + name)));
        const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("cliente/zutestlib.dll")));

        // The plain search would look for the dependency beside the program: it fails.
        const HMODULE plain = LoadLibraryW(reinterpret_cast<const wchar_t*>(path.utf16()));
        QVERIFY(plain == nullptr);

        zu::db::DynamicLibrary library;
        try {
            library.load(path);
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        using Value = int (*)();
        const auto value = reinterpret_cast<Value>(library.symbol("zu_library_value"));
        QVERIFY(value);
        QCOMPARE(value(), 43);
        QVERIFY(library.isLoadedFrom(path));
        // The same path with forward slashes names the same library.
        QVERIFY(library.isLoadedFrom(QDir::fromNativeSeparators(path)));
    }

    void windowsDirectoryHoldsTheSystemFolder()
    {
        // isDir() is false for a missing path as well as for a file, so an empty or wrong Windows
        // folder fails here.
        QVERIFY(QFileInfo(windowsDirectory() + QStringLiteral("\\system32")).isDir());
    }

    // A junction (or a directory link) where the updater keeps a folder of its own is told apart by
    // its reparse point, never followed: the files it points at survive a removal of the folder that
    // holds it.
    void junctionIsNeverFollowed()
    {
        QTemporaryDir work;
        QTemporaryDir victim;
        QFile kept(victim.filePath(QStringLiteral("importante.txt")));
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("sobrevive") == 9);
        kept.close();
        const QString staging = work.filePath(QStringLiteral("zeltoupdate.novo"));
        const bool linked = CreateSymbolicLinkW(
            QDir::toNativeSeparators(staging).toStdWString().c_str(),
            QDir::toNativeSeparators(victim.path()).toStdWString().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
        if (!linked && !makeJunction(staging, victim.path()))
            QSKIP("this system makes neither directory links nor junctions");
        // Wine 8 takes a junction's reparse point and leaves no entry at all in the folder.
        if (!QDir(work.path())
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                 .contains(QStringLiteral("zeltoupdate.novo")))
            QSKIP("the system accepted the reparse point but keeps no entry for it");
        QCOMPARE(entryKind(staging), EntryKind::Link);
        QCOMPARE(foreignEntry(work.path()), staging);
        QVERIFY_THROWS_EXCEPTION(zu::Error, removeOwn(staging));
        QVERIFY_THROWS_EXCEPTION(zu::Error, readOwnFile(staging, 4096));
        QVERIFY(QFile::exists(victim.filePath(QStringLiteral("importante.txt"))));
        RemoveDirectoryW(QDir::toNativeSeparators(staging).toStdWString().c_str());
    }

    // One updater per folder on Windows: the lock is an open without sharing, refused to a second
    // open while the first lives, and given back when it closes.
    void folderLockIsExclusive()
    {
        QTemporaryDir work;
        const QString path = work.filePath(QStringLiteral("zeltoupdate.lock"));
        {
            FolderLock first(path);
            QCOMPARE(first.tryLock(), FolderLock::Result::Locked);
            FolderLock second(path);
            QCOMPARE(second.tryLock(), FolderLock::Result::Held);
        }
        FolderLock again(path);
        QCOMPARE(again.tryLock(), FolderLock::Result::Locked);
    }

private:
    // A mount-point reparse point at `link` (a new empty folder) naming the folder `target`.
    static bool makeJunction(const QString& link, const QString& target)
    {
        if (!QDir().mkdir(link))
            return false;
        const HANDLE folder =
            CreateFileW(QDir::toNativeSeparators(link).toStdWString().c_str(), GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE) {
            QDir().rmdir(link);
            return false;
        }
        const std::wstring substitute = L"\\??\\" + QDir::toNativeSeparators(target).toStdWString();
        const std::wstring print = QDir::toNativeSeparators(target).toStdWString();
        // REPARSE_DATA_BUFFER's mount-point form: header, then both names, each NUL-ended.
        const USHORT substituteBytes = USHORT(substitute.size() * 2);
        const USHORT printBytes = USHORT(print.size() * 2);
        std::vector<char> buffer(8 + 8 + substituteBytes + 2 + printBytes + 2, 0);
        auto put16 = [&buffer](size_t at, USHORT value) { std::memcpy(buffer.data() + at, &value, 2); };
        const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
        std::memcpy(buffer.data(), &tag, 4);
        put16(4, USHORT(buffer.size() - 8));
        put16(8, 0);
        put16(10, substituteBytes);
        put16(12, USHORT(substituteBytes + 2));
        put16(14, printBytes);
        std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
        std::memcpy(buffer.data() + 16 + substituteBytes + 2, print.data(), printBytes);
        DWORD returned = 0;
        const bool made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                          DWORD(buffer.size()), nullptr, 0, &returned, nullptr);
        CloseHandle(folder);
        if (!made)
            QDir().rmdir(link);
        return made;
    }
};

QTEST_GUILESS_MAIN(TestWindows)
#include "tst_windows.moc"
