// The SHA-256 of the working folder's files, remembered between runs so that a run with the
// vendor's signed list does not read every product file again to learn which ones differ from it.
#pragma once

#include "platform/system/files.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace zu::update {

// An entry is used only while the file's size and modification time (to the nanosecond) are the
// ones it was hashed with, as git's index does: every write through the file system moves the
// modification time, so a file that was written since is hashed again. A file written in the same
// instant as it was hashed could still keep both (the clock's step, 2 s on FAT); an entry whose
// file changed less than that before the cache was saved is therefore never trusted. The cache only
// spares a read: what it answers decides whether a file is fetched, never what is installed, which is
// always checked against the signed list itself.
class DigestCache
{
public:
    // `folder`: the working folder (empty: the current one).
    explicit DigestCache(QString folder = {});

    // Reads the cache file when it is the updater's own (a regular file, within its bound); any
    // other, or one that cannot be read, counts as empty.
    void load();
    // The digest of the file `name` of the working folder; empty when there is no regular file of
    // that name. Throws zu::Error when the file cannot be read.
    QByteArray digestOf(const QString& name);
    // The file `name` now holds `digest` (the run has just put it there), or nothing is known of it.
    void remember(const QString& name, const QByteArray& digest);
    void forget(const QString& name);
    // Writes the cache atomically; a failure only costs the next run a read of every file.
    void save() const;

    QString path() const;

    static constexpr qint64 maxSize = 32 << 20;

private:
    struct Entry
    {
        zu::sys::FileStamp stamp;
        QByteArray digest;
    };
    QString m_folder;
    QHash<QString, Entry> m_entries;
    qint64 m_savedNs = 0; // when the file read by load() was written
};

} // namespace zu::update
