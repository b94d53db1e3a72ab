// The release side of the update run: the new program unpacked into the staging folder, the
// databases' snapshots, every file of the release put in place as one journaled step, and the end of
// the transaction once the scripts are over: committed, or the site put back as it was.
#include "update/updaterun.h"

#include "platform/core/error.h"
#include "platform/core/operator.h"
#include "platform/log/runlog.h"
#include "platform/report/report.h"
#include "platform/settings/settings.h"
#include "platform/system/files.h"
#include "platform/system/termination.h"
#include "platform/system/unpacker.h"
#include "platform/trust/sha256sums.h"
#include "scripts/scriptrules.h"
#include "update/digestcache.h"
#include "update/operatortexts.h"
#include "update/releasetransaction.h"
#include "update/snapshots.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStorageInfo>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

const QString archiveName = u"Vostrane.rar"_s;
const QString exeName = u"Vostrane.exe"_s;
// How long a stopped run still waits for the unpacker before it ends it.
constexpr qint64 stopGraceMs = 10000;

using Stage = ReleaseJournal::Stage;

QStringList unpackerArguments(const zu::sys::ProgramCommand& command)
{
    return command.windowsArguments.isEmpty() ? command.arguments : QStringList{command.windowsArguments};
}

void logUnpacker(const zu::sys::ProgramCommand& command, const QString& outcome)
{
    zu::log::runLog().write(
        u"Descompactador: %1 %2: %3"_s.arg(command.program, unpackerArguments(command).join(u' '), outcome));
}

// Whether the disk of `folder` is (as good as) full: what a write that failed there then means.
bool nearlyFull(const QString& folder)
{
    const QStorageInfo volume(QFileInfo(folder).absoluteFilePath());
    return volume.isValid() && volume.bytesAvailable() < (1 << 20);
}

bool exists(const QString& path)
{
    return zu::sys::entryKind(path) != zu::sys::EntryKind::Missing;
}

// A copy made through the operator's copy (which a test can make fail), flushed. Under a temporary
// name renamed once whole when `renamed`: `to` is then either missing or whole.
bool copyWhole(zu::Operator& op, const QString& from, const QString& to, bool renamed = true)
{
    const QString part = renamed ? to + u".zupart"_s : to;
    op.removeFile(part);
    if (!op.copyFile(from, part))
        return false;
    try {
        zu::sys::flushToDisk(part);
        if (renamed)
            zu::sys::replaceFile(part, to);
    } catch (const zu::Error& e) {
        zu::log::runLog().error(e.message());
        op.removeFile(part);
        return false;
    }
    return true;
}

} // namespace

void UpdateRun::tellLocalFailure(const QString& folder, const zu::Error& error)
{
    zu::log::runLog().error(error.message());
    if (zu::sys::isDiskFull(error) || nearlyFull(folder))
        tell(texts::diskFull(QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath())));
    else
        tell(error.message());
}

void UpdateRun::showProgress(const QString& what, qint64 done, qint64 total)
{
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    emit progressChanged(percent);
    emit statusChanged(u"%1: %2%"_s.arg(what).arg(percent));
}

// ---- The program -----------------------------------------------------------------------------

// The new program unpacked into the staging folder (or rebuilt there from patches), and the copy of
// the old one that becomes Vostrane.old, before anything is put in place.
UpdateRun::Step UpdateRun::stageProgram(const QString& exe, const QString& unpackerFolder, bool archiveDue)
{
    if (m_rebuilt)
        return setOldProgramAside(exe);
    const ReleaseJournal journal;
    QString archive;
    for (const ReleaseJournal::Entry& entry : std::as_const(m_downloads))
        if (entry.target == archiveName)
            archive = journal.stagingPath(entry.staged);
    std::optional<QByteArray> listedExe;
    if (m_releaseSums && m_releaseSums->contains(archiveName + u'/' + exe))
        listedExe = m_releaseSums->digest(archiveName + u'/' + exe);
    bool exeDue = archiveDue || !zu::sys::fileExists(exe);
    if (!exeDue && listedExe) {
        try {
            exeDue = zu::trust::sha256OfFile(exe) != *listedExe;
        } catch (const zu::Error&) {
            exeDue = true;
        }
    }
    if (archive.isEmpty() && zu::sys::fileExists(archiveName))
        archive = archiveName;
    if (!exeDue || archive.isEmpty())
        return Step::Done;
    const Step unpacked = unpackStaged(archive, unpackerFolder);
    if (unpacked != Step::Done)
        return unpacked;
    return setOldProgramAside(exe);
}

