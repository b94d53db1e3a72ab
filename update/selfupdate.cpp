/*
 * Replaces the installed updater with the package a release offers and hands the run over to the
 * new program, or puts the old files back. The old process downloads into a staging folder, checks
 * against the signed list, swaps the files that differ, starts the new program and polls for its
 * confirmation. The two processes share a small record in the updater's folder, whose stage is
 * written before the step it covers, so a later start can tell how far a cut replacement went. A
 * start therefore has to settle any record it finds before another replacement begins.
 */
#include "update/selfupdate.h"

#include "platform/core/error.h"
#include "platform/core/operator.h"
#include "platform/ftp/ftpclient.h"
#include "platform/log/runlog.h"
#include "platform/system/files.h"
#include "platform/system/process.h"
#include "platform/system/termination.h"
#include "platform/trust/release.h"
#include "platform/trust/sha256sums.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

// These words are the file format: read() compares against the same literals, so both places
// change together. The word for None is not among those read() knows, and so comes back as None.
QString stageName(UpdaterJournal::Stage stage)
{
    switch (stage) {
    case UpdaterJournal::Stage::Replacing:
        return u"trocando"_s;
    case UpdaterJournal::Stage::Started:
        return u"iniciado"_s;
    case UpdaterJournal::Stage::Confirmed:
        return u"confirmado"_s;
    case UpdaterJournal::Stage::None:
        break;
    }
    return u"nenhuma"_s;
}

