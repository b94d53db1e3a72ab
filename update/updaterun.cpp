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
#include "update/installjournal.h"
#include "update/operatortexts.h"
#include "update/partialdownloads.h"
#include "update/runrules.h"
#include "update/selfupdate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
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
// How long a stopped run still waits for the unpacker before it ends it and puts the old program back.
constexpr qint64 stopGraceMs = 10000;

using texts::FtpStep;

// A server name that may become a file of the working folder.
bool isAcceptableName(const QString& name)
{
    return isPlainFileName(name) && !PartialDownloads::isPartialName(name);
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

QStringList unpackerArguments(const zu::sys::ProgramCommand& command)
{
    return command.windowsArguments.isEmpty() ? command.arguments : QStringList{command.windowsArguments};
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

void logUnpacker(const zu::sys::ProgramCommand& command, const QString& outcome)
{
    zu::log::runLog().write(
        u"Descompactador: %1 %2: %3"_s.arg(command.program, unpackerArguments(command).join(u' '), outcome));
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
    m_setAside.clear();
    m_replacedExe.clear();
    m_unpacker.reset(); // one an earlier stopped run left goes on alone
    const auto endOfRun = qScopeGuard([this] { m_running = false; });
    // Ends the scripts before their next one; the transfer under way ends at its next event.
    const std::stop_callback cut(m_stop.get_token(), [this] { m_scripts.requestStop(); });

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

        const Step fetched = fetchUpdates(request.executable, request.unpackerFolder);
        if (fetched == Step::HandedOver)
            return finish(Outcome::HandedOver);
        Outcome outcome = fetched == Step::Failed ? Outcome::Failed : Outcome::Updated;
        bool stopped = fetched == Step::Stopped || stopRequested();
        if (!stopped && outcome == Outcome::Updated && runScripts(request, outcome) == Step::Stopped)
            stopped = true;
        // Learnt only now: the unpacker ran alongside the scripts. Stopped or not, the run does not end
        // before the program it set aside is back or the new one is in its place.
        if (!unpackerEndedWell() && outcome == Outcome::Updated)
            outcome = Outcome::Failed;
        if (stopped || stopRequested())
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

UpdateRun::Step UpdateRun::fetchUpdates(const ExecutableState& executable, const QString& unpackerFolder)
{
    m_releaseSums.reset();
    m_serverGone = false;
    m_executableName = executable.name;
    FtpStep doing = FtpStep::EnteringFolder;
    // Every call of the client may process events (its progress), and so see a stop requested.
    try {
        // Binary is the client's only transfer type for files.
        m_ftp.changeDir(productFolder);
        Step step = Step::Done;
        if (executable.due) {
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
            bool downloaded = false;
            doing = FtpStep::Listing;
            step = listAndDownload(downloaded);
            if (step == Step::Stopped)
                return step;
            const QString& exe = executable.name;
            // An archive that an earlier run put in place but could not install is installed now.
            const bool installPending = InstallJournal().read().stage != InstallJournal::Stage::None;
            if (step == Step::Done && (downloaded || installPending || !zu::sys::fileExists(exe)) &&
                zu::sys::fileExists(archiveName) && !replaceExecutable(exe, unpackerFolder))
                step = Step::Failed;
        } else {
            // Nothing is due: no partial copy has a future.
            removeStalePartials({});
        }
        m_ftp.disconnectFromHost();
        return step;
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

UpdateRun::Step UpdateRun::listAndDownload(bool& downloaded)
{
    m_listing = m_ftp.list();
    if (stopRequested())
        return Step::Stopped;
    if (m_releaseSums)
        dropUncheckedArchive();
    emit listed(m_listing.lines);
    zu::log::runLog().write(u"Listagem de %1: %2 arquivos"_s.arg(productFolder).arg(m_listing.lines.size()));
    QStringList due;
    QStringList refused;
    QList<int> lamps;
    lamps.reserve(m_listing.lines.size());
    for (qsizetype i = 0; i < m_listing.lines.size(); ++i) {
        const zu::ftp::ListEntry& entry = m_listing.entries[size_t(i)];
        const bool isDueNow = isDue(entry.fileName, int(i));
        if (isDueNow && isAcceptableName(entry.fileName))
            due << entry.fileName;
        else if (isDueNow)
            refused << entry.fileName;
        lamps << (isDueNow ? LampRed : LampGreen);
    }
    emit lampsSet(lamps);
    removeStalePartials(due);

    Step step = Step::Done;
    // Names that would reach outside the working folder are never sent to the server, and are told
    // in one message.
    if (!refused.isEmpty()) {
        for (const QString& name : std::as_const(refused))
            zu::log::runLog().error(u"nome recusado: "_s + name);
        tell(texts::hostileFileNames(refused), Notice::Information);
        step = Step::Failed;
    }
    for (qsizetype i = 0; i < m_listing.lines.size(); ++i) {
        // The parsed name, blanks included: the line's last word would name another file.
        const QString name = m_listing.entries[size_t(i)].fileName;
        if (m_listing.entries[size_t(i)].isFolder) {
            zu::log::runLog().write(u"Pasta %1 do servidor: não é baixada"_s.arg(name));
            continue;
        }
        if (!isAcceptableName(name))
            continue;
        emit fileStarted(name);
        const bool fileDue = isDue(name, int(i));
        if (m_serverGone) {
            // Each call would wait out the time limits again: the next run fetches the rest.
            if (fileDue)
                setLamp(int(i), LampRed);
            continue;
        }
        qint64 size = -1;
        try {
            size = m_ftp.size(name);
        } catch (const zu::ftp::FtpError& e) {
            if (stopRequested())
                return Step::Stopped;
            m_serverGone = serverIsGone(e.failure());
            zu::log::runLog().error(u"SIZE %1: %2"_s.arg(name, e.message()));
            if (!fileDue && !m_serverGone)
                throw zu::Error(texts::ftpFailure(FtpStep::AskingSize, e, name), e.codes());
            setLamp(int(i), LampRed);
            tell(texts::ftpFailure(FtpStep::AskingSize, e, name), Notice::Information);
            step = Step::Failed;
            continue;
        }
        if (stopRequested())
            return Step::Stopped;
        emit fileSizeKnown(size);
        if (!fileDue)
            continue;
        downloaded = true;
        if (!downloadFile(name, int(i), size)) {
            if (stopRequested())
                return Step::Stopped;
            step = Step::Failed;
        }
    }
    return step;
}

// With a vendor key, an archive this run did not fetch (left from before the key was set, or put
// there with the server's date) is installed only when the signed list vouches for it; any other
// goes, and is fetched anew.
void UpdateRun::dropUncheckedArchive()
{
    if (!zu::sys::fileExists(archiveName))
        return;
    zu::trust::Verdict verdict;
    try {
        verdict = m_releaseSums->check(archiveName, archiveName);
    } catch (const zu::Error& e) {
        verdict = zu::trust::Verdict::failure(zu::trust::Reason::DigestMismatch, e.message());
    }
    if (verdict.ok())
        return;
    zu::log::runLog().check(u"%1 local contra %2"_s.arg(archiveName, sumsName),
                            u"não confere (%1): removido, será baixado de novo"_s.arg(verdict.detail));
    m_operator.removeFile(archiveName);
    InstallJournal().clear();
}

bool UpdateRun::isDue(const QString& name, int index) const
{
    // With a vendor key the signed list is the release's, not a product file. Folders are never
    // fetched.
    if (m_listing.entries.at(size_t(index)).isFolder)
        return false;
    if (m_releaseSums && (name == sumsName || name == signatureName))
        return false;
    return !isAcceptableName(name) || RemoteFileDiffers(name, index);
}

// Keeps the partial copies of the due files as the listing shows them (name, size and date); any
// other goes.
void UpdateRun::removeStalePartials(const QStringList& due) const
{
    const PartialDownloads partials;
    QStringList keep;
    for (const zu::ftp::ListEntry& entry : m_listing.entries)
        if (due.contains(entry.fileName) && isAcceptableName(entry.fileName))
            keep << partials.pathFor(entry.fileName, entry.size, entry.modifiedDate);
    const QStringList removed = partials.removeAllBut(keep);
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
            verdict = zu::trust::ReleaseState(releaseStatePath(m_settings)).accept(release.info);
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

bool UpdateRun::downloadFile(const QString& name, int index, qint64 announcedSize)
{
    setLamp(index, LampOrange);
    const zu::ftp::ListEntry& entry = m_listing.entries.at(size_t(index));
    const QString partial = PartialDownloads().pathFor(name, entry.size, entry.modifiedDate);
    try {
        receive(name, partial, announcedSize, entry.modifiedDate.toLocalTime());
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
        tell(ftp ? texts::ftpFailure(FtpStep::Downloading, e, name) : e.message(), Notice::Information);
        return false;
    }
    setLamp(index, LampGreen);
    return true;
}

// The file into its partial copy (resumed where an earlier run left it), checked, dated, and then
// put in the place of the local file in one step: the local file is either the old or the new one.
void UpdateRun::receive(const QString& name, const QString& partial, qint64 announcedSize,
                        const QDateTime& modified)
{
    auto& log = zu::log::runLog();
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
    // A stop asked for during the transfer's last moments: nothing more is put in place.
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
    if (name == archiveName) {
        // Once in place, the archive's date says it is up to date: the record says it still has to
        // be installed, until it is.
        InstallJournal::State state;
        state.stage = InstallJournal::Stage::ArchiveFetched;
        state.archive = name;
        state.digest = zu::trust::sha256OfFile(partial);
        state.signedArchive = m_releaseSums.has_value();
        state.executable = m_executableName;
        InstallJournal().write(state);
    }
    const zu::sys::UncuttableStep replacing;
    try {
        zu::sys::replaceFile(partial, name);
    } catch (const zu::Error& e) {
        throw zu::Error(texts::notWritten(name, e), e.codes());
    }
}

// ---- The main executable ---------------------------------------------------------------------

bool UpdateRun::replaceExecutable(const QString& exe, const QString& unpackerFolder)
{
    const QString setAside = zu::sys::folderPart(exe) + u"Vostrane.old"_s;
    bool setAsideOk = true;
    bool madeCopy = false;
    // From the old program set aside to the new one in place.
    m_installing.emplace();
    const InstallJournal journal;
    InstallJournal::State state;
    state.stage = InstallJournal::Stage::UnpackPending;
    state.archive = archiveName;
    state.executable = exe;
    try {
        const InstallJournal::State recorded = journal.read();
        state.digest = recorded.stage != InstallJournal::Stage::None && !recorded.digest.isEmpty()
                           ? recorded.digest
                           : zu::trust::sha256OfFile(archiveName);
        state.signedArchive = recorded.signedArchive || m_releaseSums.has_value();
    } catch (const zu::Error& e) {
        zu::log::runLog().error(e.message());
        tell(e.message());
        return false;
    }
    if (zu::sys::fileExists(exe)) {
        // A failed removal shows in the copy, which refuses an existing target.
        m_operator.removeFile(setAside);
        // Deleted only once its copy is safe on disk and recorded: without it nothing could bring
        // it back.
        try {
            copyDurably(m_operator, exe, setAside);
            madeCopy = true;
        } catch (const zu::Error& e) {
            zu::log::runLog().error(
                u"não foi possível guardar %1 como %2: %3"_s.arg(exe, setAside, e.message()));
        }
        setAsideOk = madeCopy;
        if (madeCopy) {
            zu::log::runLog().write(u"Executável %1 guardado como %2"_s.arg(exe, setAside));
            state.setAside = setAside;
            try {
                journal.write(state);
                m_operator.removeFile(exe);
            } catch (const zu::Error& e) {
                zu::log::runLog().error(e.message());
                setAsideOk = false;
            }
        }
    } else {
        try {
            journal.write(state);
        } catch (const zu::Error& e) {
            zu::log::runLog().error(e.message());
            setAsideOk = false;
        }
    }
    for (int waits = 0; setAsideOk && zu::sys::fileExists(exe) && waits < 5; ++waits)
        m_operator.sleep(1000);
    if (!setAsideOk || zu::sys::fileExists(exe)) {
        tell(u"Não foi possível apagar arquivo "_s + exe + u"."_s);
        // The program was not touched: the next run fetches the archive and tries again.
        m_operator.removeFile(archiveName);
        journal.clear();
        m_installing.reset();
        return false;
    }

    // Only a copy this run made is ever put back: an older Vostrane.old may hold another program.
    m_setAside = madeCopy ? setAside : QString();
    m_replacedExe = exe;
    // The new program is unpacked beside, and takes the old one's place only once whole. The
    // folder is made here: not every unpacker makes its destination.
    QDir(journal.stagingFolder()).removeRecursively();
    QDir().mkpath(journal.stagingFolder());
    const zu::sys::ProgramCommand command =
        zu::sys::unpackCommand(zu::sys::unpackerProgram(unpackerFolder, m_settings.unpackerPath), archiveName,
                               QDir::toNativeSeparators(journal.stagingFolder() + u'/'));
    m_unpackerCommand = command;
    try {
        m_unpacker = zu::sys::startDetached(command);
    } catch (const zu::Error& e) {
        logUnpacker(command, u"não iniciado: "_s + e.message());
        tell(texts::unpackerNotStarted(archiveName, e.message()));
        unpackFailed();
        return false;
    }
    return true;
}

bool UpdateRun::unpackerEndedWell()
{
    const auto installOver = qScopeGuard([this] { m_installing.reset(); });
    if (!m_unpacker)
        return true;
    // Normally long done: the scripts took longer.
    emit statusChanged(u"Descompactando %1..."_s.arg(archiveName));
    const auto waitOver = qScopeGuard([this] { emit statusChanged(QString()); });
    // A stop does not leave the folder without a program: the new one, unpacked into the staging
    // folder, takes its place only through this run, so the run waits a little longer for it and
    // otherwise ends the unpacker and puts the old program back.
    const qint64 limit = qint64(m_settings.unpackerTimeout) * 1000;
    QElapsedTimer waited;
    waited.start();
    std::optional<qint64> stoppedAt;
    while (!m_unpacker->waitForFinished(100)) {
        if (!stoppedAt && stopRequested())
            stoppedAt = waited.elapsed();
        const bool graceOver = stoppedAt && waited.elapsed() - *stoppedAt >= stopGraceMs;
        if (graceOver || (limit > 0 && waited.elapsed() >= limit)) {
            m_unpacker->kill();
            logUnpacker(m_unpackerCommand,
                        graceOver ? u"interrompido: a atualização foi cancelada"_s
                                  : u"interrompido após %1 s sem terminar"_s.arg(m_settings.unpackerTimeout));
            m_unpacker.reset();
            unpackFailed();
            return false;
        }
    }
    const std::optional<int> code = m_unpacker->exitCode();
    m_unpacker.reset();
    if (code)
        zu::log::runLog().unpacker(m_unpackerCommand.program, unpackerArguments(m_unpackerCommand), *code);
    else
        logUnpacker(m_unpackerCommand, u"terminado por um sinal"_s);
    if (code == 0) {
        try {
            installStaged(InstallJournal(), m_replacedExe);
            InstallJournal().clear();
            zu::log::runLog().write(u"Executável %1 instalado"_s.arg(m_replacedExe));
            return true;
        } catch (const zu::Error& e) {
            zu::log::runLog().error(e.message());
        }
    }
    unpackFailed();
    return false;
}

// The archive goes too, so that the next run fetches and unpacks it again: kept, its server date
// would make it look up to date, and the old program would stay.
void UpdateRun::unpackFailed()
{
    m_operator.removeFile(archiveName);
    // Kept when the old program could not be put back: the next start tries again.
    if (restoreExecutable())
        InstallJournal().clear();
}

// What a failed unpack left is never kept; the old program comes back when this run set it aside.
bool UpdateRun::restoreExecutable()
{
    QDir(InstallJournal().stagingFolder()).removeRecursively();
    if (zu::sys::fileExists(m_replacedExe))
        m_operator.removeFile(m_replacedExe);
    if (m_setAside.isEmpty() || !zu::sys::fileExists(m_setAside))
        return true;
    try {
        copyDurably(m_operator, m_setAside, m_replacedExe);
    } catch (const zu::Error& e) {
        zu::log::runLog().error(u"não foi possível restaurar %1 a partir de %2: %3"_s.arg(
            m_replacedExe, m_setAside, e.message()));
        return false;
    }
    zu::log::runLog().write(u"Executável %1 restaurado a partir de %2"_s.arg(m_replacedExe, m_setAside));
    return true;
}

// ---- The scripts -----------------------------------------------------------------------------

UpdateRun::Step UpdateRun::runScripts(const RunRequest& request, Outcome& outcome)
{
    const zu::sys::UncuttableStep scripts;
    const zu::scripts::ScriptsResult result = m_scripts.run(request.databases, request.aliasLookup);
    if (result.stopped || stopRequested())
        return Step::Stopped;
    if (result.scriptFailed)
        outcome = Outcome::ScriptFailed;
    else if (!result.completed)
        outcome = Outcome::Failed;
    return outcome == Outcome::Updated ? Step::Done : Step::Failed;
}

} // namespace zu::update
