#include "update/updaterun.h"

#include "platform/core/error.h"
#include "platform/core/operator.h"
#include "platform/log/runlog.h"
#include "platform/report/report.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/system/files.h"
#include "platform/system/termination.h"
#include "platform/system/unpacker.h"
#include "platform/trust/release.h"
#include "update/digestcache.h"
#include "update/operatortexts.h"
#include "update/partialdownloads.h"
#include "update/releasetransaction.h"
#include "update/runrules.h"
#include "update/selfupdate.h"
#include "update/snapshots.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

const QString archiveName = u"Vostrane.rar"_s;
const QString productFolder = u"tarvessimoro"_s;
// The vendor's signed list of released files and its signature, with a vendor key set.
const QString sumsName = u"SHA256SUMS"_s;
const QString signatureName = u"SHA256SUMS.minisig"_s;
// Both are a few lines: anything larger is not the vendor's.
constexpr qint64 releaseFileCap = 1 << 20;

using texts::FtpStep;

// A server name that may become a file of the working folder.
bool isAcceptableName(const QString& name)
{
    return isProductFileName(name);
}

// Failures after which the server cannot be reached in this run.
bool serverIsGone(zu::ftp::FtpFailure failure)
{
    using zu::ftp::FtpFailure;
    return failure == FtpFailure::Stalled || failure == FtpFailure::Timeout ||
           failure == FtpFailure::Connect || failure == FtpFailure::Resolve || failure == FtpFailure::Tls ||
           failure == FtpFailure::TlsVerify || failure == FtpFailure::Login;
}

// Gives the downloaded copy (at `path`) of the file `name` its server date.
void setModificationTime(const QString& path, const QString& name, const QDateTime& time)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(time, QFileDevice::FileModificationTime))
        throw zu::Error(u"Não foi possível ajustar a data de %1: %2"_s.arg(name, file.errorString()));
}

zu::report::Outcome reportedOutcome(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Updated:
        return zu::report::Outcome::Success;
    case Outcome::Failed:
        return zu::report::Outcome::Failed;
    case Outcome::ScriptFailed:
        return zu::report::Outcome::ScriptFailed;
    case Outcome::NoConnection:
        return zu::report::Outcome::NoConnection;
    case Outcome::Stopped:
    case Outcome::HandedOver:
        break;
    }
    return zu::report::Outcome::Interrupted;
}

} // namespace

UpdateRun::UpdateRun(zu::Operator& op, const zu::settings::DeploymentSettings& settings,
                     zu::scripts::ScriptRunner& scripts, QObject* parent)
    : QObject(parent), m_operator(op), m_settings(settings), m_scripts(scripts)
{
    // A stop asked for from another thread ends the transfer under way from inside the client's own
    // events, on the run's thread, where the client may be told to disconnect.
    const auto cutWhenStopped = [this, cutting = false]() mutable {
        // Disconnecting raises status events of its own.
        if (cutting || !stopRequested() || !m_ftp.isConnected())
            return;
        cutting = true;
        m_ftp.disconnectFromHost();
        cutting = false;
    };
    connect(&m_ftp, &zu::ftp::FtpClient::work, this, cutWhenStopped, Qt::DirectConnection);
    connect(&m_ftp, &zu::ftp::FtpClient::status, this, cutWhenStopped, Qt::DirectConnection);
}

UpdateRun::~UpdateRun() = default;

void UpdateRun::requestStop()
{
    if (m_running)
        m_stop.request_stop();
}

