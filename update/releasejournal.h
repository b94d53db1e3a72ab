// The record of one release at a site, from the first file the run puts in place to the last script
// of the last ticked database: what is put in place (each file with its staged copy and whether an
// old one is kept aside), which databases have a snapshot, and how far the run got. One small file
// in the working folder, written atomically; the next start, or the next run, finishes what it shows
// under way (releasetransaction.h).
//
// The file is outside input: anyone who can write the working folder can write it. It is read only
// as a regular file of bounded size, never through a link, and it is trusted only for names the
// updater writes itself: product files (plain names a Windows folder can hold, never the site's own
// files), the programs of the archive, its own staging and kept folders, and database snapshots at
// the place the snapshot store gives for the database. A record naming anything else is untrusted.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace zu::update {

// The updater's own names in the working folder.
namespace own {
inline constexpr const char* journal = "zeltoupdate.journal";
inline constexpr const char* staging = "zeltoupdate.novo"; // downloads, the unpacked program
inline constexpr const char* kept = "zeltoupdate.antigo";  // the files a release replaced
inline constexpr const char* digests = "zeltoupdate.hashes";
inline constexpr const char* lock = "zeltoupdate.lock";
// Inside the staging folder.
inline constexpr const char* unpacked = "descompactado";
inline constexpr const char* patches = "deltas"; // the patches the programs are rebuilt from
inline constexpr const char* setAside = "Vostrane.old";
inline constexpr const char* sums = "SHA256SUMS";
inline constexpr const char* signature = "SHA256SUMS.minisig";
} // namespace own

// Whether `name` may be a product file of the working folder: a plain name Windows can hold, not
// a partial copy, and none of the site's or the updater's own files (Vostrane.INI, atualiza.cfg, a
// database file, a saved failing script, zeltoupdate.*).
bool isProductFileName(const QString& name);
// Whether `path` may be a program of the archive: a relative path of such names ending in ".exe".
bool isArchiveMemberName(const QString& path);

class ReleaseJournal
{
public:
    enum class Stage {
        None,
        Snapshots,   // "copias": snapshots being taken; nothing else changed
        Installing,  // "instalar": the files being put in place
        Scripts,     // "scripts": the files in place, the scripts under way
        PuttingBack, // "restaurar": the site being put back as it was
        Committing,  // "confirmar": the release whole; snapshots and kept copies being removed
    };

    // One file of the release put in place.
    struct Entry
    {
        QString target; // in the working folder: a product file, an archive program, Vostrane.old
        QString staged; // in the staging folder: "<16 hex>.zuok", "descompactado/<target>", "Vostrane.old"
        bool hadOld = false; // an old file stood there: it is kept aside as zeltoupdate.antigo/<target>
        // SHA-256 of the staged copy: only that very file is put in place, and only a file with it
        // is ever removed as one the release added.
        QByteArray digest;
    };

    // A database of the release and its snapshot's record (what the snapshot store gave; empty
    // while the snapshot is being taken).
    struct Database
    {
        QString location;
        QString record;
    };

    struct State
    {
        Stage stage = Stage::None;
        bool signedRelease = false; // the release came with the vendor's signed list (kept in staging)
        QString previousRelease;    // the signed release accepted before this one, if any
        QList<Entry> entries;       // in the order they are put in place
        QList<Database> databases;  // with a snapshot (or, Snapshots, about to have one)
        bool snapshots = true;      // false: [scripts] snapshot = nao, a failing script puts nothing back
    };

    // What read() found.
    enum class Found {
        Nothing,   // no journal
        Journal,   // one of this kind, trusted for its names
        Legacy,    // the record of an installation by an earlier updater (installjournal.h)
        Untrusted, // a regular file that names what the updater never writes, or makes no sense
    };

    // `folder`: the working folder (empty: the current one).
    explicit ReleaseJournal(QString folder = {});

    // Reads the journal. Throws zu::Error when something other than a regular file stands in its
    // place (a link, a FIFO, a device) or it is larger than its bound: nothing in it is read then.
    // `isSnapshotOf` tells a snapshot's record the snapshot store gave for that database at its own
    // place: a record naming anything else is untrusted.
    using SnapshotCheck = std::function<bool(const QString& location, const QString& record)>;
    Found read(State& state, const SnapshotCheck& isSnapshotOf) const;
    // Throws zu::Error when it cannot be written: the step it announces must not be taken.
    void write(const State& state) const;
    // Removes the journal (and a leftover of its atomic write). Throws zu::Error when something that
    // is not a regular file stands there.
    void remove() const;

    QString path() const { return m_folder + QLatin1StringView(own::journal); }
    QString folder() const { return m_folder; }
    QString stagingPath(const QString& staged = {}) const;
    QString keptPath(const QString& target = {}) const;

    // The largest journal read: a few hundred bytes a file, for a release of 100,000 files.
    static constexpr qint64 maxSize = 32 << 20;

private:
    QString m_folder;
};

} // namespace zu::update