// An empty folder stays empty; adding the slash would turn a relative name into one at the root.
QString withSlash(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

// A file of the package: a relative path whose every part Windows can hold as it is.
bool isPackageName(const QString& name)
{
    const QStringList parts = name.split(u'/');
    return std::all_of(parts.begin(), parts.end(),
                       [](const QString& part) { return zu::sys::isSafeWindowsFileName(part); });
}

// Names of the updater's folder that belong to the site or to the replacement itself, never to a
// package: the settings file (and the release state beside it), the log, and the record and folders
// of this very replacement.
bool isReservedName(const QString& name)
{
    // Only the first part of the path is compared, so everything below a reserved folder is
    // reserved with it. Case is ignored because Windows would treat both spellings as the same
    // file.
    const QString top = name.section(u'/', 0, 0);
    for (const char* reserved :
         {UpdaterJournal::fileName, UpdaterJournal::stagingName, UpdaterJournal::asideName,
          UpdaterJournal::discardName, RefusedUpdaters::fileName, "zeltoupdate.log"})
        if (top.compare(QLatin1StringView(reserved), Qt::CaseInsensitive) == 0)
            return true;
    return top.startsWith(u"zeltoupdate.ini"_s, Qt::CaseInsensitive) ||
           top.endsWith(u".zutmp"_s, Qt::CaseInsensitive);
}

// ASCII only, unlike QChar::isDigit(), which also accepts the digits of other scripts that
// fromHex() cannot decode.
bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Hashes the token's text, not the bytes its hex digits stand for. Only this digest goes into the
// record; the token itself reaches the new program through its environment.
QByteArray digestOf(const QString& token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// Eight 32-bit words from the system generator make 32 bytes, hence 64 hex digits.
QString newToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// The sizes are compared first to spare hashing files that clearly differ. A file that is missing
// or cannot be read counts as different, so run() replaces it rather than skipping it.
bool sameFile(const QString& a, const QString& b)
{
    if (!QFileInfo(a).isFile() || !QFileInfo(b).isFile() || QFileInfo(a).size() != QFileInfo(b).size())
        return false;
    try {
        return zu::trust::sha256OfFile(a) == zu::trust::sha256OfFile(b);
    } catch (const zu::Error&) {
        return false;
    }
}

void makeParent(const QString& path)
{
    // Package names may hold subfolders, so the parent can be several levels deep; mkpath() also
    // succeeds when it already exists.
    const QString parent = QFileInfo(path).path();
    if (!QDir().mkpath(parent))
        throw zu::Error(u"Não foi possível criar a pasta %1"_s.arg(parent));
}

// Puts the file `name` of the installation (the updater's folder `folder`) out of the way: what is in
// use keeps running under its new name in the discard folder.
void discard(const UpdaterJournal& journal, const QString& name)
{
    const QString path = journal.folder() + name;
    if (!QFileInfo(path).isFile())
        return;
    const QString gone = withSlash(journal.discardFolder()) + name;
    makeParent(gone);
    zu::sys::setAside(path, gone);
    // Removing a name that is already gone merely returns false, so nothing depends on whether the
    // old name is still there after setAside().
    QFile::remove(path);
    QFile::remove(gone); // a running program's file stays until a later start
}

// Every file the record names back as it was before the replacement; the record goes once all are.
// Done again after a cut halfway, it takes up where the last one stopped.
void undo(const UpdaterJournal& journal, const UpdaterJournal::State& state)
{
    // Held to the end of the function, so it spans the clearing of the record as well as the
    // moves.
    const zu::sys::UncuttableStep undoing;
    const QString aside = withSlash(journal.asideFolder());
    for (const QString& name : state.files) {
        const QString kept = aside + name;
        // A copy in the aside folder is the proof that this file was touched. With the files a, b
        // and the program listed and a cut after a, only a has a copy; b and the program have none
        // and are not in added, so they stay as they are.
        if (QFileInfo(kept).isFile()) {
            discard(journal, name);
            zu::sys::replaceFile(kept, journal.folder() + name);
        } else if (state.added.contains(name)) {
            discard(journal, name);
        }
    }
    // An exception in the loop skips this line, which leaves the record for the next start to try
    // again.
    journal.clear();
    QDir(journal.discardFolder()).removeRecursively();
}

// Whatever was left of a replacement that ended: the staging and discard folders.
void tidy(const UpdaterJournal& journal)
{
    // The aside folder is deliberately not removed here: as long as a record exists, its copies
    // are what undo() puts back.
    QDir(journal.stagingFolder()).removeRecursively();
    QDir(journal.discardFolder()).removeRecursively();
}

} // namespace

// ---- The record ------------------------------------------------------------------------------

UpdaterJournal::UpdaterJournal(QString folder) : m_folder(withSlash(std::move(folder))) {}

QString UpdaterJournal::path() const
{
    // The constructor has already ended m_folder with a slash, so names are simply appended, here
    // and in the folder functions below.
    return m_folder + QLatin1StringView(fileName);
}

QString UpdaterJournal::stagingFolder() const
{
    return m_folder + QLatin1StringView(stagingName);
}

QString UpdaterJournal::asideFolder() const
{
    return m_folder + QLatin1StringView(asideName);
}

QString UpdaterJournal::discardFolder() const
{
    return m_folder + QLatin1StringView(discardName);
}

bool UpdaterJournal::exists() const
{
    // Also true for a record that read() rejects, which lets beginUpdaterStart() tell an unusable
    // record, to be removed, from none at all.
    return QFileInfo::exists(path());
}

// A missing, unopenable, oversized or unsound file gives an empty State, so callers recognise all
// of these by the stage None and need no error handling.
UpdaterJournal::State UpdaterJournal::read() const
{
    State state;
    QFile file(path());
    if (!file.exists() || !file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return state;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Splits at the first equals sign, so a value may contain further ones. Lines without one
        // are skipped.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        // An unknown stage word gives None, which makes the whole record unsound below. File names
        // pile up in the order written, while for the other keys the last line wins. A token
        // digest counts only as 64 hex digits, the length of a SHA-256; otherwise the field stays
        // unset and no token can match it.
        if (key == u"etapa"_s)
            state.stage = value == u"trocando"_s     ? Stage::Replacing
                          : value == u"iniciado"_s   ? Stage::Started
                          : value == u"confirmado"_s ? Stage::Confirmed
                                                     : Stage::None;
        else if (key == u"de"_s)
            state.from = value;
        else if (key == u"para"_s)
            state.to = value;
        else if (key == u"arquivo"_s)
            state.files << value;
        else if (key == u"novo"_s)
            state.added << value;
        else if (key == u"ficha"_s && value.size() == 64 &&
                 std::all_of(value.begin(), value.end(), [](QChar c) { return isHexDigit(c); }))
            state.tokenDigest = QByteArray::fromHex(value.toLatin1());
        else if (key == u"relatorio"_s)
            state.report = value.toLongLong();
        else if (key == u"confirmado"_s)
            state.confirmed = value;
    }
    // undo() joins these names to the updater's folder and moves or deletes what it finds there,
    // so they must pass the same tests run() applies to the package.
    const auto plain = [](const QStringList& names) {
        return std::all_of(names.begin(), names.end(),
                           [](const QString& name) { return isPackageName(name) && !isReservedName(name); });
    };
    // All or nothing: one bad name or version discards the record, since undoing only part of a
    // replacement would mix files of two versions.
    const bool sound = state.stage != Stage::None && zu::trust::isReleaseNumber(state.from) &&
                       zu::trust::isReleaseNumber(state.to) && plain(state.files) && plain(state.added);
    return sound ? state : State();
}

void UpdaterJournal::write(const State& state) const
{
    // The arg() call with several strings fills all places in one pass, so a percent sign within a
    // value is not expanded again.
    QString text = u"etapa=%1\nde=%2\npara=%3\nrelatorio=%4\n"_s.arg(stageName(state.stage), state.from,
                                                                     state.to, QString::number(state.report));
    for (const QString& name : state.files)
        text += u"arquivo="_s + name + u'\n';
    for (const QString& name : state.added)
        text += u"novo="_s + name + u'\n';
    // The optional lines follow the stage: a record in Replacing has neither, Started adds the
    // digest and Confirmed adds the version that answered.
    if (!state.tokenDigest.isEmpty())
        text += u"ficha="_s + QString::fromLatin1(state.tokenDigest.toHex()) + u'\n';
    if (!state.confirmed.isEmpty())
        text += u"confirmado="_s + state.confirmed + u'\n';
    // The other process may be polling this file, so it must find either the previous record or
    // the complete new one.
    zu::sys::writeFileAtomically(path(), text.toUtf8());
}

void UpdaterJournal::clear() const
{
    // The record goes last: after a cut between the two lines a later start still finds it and
    // finishes the cleaning.
    QDir(stagingFolder()).removeRecursively();
    QFile::remove(path());
}

// ---- The versions refused ---------------------------------------------------------------------

RefusedUpdaters::RefusedUpdaters(QString folder)
    : m_path(withSlash(std::move(folder)) + QLatin1StringView(fileName))
{
}

QString RefusedUpdaters::reason(const QString& version) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QString refused = line.section(u' ', 0, 0);
        if (zu::trust::isReleaseNumber(refused) && zu::trust::isReleaseNumber(version) &&
            zu::trust::compareReleases(refused, version) == 0) {
            const QString why = line.section(u' ', 1).trimmed();
            return why.isEmpty() ? u"recusada"_s : why;
        }
    }
    return {};
}

