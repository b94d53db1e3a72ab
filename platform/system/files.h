// File-system services whose Windows form matters at the sites: the Windows folder, the
// replacement of a file by a finished download, and the names a Windows folder can hold safely.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace zu {
class Error;
}

namespace zu::sys {

// The Windows folder as the system reports it (GetWindowsDirectoryW), e.g. "C:\Windows", without a
// closing separator. Empty on systems other than Windows.
QString windowsDirectory();

// Puts `from` in the place of `to`, replacing a file of that name, in one step: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on Windows, rename() elsewhere. On failure
// leaves both files as they were and throws zu::Error: `to`, the system's message and its code
// (GetLastError() on Windows, errno elsewhere).
void replaceFile(const QString& from, const QString& to);

// Keeps the file at `path` under the name `aside` (in the same folder tree, on the same volume) so
// that a new file can then take its place with replaceFile(), even when `path` is a running program
// or a library loaded by one: Windows lets such a file be renamed, not replaced or deleted. On
// Windows the file is renamed (MoveFileExW with MOVEFILE_WRITE_THROUGH), so `path` is missing until
// the new file takes its place; elsewhere `aside` becomes a second name of the same file (a hard
// link), so `path` never goes missing. An `aside` that exists is replaced. Throws zu::Error (`path`,
// the system's message and its code) and leaves `path` as it was on failure.
void setAside(const QString& path, const QString& aside);

// Makes what was written to the file at `path` durable: fsync() elsewhere, FlushFileBuffers on
// Windows. Throws zu::Error (`path`, the system's message and its code when there is one) when the
// file cannot be opened or flushed.
void flushToDisk(const QString& path);

// Writes `content` to `path` so that after a power loss the file holds either its old or its new
// content: a temporary file beside it, flushed to disk, then put in its place by replaceFile().
// Throws zu::Error naming the file on failure; the temporary file is removed then.
void writeFileAtomically(const QString& path, const QByteArray& content);

// True when `name` is a plain name of a file in the current folder that Windows can hold as it
// is: not empty, not "." or "..", no folder separator or drive colon, none of <>:"|?* and no
// control character, not ending in a dot or a blank, and not a device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9 in any letter case, with or without an extension). The same answer on every
// system, since the files are meant for Windows sites.
bool isSafeWindowsFileName(QStringView name);

// ---- The updater's own files ---------------------------------------------------------------------
// The updater keeps files and folders of its own in the working folder (its journal, staging folder,
// kept copies). Anyone who can write there can put something else under those names: a link to
// another folder, a FIFO, a device. These calls never follow a link (lstat; on Windows the
// reparse-point attribute, which links and junctions both carry) and never wait on what is not a
// regular file.

enum class EntryKind {
    Missing,
    File,   // a regular file
    Folder, // a real folder
    Link,   // a symbolic link; on Windows any reparse point (links, junctions, mount points)
    Other,  // a FIFO, a socket, a device
};
EntryKind entryKind(const QString& path);

// The bytes of the regular file `path`, at most `cap` of them. Throws zu::Error (the path, why)
// when it is not a regular file (a link is not followed; a FIFO or device is not waited on), is
// larger than `cap`, or cannot be read.
QByteArray readOwnFile(const QString& path, qint64 cap);

// `path` itself or the first entry under it that is neither a regular file nor a real folder;
// empty when there is none (or nothing is there).
QString foreignEntry(const QString& path);

// Removes the regular file or the folder tree of regular files and folders at `path` (nothing
// there: nothing to do). Never follows a link: an entry that is neither a regular file nor a
// folder is left alone, and so is everything the walk had not reached, and zu::Error names it.
// Throws zu::Error also when an entry cannot be removed.
void removeOwn(const QString& path);

// What tells a changed regular file: its size and modification time to the nanosecond (100 ns on
// Windows). Nothing for anything but a regular file (a link is not followed).
struct FileStamp
{
    qint64 size = 0;
    qint64 modifiedNs = 0; // since the epoch
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> fileStamp(const QString& path);

// Whether a failure of the system is a full disk (or a quota reached).
bool isDiskFull(const Error& error);

} // namespace zu::sys
