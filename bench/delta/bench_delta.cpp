// Patch bytes against the whole download, on two builds of a program: for every file of the new
// build (a folder, as Vostrane.rar would hold it) that differs from the old build's copy, the
// project's patch at each level asked for, with the time to make it and to rebuild the file from it
// (in a child process, whose peak resident size is the rebuild's memory), beside the references of
// the same run: the file compressed whole (zstd at the patch level, long window), `zstd --patch-from`
// and `bsdiff` where they are installed. Prints one line per file and the totals.
// Usage: bench_delta --from OLD-FOLDER --to NEW-FOLDER [--levels 19[,L...]]
//        bench_delta --rebuild BASE PATCH OUTPUT SHA256-HEX      (the child)
#include "platform/core/error.h"
#include "platform/delta/delta.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray sha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw zu::Error(QStringLiteral("cannot read %1").arg(path));
    return hash.result();
}

// The size of what a reference tool writes to `output`, or -1 when it is not installed or fails.
qint64 reference(const QString& tool, const QStringList& arguments, const QString& output)
{
    if (QStandardPaths::findExecutable(tool).isEmpty())
        return -1;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(tool, arguments);
    if (!process.waitForFinished(3'600'000) || process.exitCode() != 0)
        return -1;
    return QFileInfo(output).size();
}

// A field of /proc/self/status in KiB ("VmHWM"), or -1.
long long statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QString kb(qint64 bytes)
{
    return bytes < 0 ? QStringLiteral("-") : QString::number((bytes + 512) / 1024);
}

void print(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    try {
        if (args.size() == 6 && args[1] == u"--rebuild") {
            zu::delta::applyPatch(args[2], args[3], args[4], QByteArray::fromHex(args[5].toLatin1()));
            std::printf("%lld\n", statusKiB("VmHWM"));
            return 0;
        }
        QCommandLineParser parser;
        parser.addOptions(
            {{QStringLiteral("from"), QStringLiteral("the old build's folder"), QStringLiteral("dir")},
             {QStringLiteral("to"), QStringLiteral("the new build's folder"), QStringLiteral("dir")},
             {QStringLiteral("levels"), QStringLiteral("the patch levels"), QStringLiteral("list"),
              QString::number(zu::delta::defaultLevel)}});
        parser.process(app);
        const QString from = parser.value(QStringLiteral("from"));
        const QString to = parser.value(QStringLiteral("to"));
        QList<int> levels;
        for (const QString& level : parser.value(QStringLiteral("levels")).split(u','))
            levels << level.toInt();
        QTemporaryDir scratch;

        print(
            QStringLiteral("file | new KB | whole zstd-%1 KB | patch KB by level (%2) | make s | rebuild s | "
                           "zstd --patch-from KB | bsdiff KB")
                .arg(levels.first())
                .arg(parser.value(QStringLiteral("levels"))));
        qint64 wholeTotal = 0;
        qint64 newTotal = 0;
        QList<qint64> patchTotal(levels.size(), 0);
        qint64 patchFromTotal = 0;
        qint64 bsdiffTotal = 0;
        double rebuildSeconds = 0;
        qint64 rebuildPeak = 0;
        QDirIterator it(to, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString target = it.next();
            const QString name = QDir(to).relativeFilePath(target);
            const QString base = QDir(from).filePath(name);
            const qint64 whole = zu::delta::compressedSize(target, levels.first());
            wholeTotal += whole;
            newTotal += QFileInfo(target).size();
            if (!QFileInfo(base).isFile()) {
                print(QStringLiteral("%1 | %2 | %3 | new file")
                          .arg(name, kb(QFileInfo(target).size()), kb(whole)));
                continue;
            }
            const QByteArray digest = sha256(target);
            if (sha256(base) == digest)
                continue;
            QStringList sizes;
            double makeSeconds = 0;
            double rebuild = 0;
            const QString patch = scratch.filePath(QStringLiteral("patch"));
            for (qsizetype i = 0; i < levels.size(); ++i) {
                QElapsedTimer timer;
                timer.start();
                zu::delta::makePatch(base, target, patch, levels[i]);
                if (i == 0)
                    makeSeconds = timer.elapsed() / 1000.0;
                const qint64 size = QFileInfo(patch).size();
                sizes << kb(size);
                patchTotal[i] += size;
                if (i == 0) {
                    timer.restart();
                    QProcess child;
                    child.start(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--rebuild"), base, patch,
                                 scratch.filePath(QStringLiteral("rebuilt")),
                                 QString::fromLatin1(digest.toHex())});
                    child.waitForFinished(-1);
                    rebuild = timer.elapsed() / 1000.0;
                    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
                        throw zu::Error(QStringLiteral("the rebuild of %1 failed").arg(name));
                    rebuildPeak = std::max(rebuildPeak, child.readAllStandardOutput().trimmed().toLongLong());
                }
            }
            rebuildSeconds += rebuild;
            const QString other = scratch.filePath(QStringLiteral("reference"));
            const qint64 patchFrom =
                reference(QStringLiteral("zstd"),
                          {QStringLiteral("-qq"), QStringLiteral("-f"), QStringLiteral("-19"),
                           QStringLiteral("--long=27"), QStringLiteral("-T1"),
                           QStringLiteral("--patch-from=") + base, target, QStringLiteral("-o"), other},
                          other);
            const qint64 bsdiff = reference(QStringLiteral("bsdiff"), {base, target, other}, other);
            patchFromTotal += std::max<qint64>(patchFrom, 0);
            bsdiffTotal += std::max<qint64>(bsdiff, 0);
            print(QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8")
                      .arg(name, kb(QFileInfo(target).size()), kb(whole), sizes.join(QStringLiteral(" / ")))
                      .arg(makeSeconds, 0, 'f', 2)
                      .arg(rebuild, 0, 'f', 2)
                      .arg(kb(patchFrom), kb(bsdiff)));
        }
        QStringList totals;
        for (qint64 t : patchTotal)
            totals << kb(t);
        print(QStringLiteral("total | %1 | %2 | %3 | | %4 | %5 | %6")
                  .arg(kb(newTotal), kb(wholeTotal), totals.join(QStringLiteral(" / ")))
                  .arg(rebuildSeconds, 0, 'f', 2)
                  .arg(kb(patchFromTotal), kb(bsdiffTotal)));
        print(QStringLiteral("patches / every file compressed whole: %1 %")
                  .arg(100.0 * double(patchTotal.first()) / double(wholeTotal), 0, 'f', 2));
        print(QStringLiteral("patch bytes: %1").arg(patchTotal.first()));
        print(QStringLiteral("rebuild peak resident (largest file): %1 KB").arg(rebuildPeak));
        return 0;
    } catch (const zu::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
}
