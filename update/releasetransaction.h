// One release at a site as one transaction: the files in place only once all of them are staged and
// checked, the databases' snapshots taken before, and then either the release committed (snapshots
// and kept copies removed) or the whole site put back as it was. Every step is announced in the
// journal first (releasejournal.h), so that whatever a cut interrupts, the next start or run
// finishes it: a put-in-place goes on (with the vendor's key, only after every staged file is
// checked again against the signed list kept with it; otherwise it is undone), a put-back or a
// commit goes on, and scripts under way are resumed by the next run.
#pragma once

#include "update/putback.h"
#include "update/releasejournal.h"
#include "update/snapshots.h"

#include <QString>

namespace zu::update {

// Ends the transaction: snapshots, kept copies, the staging folder and the journal removed, in an
// order a cut can interrupt anywhere (the journal says Committing until the last is gone).
void commitRelease(const ReleaseJournal& journal, Snapshots& snapshots, ReleaseJournal::State& state);

// Puts the whole site back as it was before the release: every database from its snapshot, every
// replaced file from its kept copy, every added file removed; then removes what the release left.
// Throws zu::Error when something cannot be put back: the journal then says PuttingBack, and the next
// start goes on with it.
void putBackRelease(const ReleaseJournal& journal, Snapshots& snapshots, ReleaseJournal::State& state,
                    const HeldDatabase& held, const Snapshots::Progress& progress = {});

// Checks every staged file of `state` against the signed list kept in the staging folder, verified
// again with `publicKey`. Returns an empty text when all is vouched for, otherwise why not.
QString recheckStaged(const ReleaseJournal& journal, const ReleaseJournal::State& state,
                      const QString& publicKey);

// What the start did with the journal an earlier run left.
struct Healing
{
    bool acted = false;  // there was a journal (or a leftover of one)
    QString failure;     // for the operator: what could not be finished
    bool stop = false;   // something that is not the updater's stands in its place: do not go on
    bool legacy = false; // the record of an earlier updater's installation, for resumePendingInstall
};

// The start's part, before the gate: finishes or undoes what the journal in `journal`'s folder shows
// under way. Scripts under way are left to the run. `publicKey`: the vendor's key, empty when none.
Healing healRelease(const ReleaseJournal& journal, Snapshots& snapshots, const QString& publicKey,
                    const HeldDatabase& held);

// The journal's test of a snapshot record: one `snapshots` gave for that database, at its own place.
ReleaseJournal::SnapshotCheck snapshotCheck(const Snapshots& snapshots);

// The updater's own entries of the working folder that something else stands in the place of (a
// link, a junction, a file where a folder goes, a FIFO): the first one, or empty.
QString foreignOwnEntry(const ReleaseJournal& journal);

} // namespace zu::update
