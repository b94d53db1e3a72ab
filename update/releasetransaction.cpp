/*
 * Brings a release transaction to one of two ends, committed or put back, and does the same at
 * start for one that was cut off. healRelease first looks for foreign entries, then reads the
 * journal and branches on the stage recorded there. commitRelease, putBackRelease and the undo in
 * healInstalling write their new stage before acting and remove the journal last, so an
 * interrupted ending is taken up again from its record. They share the State passed by reference
 * and change its stage as they go. Failures travel as zu::Error: healRelease catches those from
 * its stage work, while commitRelease and putBackRelease pass them to their caller.
 */
#include "update/releasetransaction.h"

#include "platform/core/error.h"
#include "platform/log/runlog.h"
#include "platform/system/files.h"
#include "platform/trust/release.h"
#include "platform/trust/sha256sums.h"
#include "update/operatortexts.h"

#include <QDir>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

using Stage = ReleaseJournal::Stage;
using zu::sys::EntryKind;

// The staging and kept folders, snapshots and journal of a transaction that is over.
void removeLeftovers(const ReleaseJournal& journal, Snapshots& snapshots, const ReleaseJournal::State& state)
{
    for (const ReleaseJournal::Database& database : state.databases)
        snapshots.remove(database.location);
    zu::sys::removeOwn(journal.keptPath());
    zu::sys::removeOwn(journal.stagingPath());
    // Must stay last: the record names the databases whose snapshots are removed above, and
    // without it the next start would not know that anything is left to clear.
    journal.remove();
}

// Anything but a regular file, such as a folder or a missing path, gives an empty digest instead
// of being read.
QByteArray digestOf(const QString& path)
{
    return zu::sys::entryKind(path) == EntryKind::File ? zu::trust::sha256OfFile(path) : QByteArray();
}

// Why a staged entry is not vouched for by the signed list; empty when it is.
QString uncheckedEntry(const ReleaseJournal& journal, const ReleaseJournal::Entry& entry,
                       const zu::trust::Sha256Sums& sums)
{
    const QString staged = journal.stagingPath(entry.staged);
    if (zu::sys::entryKind(staged) == EntryKind::Missing)
        return {}; // already in place, checked when it went there
    const QByteArray digest = digestOf(staged);
    // The set-aside program is the site's own old one, so it is compared with that program and not
    // looked up in the signed list.
    if (entry.staged == QLatin1StringView(own::setAside)) {
        // The copy of the program this release replaces.
        const QString kept = journal.keptPath(u"Vostrane.exe"_s);
        // The kept copy comes first because the program in the folder may already be deleted or
        // replaced by the new one when an installation was cut.
        const QString old =
            zu::sys::entryKind(kept) == EntryKind::File ? kept : journal.folder() + u"Vostrane.exe"_s;
        return digest == digestOf(old) ? QString() : u"%1 não é o programa anterior"_s.arg(entry.staged);
    }
    // Unpacked programs are listed under the archive's name: target Vostrane.exe is looked up as
    // Vostrane.rar/Vostrane.exe, while the downloaded archive itself is looked up as plain
    // Vostrane.rar.
    const QString listed = entry.staged.startsWith(QLatin1StringView(own::unpacked) + u'/')
                               ? u"Vostrane.rar/"_s + entry.target
                               : entry.target;
    if (!sums.contains(listed) || sums.digest(listed) != digest)
        return u"%1 não confere com a lista assinada (%2)"_s.arg(entry.target, listed);
    return {};
}