RunResult UpdateRun::run(const RunRequest& request)
{
    m_stop = std::stop_source();
    m_running = true;
    m_transaction = false;
    m_savedScript.clear();
    m_downloads.clear();
    m_program.clear();
    m_rebuilt = false;
    m_rebuildLimits = request.rebuildLimits;
    m_toSnapshot.clear();
    m_release = ReleaseJournal::State();
    const auto endOfRun = qScopeGuard([this] { m_running = false; });
    // Ends the scripts before their next one; the transfer under way ends at its next event.
    const std::stop_callback cut(m_stop.get_token(), [this] { m_scripts.requestStop(); });
    m_snapshots = fileSnapshots(m_scripts.localDatabase().params());
    m_digests = std::make_unique<DigestCache>();
    m_digests->load();
    const QMetaObject::Connection saved = connect(
        &m_scripts, &zu::scripts::ScriptRunner::scriptSaved, this,
        [this](const QString& fileName, bool ok) {
            if (ok)
                m_savedScript = fileName;
        },
        Qt::DirectConnection);
    const auto unwatch = qScopeGuard([saved] { disconnect(saved); });

    // The vendor hears of the run before anything can go wrong in it, through the catalogue the
    // preparation opened (a closed one is the run's error to find, not the report's to mend).
    if (m_scripts.catalogue().connected())
        m_report = std::make_unique<zu::report::RunReport>(m_scripts.catalogue());
    m_scripts.setReport(m_report.get());
    if (m_report && request.continuedReport > 0) {
        // The updater this one replaced started the row of this same run.
        m_report->resume(request.continuedReport, request.continuedReportSecret);
        m_report->setUpdaterAfter(updaterVersion());
    } else if (m_report) {
        m_report->start(zu::report::siteIdentity(u"Vostrane.INI"_s), updaterVersion(),
                        zu::report::programIdentity(request.executable.name));
    }
    m_reportedExe = request.executable.name;
    m_updaterProgram = request.updaterProgram;

    try {
        configure();
        if (!connectToServer())
            return finish(Outcome::NoConnection);

        // A release whose scripts an earlier run did not finish is finished first, with its snapshots.
        const ReleaseJournal journal;
        if (const QString foreign = foreignOwnEntry(journal); !foreign.isEmpty()) {
            tell(texts::foreignOwnEntry(QDir::toNativeSeparators(foreign)));
            return finish(Outcome::Failed);
        }
        if (journal.read(m_release, snapshotCheck(*m_snapshots)) == ReleaseJournal::Found::Journal &&
            m_release.stage == ReleaseJournal::Stage::Scripts) {
            m_transaction = true;
            zu::log::runLog().write(u"Atualização anterior incompleta: os scripts são retomados"_s);
            m_ftp.disconnectFromHost();
        } else {
            m_release = ReleaseJournal::State();
            const Step fetched = fetchUpdates(request);
            if (fetched == Step::HandedOver)
                return finish(Outcome::HandedOver);
            if (fetched != Step::Done || stopRequested())
                return finish(fetched == Step::Failed && !stopRequested() ? Outcome::Failed
                                                                          : Outcome::Stopped);
            const Step installed = installRelease(request.executable.name);
            if (installed != Step::Done)
                return finish(installed == Step::Failed ? Outcome::Failed : Outcome::Stopped);
        }
        Outcome outcome = Outcome::Updated;
        if (stopRequested() || runScripts(request, outcome) == Step::Stopped)
            return finish(Outcome::Stopped);
        return finish(outcome);
    } catch (const zu::Error& e) {
        // The window shows it as the general handler would; the vendor reads the same words, and the
        // run reads as failed, not as one that never ended.
        endReport(Outcome::Failed, e.message());
        throw;
    }
}

void UpdateRun::tell(const QString& text, Notice kind)
{
    if (m_report)
        m_report->addRunText(text);
    emit told(text, kind);
    if (kind == Notice::Information)
        m_operator.showInformation(text);
    else
        m_operator.showMessage(text);
}

namespace {
QString& programVersion()
{
    static QString version;
    return version;
}
} // namespace

QString UpdateRun::updaterVersion()
{
    return programVersion().isEmpty() ? QStringLiteral(ZELTO_VERSION) : programVersion();
}

void UpdateRun::setUpdaterVersion(const QString& version)
{
    programVersion() = version;
}

