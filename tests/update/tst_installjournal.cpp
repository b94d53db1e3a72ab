// The record of an installation of the program, and what the next start does with each state a
// killed run can leave: the new program installed whole from the recorded archive, or the old one
// put back and the archive removed so that the next run fetches it anew. The real unar unpacks.
#include "platform/system/unpacker.h"
#include "platform/trust/sha256sums.h"
#include "tests/support/rarwriter.h"
#include "tests/support/scriptedoperator.h"
#include "update/installjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using zu::update::InstallJournal;
using Stage = zu::update::InstallJournal::Stage;

namespace {

// The checks here return only from this helper: a failure is recorded, but the calling test runs
// on to its next line. An existing file is replaced, and relative names land in the folder that
// init() made current.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// A file that cannot be opened reads as "<missing>", so a comparison with the expected program
// fails with a telling value and an absent file is not mistaken for an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The fixed seed gives the same bytes on every run. The generator fills whole 32-bit words, so
// `size` must be a multiple of four or the last bytes stay uninitialized. For 24 << 20 that is
// 25165824 bytes, or 6291456 words.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

class TestInstallJournal final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and before each data row, so every row of
    // resume() starts in an empty folder of its own. The tests use relative names, hence the
    // change of the current folder.
    void init()
    {
        m_folder.emplace();
        QVERIFY(QDir::setCurrent(m_folder->path()));
        m_newProgram = randomBytes(24 << 20); // tens of MB: the unpack takes a while
        m_archive = zu::test::storedRar({{u"Vostrane.exe"_s, m_newProgram}});
    }
    void cleanup()
    {
        // The process leaves the folder before it is deleted: some systems refuse to remove a
        // current folder, and others would leave the process in one that no longer exists.
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
        m_folder.reset();
    }

    void recordRoundTrip()
    {
        const InstallJournal journal;
        QCOMPARE(journal.read().stage, Stage::None);
        // The values are given by position, so their order must match the order of the fields in
        // State. The third is the digest, 32 bytes like a SHA-256, the fourth is signedArchive and
        // the last is setAside.
        InstallJournal::State state{Stage::UnpackPending, u"Vostrane.rar"_s, QByteArray(32, 'a'), true,
                                    u"Vostrane.exe"_s,    u"Vostrane.old"_s};
        journal.write(state);
        const InstallJournal::State back = journal.read();
        QCOMPARE(back.stage, Stage::UnpackPending);
        QCOMPARE(back.digest, state.digest);
        QVERIFY(back.signedArchive);
        QCOMPARE(back.setAside, u"Vostrane.old"_s);
        // Writing the record must leave just the journal in the folder, with no helper file beside
        // it.
        QCOMPARE(QDir::current().entryList(QDir::Files), QStringList{u"zeltoupdate.journal"_s});
        journal.clear();
        QVERIFY(!journal.exists());
    }

