// The Windows folder, file replacement and safe file names.
#include "platform/system/files.h"

#include "platform/system/registry.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zu::sys {

namespace {

// The failure of a system call on `path`: the system's own message and its code.
[[noreturn]] void throwSystemError(const QString& path, long code)
{
#ifdef _WIN32
    const QString text = systemErrorText(code);
#else
    const QString text = QString::fromLocal8Bit(std::strerror(int(code)));
#endif
    // The code travels with the error so that isDiskFull() can recognise it later.
    throw Error(QStringLiteral("%1: %2").arg(path, text), {code});
}

} // namespace

#ifdef _WIN32

// An empty result means that the system call failed, since its length is then 0.
QString windowsDirectory()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    // On success the returned length leaves out the terminating zero. The buffer has room for
    // MAX_PATH characters plus that zero, so a larger result can only be a request for more room.
    UINT length = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    std::wstring larger;
    if (length > MAX_PATH) {
        // The answer did not fit: `length` is then the room needed, the terminating zero included.
        larger.resize(length);
        length = GetWindowsDirectoryW(larger.data(), length);
        return QString::fromWCharArray(larger.data(), static_cast<qsizetype>(length));
    }
    return QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
}

// Moves `from` over `to`, replacing an existing file. Copying is not allowed by the flags, so both
// paths must be on the same volume; the write-through flag makes the call wait until the move has
// reached the disk.
void replaceFile(const QString& from, const QString& to)
{
    // replace() changes the string in place, so it works on a copy of the argument.
    const std::wstring source = QString(from).replace(u'/', u'\\').toStdWString();
    const std::wstring target = QString(to).replace(u'/', u'\\').toStdWString();
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throwSystemError(to, static_cast<long>(GetLastError()));
}

// Renames `path` to `aside` and overwrites an earlier `aside`. Afterwards nothing is left under
// `path` until the caller puts a new file there.
void setAside(const QString& path, const QString& aside)
{
    const std::wstring source = QString(path).replace(u'/', u'\\').toStdWString();
    const std::wstring target = QString(aside).replace(u'/', u'\\').toStdWString();
    // A running program cannot be the target of a replacement, but it can be renamed.
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throwSystemError(path, static_cast<long>(GetLastError()));
}

#else

// There is no such folder here; callers get the same empty string as after a failed query on
// Windows.
QString windowsDirectory()
{
    return {};
}

// rename() swaps the target in one step, so another process finds either the old file or the new
// one. It fails across file systems, so both paths must share one.
void replaceFile(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throwSystemError(to, errno);
}

void setAside(const QString& path, const QString& aside)
{
    const QByteArray source = QFile::encodeName(path);
    const QByteArray target = QFile::encodeName(aside);
    // The temporary name lies beside the target. A leftover from an interrupted run is removed
    // first, because link() refuses an existing name; usually there is none, so the result of that
    // removal is ignored.
    const QByteArray temporary = target + ".zutmp";
    ::unlink(temporary.constData());
    // A second name, which then takes the aside name in one rename: the file keeps its own name
    // until the new one replaces it, and an earlier `aside` stays until this one is there.
    if (::link(source.constData(), temporary.constData()) == 0) {
        if (std::rename(temporary.constData(), target.constData()) == 0)
            return;
        // Saved at once, because the unlink that follows may overwrite errno.
        const int renameError = errno;
        ::unlink(temporary.constData());
        throwSystemError(aside, renameError);
    }
    const int linkError = errno;
    // File systems without hard links: a plain rename.
    if (linkError != EPERM && linkError != EXDEV && linkError != ENOTSUP)
        throwSystemError(path, linkError);
    // On this path the file loses its own name right away, unlike with the link above.
    if (std::rename(source.constData(), target.constData()) != 0)
        throwSystemError(path, errno);
}

#endif

// Forces content that was written and closed earlier onto the disk, by opening the file anew. The
// existing bytes stay as they are, as the open mode does not truncate.
void flushToDisk(const QString& path)
{
    QFile file(path);
    // Write access, which FlushFileBuffers needs; a missing file is a failure, never made empty.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        throw Error(QStringLiteral("%1: %2").arg(path, file.errorString()));
#ifdef _WIN32
    // The file object works with a C runtime descriptor, while the system call needs the handle
    // behind it. That handle still belongs to the file object and must not be closed here.
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        throwSystemError(path, static_cast<long>(GetLastError()));
#else
    if (::fsync(file.handle()) != 0)
        throwSystemError(path, errno);
#endif
}