RunResult UpdateRun::finish(Outcome outcome)
{
    // A run stopped between two calls of the client still holds its connection.
    if (m_ftp.isConnected())
        m_ftp.disconnectFromHost();
    endReport(outcome);
    const RunResult result{outcome};
    emit finished(result);
    return result;
}

void UpdateRun::endReport(Outcome outcome, const QString& failure)
{
    if (!m_report)
        return;
    if (!failure.isEmpty())
        m_report->addRunText(failure);
    // Handed over: the new updater completes the row.
    if (outcome != Outcome::HandedOver)
        m_report->finish(reportedOutcome(outcome), zu::report::programIdentity(m_reportedExe));
    m_scripts.setReport(nullptr);
    m_report.reset();
}

// ---- Settings, password and connection -------------------------------------------------------

void UpdateRun::configure()
{
    const UpdateConfig config = readUpdateConfig(u"atualiza.cfg"_s, m_settings.ftpHost);
    m_ftp.setHost(config.host);
    m_ftp.setPort(config.port);
    m_ftp.setUsername(m_settings.ftpUser);
    const QString column = config.secondPassword ? u"senha_ftp2"_s : u"senha_ftp"_s;
    const QString scrambled = m_scripts.scrambledFtpPassword(column);
    const QString password = zu::settings::unscrambleWide(scrambled);
    // Masked from the log before anything can write it.
    zu::log::runLog().addScrambledSecret(scrambled, true);
    zu::log::runLog().addSecret(password);
    m_ftp.setPassword(password);
    m_ftp.setPassive(config.passive);
    m_ftp.setConnectTimeout(m_settings.ftpConnectTimeout);
    m_ftp.setStallTimeout(m_settings.ftpStallTimeout);
    const bool tls = m_settings.ftpTls == zu::settings::TlsMode::Required;
    m_ftp.setTls(tls ? zu::ftp::TlsMode::Required : zu::ftp::TlsMode::Off);
    m_ftp.setCaFile(m_settings.ftpCaFile);
    // One arg() call: a value holding "%n" is not substituted again.
    const QString caFile =
        tls && !m_settings.ftpCaFile.isEmpty() ? u" (CA "_s + m_settings.ftpCaFile + u')' : QString();
    zu::log::runLog().write(
        u"FTP: %1:%2, usuário %3, modo %4, TLS %5%6, limites %7 s (conexão) e %8 s (sem dados)"_s.arg(
            config.host, QString::number(config.port), m_settings.ftpUser,
            config.passive ? u"passivo"_s : u"ativo"_s, tls ? u"exigido"_s : u"desligado"_s, caFile,
            QString::number(m_settings.ftpConnectTimeout), QString::number(m_settings.ftpStallTimeout)));
}

bool UpdateRun::connectToServer()
{
    try {
        m_ftp.connectToHost();
        zu::log::runLog().check(u"Conexão FTP"_s, u"conectado"_s);
        return true;
    } catch (const zu::Error& e) {
        zu::log::runLog().error(u"Conexão FTP falhou: "_s + e.message());
        tell(texts::ftpConnectionFailed(e));
        return false;
    }
}

// ---- The product folder ----------------------------------------------------------------------