    // Every state a kill can leave, and what the next start makes of it.
    void resume_data()
    {
        // The first four columns describe what the killed run left, and the last three what must
        // be true after one call of resumePendingInstall().
        QTest::addColumn<QString>("stage");   // the record: "arquivo", "descompactar", "lixo"
        QTest::addColumn<QString>("archive"); // on disk: "recorded", "other", "none", "truncated"
        QTest::addColumn<QString>("exe");     // on disk: "old", "none", "partial"
        QTest::addColumn<bool>("requireSigned");
        QTest::addColumn<QString>("program"); // afterwards: "new", "old"
        QTest::addColumn<bool>("archiveKept");
        QTest::addColumn<bool>("journalKept");

        // Nothing was unpacked yet, so the archive and the record both stay for the run to carry
        // on with.
        QTest::newRow("archive fetched, program untouched")
            << u"arquivo"_s << u"recorded"_s << u"old"_s << false << u"old"_s << true << true;
        // The other archive is well formed, but its digest is not the recorded one, so both it and
        // the record go.
        QTest::newRow("archive fetched, replaced by another")
            << u"arquivo"_s << u"other"_s << u"old"_s << false << u"old"_s << false << false;
        // An old program still in its place does not end the matter: the record already says that
        // unpacking was due, so the new one is installed over it.
        QTest::newRow("killed before the old program went")
            << u"descompactar"_s << u"recorded"_s << u"old"_s << false << u"new"_s << true << false;
        QTest::newRow("killed while unpacking")
            << u"descompactar"_s << u"recorded"_s << u"none"_s << false << u"new"_s << true << false;
        // The first 1000 bytes of the new program must not pass for a finished installation.
        QTest::newRow("killed while moving the new program in")
            << u"descompactar"_s << u"recorded"_s << u"partial"_s << false << u"new"_s << true << false;
        // Half an archive cannot match the digest of the whole one, so the old program comes back
        // from Vostrane.old.
        QTest::newRow("archive cut short")
            << u"descompactar"_s << u"truncated"_s << u"none"_s << false << u"old"_s << false << false;
        QTest::newRow("archive gone")
            << u"descompactar"_s << u"none"_s << u"none"_s << false << u"old"_s << false << false;
        // The archive is the recorded one here. It is refused because the record says it was not
        // signed while the caller requires a signature.
        QTest::newRow("unchecked archive with a vendor key")
            << u"descompactar"_s << u"recorded"_s << u"none"_s << true << u"old"_s << false << false;
        // The archive is intact, but no acceptable record vouches for it, so it is removed and the
        // old program is put back.
        QTest::newRow("record not ours")
            << u"lixo"_s << u"recorded"_s << u"none"_s << false << u"old"_s << false << false;
    }
    void resume()
    {
        QFETCH(QString, stage);
        QFETCH(QString, archive);
        QFETCH(QString, exe);
        QFETCH(bool, requireSigned);
        const QByteArray oldProgram = "MZ old program";
        // The set-aside copy exists in every row and must still be there at the end, so putting
        // the old program back has to copy it rather than move it.
        writeFile(u"Vostrane.old"_s, oldProgram);
        if (exe == u"old"_s)
            writeFile(u"Vostrane.exe"_s, oldProgram);
        else if (exe == u"partial"_s)
            writeFile(u"Vostrane.exe"_s, m_newProgram.left(1000));
        if (archive == u"recorded"_s)
            writeFile(u"Vostrane.rar"_s, m_archive);
        else if (archive == u"other"_s)
            writeFile(u"Vostrane.rar"_s, zu::test::storedRar({{u"Vostrane.exe"_s, "MZ outro"}}));
        else if (archive == u"truncated"_s)
            writeFile(u"Vostrane.rar"_s, m_archive.left(m_archive.size() / 2));
        // What a killed unpacker left.
        QVERIFY(QDir().mkpath(u"zeltoupdate.novo"_s));
        // This cut-off program from the earlier attempt must never be installed, and its folder
        // must be gone afterwards in every row.
        writeFile(u"zeltoupdate.novo/Vostrane.exe"_s, m_newProgram.left(4096));

        const InstallJournal journal;
        if (stage == u"lixo"_s) {
            // The stage is a known one, but the archive name climbs out of the folder.
            writeFile(journal.path(), "etapa=descompactar\narquivo=../../etc/passwd\n");
        } else {
            // The digest is taken from a complete archive in a folder apart, not from the
            // Vostrane.rar on disk. That makes the "other" and "truncated" rows mismatch, and it
            // keeps the reference out of the listing checked at the end.
            QTemporaryDir scratch;
            const QString reference = scratch.filePath(u"a.rar"_s);
            writeFile(reference, m_archive);
            // While the archive is merely fetched, the old program has not been moved, so the
            // record names no set-aside file.
            journal.write({stage == u"arquivo"_s ? Stage::ArchiveFetched : Stage::UnpackPending,
                           u"Vostrane.rar"_s, zu::trust::sha256OfFile(reference), false, u"Vostrane.exe"_s,
                           stage == u"arquivo"_s ? QString() : u"Vostrane.old"_s});
        }

        ScriptedOperator op;
        const zu::update::RecoveryOutcome outcome =
            zu::update::resumePendingInstall(op, zu::sys::findUnar(), 60, requireSigned);
        // Every row counts as acted upon, even the one that leaves all as it was, and going back
        // to the old program is not reported as a failure.
        QVERIFY(outcome.acted);
        QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
        QFETCH(QString, program);
        QFETCH(bool, archiveKept);
        QFETCH(bool, journalKept);
        if (program == u"new"_s) {
            QVERIFY(outcome.installed);
            // The size is compared first, so a program cut short shows up as two numbers before
            // the full contents are compared.
            QCOMPARE(QFileInfo(u"Vostrane.exe"_s).size(), m_newProgram.size());
            QVERIFY(readFile(u"Vostrane.exe"_s) == m_newProgram);
        } else {
            QCOMPARE(readFile(u"Vostrane.exe"_s), oldProgram);
        }
        QCOMPARE(QFile::exists(u"Vostrane.rar"_s), archiveKept);
        QCOMPARE(journal.exists(), journalKept);
        QVERIFY(!QFile::exists(u"zeltoupdate.novo"_s));
        QCOMPARE(readFile(u"Vostrane.old"_s), oldProgram);
        // The listing is exact and takes in hidden files, so a stray temporary file fails the row.
        // It relies on entryList() sorting by name. A kept journal implies a kept archive, which
        // is why journalKept is looked at first.
        const QStringList expected =
            journalKept   ? QStringList{u"Vostrane.exe"_s, u"Vostrane.old"_s, u"Vostrane.rar"_s,
                                      u"zeltoupdate.journal"_s}
            : archiveKept ? QStringList{u"Vostrane.exe"_s, u"Vostrane.old"_s, u"Vostrane.rar"_s}
                          : QStringList{u"Vostrane.exe"_s, u"Vostrane.old"_s};
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), expected);
    }

    // Two cases must report that nothing was done: a folder without a record, and a record whose
    // stage belongs to a run rather than to this recovery. In the second, even zeltoupdate.novo
    // stays, which resume() expects to be removed.
    void nothingPendingTouchesNothing()
    {
        writeFile(u"Vostrane.exe"_s, "MZ");
        ScriptedOperator op;
        QVERIFY(!zu::update::resumePendingInstall(op, zu::sys::findUnar(), 60, false).acted);
        QCOMPARE(readFile(u"Vostrane.exe"_s), QByteArray("MZ"));
        // A release's journal of today's kind, with its scripts under way, is the run's to finish.
        writeFile(u"Vostrane.rar"_s, m_archive);
        writeFile(u"zeltoupdate.journal"_s, "transacao=2\netapa=scripts\nassinado=nao\ncopias=sim\n");
        QVERIFY(QDir().mkpath(u"zeltoupdate.novo"_s));
        QVERIFY(!zu::update::resumePendingInstall(op, zu::sys::findUnar(), 60, false).acted);
        QVERIFY(QFile::exists(u"zeltoupdate.journal"_s) && QFile::exists(u"zeltoupdate.novo"_s));
        QVERIFY(readFile(u"Vostrane.rar"_s) == m_archive);
    }

private:
    // Held as an optional so that init() can make a new folder for each row and cleanup() can
    // delete it at a chosen moment.
    std::optional<QTemporaryDir> m_folder;
    QByteArray m_newProgram;
    QByteArray m_archive;
};

// Supplies main() with a core application only, so the test runs without a display.
QTEST_GUILESS_MAIN(TestInstallJournal)
#include "tst_installjournal.moc"
