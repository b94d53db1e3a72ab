/*
 * Compares the files packed in a new release archive with those of earlier archives and writes a
 * binary patch for each pair of differing contents. makeDeltas unpacks the archives through
 * unpack, matches each new member with its earlier copy through findMember, gathers the pairs as
 * candidates, then makes and weighs the patches. What is worth keeping becomes a DeltaPlan, whose
 * sumsLines the caller has to append to its list before signing. withoutPatchLines takes such
 * lines out again so that two lists can be compared, and earlierReleasesIn finds the archives of a
 * local folder in the order makeDeltas expects.
 */
#include "publish/deltas.h"

#include "platform/core/error.h"
#include "platform/delta/delta.h"
#include "platform/trust/release.h"
#include "platform/trust/sha256sums.h"
#include "publish/releasechecks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

namespace zu::publish {

namespace {

// Every file an archive holds, by its path inside it ("/" between folders), with its SHA-256.
using Members = QMap<QString, QByteArray>;

// A name that stands on a line of SHA256SUMS as the sites read it: no line end, no control character.
bool fitsOnALine(const QString& name)
{
    // Accented letters pass; codes below 0x20 and the code 0x7f are refused. A line feed inside a
    // name would split its entry in two.
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c == u'\x7f'; });
}

Members unpack(const QString& unar, const QString& archive, const QString& folder)
{
    if (unar.isEmpty())
        throw Error(QStringLiteral("o programa unar não foi encontrado (apt-get install unar)"));
    QDir().mkpath(folder);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Every file, with its folders; archives inside the archive stay as they are.
    process.start(unar, {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-D"),
                         QStringLiteral("-nr"), QStringLiteral("-o"), folder, QStringLiteral("--"),
                         QFileInfo(archive).absoluteFilePath()});
    // 600'000 ms is ten minutes. The wait also fails when unar could not be started, so the
    // message carries errorString rather than an exit code.
    if (!process.waitForFinished(600'000)) {
        process.kill();
        process.waitForFinished();
        throw Error(QStringLiteral("%1: o unar não terminou (%2)").arg(archive, process.errorString()));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw Error(QStringLiteral("%1 não abre: %2")
                        .arg(archive, QString::fromLocal8Bit(process.readAll()).trimmed()));
    Members members;
    // Hidden and system files count as members too: one left out here would get neither a patch
    // nor a digest line.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        if (!fitsOnALine(name))
            throw Error(QStringLiteral("%1 contém um arquivo cujo nome não cabe numa linha de %2: %3")
                            .arg(archive, sumsName, name.toHtmlEscaped()));
        members.insert(name, trust::sha256OfFile(path));
    }
    return members;
}

// The earlier copy of a member: the same path, or the same path in another letter case, as a
// Windows folder holds one file for both.
QString findMember(const Members& members, const QString& name)
{
    // The exact path wins. Failing that, "Dados/a.dll" finds "dados/A.DLL"; when several spellings
    // fit, the first in the map's sorted order is taken.
    if (members.contains(name))
        return name;
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.key();
    return {};
}

QString kilobytes(qint64 bytes)
{
    // Rounds up: 1 byte shows as 1 KB, 1024 bytes as 1 KB and 1025 bytes as 2 KB.
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

} // namespace

DeltaPlan makeDeltas(const DeltaRequest& request)
{
    // Removed with everything in it when the function ends, also by an exception. The candidates'
    // paths point into it, so each patch has to be made before the return; the patches themselves
    // go to the output folder and stay.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw Error(QStringLiteral("Não foi possível criar uma pasta temporária"));
    if (!QDir().mkpath(request.outputFolder))
        throw Error(QStringLiteral("Não foi possível criar a pasta %1").arg(request.outputFolder));

    const QString newFolder = scratch.filePath(QStringLiteral("nova"));
    const Members current = unpack(request.unar, request.newArchive, newFolder);

    // One patch per pair of digests: releases that hold the same copy, and files the archive holds
    // twice, share it (a name listed twice would make the sites refuse the whole list).
    struct Candidate
    {
        QString name;
        // The two files of the first pair found. A later pair under the same name has the same two
        // digests, so its files hold the same bytes and need no paths of their own.
        QString basePath;
        QString targetPath;
        QStringList members;
        QStringList releases;
    };
    QList<Candidate> candidates;
    // With keep at 3 and two earlier releases this is 2, so the loop stays inside the list.
    const qsizetype used = std::min<qsizetype>(request.keep, request.earlier.size());
    for (qsizetype i = 0; i < used; ++i) {
        const EarlierRelease& earlier = request.earlier[i];
        const QString folder = scratch.filePath(QStringLiteral("anterior-%1").arg(i));
        const Members before = unpack(request.unar, earlier.archivePath, folder);
        for (auto it = current.cbegin(); it != current.cend(); ++it) {
            const QString baseName = findMember(before, it.key());
            // A member the earlier release lacks has no base to patch from, and an equal digest
            // means there is nothing to send.
            if (baseName.isEmpty() || before.value(baseName) == it.value())
                continue;
            const QString name = delta::patchName(before.value(baseName), it.value());
            const auto same = std::find_if(candidates.begin(), candidates.end(),
                                           [&name](const Candidate& c) { return c.name == name; });
            if (same == candidates.end()) {
                candidates.append({name,
                                   QDir(folder).filePath(baseName),
                                   QDir(newFolder).filePath(it.key()),
                                   {it.key()},
                                   {earlier.release}});
                continue;
            }
            if (!same->members.contains(it.key()))
                same->members << it.key();
            if (!same->releases.contains(earlier.release))
                same->releases << earlier.release;
        }
    }

    DeltaPlan plan;
    QHash<QString, qint64> compressed; // by the new file: each is weighed once, whatever its bases
    for (const Candidate& c : std::as_const(candidates)) {
        // Keyed by the new file's path, so a member patched from three earlier releases is
        // compressed as a whole only once.
        if (!compressed.contains(c.targetPath))
            compressed.insert(c.targetPath, delta::compressedSize(c.targetPath, request.level));
        const qint64 whole = compressed.value(c.targetPath);
        const QString path = QDir(request.outputFolder).filePath(c.name);
        delta::makePatch(c.basePath, c.targetPath, path, request.level);
        const qint64 size = QFileInfo(path).size();
        const QString what = c.members.join(QStringLiteral(", "));
        const QString from = c.releases.join(QStringLiteral(", "));
        // In whole numbers: against 1000 compressed bytes, a patch of 700 gives 70000 > 70000,
        // which is false, and is kept; one of 701 is removed and only leaves a note.
        if (size * 100 > whole * (100 - minimumSavingPercent)) {
            QFile::remove(path);
            plan.notes << QStringLiteral(
                              "    %1 desde %2: diferença de %3, não menor que 70 % de %4 comprimido; "
                              "as estações baixam o arquivo")
                              .arg(what, from, kilobytes(size), kilobytes(whole));
            continue;
        }
        plan.notes << QStringLiteral("    %1 desde %2: diferença de %3 (comprimido: %4)")
                          .arg(what, from, kilobytes(size), kilobytes(whole));
        plan.patches.append({c.name, path, c.members, c.releases, size, whole});
    }
    std::sort(plan.patches.begin(), plan.patches.end(),
              [](const DeltaPatch& a, const DeltaPatch& b) { return a.name < b.name; });

    // The map is sorted by path, which gives these lines their order without a sort.
    for (auto it = current.cbegin(); it != current.cend(); ++it)
        plan.sumsLines += it.value().toHex() + "  " + (archiveName + u'/' + it.key()).toUtf8() + '\n';
    for (const DeltaPatch& patch : std::as_const(plan.patches))
        plan.sumsLines += trust::sha256OfFile(patch.path).toHex() + "  " +
                          (deltasFolder + u'/' + patch.name).toUtf8() + '\n';
    return plan;
}

QByteArray withoutPatchLines(const QByteArray& sums)
{
    // The two spaces and the slash belong to the match: "  Vostrane.rar/x" is dropped, while the
    // line of Vostrane.rar itself stays.
    const QByteArray member = "  " + (archiveName + u'/').toUtf8();
    const QByteArray patch = "  " + (deltasFolder + u'/').toUtf8();
    QByteArray kept;
    for (const QByteArray& line : sums.split('\n')) {
        // "<64 hex digits>  <name>": the name starts at 64.
        const QByteArray name = line.mid(64);
        if (line.isEmpty() || name.startsWith(member) || name.startsWith(patch))
            continue;
        // Each kept line gets its line end back. The empty piece that split leaves after the last
        // one was skipped above, so it adds no blank line.
        kept += line + '\n';
    }
    return kept;
}

QList<EarlierRelease> earlierReleasesIn(const QString& folder, const QString& newRelease)
{
    QList<EarlierRelease> releases;
    for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString archive = QDir(QDir(folder).filePath(name)).filePath(archiveName);
        // A subfolder with another kind of name, or without the archive, is passed over silently.
        if (trust::isReleaseNumber(name) && trust::compareReleases(name, newRelease) < 0 &&
            QFileInfo(archive).isFile())
            releases.append({name, archive});
    }
    std::sort(releases.begin(), releases.end(), [](const EarlierRelease& a, const EarlierRelease& b) {
        return trust::compareReleases(a.release, b.release) > 0;
    });
    return releases;
}

} // namespace zu::publish
