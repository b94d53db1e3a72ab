// The release's journal and what the next start makes of it: a cut between any two moves of the
// put-in-place or of the put-back ends, after the start, with the whole new release or the whole
// old one; a journal or staging folder that someone else put there can neither delete nor install
// anything, and is never followed through a link.
#include "platform/core/error.h"
#include "platform/system/files.h"
#include "platform/trust/sha256sums.h"
#include "update/digestcache.h"
#include "update/releasejournal.h"
#include "update/releasetransaction.h"
#include "update/snapshots.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using zu::update::ReleaseJournal;
using Stage = ReleaseJournal::Stage;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray sha(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray tool(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitCode() != 0)
        qWarning() << program << arguments << process.readAllStandardError();
    return process.readAllStandardOutput();
}

// The files of one release: old and new contents by name (a missing one: "<missing>").
struct Release
{
    QMap<QString, QByteArray> before;
    QMap<QString, QByteArray> after;
};

Release sample()
{
    return {{{u"Vostrane.exe"_s, "MZ old"},
             {u"Vostrane.old"_s, "MZ older"},
             {u"b.dat"_s, "b old"},
             {u"a.dat"_s, "<missing>"}},
            {{u"Vostrane.exe"_s, "MZ new"},
             {u"Vostrane.old"_s, "MZ old"},
             {u"b.dat"_s, "b new"},
             {u"a.dat"_s, "a new"}}};
}

} // namespace

