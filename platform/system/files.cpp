// The Windows folder, file replacement and safe file names.
#include "platform/system/files.h"

#include "platform/system/registry.h"

#include <QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace zu::sys {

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

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    const std::wstring source = QString(from).replace(u'/', u'\\').toStdWString();
    const std::wstring target = QString(to).replace(u'/', u'\\').toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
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
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

#endif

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
