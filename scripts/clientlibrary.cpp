/*
 * Builds ordered lists of full paths where the Firebird and MySQL client libraries may lie, and
 * picks the first usable one. The folders and the system come in as parameters, so building a list
 * is pure text work; files are looked at only when firstExisting walks the finished list. Position
 * in a list is preference, with the working folder ahead of the program folder, so moving a line
 * can change which client gets loaded.
 */
#include "scripts/clientlibrary.h"

#include "platform/system/peimage.h"

#include <QCoreApplication>
#include <QDir>

namespace zu::scripts {

LibrarySystem currentLibrarySystem()
{
#ifdef _WIN32
    return LibrarySystem::Windows;
#else
    return LibrarySystem::Linux;
#endif
}

LibraryFolders currentLibraryFolders(const QString& windowsFolder)
{
    LibraryFolders folders;
    folders.working = QDir::toNativeSeparators(QDir::currentPath());
    // applicationDirPath gives no closing separator, so one is added here; the candidate builders
    // add their own after `working` but not after `program`, and the two fields must keep that
    // difference.
    folders.program = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    folders.windows = windowsFolder;
    return folders;
}

namespace {

const QStringList& linuxSystemFolders()
{
    static const QStringList folders{QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/lib"),
                                     QStringLiteral("/usr/local/lib")};
    return folders;
}

QStringList windowsFirebird(const LibraryFolders& f)
{
    const QString w = f.windows;
    // Program Files is looked for on the drive that holds Windows: "C:\Windows" gives "C".
    const QString drive = w.left(1);
    QStringList list{
        f.working + QStringLiteral("\\fbclient.dll"),
        f.program + QStringLiteral("fbclient.dll"),
        // on 64-bit Windows SYSWOW64 holds the 32-bit clients, which a 32-bit build needs
        w + QStringLiteral("\\SYSWOW64\\fbclient.dll"),
        w + QStringLiteral("\\system32\\fbclient.dll"),
        w + QStringLiteral("\\SYSWOW64\\gds32.dll"),
        w + QStringLiteral("\\system32\\gds32.dll"),
    };
    for (const QString& programFiles :
         {QStringLiteral(":\\Program Files (x86)"), QStringLiteral(":\\Program Files")}) {
        const QString firebird = drive + programFiles + QStringLiteral("\\Firebird\\");
        list << firebird + QStringLiteral("Firebird_2_0\\bin\\fbclient.dll")
             << firebird + QStringLiteral("Firebird_2_1\\bin\\fbclient.dll")
             << firebird + QStringLiteral("Firebird_2_5\\bin\\fbclient.dll")
             << firebird + QStringLiteral("Firebird_3_0\\fbclient.dll");
    }
    return list;
}

// Every name in the working folder, then every name in the program folder.
QStringList inWorkingThenProgram(const LibraryFolders& f, const QStringList& names)
{
    QStringList list;
    for (const QString& name : names)
        list << f.working + QLatin1Char('/') + name;
    for (const QString& name : names)
        list << f.program + name;
    return list;
}

QStringList linuxFirebird(const LibraryFolders& f)
{
    const QStringList names{QStringLiteral("libfbclient.so.2"), QStringLiteral("libfbclient.so")};
    QStringList list = inWorkingThenProgram(f, names);
    for (const QString& folder : linuxSystemFolders())
        for (const QString& name : names)
            list << folder + QLatin1Char('/') + name;
    // libgds.so is tried only after both libfbclient names have failed in all the system folders.
    for (const QString& folder : linuxSystemFolders())
        list << folder + QStringLiteral("/libgds.so");
    return list;
}

} // namespace

QStringList firebirdLibraryCandidates(LibrarySystem system, const LibraryFolders& folders)
{
    return system == LibrarySystem::Windows ? windowsFirebird(folders) : linuxFirebird(folders);
}

QStringList mySqlLibraryCandidates(LibrarySystem system, const LibraryFolders& folders)
{
    if (system == LibrarySystem::Windows)
        return {folders.working + QStringLiteral("\\libmysql.dll"),
                folders.program + QStringLiteral("libmysql.dll")};
    return inWorkingThenProgram(folders,
                                {QStringLiteral("libmariadb.so.3"), QStringLiteral("libmysqlclient.so")});
}

QString firstExisting(const QStringList& candidates, const sys::ExistenceTest& exists)
{
    // The machine check lets the search go on past a file that exists but cannot be loaded: a
    // 64-bit program skips a 32-bit client in SYSWOW64 and reaches the one in system32.
    for (const QString& path : candidates)
        if (exists(path) && !sys::isForeignLibrary(path))
            return path;
    return {};
}

} // namespace zu::scripts