UpdateRun::Step UpdateRun::fetchUpdates(const RunRequest& request)
{
    m_releaseSums.reset();
    m_sumsBytes.clear();
    m_signatureBytes.clear();
    m_previousRelease.clear();
    m_serverGone = false;
    m_executableName = request.executable.name;
    FtpStep doing = FtpStep::EnteringFolder;
    // Every call of the client may process events (its progress), and so see a stop requested.
    try {
        // Binary is the client's only transfer type for files.
        m_ftp.changeDir(productFolder);
        // Whether every snapshot fits is known before anything is downloaded.
        Step step = planSnapshots(request);
        if (step != Step::Done) {
            m_ftp.disconnectFromHost();
            return step;
        }
        if (request.executable.due) {
            if (m_settings.trustPublicKey.isEmpty())
                zu::log::runLog().write(u"Arquivos de atualização não conferidos: falta a chave pública do "
                                        u"fornecedor ([trust] public_key)"_s);
            if (!m_settings.trustPublicKey.isEmpty() && !checkSignedRelease()) {
                m_ftp.disconnectFromHost();
                return stopRequested() ? Step::Stopped : Step::Failed;
            }
            if (m_releaseSums && !m_updaterProgram.isEmpty()) {
                if (const Step replaced = replaceUpdater(); replaced != Step::Done) {
                    m_ftp.disconnectFromHost();
                    return replaced;
                }
            }
            doing = FtpStep::Listing;
            step = listAndDownload();
            if (step == Step::Stopped)
                return step;
        } else {
            // Nothing is due: no partial copy has a future.
            removeStalePartials({});
        }
        m_ftp.disconnectFromHost();
        if (step == Step::Done && request.executable.due)
            step = stageProgram(
                request.executable.name, request.unpackerFolder,
                std::any_of(m_downloads.cbegin(), m_downloads.cend(),
                            [](const ReleaseJournal::Entry& e) { return e.target == archiveName; }));
        return stopRequested() ? Step::Stopped : step;
    } catch (const zu::ftp::FtpError& e) {
        if (stopRequested())
            return Step::Stopped;
        zu::log::runLog().error(u"FTP: "_s + e.message());
        // Between the two renames of a publication the server has no product folder for an instant:
        // nothing is wrong here, the operator only has to come back.
        if (doing == FtpStep::EnteringFolder && e.failure() == zu::ftp::FtpFailure::NotFound) {
            m_ftp.disconnectFromHost();
            tell(texts::productFolderMissing(productFolder));
            return Step::Failed;
        }
        throw zu::Error(texts::ftpFailure(doing, e), e.codes());
    } catch (const zu::Error&) {
        if (stopRequested())
            return Step::Stopped;
        throw;
    }
}

UpdateRun::Step UpdateRun::listAndDownload()
{
    m_listing = m_ftp.list();
    if (stopRequested())
        return Step::Stopped;
    emit listed(m_listing.lines);
    zu::log::runLog().write(u"Listagem de %1: %2 arquivos"_s.arg(productFolder).arg(m_listing.lines.size()));
    QStringList due;
    QList<int> lamps;
    lamps.reserve(m_listing.lines.size());
    for (qsizetype i = 0; i < m_listing.lines.size(); ++i) {
        const bool isDueNow = isDue(m_listing.entries[size_t(i)].fileName, int(i));
        if (isDueNow)
            due << m_listing.entries[size_t(i)].fileName;
        lamps << (isDueNow ? LampRed : LampGreen);
    }
    emit lampsSet(lamps);
    m_digests->save();
    removeStalePartials(due);
    // Nothing is fetched of a release that could not be installed whole.
    if (!refuseUnfit(due))
        return Step::Failed;

    Step step = Step::Done;
    const QSet<QString> dueNames(due.cbegin(), due.cend());
    for (qsizetype i = 0; i < m_listing.lines.size(); ++i) {
        // The parsed name, blanks included: the line's last word would name another file.
        const QString name = m_listing.entries[size_t(i)].fileName;
        if (m_listing.entries[size_t(i)].isFolder) {
            zu::log::runLog().write(u"Pasta %1 do servidor: não é baixada"_s.arg(name));
            continue;
        }
        emit fileStarted(name);
        if (!dueNames.contains(name))
            continue;
        if (m_serverGone) {
            // Each call would wait out the time limits again: the next run fetches the rest.
            setLamp(int(i), LampRed);
            continue;
        }
        if (name == archiveName && m_releaseSums) {
            const Step rebuilt = rebuildProgram(int(i));
            if (rebuilt == Step::Stopped)
                return rebuilt;
            if (rebuilt == Step::Done)
                continue;
        }
        if (!downloadFile(name, int(i))) {
            if (stopRequested())
                return Step::Stopped;
            step = Step::Failed;
        }
    }
    return step;
}