// When the main program is among the staged ones: the new Vostrane.old, the program this release
// replaces. Staged whole before the journal names it, so its own name will do.
UpdateRun::Step UpdateRun::setOldProgramAside(const QString& exe)
{
    if (m_program.isEmpty() || m_program.first().target != exe)
        return Step::Done;
    const ReleaseJournal journal;
    if (zu::sys::fileExists(exe)) {
        const QString setAside = journal.stagingPath(QLatin1StringView(own::setAside));
        m_operator.removeFile(setAside);
        if (!copyWhole(m_operator, exe, setAside, false)) {
            zu::log::runLog().error(u"não foi possível guardar %1 como %2"_s.arg(exe, setAside));
            if (nearlyFull(setAside))
                tellLocalFailure(journal.stagingPath(), zu::Error(u"cópia de %1 não gravada"_s.arg(exe)));
            else
                tell(u"Não foi possível apagar arquivo "_s + exe + u"."_s);
            return Step::Failed;
        }
        m_program.append({u"Vostrane.old"_s, QLatin1StringView(own::setAside),
                          zu::sys::fileExists(u"Vostrane.old"_s), zu::trust::sha256OfFile(setAside)});
    }
    return Step::Done;
}

RebuildPlan UpdateRun::programPlan()
{
    return planRebuild(*m_releaseSums, isArchiveMemberName,
                       [this](const QString& name) { return m_digests->digestOf(name); });
}

UpdateRun::Step UpdateRun::rebuildProgram(int index)
{
    auto& log = zu::log::runLog();
    const RebuildPlan plan = programPlan();
    // A vendor who publishes no patches: the archive, as always, without a word.
    if (!plan.listed)
        return Step::Failed;
    if (!plan.usable()) {
        log.write(u"%1 baixado inteiro: %2"_s.arg(archiveName, plan.refusal));
        return Step::Failed;
    }
    const ReleaseJournal journal;
    const QString output = journal.stagingPath(QLatin1StringView(own::unpacked));
    try {
        zu::sys::removeOwn(output);
    } catch (const zu::Error& e) {
        log.error(e.message());
        return Step::Failed;
    }
    const qint64 archiveSize = m_listing.entries.at(size_t(index)).size;
    setLamp(index, LampOrange);
    ProgramRebuild::Callbacks callbacks;
    callbacks.fetching = [this](const QString&, qint64 size) { emit fileSizeKnown(size); };
    callbacks.fetched = [this](qint64 bytes, qint64 milliseconds) {
        if (m_report)
            m_report->addFetched(bytes, milliseconds);
    };
    callbacks.rebuilding = [this](const QString& program) {
        emit statusChanged(u"Refazendo %1 com o patch..."_s.arg(program));
    };
    ProgramRebuild rebuild(m_ftp, m_rebuildLimits, m_stop.get_token());
    const RebuildResult result =
        rebuild.run(plan, *m_releaseSums, archiveSize, journal.folder(),
                    journal.stagingPath(QLatin1StringView(own::patches)), output, callbacks);
    emit statusChanged(QString());
    if (result.way == RebuildResult::Way::Stopped)
        return Step::Stopped;
    if (result.way == RebuildResult::Way::Failed) {
        log.error(u"Patches de %1: %2; baixando o arquivo inteiro"_s.arg(archiveName, result.why));
        if (m_report)
            m_report->setBytesSaved(-result.fetched);
        try {
            zu::sys::removeOwn(output);
        } catch (const zu::Error& e) {
            log.error(e.message());
        }
        return Step::Failed;
    }
    QList<ReleaseJournal::Entry> programs;
    QStringList names;
    for (const PatchedProgram& program : plan.programs) {
        names << program.name;
        const ReleaseJournal::Entry entry{program.name,
                                          QLatin1StringView(own::unpacked) + u'/' + program.name,
                                          exists(program.name), program.digest};
        // The main program first, as an unpacked archive's.
        if (program.name == m_executableName)
            programs.prepend(entry);
        else
            programs.append(entry);
    }
    m_program = programs;
    m_rebuilt = true;
    const qint64 saved = archiveSize - result.fetched;
    log.write(u"%1: %2 refeito com patches, %3 bytes baixados em vez de %4 (%5 bytes poupados)"_s.arg(
        archiveName, names.join(u", "_s), QString::number(result.fetched), QString::number(archiveSize),
        QString::number(saved)));
    if (m_report)
        m_report->setBytesSaved(saved);
    setLamp(index, LampGreen);
    return Step::Done;
}

