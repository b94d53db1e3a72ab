// The publisher's patches from real RAR archives unpacked by the real unar: one per changed file and
// earlier copy, each rebuilding the new file byte for byte, the ones that save too little left out,
// and the lines they add to SHA256SUMS read by the sites' own parser.
#include "platform/delta/delta.h"
#include "platform/system/unpacker.h"
#include "platform/trust/sha256sums.h"
#include "publish/deltas.h"
#include "publish/releasechecks.h"
#include "tests/support/programbuilds.h"
#include "tests/support/rarwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zu::publish;
using zu::test::nextProgramBuild;
using zu::test::programBuild;

namespace {

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

class TestDeltas final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A release folder holding Vostrane.rar with `entries`; returns the archive's path.
    QString release(const QString& number, const std::vector<zu::test::RarEntry>& entries)
    {
        const QString folder = path(QStringLiteral("versoes/") + number);
        QDir().mkpath(folder);
        const QString archive = QDir(folder).filePath(archiveName);
        if (!zu::test::writeStoredRar(archive, entries))
            qFatal("cannot write %s", qPrintable(archive));
        return archive;
    }

    DeltaRequest request(const QString& archive, const QList<EarlierRelease>& earlier, int keep = 3)
    {
        DeltaRequest r;
        r.newArchive = archive;
        r.earlier = earlier;
        r.keep = keep;
        r.outputFolder = path(QStringLiteral("deltas"));
        QDir(r.outputFolder).removeRecursively();
        r.unar = zu::sys::findUnar();
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!zu::sys::findUnar().isEmpty(), "unar is needed (apt-get install unar)");
    }

    // Three earlier releases, two of them used: the program changed in each, a library changed once
    // (both used releases hold the same copy: one patch), a text unchanged, a library new.
    void patchesPerChangedFileAndCopy()
    {
        const QByteArray v0 = programBuild(40'000, 1);
        const QByteArray v1 = nextProgramBuild(v0, 2048, 2);
        const QByteArray v2 = nextProgramBuild(v1, 1024, 3);
        const QByteArray v3 = nextProgramBuild(v2, 4096, 4);
        const QByteArray motor1 = programBuild(20'000, 5);
        const QByteArray motor2 = nextProgramBuild(motor1, 512, 6);
        const QByteArray readme = "Leia-me\r\n";
        const QString r0 = release(QStringLiteral("2027.1.8"), {{programName, v0}});
        const QString r1 = release(QStringLiteral("2027.1.9"), {{programName, v1},
                                                                {QStringLiteral("lib/Motor.dll"), motor1},
                                                                {QStringLiteral("Leiame.txt"), readme}});
        const QString r2 = release(QStringLiteral("2027.1.10"), {{programName, v2},
                                                                 {QStringLiteral("lib/Motor.dll"), motor1},
                                                                 {QStringLiteral("Leiame.txt"), readme}});
        const QString r3 =
            release(QStringLiteral("2027.2"), {{programName, v3},
                                               {QStringLiteral("lib/Motor.dll"), motor2},
                                               {QStringLiteral("Leiame.txt"), readme},
                                               {QStringLiteral("lib/Novo.dll"), programBuild(1000, 7)}});

        const DeltaPlan plan = makeDeltas(request(r3,
                                                  {{QStringLiteral("2027.1.10"), r2},
                                                   {QStringLiteral("2027.1.9"), r1},
                                                   {QStringLiteral("2027.1.8"), r0}},
                                                  2));

        // What each patch rebuilds, from which copy.
        struct Expected
        {
            QByteArray base;
            QByteArray next;
            QString member;
            QStringList releases;
        };
        const QList<Expected> expected{
            {v2, v3, programName, {QStringLiteral("2027.1.10")}},
            {v1, v3, programName, {QStringLiteral("2027.1.9")}},
            {motor1,
             motor2,
             QStringLiteral("lib/Motor.dll"),
             {QStringLiteral("2027.1.10"), QStringLiteral("2027.1.9")}},
        };
        QCOMPARE(plan.patches.size(), expected.size());
        for (const Expected& e : expected) {
            const QString name = zu::delta::patchName(sha256(e.base), sha256(e.next));
            const auto patch = std::find_if(plan.patches.begin(), plan.patches.end(),
                                            [&](const DeltaPatch& p) { return p.name == name; });
            QVERIFY2(patch != plan.patches.end(), qPrintable(name));
            QCOMPARE(patch->members, QStringList{e.member});
            QCOMPARE(patch->releases, e.releases);
            QVERIFY(patch->size * 10 < patch->compressedMemberSize * 7);
            const QString base = path(QStringLiteral("base"));
            QFile file(base);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(e.base) == e.base.size());
            file.close();
            const QString rebuilt = path(QStringLiteral("rebuilt"));
            zu::delta::applyPatch(base, patch->path, rebuilt, sha256(e.next));
            QFile out(rebuilt);
            QVERIFY(out.open(QIODevice::ReadOnly));
            QVERIFY(out.readAll() == e.next);
        }
        QCOMPARE(QDir(path(QStringLiteral("deltas"))).entryList(QDir::Files).size(), expected.size());

        // The release's list with the lines added, as a site of today parses it: every product file
        // still checks, and the new names are lines like any other, each named once.
        QList<ReleaseFile> files{{archiveName, r3, QFileInfo(r3).size()}};
        const QByteArray sums = makeSha256Sums(files) + plan.sumsLines;
        const zu::trust::Sha256Sums parsed = zu::trust::Sha256Sums::parse(sums);
        QVERIFY(parsed.check(archiveName, r3).ok());
        QCOMPARE(parsed.size(), 1 + 4 + 3);
        QCOMPARE(parsed.digest(QStringLiteral("Vostrane.rar/Vostrane.exe")), sha256(v3));
        QCOMPARE(parsed.digest(QStringLiteral("Vostrane.rar/lib/Motor.dll")), sha256(motor2));
        QCOMPARE(parsed.digest(QStringLiteral("Vostrane.rar/Leiame.txt")), sha256(readme));
        QVERIFY(parsed.contains(QStringLiteral("Vostrane.rar/lib/Novo.dll")));
        for (const DeltaPatch& patch : plan.patches)
            QVERIFY(parsed.check(deltasFolder + u'/' + patch.name, patch.path).ok());
    }

    // A file rewritten from end to end: its patch would save nothing, so the sites download it.
    void patchesThatSaveTooLittleAreLeftOut()
    {
        const QString before =
            release(QStringLiteral("3.0"), {{programName, zu::test::randomBytes(300'000, 8)}});
        const QByteArray next = zu::test::randomBytes(300'000, 9);
        const QString now = release(QStringLiteral("3.1"), {{programName, next}});
        const DeltaPlan plan = makeDeltas(request(now, {{QStringLiteral("3.0"), before}}));
        QVERIFY(plan.patches.isEmpty());
        QVERIFY(QDir(path(QStringLiteral("deltas"))).isEmpty());
        QCOMPARE(plan.sumsLines, sha256(next).toHex() + "  Vostrane.rar/Vostrane.exe\n");
        QCOMPARE(plan.notes.size(), 1);
    }

    // The same file twice in the archive, changed alike: one patch, one line, or the sites would
    // refuse the whole list for a name listed twice.
    void aFileHeldTwiceGetsOnePatch()
    {
        const QByteArray v1 = programBuild(20'000, 11);
        const QByteArray v2 = nextProgramBuild(v1, 1024, 12);
        const QString copy = QStringLiteral("reserva/Vostrane.exe");
        const QString before = release(QStringLiteral("5.0"), {{programName, v1}, {copy, v1}});
        const QString now = release(QStringLiteral("5.1"), {{programName, v2}, {copy, v2}});
        const DeltaPlan plan = makeDeltas(request(now, {{QStringLiteral("5.0"), before}}));
        QCOMPARE(plan.patches.size(), 1);
        QCOMPARE(plan.patches.first().members, (QStringList{programName, copy}));
        const QByteArray sums = makeSha256Sums({{archiveName, now, QFileInfo(now).size()}}) + plan.sumsLines;
        QCOMPARE(zu::trust::Sha256Sums::parse(sums).size(), 1 + 2 + 1);
    }

    void aDamagedArchiveStops()
    {
        const QString good = release(QStringLiteral("4.0"), {{programName, programBuild(1000, 10)}});
        const QString bad = path(QStringLiteral("versoes/4.1/Vostrane.rar"));
        QDir().mkpath(QFileInfo(bad).path());
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("Rar!\x1a\x07\x00 not an archive") > 0);
        file.close();
        QVERIFY_THROWS_EXCEPTION(zu::Error, makeDeltas(request(bad, {{QStringLiteral("4.0"), good}})));
        QVERIFY_THROWS_EXCEPTION(zu::Error, makeDeltas(request(good, {{QStringLiteral("4.1"), bad}})));
    }

    void earlierReleasesOfAFolder()
    {
        const QString folder = path(QStringLiteral("arquivo"));
        for (const char* name : {"2027.1.9", "2027.1.10", "2027.2", "2027.3", "notas", "2027.1.8"})
            QDir().mkpath(QDir(folder).filePath(QString::fromLatin1(name)));
        for (const char* name : {"2027.1.9", "2027.1.10", "2027.2", "2027.3", "notas"})
            QFile(QDir(QDir(folder).filePath(QString::fromLatin1(name))).filePath(archiveName))
                .open(QIODevice::WriteOnly);
        QStringList found;
        for (const EarlierRelease& r : earlierReleasesIn(folder, QStringLiteral("2027.02")))
            found << r.release;
        // Newest first; not the release itself nor a later one, not a folder without an archive.
        QCOMPARE(found, (QStringList{QStringLiteral("2027.1.10"), QStringLiteral("2027.1.9")}));
    }
};

QTEST_GUILESS_MAIN(TestDeltas)
#include "tst_deltas.moc"