// Names that would reach outside the working folder, or stand for the site's or the updater's own
// files, are never sent to the server; with the signed list, a file it does not name and a file it
// names that the server lacks end the run too. Each kind is told in one message.
bool UpdateRun::refuseUnfit(const QStringList& due)
{
    QStringList hostile;
    QStringList notListed;
    for (const QString& name : due) {
        if (!isAcceptableName(name))
            hostile << name;
        else if (m_releaseSums && !m_releaseSums->contains(name))
            notListed << name;
    }
    for (const QString& name : std::as_const(hostile))
        zu::log::runLog().error(u"nome recusado: "_s + name);
    if (!hostile.isEmpty())
        tell(texts::hostileFileNames(hostile), Notice::Information);
    for (const QString& name : std::as_const(notListed)) {
        zu::log::runLog().check(u"%1 contra %2"_s.arg(name, sumsName), u"não consta da lista"_s);
        tell(zu::trust::fileRefusedMessage(name));
    }
    QStringList missing;
    if (m_releaseSums) {
        QSet<QString> listed;
        for (const zu::ftp::ListEntry& entry : m_listing.entries)
            listed.insert(entry.fileName);
        for (const QString& name : m_releaseSums->names())
            if (!name.contains(u'/') && !listed.contains(name))
                missing << name;
    }
    if (!missing.isEmpty()) {
        missing.sort();
        zu::log::runLog().error(u"arquivos da versão assinada ausentes no servidor: "_s +
                                missing.join(u", "_s));
        tell(texts::missingFromServer(missing), Notice::Information);
    }
    return hostile.isEmpty() && notListed.isEmpty() && missing.isEmpty();
}

bool UpdateRun::isDue(const QString& name, int index)
{
    // With a vendor key the signed list is the release's, not a product file. Folders are never
    // fetched.
    if (m_listing.entries.at(size_t(index)).isFolder)
        return false;
    if (m_releaseSums && (name == sumsName || name == signatureName))
        return false;
    if (!isAcceptableName(name))
        return true; // refused, not fetched
    if (!m_releaseSums)
        return RemoteFileDiffers(name, index);
    if (name == u"Arquivos_dlls"_s)
        return false;
    if (!m_releaseSums->contains(name))
        return true; // refused, not fetched
    // Whatever its date: the release is the list's digests.
    try {
        if (m_digests->digestOf(name) == m_releaseSums->digest(name))
            return false;
        // A site whose programs came from patches keeps the archive it had: the archive is then
        // installed when every program it holds is in place as the list names it.
        return name != archiveName || !programPlan().inPlace();
    } catch (const zu::Error& e) {
        zu::log::runLog().error(e.message());
        return true;
    }
}

// Keeps the partial and finished copies of the due files as the listing shows them (name, size and
// date); any other goes. A set of names: one look per copy, whatever the size of the folder.
void UpdateRun::removeStalePartials(const QStringList& due) const
{
    const PartialDownloads partials(ReleaseJournal().stagingPath());
    const QSet<QString> dueNames(due.cbegin(), due.cend());
    QStringList keep;
    for (const zu::ftp::ListEntry& entry : m_listing.entries)
        if (dueNames.contains(entry.fileName) && isAcceptableName(entry.fileName)) {
            const QString partial = partials.pathFor(entry.fileName, entry.size, entry.modifiedDate);
            keep << partial << PartialDownloads::finishedPath(partial);
        }
    QStringList removed = partials.removeAllBut(keep);
    // Partial copies of earlier updaters lay in the working folder itself.
    removed << PartialDownloads().removeAllBut({});
    if (!removed.isEmpty())
        zu::log::runLog().write(u"Cópias parciais removidas: "_s + removed.join(u", "_s));
}