// Unpacks `archive` into the staging folder and waits for the unpacker: the new program must be whole
// before anything is put in place.
UpdateRun::Step UpdateRun::unpackStaged(const QString& archive, const QString& unpackerFolder)
{
    const ReleaseJournal journal;
    const QString folder = journal.stagingPath(QLatin1StringView(own::unpacked));
    zu::sys::removeOwn(folder);
    QDir().mkpath(folder);
    const zu::sys::ProgramCommand command =
        zu::sys::unpackCommand(zu::sys::unpackerProgram(unpackerFolder, m_settings.unpackerPath),
                               QDir::toNativeSeparators(archive), QDir::toNativeSeparators(folder + u'/'));
    std::unique_ptr<zu::sys::StartedProcess> unpacker;
    try {
        unpacker = zu::sys::startDetached(command);
    } catch (const zu::Error& e) {
        logUnpacker(command, u"não iniciado: "_s + e.message());
        tell(texts::unpackerNotStarted(archiveName, e.message()));
        return Step::Failed;
    }
    emit statusChanged(u"Descompactando %1..."_s.arg(archiveName));
    const auto waitOver = qScopeGuard([this] { emit statusChanged(QString()); });
    const qint64 limit = qint64(m_settings.unpackerTimeout) * 1000;
    QElapsedTimer waited;
    waited.start();
    std::optional<qint64> stoppedAt;
    while (!unpacker->waitForFinished(100)) {
        if (!stoppedAt && stopRequested())
            stoppedAt = waited.elapsed();
        const bool graceOver = stoppedAt && waited.elapsed() - *stoppedAt >= stopGraceMs;
        if (graceOver || (limit > 0 && waited.elapsed() >= limit)) {
            unpacker->kill();
            logUnpacker(command,
                        graceOver ? u"interrompido: a atualização foi cancelada"_s
                                  : u"interrompido após %1 s sem terminar"_s.arg(m_settings.unpackerTimeout));
            break;
        }
    }
    const std::optional<int> code = unpacker->exitCode();
    if (code)
        zu::log::runLog().unpacker(command.program, unpackerArguments(command), *code);
    if (stopRequested())
        return Step::Stopped;
    if (code != 0 || !checkUnpacked(folder)) {
        if (nearlyFull(folder))
            tellLocalFailure(folder, zu::Error(u"o descompactador falhou com o disco cheio"_s));
        // The archive is not installed: it goes, and the next run fetches and unpacks it again.
        zu::sys::removeOwn(folder);
        if (archive != archiveName)
            QFile::remove(archive);
        m_downloads.removeIf([](const ReleaseJournal::Entry& e) { return e.target == archiveName; });
        return Step::Failed;
    }
    return Step::Done;
}

