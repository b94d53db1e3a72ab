// Where the unpacker is and how it is started.
#include "platform/system/unpacker.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace zu::sys {

bool fileExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

QString programFilesFolder(RegistryReader& reader, const ExistenceTest& exists)
{
    // Without a registry the result is empty and exists is not called.
    if (!reader.isPresent())
        return {};
    const QString value = registryValueText(
        reader.read(RootKey::LocalMachine, QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion"),
                    QStringLiteral("ProgramFilesDir")));
    if (exists(winrarCheckPath(value)))
        return value;
    // A 32-bit program on 64-bit Windows reads "...(x86)"; WinRAR may sit in the 64-bit folder.
    const qsizetype x86 = value.indexOf(QLatin1StringView("(X86)"), 0, Qt::CaseInsensitive);
    // For "C:\Program Files (x86)" the match is at index 17. The 17 characters before it end in a
    // blank, which trimmed() drops, leaving "C:\Program Files"; with the blank kept, the tested
    // path would name another folder.
    if (x86 >= 0) {
        const QString native = value.left(x86).trimmed();
        if (exists(winrarCheckPath(native)))
            return native;
    }
    // Reached when neither folder passes the test. A result that is not empty therefore does not
    // prove that WinRAR is there; winrarCheckPath(result) still has to be tested.
    return value;
}

QString winrarCheckPath(const QString& programFiles)
{
    return programFiles + QLatin1StringView("\\winrar\\winrar.exe");
}

QString winrarProgram(const QString& programFiles)
{
    return programFiles + QLatin1StringView("\\winrar\\WinRAR.exe");
}

QString findUnar(const QString& configuredPath)
{
    // Only an empty setting starts the search. A configured path that fails the tests below gives
    // an empty result and does not fall back to the search path.
    if (configuredPath.isEmpty())
        return QStandardPaths::findExecutable(QStringLiteral("unar"));
    const QFileInfo info(configuredPath);
    // isFile() is needed beside isExecutable() because folders can carry the execute permission
    // too.
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

QString unpackerProgram(const QString& programFiles, const QString& configuredUnar)
{
#ifdef _WIN32
    Q_UNUSED(configuredUnar)
    return winrarProgram(programFiles);
#else
    Q_UNUSED(programFiles)
    return findUnar(configuredUnar);
#endif
}

QString folderPart(const QString& path)
{
#ifdef _WIN32
    // lastIndexOf gives -1 for a separator that does not occur, so the maximum is the rightmost
    // one present. The colon matters for names such as "C:tool.exe", whose folder part is "C:".
    const qsizetype cut = std::max({path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'), path.lastIndexOf(u':')});
#else
    const qsizetype cut = path.lastIndexOf(u'/');
#endif
    // The + 1 keeps the separator and also covers the bare name: a cut of -1 becomes left(0), the
    // empty text. "/opt/app/zu" has its cut at 8 and gives "/opt/app/".
    return path.left(cut + 1);
}

QString unpackDestination(const QString& executableName)
{
    const QString folder = folderPart(executableName);
    if (!folder.isEmpty())
        return folder;
#ifdef _WIN32
    return QStringLiteral(".\\");
#else
    return QStringLiteral("./");
#endif
}

QString winrarArguments(const QString& archive, const QString& destination)
{
    return QLatin1StringView("x -o+ ") + archive + QLatin1StringView(" *.exe \"") + destination + u'"';
}

QStringList unarArguments(const QString& archive, const QString& destination)
{
    // Each element is one argument, so paths with blanks need no quotes here, unlike in the single
    // text built for WinRAR.
    return {QStringLiteral("-q"),
            QStringLiteral("-f"),
            QStringLiteral("-D"),
            QStringLiteral("-nr"),
            QStringLiteral("-o"),
            destination,
            QStringLiteral("--"),
            archive,
            QStringLiteral("*.[eE][xX][eE]")};
}

ProgramCommand unpackCommand(const QString& unpacker, const QString& archive, const QString& destination)
{
    // Only the argument field of the current platform is filled; the other keeps its default.
    ProgramCommand command;
    command.program = unpacker;
#ifdef _WIN32
    command.windowsArguments = winrarArguments(archive, destination);
#else
    command.arguments = unarArguments(archive, destination);
#endif
    return command;
}

std::unique_ptr<StartedProcess> startUnpacker(const QString& unpacker, const QString& archive,
                                              const QString& destination, const QString& workingFolder)
{
    return startDetached(unpackCommand(unpacker, archive, destination), workingFolder);
}

} // namespace zu::sys