bool UpdateRun::RemoteFileDiffers(const QString& name, int index) const
{
    if (name == u"Arquivos_dlls"_s)
        return false;
    const QFileInfo local(name);
    const QDateTime localTime =
        local.isFile() ? local.lastModified().toLocalTime() : QDateTime(QDate::currentDate(), QTime(0, 0));
    const QDateTime remoteTime = m_listing.entries.at(size_t(index)).modifiedDate.toLocalTime();
    const QString toTheMinute = u"dd/MM/yyyy HH:mm"_s;
    return localTime.toString(toTheMinute) != remoteTime.toString(toTheMinute);
}

void UpdateRun::setLamp(int index, int lamp)
{
    emit lampChanged(index, lamp);
}

// ---- The signed release ----------------------------------------------------------------------

QString UpdateRun::releaseStatePath(const zu::settings::DeploymentSettings& settings)
{
    const QString settingsFile =
        settings.filePath.isEmpty() ? zu::settings::settingsFilePath() : settings.filePath;
    return settingsFile + u".release"_s;
}

// A small file of the release into memory, through a scratch folder outside the working folder.
// A file past the cap ends the transfer. Throws zu::Error when the transfer fails otherwise.
UpdateRun::ReleaseFile UpdateRun::fetchReleaseFile(const QString& name)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw zu::Error(u"Não foi possível criar uma pasta temporária: %1"_s.arg(scratch.errorString()));
    const QString path = scratch.filePath(u"copia"_s);
    bool tooLarge = false;
    const QMetaObject::Connection watch = connect(
        &m_ftp, &zu::ftp::FtpClient::work, this,
        [this, &tooLarge](zu::ftp::FtpClient::WorkMode, qint64 count) {
            if (count > releaseFileCap && !tooLarge) {
                tooLarge = true;
                m_ftp.disconnectFromHost();
            }
        },
        Qt::DirectConnection);
    const auto unwatch = qScopeGuard([&watch] { disconnect(watch); });
    try {
        m_ftp.get(name, path);
    } catch (const zu::ftp::FtpError& e) {
        if (tooLarge)
            return {std::nullopt, true};
        if (e.failure() == zu::ftp::FtpFailure::NotFound)
            return {};
        zu::log::runLog().error(u"%1: %2"_s.arg(name, e.message()));
        throw zu::Error(texts::ftpFailure(FtpStep::Downloading, e, name), e.codes());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw zu::Error(u"Não foi possível ler %1: %2"_s.arg(path, file.errorString()));
    if (file.size() > releaseFileCap)
        return {std::nullopt, true};
    return {file.readAll(), false};
}

bool UpdateRun::checkSignedRelease()
{
    auto& log = zu::log::runLog();
    const ReleaseFile sums = fetchReleaseFile(sumsName);
    const ReleaseFile signature = sums.bytes ? fetchReleaseFile(signatureName) : ReleaseFile();
    if (stopRequested())
        return false;
    zu::trust::SignedRelease release;
    if (sums.tooLarge || signature.tooLarge)
        release.verdict = zu::trust::Verdict::failure(
            zu::trust::Reason::Malformed,
            u"%1 is larger than %2 bytes"_s.arg(sums.tooLarge ? sumsName : signatureName)
                .arg(releaseFileCap));
    else
        release = zu::trust::verifyRelease(m_settings.trustPublicKey.toLatin1(), sums.bytes, signature.bytes);
    zu::trust::Verdict verdict = release.verdict;
    if (verdict.ok()) {
        try {
            const zu::trust::ReleaseState state(releaseStatePath(m_settings));
            if (const std::optional<zu::trust::ReleaseInfo> before = state.load())
                m_previousRelease = before->release;
            verdict = state.accept(release.info);
        } catch (const zu::Error& e) {
            log.error(u"Estado das versões aceitas: "_s + e.message());
            throw zu::Error(texts::releaseStateUnusable(releaseStatePath(m_settings), e));
        }
    }
    if (!verdict.ok()) {
        log.check(u"Assinatura de %1"_s.arg(sumsName),
                  u"recusada: %1 (versão oferecida %2, aceita %3)"_s.arg(verdict.detail, verdict.release,
                                                                         verdict.acceptedRelease));
        tell(zu::trust::operatorMessage(verdict));
        return false;
    }
    log.check(u"Assinatura de %1"_s.arg(sumsName),
              u"confere: versão %1 de %2, %3 arquivos"_s
                  .arg(release.info.release, release.info.date.toString(Qt::ISODate))
                  .arg(release.sums.size()));
    m_releaseSums = release.sums;
    // Kept with the staged files: what the next start installs from them is checked against it again.
    m_sumsBytes = *sums.bytes;
    m_signatureBytes = *signature.bytes;
    m_offeredUpdater = release.info.updater;
    if (m_report)
        m_report->setRelease(release.info.release);
    return true;
}