// Every program the unpacker made, as entries; with the signed list's lines for the archive's
// files, each one checked against them.
bool UpdateRun::checkUnpacked(const QString& folder)
{
    const QFileInfo staged(folder + u'/' + m_executableName);
    if (!staged.isFile() || staged.size() == 0) {
        zu::log::runLog().error(
            u"o descompactador terminou, mas %1 não foi extraído"_s.arg(m_executableName));
        return false;
    }
    const QString listedPrefix = archiveName + u'/';
    bool listsMembers = false;
    if (m_releaseSums)
        for (const QString& name : m_releaseSums->names())
            listsMembers = listsMembers || name.startsWith(listedPrefix);
    QList<ReleaseJournal::Entry> programs;
    const QDir root(QFileInfo(folder).absoluteFilePath());
    QDirIterator files(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString member = root.relativeFilePath(files.next());
        if (!isArchiveMemberName(member) ||
            zu::sys::entryKind(folder + u'/' + member) != zu::sys::EntryKind::File) {
            zu::log::runLog().error(u"%1 traz %2, que não pode ser instalado"_s.arg(archiveName, member));
            return false;
        }
        if (listsMembers) {
            const zu::trust::Verdict verdict =
                m_releaseSums->check(listedPrefix + member, folder + u'/' + member);
            zu::log::runLog().check(u"%1%2 contra SHA256SUMS"_s.arg(listedPrefix, member),
                                    verdict.ok() ? u"confere"_s : verdict.detail);
            if (!verdict.ok()) {
                tell(zu::trust::fileRefusedMessage(member));
                return false;
            }
        }
        const ReleaseJournal::Entry entry{member, QLatin1StringView(own::unpacked) + u'/' + member,
                                          exists(member), zu::trust::sha256OfFile(folder + u'/' + member)};
        // The main program first: it is the one a running Vostrane keeps from being replaced.
        if (member == m_executableName)
            programs.prepend(entry);
        else
            programs.append(entry);
    }
    m_program = programs;
    return true;
}

// ---- The databases ---------------------------------------------------------------------------

// Which databases get a snapshot, and whether each fits: asked before anything is downloaded.
UpdateRun::Step UpdateRun::planSnapshots(const RunRequest& request)
{
    if (!m_settings.scriptsSnapshot) {
        zu::log::runLog().write(u"Sem cópia de segurança dos bancos de dados ([scripts] snapshot = nao)"_s);
        return Step::Done;
    }
    QStringList toSnapshot;
    for (const QString& entry : request.databases) {
        zu::scripts::ScriptRunner::Pending pending;
        try {
            pending = m_scripts.pendingScripts(entry, request.aliasLookup);
        } catch (const zu::Error& e) {
            // The runner meets the same failure and reports it in its own words.
            zu::log::runLog().error(u"banco %1: %2"_s.arg(entry, e.message()));
            continue;
        }
        if (pending.scripts == 0)
            continue;
        if (!m_snapshots->handles(pending.location)) {
            // Without a snapshot of every database, a put-back would leave one program over two schemas.
            zu::log::runLog().write(
                u"Sem cópia de segurança: %1 não pode ser copiado por este atualizador; uma falha "
                u"de script não será desfeita"_s.arg(pending.location));
            return Step::Done;
        }
        SnapshotSpace space;
        try {
            space = m_snapshots->space(pending.location);
        } catch (const zu::Error& e) {
            tell(texts::snapshotFailed(pending.location, e.message()));
            return Step::Failed;
        }
        if (space.free >= 0 && space.needed > space.free) {
            zu::log::runLog().error(u"cópia de segurança de %1: %2 bytes necessários, %3 livres em %4"_s.arg(
                pending.location, QString::number(space.needed), QString::number(space.free), space.where));
            tell(texts::snapshotDoesNotFit(pending.location, QDir::toNativeSeparators(space.where),
                                           space.needed, space.free));
            return Step::Failed;
        }
        toSnapshot << pending.location;
    }
    m_toSnapshot = toSnapshot;
    return Step::Done;
}