// Writes the content under a temporary name, flushes it to disk and only then renames it over
// `path`. A failure before the rename leaves the old file as it was.
void writeFileAtomically(const QString& path, const QByteArray& content)
{
    // The same folder means the same file system, which the final rename depends on.
    const QString temporary = path + QStringLiteral(".zutmp");
    try {
        {
            // The inner block closes the file before it is flushed by name and renamed; Windows
            // would refuse to move it while this handle is open.
            QFile file(temporary);
            // A short write counts as a failure, and flush() brings out errors that buffering
            // would otherwise hide until the file is closed.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(content) != content.size() || !file.flush())
                throw Error(QStringLiteral("%1: %2").arg(temporary, file.errorString()));
        }
        // Must come before the rename: after a power loss the final name could otherwise stand for
        // a file whose content never reached the disk.
        flushToDisk(temporary);
        replaceFile(temporary, path);
    } catch (const Error& e) {
        QFile::remove(temporary);
        // The codes of the inner failure are passed on, so isDiskFull() answers for this error as
        // it would for the first one.
        throw Error(QStringLiteral("Não foi possível gravar %1: %2").arg(path, e.message()), e.codes());
    }
}

namespace {

bool isDeviceName(QStringView name)
{
    // Windows takes the part in front of the first dot, trailing blanks removed, as the device.
    const qsizetype dot = name.indexOf(u'.');
    // For "con .txt" the stem is "con " and, once the blank is cut, "con", which matches CON
    // whatever its case.
    QStringView stem = dot < 0 ? name : name.first(dot);
    while (stem.endsWith(u' '))
        stem.chop(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (stem.compare(QLatin1StringView(device), Qt::CaseInsensitive) == 0)
            return true;
    // Only a single digit from 1 to 9 makes a port name here: COM1 matches, while COM0 and COM10
    // do not.
    if (stem.size() == 4 && stem.at(3) >= u'1' && stem.at(3) <= u'9') {
        const QStringView prefix = stem.left(3);
        return prefix.compare(QLatin1StringView("COM"), Qt::CaseInsensitive) == 0 ||
               prefix.compare(QLatin1StringView("LPT"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

} // namespace

// Judges a single name, not a path, since both separators are refused. The rules are Windows' own
// but apply on every platform, so a name gets the same answer everywhere.
bool isSafeWindowsFileName(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20)
            return false;
        switch (c.unicode()) {
        case u'/':
        case u'\\':
        case u':':
        case u'<':
        case u'>':
        case u'"':
        case u'|':
        case u'?':
        case u'*':
            return false;
        default:
            break;
        }
    }
    // Windows drops trailing dots and blanks, so "a.txt." would end up as "a.txt", a different
    // name from the one checked.
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return false;
    return !isDeviceName(name);
}

// ---- The updater's own files ---------------------------------------------------------------

namespace {

[[noreturn]] void throwNotOwn(const QString& path)
{
    throw Error(
        QStringLiteral("%1: não é um arquivo comum nem uma pasta (um link, uma junção ou um dispositivo)")
            .arg(path));
}

[[noreturn]] void throwTooLarge(const QString& path, qint64 cap)
{
    throw Error(QStringLiteral("%1: maior que %2 bytes").arg(path).arg(cap));
}

} // namespace

#ifdef _WIN32

namespace {

// The returned string is a temporary: its c_str() is valid only within the full expression that
// calls this.
std::wstring nativePath(const QString& path)
{
    return QString(path).replace(u'/', u'\\').toStdWString();
}

// Closes the handle on every way out, exceptions included. It must not be copied, or the same
// handle would be closed twice.
struct Handle
{
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

// A folder has to be empty by now; removeOwn() clears its entries first.
void removeEntry(const QString& path, bool folder)
{
    const std::wstring name = nativePath(path);
    if (!(folder ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str())))
        throwSystemError(path, static_cast<long>(GetLastError()));
}

} // namespace

EntryKind entryKind(const QString& path)
{
    DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A link whose target is gone is still there: the directory's own entry tells.
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(nativePath(path).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return EntryKind::Missing;
        FindClose(search);
        attributes = found.dwFileAttributes;
    }
    // Tested before the folder flag, because a junction or a link to a folder carries both and
    // must not be entered as a folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return EntryKind::Other;
    return EntryKind::File;
}

QByteArray readOwnFile(const QString& path, qint64 cap)
{
    Handle file;
    // The reparse point itself is opened, never what it points to.
    file.h = CreateFileW(nativePath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file.h == INVALID_HANDLE_VALUE)
        throwSystemError(path, static_cast<long>(GetLastError()));
    // The details come from the open handle, not from the path, so the checks and the reading
    // below concern the same file even if the name is given to another one meanwhile.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info))
        throwSystemError(path, static_cast<long>(GetLastError()));
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        GetFileType(file.h) != FILE_TYPE_DISK)
        throwNotOwn(path);
    // The size arrives in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | qint64(info.nFileSizeLow);
    if (size > cap)
        throwTooLarge(path, cap);
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(file.h, bytes.data() + done, DWORD(size - done), &got, nullptr))
            throwSystemError(path, static_cast<long>(GetLastError()));
        // The file became shorter after its size was taken; what was read so far is the result.
        if (got == 0)
            break;
        done += got;
    }
    // Cuts off the part of the uninitialised buffer that was never filled.
    bytes.truncate(qsizetype(done));
    return bytes;
}