void RefusedUpdaters::add(const QString& version, const QString& reason) const
{
    QByteArray content;
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    // Closed before the rewrite, because Windows can refuse to replace a file that is still open.
    file.close();
    // Without this, a last line lacking its line end would run into the new entry and hide it.
    if (!content.isEmpty() && !content.endsWith('\n'))
        content += '\n';
    // A line is one entry, so line ends within the reason become spaces.
    content += (version + u' ' + QString(reason).replace(u'\n', u' ')).toUtf8() + '\n';
    zu::sys::writeFileAtomically(m_path, content);
}

// ---- The replacement -------------------------------------------------------------------------

SelfUpdate::SelfUpdate(zu::Operator& op, zu::ftp::FtpClient& ftp, UpdaterInstallation installation,
                       std::stop_token stop)
    : m_operator(op), m_ftp(ftp), m_installation(std::move(installation)), m_stop(std::move(stop))
{
}

// Logs and reports, but does not add to the list of refused versions. Only a failed start in run()
// does that, so a package turned down here is examined afresh at the next offer.
SelfUpdate::Outcome SelfUpdate::refuse(const QString& offered, QString reason)
{
    zu::log::runLog().write(u"Atualizador %1 não instalado: %2"_s.arg(offered, reason));
    return {Result::Refused, offered, std::move(reason)};
}