// Whatever the next start finds: a put-in-place finished or undone.
void healInstalling(const ReleaseJournal& journal, Snapshots& snapshots, ReleaseJournal::State& state,
                    const QString& publicKey)
{
    auto& log = zu::log::runLog();
    // An empty text means go on. Without a key there is nothing to verify with, so the recheck is
    // skipped; a failed recheck leads to the same undo as a zu::Error thrown below.
    QString why = publicKey.isEmpty() ? QString() : recheckStaged(journal, state, publicKey);
    if (why.isEmpty()) {
        try {
            putInPlace(journal, state.entries);
            // With no snapshots to fall back on there is no reason to hold the transaction open,
            // so it ends here. Otherwise the snapshots and kept copies must survive until the
            // scripts are over, since a failing script needs both.
            if (state.databases.isEmpty() || !state.snapshots) {
                commitRelease(journal, snapshots, state);
                log.write(u"Instalação interrompida concluída"_s);
            } else {
                state.stage = Stage::Scripts;
                journal.write(state);
                log.write(u"Instalação interrompida concluída; os scripts seguem na próxima atualização"_s);
            }
            return;
        } catch (const zu::Error& e) {
            why = e.message();
        }
    }
    // Nothing ran on the databases yet: only the files go back.
    log.error(u"instalação interrompida desfeita: "_s + why);
    // Once this stage is written, a cut is resumed through putBackRelease rather than through
    // here, and installation is not tried again.
    state.stage = Stage::PuttingBack;
    journal.write(state);
    putFilesBack(journal, state.entries);
    removeLeftovers(journal, snapshots, state);
}

} // namespace

void commitRelease(const ReleaseJournal& journal, Snapshots& snapshots, ReleaseJournal::State& state)
{
    state.stage = Stage::Committing;
    // Must be on record before the first removal: after it the next start only goes on removing
    // and does not attempt a put-back from snapshots that may be gone.
    journal.write(state);
    removeLeftovers(journal, snapshots, state);
}

void putBackRelease(const ReleaseJournal& journal, Snapshots& snapshots, ReleaseJournal::State& state,
                    const HeldDatabase& held, const Snapshots::Progress& progress)
{
    state.stage = Stage::PuttingBack;
    journal.write(state);
    // If this throws, for instance over a database that cannot be restored, the files and the
    // leftovers are not touched, so the snapshots and kept copies are still there for the next
    // attempt.
    putDatabasesBack(snapshots, state.databases, held, progress);
    putFilesBack(journal, state.entries);
    removeLeftovers(journal, snapshots, state);
    zu::log::runLog().write(u"Sistema restaurado como estava antes da atualização"_s);
}

QString recheckStaged(const ReleaseJournal& journal, const ReleaseJournal::State& state,
                      const QString& publicKey)
{
    std::optional<QByteArray> sums;
    std::optional<QByteArray> signature;
    try {
        sums = zu::sys::readOwnFile(journal.stagingPath(QLatin1StringView(own::sums)), 1 << 20);
        signature = zu::sys::readOwnFile(journal.stagingPath(QLatin1StringView(own::signature)), 1 << 20);
    } catch (const zu::Error& e) {
        return u"lista assinada ausente: "_s + e.message();
    }
    // The signature is verified again, and the digests recorded in the journal are not consulted:
    // what counts is the signed list, not what the earlier run wrote down.
    const zu::trust::SignedRelease release = zu::trust::verifyRelease(publicKey.toLatin1(), sums, signature);
    if (!release.verdict.ok())
        return u"lista assinada recusada: "_s + release.verdict.detail;
    for (const ReleaseJournal::Entry& entry : state.entries)
        if (QString why = uncheckedEntry(journal, entry, release.sums); !why.isEmpty())
            return why;
    return {};
}

ReleaseJournal::SnapshotCheck snapshotCheck(const Snapshots& snapshots)
{
    // The returned function holds a reference, so it must not outlive the snapshots object.
    return [&snapshots](const QString& location, const QString& record) {
        // A run journals its databases with empty records before taking the first snapshot, so an
        // empty record is normal after a cut; then only the location can be tested.
        return record.isEmpty() ? snapshots.handles(location) : snapshots.isRecordOf(location, record);
    };
}