UpdateRun::Step UpdateRun::replaceUpdater()
{
    UpdaterInstallation installation;
    installation.program = m_updaterProgram;
    installation.version = updaterVersion();
    installation.keep = {m_settings.filePath, releaseStatePath(m_settings)};
    installation.startTimeout = m_settings.updaterStartTimeout;
    installation.reportSecret = m_report ? m_report->secret() : QString();
    zu::trust::ReleaseInfo offer;
    offer.updater = m_offeredUpdater;
    SelfUpdate self(m_operator, m_ftp, installation, m_stop.get_token());
    const SelfUpdate::Outcome outcome = self.run(offer, *m_releaseSums, m_report ? m_report->id() : 0,
                                                 [this](const QString& text) { emit statusChanged(text); });
    emit statusChanged(QString());
    switch (outcome.result) {
    case SelfUpdate::Result::HandedOver:
        return Step::HandedOver;
    case SelfUpdate::Result::Stopped:
        return Step::Stopped;
    case SelfUpdate::Result::Refused:
    case SelfUpdate::Result::Kept:
        if (m_report)
            m_report->setUpdaterRefused(outcome.offered, outcome.reason);
        break;
    case SelfUpdate::Result::NotOffered:
        break;
    }
    return stopRequested() ? Step::Stopped : Step::Done;
}

// ---- One file --------------------------------------------------------------------------------

bool UpdateRun::downloadFile(const QString& name, int index)
{
    const zu::ftp::ListEntry& entry = m_listing.entries.at(size_t(index));
    const QString partial =
        PartialDownloads(ReleaseJournal().stagingPath()).pathFor(name, entry.size, entry.modifiedDate);
    const QString finished = PartialDownloads::finishedPath(partial);
    const bool exists = zu::sys::entryKind(name) != zu::sys::EntryKind::Missing;
    if (stagedWhole(name, finished, entry.size)) {
        // Fetched whole by an earlier run that could not install it.
        m_downloads.append({name, QFileInfo(finished).fileName(), exists, zu::trust::sha256OfFile(finished)});
        setLamp(index, LampGreen);
        return true;
    }
    qint64 announcedSize = -1;
    try {
        // Only a due file's size is asked: it feeds its transfer's progress and ends its transfer.
        announcedSize = m_ftp.size(name);
    } catch (const zu::ftp::FtpError& e) {
        if (stopRequested())
            return false;
        m_serverGone = serverIsGone(e.failure());
        zu::log::runLog().error(u"SIZE %1: %2"_s.arg(name, e.message()));
        setLamp(index, LampRed);
        tell(texts::ftpFailure(FtpStep::AskingSize, e, name), Notice::Information);
        return false;
    }
    if (stopRequested())
        return false;
    emit fileSizeKnown(announcedSize);
    setLamp(index, LampOrange);
    try {
        receive(name, partial, announcedSize, entry.modifiedDate.toLocalTime());
        zu::sys::replaceFile(partial, finished);
    } catch (const zu::Error& e) {
        // Kept only for a resumed transfer: the server's size says where it ends.
        if (announcedSize < 0 || QFileInfo(partial).size() >= announcedSize)
            QFile::remove(partial);
        if (stopRequested())
            return false;
        zu::log::runLog().error(u"Download de %1: %2"_s.arg(name, e.message()));
        setLamp(index, LampRed);
        const auto* ftp = dynamic_cast<const zu::ftp::FtpError*>(&e);
        if (ftp)
            m_serverGone = serverIsGone(ftp->failure());
        if (ftp && ftp->failure() == zu::ftp::FtpFailure::LocalWrite)
            tellLocalFailure(ReleaseJournal().stagingPath(), e);
        else
            tell(ftp ? texts::ftpFailure(FtpStep::Downloading, e, name) : e.message(), Notice::Information);
        return false;
    }
    m_downloads.append({name, QFileInfo(finished).fileName(), exists,
                        m_releaseSums ? m_releaseSums->digest(name) : zu::trust::sha256OfFile(finished)});
    setLamp(index, LampGreen);
    return true;
}