// Until the record is written no installed file is touched, so leaving early takes no more than
// tidy(). Refused means the offer itself is at fault or the new program did not start properly;
// Kept means something such as the folder, the connection or the disk got in the way, and the same
// version may be tried again.
SelfUpdate::Outcome SelfUpdate::run(const zu::trust::ReleaseInfo& release, const zu::trust::Sha256Sums& sums,
                                    qint64 reportRow, const Status& status)
{
    auto& log = zu::log::runLog();
    const QString offered = release.updater;
    const QString own = m_installation.version;
    // An installed version that is not a release number cannot be ranked against the offer, so
    // nothing counts as offered.
    if (offered.isEmpty() || !zu::trust::isReleaseNumber(own) ||
        zu::trust::compareReleases(offered, own) == 0)
        return {Result::NotOffered, offered, {}};
    if (zu::trust::compareReleases(offered, own) < 0)
        return refuse(offered, u"a versão oferecida é mais antiga que a instalada (%1)"_s.arg(own));
    const QFileInfo program(m_installation.program);
    const QString folder = withSlash(program.absolutePath());
    const UpdaterJournal journal(folder);
    if (const QString before = RefusedUpdaters(folder).reason(offered); !before.isEmpty())
        return refuse(offered, u"recusada antes: "_s + before);

    // The package as the signed list names it.
    const QString prefix = QLatin1StringView(packageFolder) + u'/';
    QStringList files;
    for (const QString& listed : sums.names()) {
        if (!listed.startsWith(prefix))
            continue;
        const QString name = listed.mid(prefix.size());
        if (!isPackageName(name) || isReservedName(name))
            return refuse(offered, u"o pacote traz um nome que não pode instalar: %1"_s.arg(listed));
        // Both sides are made absolute so that a relative entry in the keep list still matches.
        // The comparison ignores case because Windows would overwrite the file under either
        // spelling.
        const QString target = QFileInfo(folder + name).absoluteFilePath();
        for (const QString& kept : std::as_const(m_installation.keep))
            if (!kept.isEmpty() &&
                QFileInfo(kept).absoluteFilePath().compare(target, Qt::CaseInsensitive) == 0)
                return refuse(offered,
                              u"o pacote traz um arquivo da instalação do cliente: %1"_s.arg(listed));
        files << name;
    }
    // The new version is started through the program file under its present name, so a package
    // without it could never take over.
    if (!files.contains(program.fileName()))
        return refuse(offered,
                      u"a lista assinada não traz o programa %1 do atualizador"_s.arg(program.fileName()));
    log.write(u"Atualizador %1 oferecido (instalado: %2), %3 arquivos"_s.arg(offered, own).arg(files.size()));

    // The folder must take the package before anything of it is fetched.
    const QString staging = withSlash(journal.stagingFolder());
    const QString aside = withSlash(journal.asideFolder());
    {
        tidy(journal);
        // undo() takes any file here for the one it has to put back, so copies from an earlier
        // replacement must be gone. This is also why beginUpdaterStart() has to settle an existing
        // record before run() is called.
        QDir(journal.asideFolder()).removeRecursively();
        QFile probe(staging + u"gravavel"_s);
        // The order counts: the probe can only be opened once mkpath() has made the staging
        // folder. Actually creating a file shows whether the folder can be written, which
        // permission flags alone do not.
        if (!QDir().mkpath(staging) || !QDir().mkpath(aside) || !probe.open(QIODevice::WriteOnly)) {
            const QString why = probe.errorString();
            tidy(journal);
            const QString reason =
                u"a pasta do atualizador %1 não pode ser gravada (%2): o atualizador continua na versão %3"_s
                    .arg(QDir::toNativeSeparators(program.absolutePath()), why, own);
            log.error(reason);
            return {Result::Kept, offered, reason};
        }
        probe.close();
        probe.remove();
    }
    // Unlike refuse(), this also clears the staging folder, which holds downloads from here on.
    // That is why the refusals below call tidy() themselves.
    const auto kept = [&](const QString& reason) {
        tidy(journal);
        log.error(u"Atualizador %1 não instalado: %2"_s.arg(offered, reason));
        return Outcome{Result::Kept, offered, reason};
    };

    if (status)
        status(u"Baixando a versão %1 do atualizador..."_s.arg(offered));
    QStringList changed;
    QStringList added;
    for (const QString& name : std::as_const(files)) {
        const QString remote = prefix + name;
        const QString local = staging + name;
        try {
            makeParent(local);
            const qint64 size = m_ftp.size(remote);
            m_ftp.get(remote, local, 0, size);
        } catch (const zu::ftp::FtpError& e) {
            // A stop can surface as a failed transfer, so it is tested first; otherwise a stopped
            // run would be reported as a connection error.
            if (m_stop.stop_requested()) {
                tidy(journal);
                return {Result::Stopped, offered, {}};
            }
            // A file that the signed list names but the server lacks is a fault of the offer,
            // hence Refused. Other transfer errors may pass and give Kept.
            if (e.failure() == zu::ftp::FtpFailure::NotFound) {
                tidy(journal);
                return refuse(offered, u"%1 não está no servidor"_s.arg(remote));
            }
            return kept(u"%1: %2"_s.arg(remote, e.message()));
        } catch (const zu::Error& e) {
            return kept(e.message());
        }
        if (m_stop.stop_requested()) {
            tidy(journal);
            return {Result::Stopped, offered, {}};
        }
        zu::trust::Verdict verdict;
        try {
            // The file is checked in staging, before it gets near the installation, and flushed so
            // that a power cut after the swap does not leave a name whose content never reached
            // the disk.
            verdict = sums.check(remote, local);
            zu::sys::flushToDisk(local);
        } catch (const zu::Error& e) {
            return kept(e.message());
        }
        if (!verdict.ok()) {
            tidy(journal);
            log.check(u"%1 contra SHA256SUMS"_s.arg(remote), verdict.detail);
            return refuse(offered, u"%1 não confere com a lista assinada"_s.arg(remote));
        }
        const QString installed = folder + name;
        // What runs here keeps its permissions (on Windows there are none to keep).
        if (QFileInfo(installed).isFile())
            QFile::setPermissions(local, QFile::permissions(installed));
        // Unchanged files drop out of the swap: if two of five differ, only those two are
        // recorded, moved and, if need be, undone.
        if (sameFile(installed, local))
            continue;
        changed << name;
        // Keeps added a subset of changed. undo() needs it to know which files had no predecessor
        // and must be deleted rather than put back.
        if (!QFileInfo(installed).isFile())
            added << name;
    }
    // With identical files the program started would be the installed one again, and could not
    // confirm as the offered version.
    if (changed.isEmpty()) {
        tidy(journal);
        return refuse(offered, u"os arquivos do pacote são os instalados"_s);
    }
    // The program last: until it is replaced, the one in place is the old one.
    std::stable_partition(changed.begin(), changed.end(),
                          [&](const QString& name) { return name != program.fileName(); });
    log.write(u"Atualizador %1 conferido: %2 arquivos a trocar"_s.arg(offered).arg(changed.size()));

    if (status)
        status(u"Instalando a versão %1 do atualizador..."_s.arg(offered));
    UpdaterJournal::State state;
    state.stage = UpdaterJournal::Stage::Replacing;
    state.from = own;
    state.to = offered;
    state.files = changed;
    state.added = added;
    state.report = reportRow;
    try {
        // Written before the first file moves, so a cut at any point of the loop finds the names
        // needed to undo it.
        journal.write(state);
        const zu::sys::UncuttableStep replacing;
        for (const QString& name : std::as_const(changed)) {
            const QString installed = folder + name;
            // The old file goes aside before the new one takes its name, so at every moment a
            // replaced file has a copy for undo(). A new file needs only its folder.
            if (QFileInfo(installed).isFile()) {
                makeParent(aside + name);
                zu::sys::setAside(installed, aside + name);
            } else {
                makeParent(installed);
            }
            zu::sys::replaceFile(staging + name, installed);
        }
    } catch (const zu::Error& e) {
        log.error(u"Troca do atualizador: "_s + e.message());
        // If undoing fails too, the record and the aside copies survive the tidy() in kept(), and
        // the next start can carry on from them.
        try {
            undo(journal, state);
        } catch (const zu::Error& u) {
            log.error(u"Troca do atualizador não desfeita: "_s + u.message());
        }
        return kept(e.message());
    }
    log.write(u"Atualizador trocado: versão %1 no lugar da %2"_s.arg(offered, own));

    const QString token = newToken();
    state.stage = UpdaterJournal::Stage::Started;
    state.tokenDigest = digestOf(token);
    QString failure;
    bool started = false;
    // The new program checks its token against the digest in the record, so the record must be on
    // disk before the process starts. If writing it fails, nothing is started and the files go
    // back below.
    try {
        journal.write(state);
        started = startAndWait(offered, token, failure, status);
    } catch (const zu::Error& e) {
        failure = e.message();
    }
    if (started) {
        journal.clear();
        log.write(u"Atualizador %1 confirmou o início; esta execução continua nele"_s.arg(offered));
        return {Result::HandedOver, offered, {}};
    }
    // startAndWait() leaves failure empty only for a stop. A stop that arrives after a real
    // failure therefore does not keep the version from being listed as refused.
    const bool stopped = m_stop.stop_requested() && failure.isEmpty();
    // Written down before anything is put back: a cut while putting back must not offer it again.
    if (!stopped) {
        try {
            RefusedUpdaters(folder).add(offered, failure);
        } catch (const zu::Error& e) {
            log.error(e.message());
        }
    }
    // By now startAndWait() has ended any process it started, so the files can be moved. The state
    // in memory is used, which holds the right names even if the last write of the record failed.
    try {
        undo(journal, state);
        log.write(u"Atualizador %1 devolvido ao lugar da %2"_s.arg(own, offered));
    } catch (const zu::Error& e) {
        log.error(u"Troca do atualizador não desfeita (a próxima execução tenta de novo): "_s + e.message());
    }
    if (stopped)
        return {Result::Stopped, offered, {}};
    return refuse(offered, failure);
}

