// Where the database client libraries are looked for. The candidate lists are plain functions of
// the folders they search, compiled everywhere, so the Windows order is checked on any system.
#pragma once

#include "platform/system/unpacker.h"

#include <QString>
#include <QStringList>

namespace zu::scripts {

enum class LibrarySystem { Windows, Linux };

// The system this program was built for.
LibrarySystem currentLibrarySystem();

struct LibraryFolders
{
    QString working; // the process's current folder, without a closing separator
    QString program; // the folder of the running executable, with its closing separator
    QString windows; // the Windows folder (Windows only)
};

// The folders of this process, in the system's own notation.
LibraryFolders currentLibraryFolders(const QString& windowsFolder);

// Firebird client candidates, in the order they are tried; each is also the path to load.
QStringList firebirdLibraryCandidates(LibrarySystem system, const LibraryFolders& folders);
// MySQL client candidates; when none exists the layer's own default search applies.
QStringList mySqlLibraryCandidates(LibrarySystem system, const LibraryFolders& folders);

// The first candidate for which `exists` holds and that is not a library for another machine
// than this program's (a 64-bit client before a 32-bit one: a process loads only its own kind),
// or an empty text.
QString firstExisting(const QStringList& candidates, const sys::ExistenceTest& exists);

} // namespace zu::scripts
