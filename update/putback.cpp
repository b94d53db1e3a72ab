/*
 * Moves a release's files into place or back and restores databases, guided by the journal's
 * entries and by what is on disk. No progress is written here: whether the staged, kept and target
 * paths exist tells how far an earlier run got, which lets the file moves start over. An old file
 * goes from target to kept before the staged copy takes its place, and putFilesBack() undoes this
 * from the last entry to the first.
 */
#include "update/putback.h"

#include "platform/core/error.h"
#include "platform/log/runlog.h"
#include "platform/system/files.h"
#include "platform/trust/sha256sums.h"
#include "update/operatortexts.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

// Whatever is not Missing counts, so a folder or special file at the path is not taken for a free
// place.
bool exists(const QString& path)
{
    return zu::sys::entryKind(path) != zu::sys::EntryKind::Missing;
}

void move(const QString& from, const QString& to)
{
    const QString folder = QFileInfo(to).path();
    if (!QDir().mkpath(folder))
        throw zu::Error(u"Não foi possível criar a pasta %1"_s.arg(folder));
    try {
        zu::sys::replaceFile(from, to);
    } catch (const zu::Error& e) {
        throw zu::Error(texts::notWritten(to, e), e.codes());
    }
}

} // namespace

void putInPlace(const ReleaseJournal& journal, const QList<ReleaseJournal::Entry>& entries)
{
    const QString root = journal.folder();
    for (const ReleaseJournal::Entry& entry : entries) {
        const QString staged = journal.stagingPath(entry.staged);
        if (!exists(staged))
            continue;
        const QString target = root + entry.target;
        const QString kept = journal.keptPath(entry.target);
        // Checked before this entry's files are moved, so a staged copy that no longer matches its
        // recorded digest replaces nothing.
        if (zu::trust::sha256OfFile(staged) != entry.digest)
            throw zu::Error(u"%1: a cópia preparada não é a que foi conferida"_s.arg(entry.staged));
        // A kept copy already there means an earlier run was cut between the two moves. Moving the
        // target again could overwrite the true old file, so only the second move remains.
        if (entry.hadOld && !exists(kept)) {
            if (!exists(target))
                throw zu::Error(u"%1 desapareceu antes de ser guardado"_s.arg(entry.target));
            move(target, kept);
        }
        // Contents first, name second: a power cut after the rename must not leave the target with
        // unwritten data.
        zu::sys::flushToDisk(staged);
        move(staged, target);
    }
}

void putFilesBack(const ReleaseJournal& journal, const QList<ReleaseJournal::Entry>& entries)
{
    const QString root = journal.folder();
    // Backwards: a folder the release made for a program is empty again once its files are gone.
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
        const QString target = root + entry->target;
        if (entry->hadOld) {
            const QString kept = journal.keptPath(entry->target);
            // Without a kept copy the old file was not moved aside yet or is already back, so the
            // target stays.
            if (exists(kept))
                move(kept, target);
        } else if (!exists(journal.stagingPath(entry->staged)) && exists(target)) {
            // Its staged copy went into its place: only that very file is the release's to remove.
            if (zu::sys::entryKind(target) != zu::sys::EntryKind::File ||
                zu::trust::sha256OfFile(target) != entry->digest) {
                zu::log::runLog().error(u"%1 não é o arquivo instalado: mantido"_s.arg(entry->target));
                continue;
            }
            try {
                zu::sys::removeOwn(target);
            } catch (const zu::Error& e) {
                throw zu::Error(texts::notWritten(entry->target, e), e.codes());
            }
        }
    }
}

void putDatabasesBack(Snapshots& snapshots, const QList<ReleaseJournal::Database>& databases,
                      const HeldDatabase& held, const Snapshots::Progress& progress)
{
    for (const ReleaseJournal::Database& database : databases) {
        // Only DatabaseInUse is retried, without a limit. Another error leaves the function at
        // once, with the remaining databases not yet put back.
        for (;;) {
            try {
                snapshots.putBack(database.location, database.record, progress);
                break;
            } catch (const DatabaseInUse& e) {
                zu::log::runLog().write(
                    u"Banco %1 em uso: %2"_s.arg(database.location, e.holders().join(u", "_s)));
                held(database.location, e.holders());
            }
        }
        zu::log::runLog().write(u"Banco %1 restaurado da cópia de segurança"_s.arg(database.location));
    }
}

} // namespace zu::update
