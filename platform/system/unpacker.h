// The unpacker of the downloaded archive: where it is, and the one way the update run starts it.
// Windows uses WinRAR under the Program Files folder; other systems use The Unarchiver's `unar`.
#pragma once

#include "platform/system/process.h"
#include "platform/system/registry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zu::sys {

using ExistenceTest = std::function<bool(const QString& path)>;

// True for an existing file; folders do not count.
bool fileExists(const QString& path);

// The folder that holds WinRAR (PROGR): the value "ProgramFilesDir" of
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion, as text. When value +
// "\winrar\winrar.exe" does not exist and the value contains "(X86)" in any letter case, the part
// in front of the first "(X86)", trimmed, is used instead if WinRAR exists under it; in every other
// case the value is returned unchanged. On a reader that is not present (a system without a
// registry) nothing is read and the result is empty. Read failures propagate as zu::Error.
QString programFilesFolder(RegistryReader& reader, const ExistenceTest& exists = fileExists);

// PROGR + "\winrar\winrar.exe": what the preparation checks on Windows.
QString winrarCheckPath(const QString& programFiles);
// PROGR + "\winrar\WinRAR.exe": the program the update run starts on Windows.
QString winrarProgram(const QString& programFiles);

// The `unar` to use on systems without WinRAR: `configuredPath` when it is not empty (the
// settings' [unpacker] path; empty result when that file is missing or not executable),
// otherwise `unar` found on the search path. Empty when there is none. Absolute when found on
// the search path.
QString findUnar(const QString& configuredPath = {});

// The unpacker of this system: winrarProgram(programFiles) on Windows, findUnar(configuredUnar)
// elsewhere. Empty (elsewhere) when `unar` is missing.
QString unpackerProgram(const QString& programFiles, const QString& configuredUnar = {});

// The folder part of a path with its separator ("" for a bare name): up to the last "/" (on
// Windows also "\\" or a drive's ":").
QString folderPart(const QString& path);

// The folder the new executable goes to: the folder part of the executable's name, or the current
// folder (".\" on Windows, "./" elsewhere) when the name has none.
QString unpackDestination(const QString& executableName);

// The argument text of WinRAR: "x -o+ " + archive + " *.exe \"" + destination + "\"", i.e. extract
// with folder paths, overwrite all, only *.exe (WinRAR ignores letter case), into destination.
QString winrarArguments(const QString& archive, const QString& destination);
// The arguments of unar that do the same: quiet, overwrite, no containing folder, no unpacking of
// archives found inside, into destination, every entry whose path ends in .exe in any letter case
// (unar's patterns heed letter case, hence the bracket classes).
QStringList unarArguments(const QString& archive, const QString& destination);

// The command that extracts every entry of `archive` matching *.exe (in any letter case) with its
// folder path, overwriting existing files, into `destination`: `unpacker` with winrarArguments on
// Windows, with unarArguments elsewhere.
ProgramCommand unpackCommand(const QString& unpacker, const QString& archive, const QString& destination);

// Starts unpackCommand(...) detached in `workingFolder` (the current folder when empty); the
// caller may drop the handle or ask it later whether the unpacker ended well. Throws zu::Error
// when the unpacker cannot be started.
std::unique_ptr<StartedProcess> startUnpacker(const QString& unpacker, const QString& archive,
                                              const QString& destination, const QString& workingFolder = {});

} // namespace zu::sys