// Whether a finished copy from an earlier run is whole: its size, and with the vendor's key its digest.
bool UpdateRun::stagedWhole(const QString& name, const QString& staged, qint64 size)
{
    if (zu::sys::entryKind(staged) != zu::sys::EntryKind::File)
        return false;
    bool whole = size < 0 || QFileInfo(staged).size() == size;
    if (whole && m_releaseSums) {
        try {
            whole = m_releaseSums->check(name, staged).ok();
        } catch (const zu::Error&) {
            whole = false;
        }
    }
    if (!whole)
        QFile::remove(staged);
    return whole;
}

// The file into its partial copy in the staging folder (resumed where an earlier run left it),
// checked, dated and flushed. Nothing of the working folder changes here.
void UpdateRun::receive(const QString& name, const QString& partial, qint64 announcedSize,
                        const QDateTime& modified)
{
    auto& log = zu::log::runLog();
    if (!QDir().mkpath(ReleaseJournal().stagingPath()))
        throw zu::Error(u"Não foi possível criar a pasta %1"_s.arg(ReleaseJournal().stagingPath()));
    qint64 held = PartialDownloads::resumableLength(partial, announcedSize);
    if (held > 0)
        log.write(u"Retomando %1 a partir de %2 bytes"_s.arg(name, QString::number(held)));
    QElapsedTimer clock;
    clock.start();
    try {
        // The size the server announced is the most it may send.
        m_ftp.get(name, partial, held, announcedSize);
    } catch (const zu::ftp::FtpError& e) {
        if (held == 0 || e.failure() != zu::ftp::FtpFailure::ResumeRefused)
            throw;
        // A server that cannot resume sends the whole file again, in this run: a partial copy it
        // cannot continue has no future.
        log.write(u"%1: o servidor recusou continuar (%2); baixando desde o início"_s.arg(name, e.message()));
        QFile::remove(partial);
        held = 0;
        m_ftp.get(name, partial, 0, announcedSize);
    }
    // A stop asked for during the transfer's last moments: nothing more is staged.
    if (stopRequested())
        throw zu::Error(u"interrompido"_s);
    const qint64 received = QFileInfo(partial).size();
    log.fetched(name, received - held, clock.elapsed());
    if (m_report)
        m_report->addFetched(received - held, clock.elapsed());
    if (announcedSize >= 0 && received != announcedSize)
        throw zu::Error(texts::incompleteTransfer(name, received, announcedSize));
    if (m_releaseSums) {
        zu::trust::Verdict verdict;
        try {
            verdict = m_releaseSums->check(name, partial);
        } catch (const zu::Error& e) {
            throw zu::Error(texts::digestUnchecked(name, e));
        }
        log.check(u"%1 contra %2"_s.arg(name, sumsName), verdict.ok() ? u"confere"_s : verdict.detail);
        if (!verdict.ok()) {
            QFile::remove(partial);
            throw zu::Error(zu::trust::operatorMessage(verdict));
        }
    }
    setModificationTime(partial, name, modified);
    try {
        zu::sys::flushToDisk(partial);
    } catch (const zu::Error& e) {
        throw zu::Error(texts::notWritten(name, e), e.codes());
    }
}

} // namespace zu::update