QString foreignOwnEntry(const ReleaseJournal& journal)
{
    const auto kind = [](const QString& path) { return zu::sys::entryKind(path); };
    for (const QString& file :
         {journal.path(), journal.path() + u".zutmp"_s, journal.folder() + QLatin1StringView(own::digests)})
        if (const EntryKind k = kind(file); k != EntryKind::Missing && k != EntryKind::File)
            return file;
    for (const QString& folder : {journal.stagingPath(), journal.keptPath()}) {
        const EntryKind k = kind(folder);
        // A missing folder is accepted, as is a real one, but a real one must also hold nothing
        // foreign, which the next test looks for.
        if (k != EntryKind::Missing && k != EntryKind::Folder)
            return folder;
        if (QString inside = zu::sys::foreignEntry(folder); !inside.isEmpty())
            return inside;
    }
    return {};
}

Healing healRelease(const ReleaseJournal& journal, Snapshots& snapshots, const QString& publicKey,
                    const HeldDatabase& held)
{
    Healing healing;
    // Comes before the journal is read, because everything after this reads, moves or deletes at
    // these paths.
    if (const QString foreign = foreignOwnEntry(journal); !foreign.isEmpty()) {
        healing.stop = true;
        healing.failure = texts::foreignOwnEntry(QDir::toNativeSeparators(foreign));
        zu::log::runLog().error(u"no lugar de um arquivo do atualizador: "_s + foreign);
        return healing;
    }
    ReleaseJournal::State state;
    const ReleaseJournal::Found found = journal.read(state, snapshotCheck(snapshots));
    auto& log = zu::log::runLog();
    switch (found) {
    case ReleaseJournal::Found::Nothing:
        return healing;
    case ReleaseJournal::Found::Legacy:
        healing.legacy = true;
        return healing;
    case ReleaseJournal::Found::Untrusted:
        // Nothing it names is touched: only the record itself goes.
        log.error(u"registro de atualização não reconhecido, ignorado e removido: "_s + journal.path());
        // The snapshots and folders stay as they are, since the state read from a rejected record
        // cannot say what belongs to the updater.
        journal.remove();
        healing.acted = true;
        return healing;
    case ReleaseJournal::Found::Journal:
        break;
    }
    healing.acted = true;
    log.write(u"Atualização interrompida encontrada (etapa %1)"_s.arg(int(state.stage)));
    // Files move here behind the digest cache's back: the next run hashes them again.
    if (state.stage != Stage::Snapshots && state.stage != Stage::Scripts)
        zu::sys::removeOwn(journal.folder() + QLatin1StringView(own::digests));
    try {
        switch (state.stage) {
        case Stage::Snapshots:
            // Nothing changed yet: the snapshots begun go, the downloads stay for the next run.
            for (const ReleaseJournal::Database& database : state.databases)
                snapshots.remove(database.location);
            zu::sys::removeOwn(journal.keptPath());
            journal.remove();
            break;
        case Stage::Installing:
            healInstalling(journal, snapshots, state, publicKey);
            break;
        case Stage::Scripts:
            // A script failed and was saved, and the cut came before the put-back began: the saved
            // file holds every start from now on, so the put-back is done here.
            if (QDir(journal.folder().isEmpty() ? u"."_s : journal.folder())
                    .entryList({u"SCRIPT_ERRO*"_s}, QDir::Files)
                    .isEmpty())
                break;
            [[fallthrough]];
        case Stage::PuttingBack:
            putBackRelease(journal, snapshots, state, held);
            break;
        case Stage::Committing:
            commitRelease(journal, snapshots, state);
            break;
        case Stage::None:
            break;
        }
    } catch (const zu::Error& e) {
        log.error(u"atualização interrompida não concluída: "_s + e.message());
        // The error ends here, so the caller learns of it through failure while stop stays false.
        // The journal keeps the stage last written, from which the next start tries again.
        healing.failure = texts::healingFailed(e.message());
    }
    return healing;
}

} // namespace zu::update
