// The registry reader of this system and the rule that finds the Program Files folder of WinRAR.
#include "platform/core/error.h"
#include "platform/system/unpacker.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace zu::sys;

namespace {

// A registry with at most one value, or none: what the rule may read.
class FedRegistry final : public RegistryReader
{
public:
    // Left empty, it makes read() fail, as a missing value would.
    std::optional<RegistryValue> value;
    // Each query as "root|key path|value name", in order, so that a test can check both what was
    // read and how often.
    QStringList reads;

    RegistryValue read(RootKey root, const QString& keyPath, const QString& valueName) override
    {
        // The two strings are filled in by one call, so a percent sign in the key path could not
        // be taken for the place of the value name.
        reads << QStringLiteral("%1|%2|%3").arg(int(root)).arg(keyPath, valueName);
        if (!value)
            throw zu::Error(systemErrorText(kRegistryReadError), {kRegistryReadError});
        return *value;
    }
};

// The returned function owns its set of names, so it may outlive the list. It compares exactly,
// letter case included: the rows must spell the path "\winrar\winrar.exe" just as the rule asks
// for it.
ExistenceTest existingFiles(const QStringList& files)
{
    return
        [set = QSet<QString>(files.begin(), files.end())](const QString& path) { return set.contains(path); };
}

} // namespace

class TestRegistry final : public QObject
{
    Q_OBJECT

private slots:
    void programFilesRule_data()
    {
        QTest::addColumn<QString>("registryValue");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");

        const QString x86 = QStringLiteral("C:\\Program Files (x86)");
        const QString plain = QStringLiteral("C:\\Program Files");
        QTest::newRow("WinRAR under the value itself")
            << x86 << QStringList{x86 + QStringLiteral("\\winrar\\winrar.exe")} << x86;
        // The part from "(x86)" on is cut and the blank before it dropped: "C:\Program Files
        // (x86)" becomes "C:\Program Files", which is taken because WinRAR is found there.
        QTest::newRow("(x86) value, WinRAR only in the 64-bit folder")
            << x86 << QStringList{plain + QStringLiteral("\\winrar\\winrar.exe")} << plain;
        QTest::newRow("(X86) found whatever its letter case")
            << QStringLiteral("D:\\Apps (X86)") << QStringList{QStringLiteral("D:\\Apps\\winrar\\winrar.exe")}
            << QStringLiteral("D:\\Apps");
        QTest::newRow("both present: the value wins")
            << x86
            << QStringList{x86 + QStringLiteral("\\winrar\\winrar.exe"),
                           plain + QStringLiteral("\\winrar\\winrar.exe")}
            << x86;
        QTest::newRow("no (X86) and no WinRAR: the value unchanged") << plain << QStringList{} << plain;
        // The shortened folder is used only if WinRAR is in it; otherwise the rule falls back to
        // the value as read.
        QTest::newRow("(X86) but WinRAR nowhere: the value unchanged") << x86 << QStringList{} << x86;
        // The first "(x86)" decides, not the last, and blanks at both ends go: " E:\A (x86) B
        // (x86)" gives "E:\A".
        QTest::newRow("cut at the first (X86)")
            << QStringLiteral(" E:\\A (x86) B (x86)")
            << QStringList{QStringLiteral("E:\\A\\winrar\\winrar.exe")} << QStringLiteral("E:\\A");
    }

    void programFilesRule()
    {
        QFETCH(QString, registryValue);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);

        FedRegistry registry;
        registry.value = registryValue;
        QCOMPARE(programFilesFolder(registry, existingFiles(existing)), expected);
        // The whole list is compared, so a second read or a read of any other value fails the row,
        // even when the folder comes out right.
        QCOMPARE(registry.reads,
                 QStringList{QStringLiteral("%1|\\Software\\Microsoft\\Windows\\CurrentVersion|"
                                            "ProgramFilesDir")
                                 .arg(int(RootKey::LocalMachine))});
    }

    void numberValueIsTakenAsText()
    {
        FedRegistry registry;
        // Above 2147483647, the largest signed 32-bit number: a conversion through a signed int
        // would give "-294967296". No file exists for this rule, so the text comes back unchanged.
        registry.value = quint32(4000000000u);
        QCOMPARE(programFilesFolder(registry, existingFiles({})), QStringLiteral("4000000000"));
    }

    void missingValueFailsWithTheSystemText()
    {
        FedRegistry registry;
        try {
            programFilesFolder(registry, existingFiles({}));
            QFAIL("a missing value must fail");
        } catch (const zu::Error& error) {
#ifdef _WIN32
            // The system's own words, in its language.
            QCOMPARE(error.message(), systemErrorText(kRegistryReadError));
            QVERIFY(!error.message().isEmpty());
#else
            QCOMPARE(error.message(), QStringLiteral("The configuration registry key could not be read."));
#endif
            // The code travels apart from the text, so a caller can recognise this failure
            // whatever the language of the message.
            QVERIFY(error.hasCode(kRegistryReadError));
        }
    }

#ifndef _WIN32
    void systemWithoutRegistryGivesEmptyFolder()
    {
        const auto reader = systemRegistryReader();
        QVERIFY(!reader->isPresent());
        bool asked = false;
        // The lambda notes that it was asked and, as the assignment yields true, claims that every
        // file exists. The empty result therefore cannot come from a failed search for WinRAR.
        QCOMPARE(programFilesFolder(*reader, [&](const QString&) { return asked = true; }), QString());
        QVERIFY(!asked);
        // Reading directly does throw here, so code that calls read() itself has to ask
        // isPresent() first.
        QVERIFY_THROWS_EXCEPTION(zu::Error, reader->read(RootKey::LocalMachine, QStringLiteral("\\Software"),
                                                         QStringLiteral("ProgramFilesDir")));
    }
#endif

    // A folder may carry a name ending in ".exe"; it must not pass for the program.
    void fileExistsIgnoresFolders()
    {
        QTemporaryDir dir;
        // Names that differ beyond letter case: Windows folders ignore it.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("pasta.exe")));
        QFile file(dir.filePath(QStringLiteral("WinRAR.exe")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(fileExists(file.fileName()));
        QVERIFY(!fileExists(dir.filePath(QStringLiteral("pasta.exe"))));
        QVERIFY(!fileExists(dir.filePath(QStringLiteral("missing.exe"))));
    }
};

QTEST_APPLESS_MAIN(TestRegistry)
#include "tst_registry.moc"