// Starts the new updater in this working folder and waits for it to confirm its start; false with
// the reason when it ends first, stays silent past the limit, or the run is stopped (no reason).
bool SelfUpdate::startAndWait(const QString& offered, const QString& token, QString& failure,
                              const Status& status)
{
    auto& log = zu::log::runLog();
    const UpdaterJournal journal(QFileInfo(m_installation.program).absolutePath());
    zu::sys::ProgramCommand command;
    command.program = m_installation.program;
    command.environment = {{QLatin1StringView(tokenVariable), token}};
    if (!m_installation.reportSecret.isEmpty())
        command.environment.append({QLatin1StringView(reportSecretVariable), m_installation.reportSecret});
    std::unique_ptr<zu::sys::StartedProcess> child;
    try {
        // The new program gets the working folder of this run, not the folder it is installed in,
        // because it carries on the same run.
        child = zu::sys::startDetached(command, QDir::currentPath());
    } catch (const zu::Error& e) {
        failure = u"não pôde ser iniciado: "_s + e.message();
        return false;
    }
    log.write(u"Atualizador %1 iniciado (processo %2); esperando que confirme o início"_s.arg(offered).arg(
        child->processId()));
    if (status)
        status(u"Iniciando a versão %1 do atualizador..."_s.arg(offered));
    // Seconds to milliseconds, widened before multiplying so that a large setting cannot overflow
    // int: 30 gives 30000. Zero or less means waiting without a limit.
    const qint64 limit = qint64(m_installation.startTimeout) * 1000;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // The record is read before the process is looked at, so a program that confirms and ends
        // during the pause between two rounds still counts as started.
        const UpdaterJournal::State state = journal.read();
        if (state.stage == UpdaterJournal::Stage::Confirmed) {
            if (zu::trust::compareReleases(state.confirmed, offered) == 0)
                return true;
            failure = u"confirmou o início como versão %1"_s.arg(state.confirmed);
            break;
        }
        if (child->finished()) {
            // No exit code means the process was ended from outside rather than returning by
            // itself, so the reason is worded differently.
            const std::optional<int> code = child->exitCode();
            failure = code ? u"terminou com o código %1 antes de confirmar o início"_s.arg(*code)
                           : u"foi encerrado antes de confirmar o início"_s;
            break;
        }
        // Leaves failure empty on purpose: that is how run() tells a stop from a start that
        // failed.
        if (m_stop.stop_requested())
            break;
        if (limit > 0 && waited.elapsed() >= limit) {
            failure = u"não confirmou o início em %1 s"_s.arg(m_installation.startTimeout);
            break;
        }
        // Paces the polling at about ten rounds a second, which is also roughly how late a stop or
        // the time limit is noticed.
        child->waitForFinished(100);
    }
    // Its files are to go back: it must have let them go.
    child->kill();
    // Asking a process to end does not mean it has ended. run() puts the old files back as soon as
    // this returns, so the wait has no limit.
    child->waitForFinished(-1);
    return false;
}