class TestReleaseTransaction final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder.emplace();
        QVERIFY(QDir::setCurrent(m_folder->path()));
        zu::db::ConnectionParams params;
        params.lines() = {u"Database="_s, u"User_Name=SYSDBA"_s};
        m_snapshots = zu::update::fileSnapshots(params);
    }
    void cleanup()
    {
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
        m_folder.reset();
    }

    // A put-in-place cut after any of its moves goes on at the next start; so does a put-back.
    void cutBetweenAnyTwoMoves_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("moves");
        QTest::addColumn<bool>("whole"); // afterwards: the new release (true) or the old one
        const Release release = sample();
        for (int k = 0; k <= 7; ++k)
            QTest::addRow("put in place, cut after %d moves", k) << int(Stage::Installing) << k << true;
        for (int k = 0; k <= 4; ++k)
            QTest::addRow("put back, cut after %d moves", k) << int(Stage::PuttingBack) << k << false;
        QTest::addRow("commit, kept copies half gone") << int(Stage::Committing) << 1 << true;
        QTest::addRow("scripts, a failing script saved") << int(Stage::Scripts) << 0 << false;
    }
    void cutBetweenAnyTwoMoves()
    {
        QFETCH(int, stage);
        QFETCH(int, moves);
        QFETCH(bool, whole);
        const Release release = sample();
        ReleaseJournal::State state = stageRelease(release);
        const ReleaseJournal journal;
        // The moves the put-in-place makes, in its order: an old file aside, then the staged one in.
        QList<QPair<QString, QString>> in;
        for (const ReleaseJournal::Entry& entry : std::as_const(state.entries)) {
            if (entry.hadOld)
                in.append({entry.target, journal.keptPath(entry.target)});
            in.append({journal.stagingPath(entry.staged), entry.target});
        }
        const auto apply = [](const QList<QPair<QString, QString>>& steps, int count) {
            for (int i = 0; i < count; ++i)
                if (steps[i].second.isEmpty()) {
                    QVERIFY(QFile::remove(steps[i].first));
                } else {
                    QDir().mkpath(QFileInfo(steps[i].second).path());
                    zu::sys::replaceFile(steps[i].first, steps[i].second);
                }
        };
        if (stage == int(Stage::Installing)) {
            apply(in, moves);
        } else {
            apply(in, int(in.size()));
            // The put-back's moves, the entries backwards: each kept copy in again, an added file gone.
            QList<QPair<QString, QString>> back;
            for (auto entry = state.entries.crbegin(); entry != state.entries.crend(); ++entry)
                back.append(entry->hadOld ? qMakePair(journal.keptPath(entry->target), entry->target)
                                          : qMakePair(entry->target, QString()));
            apply(back, stage == int(Stage::PuttingBack) ? moves : 0);
            if (stage == int(Stage::Committing))
                QVERIFY(QFile::remove(journal.keptPath(u"b.dat"_s)));
            if (stage == int(Stage::Scripts))
                writeFile(u"SCRIPT_ERRO_DT_01-01-2027_HR_10-00-00 M-X.FDB.TXT"_s, "/* ERRO: ");
        }
        state.stage = Stage(stage);
        journal.write(state);

        const zu::update::Healing healing = heal();
        QVERIFY(healing.acted);
        QVERIFY2(healing.failure.isEmpty(), qPrintable(healing.failure));
        for (auto it = release.after.cbegin(); it != release.after.cend(); ++it)
            QCOMPARE(readFile(it.key()), whole ? it.value() : release.before.value(it.key()));
        for (const char* own : {zu::update::own::journal, zu::update::own::staging, zu::update::own::kept})
            QVERIFY2(!QFileInfo::exists(QLatin1StringView(own)), own);
    }

    // A journal is trusted for the names the updater writes itself; one that names anything else
    // is dropped, and nothing it names is touched.
    void untrustedJournals_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("the site's settings file") << QByteArray("arquivo=Vostrane.INI\t%HEX%.zuok\tsim\t%D%");
        QTest::newRow("the site's database") << QByteArray("arquivo=DADOS.FDB\t%HEX%.zuok\tnao\t%D%");
        QTest::newRow("a saved failing script")
            << QByteArray("arquivo=SCRIPT_ERRO_X.TXT\t%HEX%.zuok\tnao\t%D%");
        QTest::newRow("a file outside the folder") << QByteArray("arquivo=../fora.txt\t%HEX%.zuok\tnao\t%D%");
        QTest::newRow("a staged copy outside the staging folder")
            << QByteArray("arquivo=b.dat\t../../fora.txt\tsim\t%D%");
        QTest::newRow("an archive program that is not one")
            << QByteArray("arquivo=x.dll\tdescompactado/x.dll\tnao\t%D%");
        QTest::newRow("an unknown word") << QByteArray("apagar=DADOS.FDB");
    }
    void untrustedJournals()
    {
        QFETCH(QByteArray, line);
        for (const QString& name : {u"Vostrane.INI"_s, u"DADOS.FDB"_s, u"SCRIPT_ERRO_X.TXT"_s, u"b.dat"_s})
            writeFile(name, "do site " + name.toUtf8());
        writeFile(u"zeltoupdate.novo/0123456789abcdef.zuok"_s, "plantado");
        line.replace("%HEX%", "0123456789abcdef").replace("%D%", sha("do site DADOS.FDB").toHex());
        // Every stage: the put-back removes added files, the put-in-place installs staged ones.
        for (const char* stage : {"instalar", "restaurar"}) {
            writeFile(u"zeltoupdate.journal"_s,
                      "transacao=2\netapa=" + QByteArray(stage) + "\n" + line + "\n");
            const zu::update::Healing healing = heal();
            QVERIFY(healing.acted);
            QVERIFY(!healing.stop);
            QVERIFY(!QFile::exists(u"zeltoupdate.journal"_s));
            for (const QString& name :
                 {u"Vostrane.INI"_s, u"DADOS.FDB"_s, u"SCRIPT_ERRO_X.TXT"_s, u"b.dat"_s})
                QCOMPARE(readFile(name), "do site " + name.toUtf8());
            QCOMPARE(readFile(u"zeltoupdate.novo/0123456789abcdef.zuok"_s), QByteArray("plantado"));
            QVERIFY(!QFile::exists(u"zeltoupdate.antigo"_s));
        }
    }

    // With the vendor's key, a staged program is put in place from the journal only once the signed
    // list kept with it, verified again, vouches for it; otherwise the put-in-place is undone.
    void stagedFilesCheckedAgainWithTheKey_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<bool>("installed");
        QTest::newRow("vouched for") << u""_s << true;
        QTest::newRow("a program the list does not vouch for") << u"planted"_s << false;
        QTest::newRow("the list signed by another key") << u"other key"_s << false;
        QTest::newRow("no list kept") << u"no list"_s << false;
    }
    void stagedFilesCheckedAgainWithTheKey()
    {
        QFETCH(QString, arrange);
        QFETCH(bool, installed);
        QTemporaryDir keys;
        for (const QString& key : {u"vendor"_s, u"other"_s})
            tool(u"minisign"_s, {u"-G"_s, u"-W"_s, u"-p"_s, key + u".pub"_s, u"-s"_s, key + u".key"_s},
                 keys.path());
        const QString publicKey =
            QString::fromLatin1(readFile(keys.filePath(u"vendor.pub"_s)).split('\n').value(1));
        const Release release = sample();
        ReleaseJournal::State state = stageRelease(release);
        state.signedRelease = true;
        state.stage = Stage::Installing;
        // The list names the archive's program and the product files by their digests.
        const QByteArray list = sha("MZ new").toHex() + "  Vostrane.rar/Vostrane.exe\n" +
                                sha("b new").toHex() + "  b.dat\n" + sha("a new").toHex() + "  a.dat\n";
        writeFile(keys.filePath(u"SHA256SUMS"_s), list);
        tool(u"minisign"_s,
             {u"-S"_s, u"-s"_s,
              keys.filePath((arrange == u"other key"_s ? u"other"_s : u"vendor"_s) + u".key"_s), u"-m"_s,
              u"SHA256SUMS"_s, u"-t"_s, u"release=2027.1.2 date=2027-01-02"_s},
             keys.path());
        if (arrange != u"no list"_s) {
            QVERIFY(QFile::copy(keys.filePath(u"SHA256SUMS"_s), u"zeltoupdate.novo/SHA256SUMS"_s));
            QVERIFY(QFile::copy(keys.filePath(u"SHA256SUMS.minisig"_s),
                                u"zeltoupdate.novo/SHA256SUMS.minisig"_s));
        }
        if (arrange == u"planted"_s) {
            // Another program, with the journal's word (and digest) for it.
            writeFile(u"zeltoupdate.novo/descompactado/Vostrane.exe"_s, "MZ planted");
            state.entries[0].digest = sha("MZ planted");
        }
        ReleaseJournal().write(state);
        const zu::update::Healing healing = heal(publicKey);
        QVERIFY(healing.acted);
        for (auto it = release.after.cbegin(); it != release.after.cend(); ++it)
            QCOMPARE(readFile(it.key()), installed ? it.value() : release.before.value(it.key()));
        QVERIFY(!QFile::exists(u"zeltoupdate.journal"_s));
    }

    // Something other than the updater's own file or folder where it keeps them: the start stops
    // and names it, and follows nothing: the files a link points at survive.
    void foreignEntriesStopTheStart_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<QString>("named");
        QTest::newRow("a link as the staging folder") << u"link staging"_s << u"zeltoupdate.novo"_s;
        QTest::newRow("a file as the staging folder") << u"file staging"_s << u"zeltoupdate.novo"_s;
        QTest::newRow("a link inside the kept folder") << u"link kept"_s << u"zeltoupdate.antigo/b.dat"_s;
        QTest::newRow("the journal a link to /dev/zero") << u"zero journal"_s << u"zeltoupdate.journal"_s;
        QTest::newRow("the journal a FIFO") << u"fifo journal"_s << u"zeltoupdate.journal"_s;
    }
    void foreignEntriesStopTheStart()
    {
        QFETCH(QString, arrange);
        QFETCH(QString, named);
        QTemporaryDir victim;
        writeFile(victim.filePath(u"importante.txt"_s), "sobrevive");
        writeFile(victim.filePath(u"sub/outro.txt"_s), "sobrevive");
        if (arrange == u"link staging"_s)
            QVERIFY(QFile::link(victim.path(), u"zeltoupdate.novo"_s));
        else if (arrange == u"file staging"_s)
            writeFile(u"zeltoupdate.novo"_s, "um arquivo");
        else if (arrange == u"link kept"_s)
            QVERIFY(QDir().mkdir(u"zeltoupdate.antigo"_s) &&
                    QFile::link(victim.filePath(u"importante.txt"_s), u"zeltoupdate.antigo/b.dat"_s));
        else if (arrange == u"zero journal"_s)
            QVERIFY(QFile::link(u"/dev/zero"_s, u"zeltoupdate.journal"_s));
        else
            QCOMPARE(::mkfifo("zeltoupdate.journal", 0600), 0);
        QElapsedTimer took;
        took.start();
        const zu::update::Healing healing = heal();
        QVERIFY(took.elapsed() < 5000);
        QVERIFY(healing.stop);
        QVERIFY2(healing.failure.contains(named), qPrintable(healing.failure));
        QCOMPARE(readFile(victim.filePath(u"importante.txt"_s)), QByteArray("sobrevive"));
        QCOMPARE(readFile(victim.filePath(u"sub/outro.txt"_s)), QByteArray("sobrevive"));
        QVERIFY(zu::sys::entryKind(named) != zu::sys::EntryKind::Missing);
        // Read directly, neither is read past its bound nor waited on.
        QVERIFY_THROWS_EXCEPTION(zu::Error, zu::sys::readOwnFile(u"zeltoupdate.journal"_s, 4096));
    }

    // The cache of the local files' digests answers only for a file unchanged since it was hashed:
    // the same size and time to the nanosecond, and not changed within the clock's step of the save.
    void digestCacheTrustsOnlyAnUnchangedFile()
    {
        const qint64 dayAgo = QDateTime::currentSecsSinceEpoch() - 86400;
        writeFile(u"a.dat"_s, "primeiro");
        setTime(u"a.dat"_s, dayAgo, 100);
        writeFile(u"b.dat"_s, "recente");
        {
            zu::update::DigestCache cache;
            cache.load();
            QCOMPARE(cache.digestOf(u"a.dat"_s), sha("primeiro"));
            QCOMPARE(cache.digestOf(u"b.dat"_s), sha("recente"));
            cache.save();
        }
        // The same size and second, another nanosecond: hashed again.
        writeFile(u"a.dat"_s, "segundo!");
        setTime(u"a.dat"_s, dayAgo, 200);
        // Changed within the clock's step of the save, its stamp put back exactly: hashed again.
        const std::optional<zu::sys::FileStamp> before = zu::sys::fileStamp(u"b.dat"_s);
        writeFile(u"b.dat"_s, "RECENTE");
        setTime(u"b.dat"_s, before->modifiedNs / 1000000000, before->modifiedNs % 1000000000);
        QCOMPARE(zu::sys::fileStamp(u"b.dat"_s), before);
        zu::update::DigestCache cache;
        cache.load();
        QCOMPARE(cache.digestOf(u"a.dat"_s), sha("segundo!"));
        QCOMPARE(cache.digestOf(u"b.dat"_s), sha("RECENTE"));
        QCOMPARE(cache.digestOf(u"sem.dat"_s), QByteArray());
    }