UpdateRun::Step UpdateRun::takeSnapshots()
{
    const ReleaseJournal journal;
    m_release.stage = Stage::Snapshots;
    m_release.databases.clear();
    for (const QString& database : std::as_const(m_toSnapshot))
        m_release.databases.append({database, {}});
    journal.write(m_release);
    m_transaction = true;
    for (ReleaseJournal::Database& database : m_release.databases) {
        zu::log::runLog().write(u"Cópia de segurança de %1 iniciada"_s.arg(database.location));
        try {
            database.record = m_snapshots->take(
                database.location,
                [this, &database](qint64 done, qint64 total) {
                    showProgress(u"Cópia de segurança do banco de dados %1"_s.arg(database.location), done,
                                 total);
                },
                m_stop.get_token());
        } catch (const zu::Error& e) {
            abandonTransaction();
            if (stopRequested())
                return Step::Stopped;
            zu::log::runLog().error(u"cópia de segurança de %1: %2"_s.arg(database.location, e.message()));
            tell(texts::snapshotFailed(database.location, e.message()));
            return Step::Failed;
        }
        zu::log::runLog().write(u"Cópia de segurança de %1 concluída"_s.arg(database.location));
    }
    emit statusChanged(QString());
    emit progressChanged(0);
    return Step::Done;
}

// ---- The release in place --------------------------------------------------------------------

UpdateRun::Step UpdateRun::installRelease(const QString& exe)
{
    m_release = ReleaseJournal::State();
    m_release.signedRelease = m_releaseSums.has_value();
    m_release.previousRelease = m_previousRelease;
    m_release.snapshots = m_settings.scriptsSnapshot && !m_toSnapshot.isEmpty();
    m_release.entries = m_program + m_downloads;
    if (m_release.entries.isEmpty() && m_toSnapshot.isEmpty())
        return Step::Done;
    const ReleaseJournal journal;
    // Kept with the staged files that the next start may have to check again.
    if (m_releaseSums && !m_release.entries.isEmpty()) {
        try {
            if (!QDir().mkpath(journal.stagingPath()))
                throw zu::Error(u"Não foi possível criar a pasta %1"_s.arg(journal.stagingPath()));
            zu::sys::writeFileAtomically(journal.stagingPath(QLatin1StringView(own::sums)), m_sumsBytes);
            zu::sys::writeFileAtomically(journal.stagingPath(QLatin1StringView(own::signature)),
                                         m_signatureBytes);
        } catch (const zu::Error& e) {
            tellLocalFailure(journal.stagingPath(), e);
            return Step::Failed;
        }
    }
    if (!m_toSnapshot.isEmpty()) {
        if (const Step taken = takeSnapshots(); taken != Step::Done)
            return taken;
    }
    if (m_release.entries.isEmpty()) {
        m_release.stage = Stage::Scripts;
        journal.write(m_release);
        return Step::Done;
    }
    // From the first file put in place to the last: one step the session's end waits for.
    const zu::sys::UncuttableStep installing;
    m_release.stage = Stage::Installing;
    journal.write(m_release);
    m_transaction = true;
    if (!m_program.isEmpty() && m_program.first().target == exe && m_program.first().hadOld &&
        !removeOldProgram(exe)) {
        abandonTransaction();
        return Step::Failed;
    }
    try {
        putInPlace(journal, m_release.entries);
    } catch (const zu::Error& e) {
        zu::log::runLog().error(e.message());
        putBack();
        tellLocalFailure(u"."_s, e);
        return Step::Failed;
    }
    for (const ReleaseJournal::Entry& entry : std::as_const(m_release.entries)) {
        zu::log::runLog().write(u"Instalado: %1"_s.arg(entry.target));
        if (m_releaseSums)
            m_digests->remember(entry.target, entry.digest);
    }
    m_digests->save();
    if (m_release.snapshots) {
        m_release.stage = Stage::Scripts;
        journal.write(m_release);
    } else {
        commitRelease(journal, *m_snapshots, m_release);
        m_transaction = false;
    }
    return Step::Done;
}

// The old program kept aside, then deleted, waiting up to five seconds for it to go: Windows keeps a
// running program's file, and the operator is then told to close it.
bool UpdateRun::removeOldProgram(const QString& exe)
{
    const ReleaseJournal journal;
    QDir().mkpath(journal.keptPath());
    if (!copyWhole(m_operator, exe, journal.keptPath(exe))) {
        tell(u"Não foi possível apagar arquivo "_s + exe + u"."_s);
        return false;
    }
    zu::log::runLog().write(u"Executável %1 guardado como %2"_s.arg(exe, journal.keptPath(exe)));
    m_operator.removeFile(exe);
    for (int waits = 0; zu::sys::fileExists(exe) && waits < 5; ++waits)
        m_operator.sleep(1000);
    if (!zu::sys::fileExists(exe))
        return true;
    tell(u"Não foi possível apagar arquivo "_s + exe + u"."_s);
    return false;
}

