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

namespace {

// The failure of a system call on `path`: the system's own message and its code.
[[noreturn]] void throwSystemError(const QString& path, long code)
{
#ifdef _WIN32
    const QString text = systemErrorText(code);
#else
    const QString text = QString::fromLocal8Bit(std::strerror(int(code)));
#endif
    throw Error(QStringLiteral("%1: %2").arg(path, text), {code});
}

} // namespace

#ifdef _WIN32

QString windowsDirectory()
{
    wchar_t buffer[MAX_PATH + 1] = {};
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

void replaceFile(const QString& from, const QString& to)
{
    const std::wstring source = QString(from).replace(u'/', u'\\').toStdWString();
    const std::wstring target = QString(to).replace(u'/', u'\\').toStdWString();
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throwSystemError(to, static_cast<long>(GetLastError()));
}

void setAside(const QString& path, const QString& aside)
{
    const std::wstring source = QString(path).replace(u'/', u'\\').toStdWString();
    const std::wstring target = QString(aside).replace(u'/', u'\\').toStdWString();
    // A running program cannot be the target of a replacement, but it can be renamed.
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throwSystemError(path, static_cast<long>(GetLastError()));
}

#else

QString windowsDirectory()
{
    return {};
}

void replaceFile(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throwSystemError(to, errno);
}

void setAside(const QString& path, const QString& aside)
{
    const QByteArray source = QFile::encodeName(path);
    const QByteArray target = QFile::encodeName(aside);
    const QByteArray temporary = target + ".zutmp";
    ::unlink(temporary.constData());
    // A second name, which then takes the aside name in one rename: the file keeps its own name
    // until the new one replaces it, and an earlier `aside` stays until this one is there.
    if (::link(source.constData(), temporary.constData()) == 0) {
        if (std::rename(temporary.constData(), target.constData()) == 0)
            return;
        const int renameError = errno;
        ::unlink(temporary.constData());
        throwSystemError(aside, renameError);
    }
    const int linkError = errno;
    // File systems without hard links: a plain rename.
    if (linkError != EPERM && linkError != EXDEV && linkError != ENOTSUP)
        throwSystemError(path, linkError);
    if (std::rename(source.constData(), target.constData()) != 0)
        throwSystemError(path, errno);
}

#endif

void flushToDisk(const QString& path)
{
    QFile file(path);
    // Write access, which FlushFileBuffers needs; a missing file is a failure, never made empty.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        throw Error(QStringLiteral("%1: %2").arg(path, file.errorString()));
#ifdef _WIN32
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        throwSystemError(path, static_cast<long>(GetLastError()));
#else
    if (::fsync(file.handle()) != 0)
        throwSystemError(path, errno);
#endif
}

void writeFileAtomically(const QString& path, const QByteArray& content)
{
    const QString temporary = path + QStringLiteral(".zutmp");
    try {
        {
            QFile file(temporary);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(content) != content.size() || !file.flush())
                throw Error(QStringLiteral("%1: %2").arg(temporary, file.errorString()));
        }
        flushToDisk(temporary);
        replaceFile(temporary, path);
    } catch (const Error& e) {
        QFile::remove(temporary);
        throw Error(QStringLiteral("Não foi possível gravar %1: %2").arg(path, e.message()), e.codes());
    }
}

namespace {

bool isDeviceName(QStringView name)
{
    // Windows takes the part in front of the first dot, trailing blanks removed, as the device.
    const qsizetype dot = name.indexOf(u'.');
    QStringView stem = dot < 0 ? name : name.first(dot);
    while (stem.endsWith(u' '))
        stem.chop(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (stem.compare(QLatin1StringView(device), Qt::CaseInsensitive) == 0)
            return true;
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
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return false;
    return !isDeviceName(name);
}

} // namespace zu::sys
