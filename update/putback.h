// The two ways the files of a release move, each safe to run again from the start after a cut at
// any instant: into place (the old file into the kept folder, then the staged copy into its place,
// one rename each) and back (the kept copy into its place again, a file the release added removed),
// and the databases back from their snapshots.
#pragma once

#include "update/releasejournal.h"
#include "update/snapshots.h"

#include <functional>

namespace zu {
class Operator;
}

namespace zu::update {

// Puts every entry in place, in order. An entry whose staged copy is gone is already in place. Throws
// zu::Error (the file, the system's text) when a file cannot be moved: what was moved stays moved.
void putInPlace(const ReleaseJournal& journal, const QList<ReleaseJournal::Entry>& entries);

// Puts every entry back: the kept copy into its place, a file the release added removed. Throws
// zu::Error when a file cannot be moved or removed.
void putFilesBack(const ReleaseJournal& journal, const QList<ReleaseJournal::Entry>& entries);

// Tells the operator which computers hold a database, and is asked again once the box is closed.
using HeldDatabase = std::function<void(const QString& location, const QStringList& holders)>;

// Puts every database back from its snapshot. While another computer holds one, `held` is called
// (it shows the box and returns once the operator closed it) and the database is asked again: a
// database in use is never overwritten. Throws zu::Error when a put-back fails.
void putDatabasesBack(Snapshots& snapshots, const QList<ReleaseJournal::Database>& databases,
                      const HeldDatabase& held, const Snapshots::Progress& progress);

} // namespace zu::update