// ---- The start -------------------------------------------------------------------------------

UpdaterStart beginUpdaterStart(const QString& program, const QString& version, const QString& token)
{
    // Settles whatever record a start finds, and so belongs before any use of SelfUpdate. The
    // result tells the caller whether to take over a run (handedOver), start the program at
    // restart instead, or end with exitCode.
    auto& log = zu::log::runLog();
    const UpdaterJournal journal(QFileInfo(program).absolutePath());
    UpdaterStart start;
    QFile::remove(journal.path() + u".zutmp"_s);
    if (!journal.exists()) {
        tidy(journal);
        return start;
    }
    const UpdaterJournal::State state = journal.read();
    log.write(u"Troca do atualizador encontrada (etapa %1, da versão %2 para a %3)"_s.arg(
        stageName(state.stage), state.from, state.to));
    // Whether the running program is the version the record was installing. The decisions below
    // rest on this, as the file on disk may have been swapped in or put back since the record was
    // written.
    const bool isNew = zu::trust::isReleaseNumber(version) && zu::trust::isReleaseNumber(state.to) &&
                       zu::trust::compareReleases(version, state.to) == 0;
    try {
        switch (state.stage) {
        case UpdaterJournal::Stage::None:
            // Not a record this program can read: nothing in it is acted on.
            journal.clear();
            tidy(journal);
            return start;
        // The new program had answered, but the old one ended before clearing the record. The
        // replacement stands and only cleaning is left.
        case UpdaterJournal::Stage::Confirmed:
            journal.clear();
            tidy(journal);
            return start;
        case UpdaterJournal::Stage::Started:
            // An ordinary start carries no token and so falls through to the undo, even if it runs
            // the new version. The empty tests keep a missing token or digest from counting as a
            // match.
            if (!token.isEmpty() && !state.tokenDigest.isEmpty() && digestOf(token) == state.tokenDigest) {
                if (!isNew) {
                    log.error(
                        u"Este atualizador (versão %1) não é a versão %2 anunciada: não confirma o início"_s
                            .arg(version, state.to));
                    // Nothing is undone here: the old updater is still waiting, sees this process
                    // end without a confirmation and puts its own files back.
                    start.exitCode = 3;
                    return start;
                }
                // The record stays at Started. confirmUpdaterStart() has to follow before the old
                // updater's limit runs out, or it ends this process and undoes the replacement.
                start.handedOver = true;
                start.report = state.report;
                start.from = state.from;
                return start;
            }
            // The old updater did not see this one start (a power cut, or it was ended): the
            // replacement was never confirmed, and the old one comes back.
            undo(journal, state);
            log.write(u"Troca do atualizador não confirmada: versão %1 devolvida"_s.arg(state.from));
            // The new version is still running although the old file is back under its name, so
            // the caller gets the path to start. When the old version is the one running, it
            // simply goes on.
            if (isNew)
                start.restart = QFileInfo(program).absoluteFilePath();
            return start;
        case UpdaterJournal::Stage::Replacing:
            if (isNew) {
                // Cut after the program itself was replaced, the last of the files: whole.
                journal.clear();
                tidy(journal);
                log.write(u"Troca do atualizador para a versão %1 concluída"_s.arg(state.to));
                return start;
            }
            // The program is swapped last, so an old version running here means its own file was
            // not replaced yet. Only the files before it go back, and no restart is needed.
            undo(journal, state);
            log.write(u"Troca do atualizador interrompida: versão %1 mantida"_s.arg(state.from));
            return start;
        }
    } catch (const zu::Error& e) {
        // The record is still there after a failed undo, so the next start makes another attempt.
        log.error(u"Troca do atualizador não desfeita: "_s + e.message());
        start.exitCode = 1;
    }
    return start;
}

void confirmUpdaterStart(const QString& program, const QString& version)
{
    const UpdaterJournal journal(QFileInfo(program).absolutePath());
    UpdaterJournal::State state = journal.read();
    // An ordinary start finds no record, which reads as None, and ends here. Only a replacement
    // that is waiting for an answer may be confirmed.
    if (state.stage != UpdaterJournal::Stage::Started)
        return;
    // The rest of the state is written back as read, since a record without its versions would be
    // rejected by read(). The waiting updater compares the confirmed version with the one it
    // offered, then clears the record.
    state.stage = UpdaterJournal::Stage::Confirmed;
    state.confirmed = version;
    journal.write(state);
    zu::log::runLog().write(u"Início da versão %1 do atualizador confirmado"_s.arg(version));
}

} // namespace zu::update
