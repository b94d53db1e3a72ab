/*
 * Turns the updater's package, a zip or a folder, into a list of files to publish and the version
 * found in its program. readUpdaterPackage drives the work: unpackZip gives a zip the form of a
 * folder, one walk over that folder checks each name and notes the program, and programVersion
 * then scans the program's bytes. Bad names, a missing program and a missing version are gathered
 * into one error, while a package that cannot be found, unpacked or read stops the work at once.
 */
#include "publish/updaterpackage.h"

#include "platform/core/error.h"
#include "platform/trust/release.h"
#include "update/runrules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace zu::publish {

namespace {

// The site's own file: the package's copy only shows what can be set.
const QString settingsName = u"zeltoupdate.ini"_s;

QString unpackZip(const QString& zip, const QString& scratch, const QString& unar)
{
    if (unar.isEmpty())
        throw Error(
            u"Pacote do atualizador %1: o programa unar não foi encontrado (apt-get install unar)"_s.arg(
                zip));
    QProcess process;
    // The error below quotes the output, so what unar writes to either channel has to reach it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With -D unar adds no enclosing folder of its own, so scratch shows just the zip's top level,
    // which the test for a single folder relies on.
    process.start(unar,
                  {u"-q"_s, u"-f"_s, u"-D"_s, u"-o"_s, scratch, u"--"_s, QFileInfo(zip).absoluteFilePath()});
    // Waits up to five minutes. The exit code means something only after a normal exit, so a crash
    // is tested first.
    if (!process.waitForFinished(300'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        throw Error(u"Pacote do atualizador %1: não abre (%2)"_s.arg(
            zip, QString::fromLocal8Bit(process.readAll()).trimmed()));
    }
    // The zip holds one folder (zeltoupdate-win32/) with the files.
    const QStringList top = QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Anything already in scratch is counted too, so it must start out empty: a leftover beside
    // the zip's folder would make scratch the root and put that folder's name in front of every
    // file.
    if (top.size() == 1 && QFileInfo(QDir(scratch).filePath(top.first())).isDir())
        return QDir(scratch).filePath(top.first());
    return scratch;
}

bool isAscii(const QString& name)
{
    return std::all_of(name.begin(), name.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 127; });
}

} // namespace

QString programVersion(QByteArrayView bytes)
{
    static const QByteArray mark = "@(#)ZeltoUpdate ";
    QSet<QString> versions;
    // Looks at every mark, not just the first, since two marks may disagree. Digits and dots are
    // taken up to the first other byte: "@(#)ZeltoUpdate 1.4.2" followed by a zero byte gives
    // "1.4.2".
    for (qsizetype at = bytes.indexOf(mark); at >= 0; at = bytes.indexOf(mark, at + 1)) {
        qsizetype end = at + mark.size();
        while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == '.'))
            ++end;
        const QString version = QString::fromLatin1(bytes.sliced(at + mark.size(), end - at - mark.size()));
        // One malformed number voids the whole result, even when another mark carries a good one.
        if (!trust::isReleaseNumber(version))
            return {};
        versions.insert(version);
    }
    // The set folds repeats: 1.4.2 found twice is still one version, but 1.4.2 and 1.4.3 give an
    // empty string.
    return versions.size() == 1 ? *versions.begin() : QString();
}

UpdaterPackage readUpdaterPackage(const QString& package, const QString& scratch, const QString& unar)
{
    const QFileInfo info(package);
    if (!info.exists())
        throw Error(u"Pacote do atualizador %1: não existe"_s.arg(package));
    const QString root = info.isDir() ? info.absoluteFilePath() : unpackZip(package, scratch, unar);

    UpdaterPackage result;
    QStringList problems;
    QString program;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        // Compares the whole relative path, so only the file at the top is left out, in any letter
        // case; one of the same name in a subfolder is published.
        if (name.compare(settingsName, Qt::CaseInsensitive) == 0)
            continue;
        const QStringList parts = name.split(u'/');
        const bool plain = std::all_of(parts.begin(), parts.end(), [](const QString& part) {
            return update::isPlainFileName(part) && isAscii(part);
        });
        if (!plain) {
            problems << u"%1: nome que uma estação Windows não pode gravar"_s.arg(name);
            continue;
        }
        // The walk has no fixed order: zeltoupdate.exe replaces a zeltoupdate found earlier, and a
        // later zeltoupdate does not replace it. Both stay in the list of files.
        if (name == u"zeltoupdate.exe"_s || (name == u"zeltoupdate"_s && program.isEmpty()))
            program = path;
        result.files << ReleaseFile{updaterFolder + u'/' + name, path, QFileInfo(path).size()};
    }
    if (program.isEmpty()) {
        problems << u"não traz o programa zeltoupdate.exe"_s;
    } else {
        QFile file(program);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(u"Não foi possível ler %1: %2"_s.arg(program, file.errorString()));
        result.version = programVersion(file.readAll());
        if (result.version.isEmpty())
            problems << u"%1: o programa não traz uma versão (\"@(#)ZeltoUpdate <versão>\")"_s.arg(
                QFileInfo(program).fileName());
    }
    if (!problems.isEmpty())
        throw Error(u"Pacote do atualizador %1:\n%2"_s.arg(package, problems.join(u'\n')));
    // Sorting makes the list independent of the order in which the folder was walked.
    std::sort(result.files.begin(), result.files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.name < b.name; });
    return result;
}

} // namespace zu::publish
