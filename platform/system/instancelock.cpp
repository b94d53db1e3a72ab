#include "platform/system/instancelock.h"

#include "platform/core/error.h"
#include "platform/system/files.h"
#include "platform/system/registry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zu::sys {

FolderLock::FolderLock(QString path) : m_path(std::move(path)) {}

FolderLock::Result FolderLock::lock(int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const Result result = tryLock();
        if (result != Result::Held || waited.elapsed() >= waitMs)
            return result;
        QThread::msleep(100);
    }
}

#ifdef _WIN32

FolderLock::~FolderLock()
{
    unlock();
}

void FolderLock::unlock()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

FolderLock::Result FolderLock::tryLock()
{
    if (const EntryKind kind = entryKind(m_path); kind != EntryKind::Missing && kind != EntryKind::File)
        return Result::NotOurs;
    // Opened with no sharing: a second open fails for as long as this process lives.
    const std::wstring name = QString(m_path).replace(u'/', u'\\').toStdWString();
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
            return Result::Held;
        throw Error(QStringLiteral("%1: %2").arg(m_path, systemErrorText(long(code))), {long(code)});
    }
    m_handle = reinterpret_cast<qintptr>(handle);
    return Result::Locked;
}

#else

FolderLock::~FolderLock()
{
    unlock();
}

void FolderLock::unlock()
{
    if (m_handle != -1)
        ::close(int(m_handle));
    m_handle = -1;
}

FolderLock::Result FolderLock::tryLock()
{
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO)
            return Result::NotOurs;
        const int code = errno;
        throw Error(QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(code))),
                    {long(code)});
    }
    if (entryKind(m_path) != EntryKind::File) {
        ::close(fd);
        return Result::NotOurs;
    }
    // Held by the open file: the kernel lets go of it when the process ends, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return Result::Held;
        throw Error(QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(code))),
                    {long(code)});
    }
    m_handle = fd;
    return Result::Locked;
}

#endif

} // namespace zu::sys
