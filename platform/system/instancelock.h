// One updater per working folder: a lock on a file of the folder, held by the running process and
// released by the system when the process ends in any way (a power cut included, where the file
// stays but no process holds it).
#pragma once

#include <QString>

namespace zu::sys {

class FolderLock final
{
public:
    enum class Result {
        Locked,  // this process holds the folder now
        Held,    // another process holds it
        NotOurs, // something that is not a regular file (a link, a FIFO) stands at the lock's name
    };

    // `path`: the lock file; created when missing.
    explicit FolderLock(QString path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock without waiting. Throws zu::Error when the file cannot be made or opened for
    // another reason (the system's text).
    Result tryLock();
    // The same, asked again every 100 ms for at most `waitMs` while another process holds it.
    Result lock(int waitMs);
    // Lets go of the lock (a program started to take the folder over may then have it).
    void unlock();

    const QString& path() const { return m_path; }

private:
    QString m_path;
    qintptr m_handle = -1; // a file descriptor, or a Windows HANDLE
};

} // namespace zu::sys