// Nothing of the site changed yet: the snapshots, kept copies and journal go; the finished downloads
// stay for the next run.
void UpdateRun::abandonTransaction()
{
    const ReleaseJournal journal;
    try {
        for (const ReleaseJournal::Database& database : std::as_const(m_release.databases))
            m_snapshots->remove(database.location);
        zu::sys::removeOwn(journal.keptPath());
        zu::sys::removeOwn(journal.stagingPath(QLatin1StringView(own::unpacked)));
        zu::sys::removeOwn(journal.stagingPath(QLatin1StringView(own::setAside)));
        journal.remove();
        m_transaction = false;
    } catch (const zu::Error& e) {
        zu::log::runLog().error(e.message());
    }
}

// ---- The scripts and the end -----------------------------------------------------------------

UpdateRun::Step UpdateRun::runScripts(const RunRequest& request, Outcome& outcome)
{
    zu::scripts::ScriptsResult result;
    {
        const zu::sys::UncuttableStep scripts;
        // Once a script failed, every database goes back: the ones after it are not upgraded.
        m_scripts.setStopAtFailure(m_transaction && m_release.snapshots);
        result = m_scripts.run(request.databases, request.aliasLookup);
        m_scripts.setStopAtFailure(false);
    }
    if (result.stopped || stopRequested())
        return Step::Stopped;
    if (result.scriptFailed)
        outcome = Outcome::ScriptFailed;
    else if (!result.completed)
        outcome = Outcome::Failed;
    endTransaction(result);
    return outcome == Outcome::Updated ? Step::Done : Step::Failed;
}

// Every script of every database done: the release is committed. A script failed: the site goes
// back. Anything else (a database that could not be opened) leaves the transaction for the next run.
void UpdateRun::endTransaction(const zu::scripts::ScriptsResult& result)
{
    if (!m_transaction)
        return;
    const ReleaseJournal journal;
    if (result.scriptFailed) {
        putBack();
        return;
    }
    if (!result.completed)
        return;
    try {
        commitRelease(journal, *m_snapshots, m_release);
        m_transaction = false;
        zu::log::runLog().write(u"Atualização confirmada"_s);
    } catch (const zu::Error& e) {
        zu::log::runLog().error(u"confirmação: "_s + e.message());
    }
}

void UpdateRun::putBack()
{
    const ReleaseJournal journal;
    const zu::sys::UncuttableStep puttingBack;
    try {
        putBackRelease(
            journal, *m_snapshots, m_release,
            [this](const QString& database, const QStringList& holders) {
                tell(texts::databaseHeld(database, holders));
            },
            [this](qint64 done, qint64 total) {
                showProgress(u"Restaurando o banco de dados"_s, done, total);
            });
        m_transaction = false;
    } catch (const zu::Error& e) {
        zu::log::runLog().error(u"restauração: "_s + e.message());
        tell(texts::putBackFailed(e.message()));
        return;
    }
    emit statusChanged(QString());
    emit progressChanged(0);
    for (const ReleaseJournal::Entry& entry : std::as_const(m_release.entries))
        m_digests->forget(entry.target);
    m_digests->save();
    const QString note = texts::restoredNote(m_release.previousRelease, {});
    zu::log::runLog().write(note);
    if (m_report)
        m_report->setRestored(true);
    if (m_savedScript.isEmpty())
        return;
    QFile saved(m_savedScript);
    QByteArray bytes;
    if (saved.open(QIODevice::ReadOnly))
        bytes = saved.read(64 << 20);
    saved.close();
    QSaveFile file(m_savedScript);
    const QByteArray noted = zu::scripts::withCommentNote(bytes, note);
    if (!(file.open(QIODevice::WriteOnly) && file.write(noted) == noted.size() && file.commit()))
        zu::log::runLog().error(u"%1: %2"_s.arg(m_savedScript, file.errorString()));
}

} // namespace zu::update
