// The Windows folder, file replacement and safe file names.
#include "platform/system/files.h"

#include "platform/system/registry.h"

#include "platform/core/error.h"

#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#endif

namespace zu::sys {

#ifdef _WIN32

QString windowsDirectory()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    // On success the length leaves out the terminating zero, so a path that fits gives at most
    // MAX_PATH. A larger number therefore means nothing usable was written and a second call is
    // needed.
    UINT length = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    std::wstring larger;
    if (length > MAX_PATH) {
        // The answer did not fit: `length` is then the room needed, the terminating zero included.
        larger.resize(length);
        length = GetWindowsDirectoryW(larger.data(), length);
        return QString::fromWCharArray(larger.data(), static_cast<qsizetype>(length));
    }
    // When the system call fails the length is 0, and the caller gets an empty string.
    return QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    const std::wstring source = QString(from).replace(u'/', u'\\').toStdWString();
    const std::wstring target = QString(to).replace(u'/', u'\\').toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // The code has to be read straight after the failed call, since a later system call may
    // overwrite it.
    if (error)
        *error = systemErrorText(static_cast<long>(GetLastError()));
    return false;
}

#else

QString windowsDirectory()
{
    return {};
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    // rename() cannot move a file between file systems, so both paths must lie on the same one.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

#endif

bool flushToDisk(const QString& path, QString* error)
{
    QFile file(path);
    // ReadWrite keeps the content, where WriteOnly alone would truncate it. FlushFileBuffers also
    // needs a handle with write access.
    if (!file.open(QIODevice::ReadWrite)) {
        if (error)
            *error = file.errorString();
        return false;
    }
#ifdef _WIN32
    const bool flushed = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
    if (!flushed && error)
        *error = systemErrorText(static_cast<long>(GetLastError()));
#else
    const bool flushed = ::fsync(file.handle()) == 0;
    if (!flushed && error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
#endif
    return flushed;
}

void writeFileAtomically(const QString& path, const QByteArray& content)
{
    const QString temporary = path + QStringLiteral(".zutmp");
    QString why;
    {
        // The inner scope closes the file before it is reopened for flushing and then renamed;
        // Windows may refuse to move a file that is still open.
        QFile file(temporary);
        // flush() hands Qt's buffer to the system here, so that a full disk is noticed now and not
        // lost in the destructor's close.
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                             file.write(content) == content.size() && file.flush();
        if (!written)
            why = file.errorString();
    }
    // Each step runs only if the one before succeeded, and a failing step fills `why`. The data
    // must be on disk before the rename, or a power loss could leave the new name on incomplete
    // content.
    if (why.isEmpty() && flushToDisk(temporary, &why) && replaceFile(temporary, path, &why))
        return;
    QFile::remove(temporary);
    throw Error(QStringLiteral("Não foi possível gravar %1: %2").arg(path, why));
}

namespace {

bool isDeviceName(QStringView name)
{
    // Windows takes the part in front of the first dot, trailing blanks removed, as the device.
    const qsizetype dot = name.indexOf(u'.');
    // For "nul.tar.gz" the stem is "nul", and for "con .txt" it is "con"; both are refused.
    QStringView stem = dot < 0 ? name : name.first(dot);
    while (stem.endsWith(u' '))
        stem.chop(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (stem.compare(QLatin1StringView(device), Qt::CaseInsensitive) == 0)
            return true;
    // The size test comes first, so at(3) stays in range. "com1.log" matches, while "COM10" and
    // "COM0" do not.
    if (stem.size() == 4 && stem.at(3) >= u'1' && stem.at(3) <= u'9') {
        const QStringView prefix = stem.left(3);
        return prefix.compare(QLatin1StringView("COM"), Qt::CaseInsensitive) == 0 ||
               prefix.compare(QLatin1StringView("LPT"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

} // namespace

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
    // Windows drops trailing dots and blanks, so "a.txt." would end up as the file "a.txt".
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return false;
    return !isDeviceName(name);
}

} // namespace zu::sys
