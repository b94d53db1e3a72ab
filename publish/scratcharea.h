// Where a publication keeps its temporary files (the unpacked archive, the copy of the reference
// database, the signed list, a withdrawn release): one folder per run under one root, each held by
// a lock file while its run lives. A run that is killed cannot clean up after itself; the next run
// finds its lock stale (its process is gone) and removes what it left.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace zu::publish {

class ScratchArea final
{
public:
    // Clears what dead runs left under `root` and makes this run's folder there (owner only).
    // Throws zu::Error when the folder cannot be made.
    explicit ScratchArea(const QString& root = defaultRoot());
    // Removes this run's folder with everything in it.
    ~ScratchArea();
    ScratchArea(const ScratchArea&) = delete;
    ScratchArea& operator=(const ScratchArea&) = delete;

    // This run's folder.
    const QString& path() const { return m_path; }

    // "zeltoupdate-publish" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
    static QString defaultRoot();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace zu::publish