// Gives size and last write time, or nothing for a missing path, a link, a folder or a device.
std::optional<FileStamp> fileStamp(const QString& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(nativePath(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return std::nullopt;
    const qint64 ticks =
        (qint64(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // From 1601 in 100 ns ticks to the epoch in nanoseconds.
    return FileStamp{(qint64(data.nFileSizeHigh) << 32) | qint64(data.nFileSizeLow),
                     (ticks - 116444736000000000LL) * 100};
}

bool isDiskFull(const Error& error)
{
    return error.hasCode(ERROR_DISK_FULL) || error.hasCode(ERROR_HANDLE_DISK_FULL);
}

#else

namespace {

void removeEntry(const QString& path, bool folder)
{
    const QByteArray name = QFile::encodeName(path);
    if ((folder ? ::rmdir(name.constData()) : ::unlink(name.constData())) != 0)
        throwSystemError(path, errno);
}

} // namespace

// lstat() describes a link itself, even a broken one. FIFOs, sockets and devices come out as
// Other, and any failure of the call counts as Missing.
EntryKind entryKind(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return EntryKind::Missing;
    if (S_ISLNK(info.st_mode))
        return EntryKind::Link;
    if (S_ISREG(info.st_mode))
        return EntryKind::File;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    return EntryKind::Other;
}

QByteArray readOwnFile(const QString& path, qint64 cap)
{
    // No waiting on a FIFO's writer, no following a link.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW a link at the end of the path makes open() fail with this code, so it
        // gets the same message as other entries that are not plain files.
        if (errno == ELOOP)
            throwNotOwn(path);
        throwSystemError(path, errno);
    }
    // Set up right after opening, so each return and throw below closes the descriptor.
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        throwSystemError(path, errno);
    // A FIFO gets this far because the open did not wait, and is refused before a byte is read.
    if (!S_ISREG(info.st_mode))
        throwNotOwn(path);
    if (info.st_size > cap)
        throwTooLarge(path, cap);
    // What the file holds now, never more than the cap: it may grow while it is read.
    QByteArray bytes(qsizetype(cap) + 1, Qt::Uninitialized);
    // The buffer has room for one byte beyond the cap. With a cap of 10, a file of 10 bytes ends
    // on a read of 0, while an eleventh byte makes `done` 11 and is reported as too large.
    qint64 done = 0;
    while (done <= cap) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(cap + 1 - done));
        // A signal interrupted the read before any data came; it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwSystemError(path, errno);
        if (got == 0)
            break;
        done += got;
    }
    if (done > cap)
        throwTooLarge(path, cap);
    bytes.truncate(qsizetype(done));
    return bytes;
}

std::optional<FileStamp> fileStamp(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds become one count since the epoch: 2 s and 5 ns give 2000000005.
    return FileStamp{qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

bool isDiskFull(const Error& error)
{
    // A used-up quota counts as a full disk too.
    return error.hasCode(ENOSPC) || error.hasCode(EDQUOT);
}

#endif

// Returns the first link or special entry at or below `path`, or an empty string if there is none.
// It changes nothing, so it can be asked before removeOwn(), which would stop at such an entry
// halfway.
QString foreignEntry(const QString& path)
{
    switch (entryKind(path)) {
    case EntryKind::Missing:
    case EntryKind::File:
        return {};
    case EntryKind::Link:
    case EntryKind::Other:
        return path;
    case EntryKind::Folder:
        break;
    }
    const QDir folder(path);
    // Hidden and System have to be asked for: on Unix the latter brings in broken links, FIFOs and
    // sockets, which would otherwise go unnoticed. Sorting by name makes the reported entry
    // predictable.
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name))
        if (QString found = foreignEntry(folder.filePath(name)); !found.isEmpty())
            return found;
    return {};
}

// Deletes a file or a whole folder tree without following links. A missing path is no failure, so
// a removal that broke off can be repeated. A link or special entry throws, and whatever was
// deleted before it stays deleted.
void removeOwn(const QString& path)
{
    switch (entryKind(path)) {
    case EntryKind::Missing:
        return;
    case EntryKind::File:
        removeEntry(path, false);
        return;
    case EntryKind::Link:
    case EntryKind::Other:
        throwNotOwn(path);
    case EntryKind::Folder:
        break;
    }
    const QDir folder(path);
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        removeOwn(folder.filePath(name));
    // Comes last, since the system removes only empty folders.
    removeEntry(path, true);
}

} // namespace zu::sys