private:
    // The release staged as a run leaves it before the put-in-place: old files in place, new ones in
    // the staging folder, the entries in the run's order.
    ReleaseJournal::State stageRelease(const Release& release)
    {
        for (auto it = release.before.cbegin(); it != release.before.cend(); ++it)
            if (it.value() != "<missing>")
                writeFile(it.key(), it.value());
        const QList<QPair<QString, QString>> staged{{u"Vostrane.exe"_s, u"descompactado/Vostrane.exe"_s},
                                                    {u"Vostrane.old"_s, u"Vostrane.old"_s},
                                                    {u"b.dat"_s, u"00000000000000b0.zuok"_s},
                                                    {u"a.dat"_s, u"00000000000000a0.zuok"_s}};
        ReleaseJournal::State state;
        for (const auto& [target, copy] : staged) {
            writeFile(ReleaseJournal().stagingPath(copy), release.after.value(target));
            state.entries.append({target, copy, release.before.value(target) != "<missing>",
                                  sha(release.after.value(target))});
        }
        return state;
    }

    static void setTime(const QString& path, qint64 seconds, long nanoseconds)
    {
        const timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }

    zu::update::Healing heal(const QString& publicKey = {})
    {
        return zu::update::healRelease(ReleaseJournal(), *m_snapshots, publicKey,
                                       [](const QString&, const QStringList&) {});
    }

    std::optional<QTemporaryDir> m_folder;
    std::unique_ptr<zu::update::Snapshots> m_snapshots;
};

QTEST_GUILESS_MAIN(TestReleaseTransaction)
#include "tst_releasetransaction.moc"
