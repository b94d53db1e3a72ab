#include "update/updaterun.h"

#include "platform/core/error.h"
#include "platform/core/operator.h"
#include "platform/log/runlog.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/system/unpacker.h"
#include "update/runrules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

const QString archiveName = u"Vostrane.rar"_s;
const QString productFolder = u"tarvessimoro"_s;

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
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

void logUnpacker(const zu::sys::ProgramCommand& command, const QString& outcome)
{
    zu::log::runLog().write(u"Descompactador: %1 %2: %3"_s.arg(command.program,
                                                              unpackerArguments(command).join(u' '), outcome));
}

} // namespace

UpdateRun::UpdateRun(zu::Operator& op, const zu::settings::DeploymentSettings& settings,
                     zu::scripts::ScriptRunner& scripts, QObject* parent)
    : QObject(parent), m_operator(op), m_settings(settings), m_scripts(scripts)
{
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
    // Ends the transfer under way (the client's running call fails at its next piece) and the
    // scripts before their next one.
    const std::stop_callback cut(m_stop.get_token(), [this] {
        if (m_ftp.isConnected())
            m_ftp.disconnectFromHost();
        m_scripts.requestStop();
    });

    configure();
    if (!connectToServer())
        return finish(Outcome::NoConnection);

    const Step fetched = fetchUpdates(request.executable, request.unpackerFolder);
    if (fetched == Step::Stopped || stopRequested())
        return finish(Outcome::Stopped);
    Outcome outcome = fetched == Step::Failed ? Outcome::Failed : Outcome::Updated;

    if (outcome == Outcome::Updated && runScripts(request, outcome) == Step::Stopped)
        return finish(Outcome::Stopped);
    // Learnt only now: the unpacker ran alongside the scripts.
    if (!unpackerEndedWell() && outcome == Outcome::Updated)
        outcome = Outcome::Failed;
    if (stopRequested())
        return finish(Outcome::Stopped);
    return finish(outcome);
}

void UpdateRun::tell(const QString& text, Notice kind)
{
    emit told(text, kind);
    if (kind == Notice::Information)
        m_operator.showInformation(text);
    else
        m_operator.showMessage(text);
}

RunResult UpdateRun::finish(Outcome outcome)
{
    const RunResult result{outcome};
    emit finished(result);
    return result;
}

// ---- Settings, password and connection -------------------------------------------------------

void UpdateRun::configure()
{
    const UpdateConfig config = readUpdateConfig(u"atualiza.cfg"_s, m_settings.ftpHost);
    m_ftp.setHost(config.host);
    m_ftp.setPort(config.port);
    m_ftp.setUsername(m_settings.ftpUser);
    const QString column = config.secondPassword ? u"senha_ftp2"_s : u"senha_ftp"_s;
    m_ftp.setPassword(zu::settings::unscrambleWide(m_scripts.scrambledFtpPassword(column)));
    m_ftp.setPassive(config.passive);
}

bool UpdateRun::connectToServer()
{
    try {
        m_ftp.connectToHost();
        return true;
    } catch (const zu::Error& e) {
        tell(u"Não foi possível estabelecer conexão ftp.\r\rTENTE MAIS TARDE.\r"_s + e.message());
        return false;
    }
}

// ---- The product folder ----------------------------------------------------------------------

UpdateRun::Step UpdateRun::fetchUpdates(const ExecutableState& executable, const QString& unpackerFolder)
{
    // Every call of the client may process events (its progress), and so see a stop requested.
    try {
        // Binary is the client's only transfer type for files.
        m_ftp.changeDir(productFolder);
        Step step = Step::Done;
        if (executable.due) {
            bool downloaded = false;
            step = listAndDownload(downloaded);
            if (step == Step::Stopped)
                return step;
            const QString& exe = executable.name;
            if (step == Step::Done && (downloaded || !zu::sys::fileExists(exe)) &&
                zu::sys::fileExists(archiveName) && !replaceExecutable(exe, unpackerFolder))
                step = Step::Failed;
        }
        m_ftp.disconnectFromHost();
        return step;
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
    emit listed(m_listing.lines);
    for (qsizetype i = 0; i < m_listing.lines.size(); ++i) {
        const QString& name = m_listing.entries[size_t(i)].fileName;
        const bool due = !isPlainFileName(name) || RemoteFileDiffers(name, int(i));
        setLamp(int(i), due ? LampRed : LampGreen);
    }

    Step step = Step::Done;
    for (qsizetype i = 0; i < m_listing.lines.size(); ++i) {
        // The parsed name, blanks included: the line's last word would name another file.
        const QString name = m_listing.entries[size_t(i)].fileName;
        emit fileStarted(name);
        const qint64 size = m_ftp.size(name);
        if (stopRequested())
            return Step::Stopped;
        emit fileSizeKnown(size);
        if (isPlainFileName(name) && !RemoteFileDiffers(name, int(i)))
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

// ---- One file --------------------------------------------------------------------------------

bool UpdateRun::downloadFile(const QString& name, int index, qint64 announcedSize)
{
    setLamp(index, LampOrange);
    try {
        if (!isPlainFileName(name))
            throw zu::Error(
                u"O servidor oferece o arquivo \"%1\", cujo nome aponta para fora da pasta de atualização; "
                u"ele não foi baixado."_s.arg(name));
        // The local file is replaced only by a complete copy: a transfer that fails or is cut
        // leaves the previous one as it was.
        QTemporaryFile part(u"zeltoupdate-XXXXXX.part"_s);
        if (!part.open())
            throw zu::Error(
                u"Não foi possível criar um arquivo temporário nesta pasta: %1"_s.arg(part.errorString()));
        part.close();
        m_ftp.get(name, part.fileName());
        const qint64 received = QFileInfo(part.fileName()).size();
        if (announcedSize >= 0 && received != announcedSize)
            throw zu::Error(
                u"Transferência incompleta de %1: recebidos %2 de %3 bytes."_s.arg(name).arg(received).arg(
                    announcedSize));
        setModificationTime(part.fileName(), name,
                            m_listing.entries.at(size_t(index)).modifiedDate.toLocalTime());
        std::error_code error;
        std::filesystem::rename(fsPath(part.fileName()), fsPath(name), error);
        if (error)
            throw zu::Error(
                u"Não foi possível gravar %1: %2"_s.arg(name, QString::fromLocal8Bit(error.message())));
        part.setAutoRemove(false);
    } catch (const zu::Error& e) {
        if (stopRequested())
            return false;
        setLamp(index, LampRed);
        tell(e.message(), Notice::Information);
        return false;
    }
    setLamp(index, LampGreen);
    return true;
}

// ---- The main executable ---------------------------------------------------------------------

bool UpdateRun::replaceExecutable(const QString& exe, const QString& unpackerFolder)
{
    const QString setAside = zu::sys::folderPart(exe) + u"Vostrane.old"_s;
    bool setAsideOk = true;
    bool madeCopy = false;
    if (zu::sys::fileExists(exe)) {
        // A failed removal shows in the copy, which refuses an existing target.
        m_operator.removeFile(setAside);
        // Deleted only once its copy is safe: without it nothing could bring it back.
        setAsideOk = madeCopy = m_operator.copyFile(exe, setAside);
        if (setAsideOk) {
            zu::log::runLog().write(u"Executável %1 guardado como %2"_s.arg(exe, setAside));
            m_operator.removeFile(exe);
        } else {
            zu::log::runLog().error(u"não foi possível guardar %1 como %2"_s.arg(exe, setAside));
        }
    }
    for (int waits = 0; setAsideOk && zu::sys::fileExists(exe) && waits < 5; ++waits)
        m_operator.sleep(1000);
    if (!setAsideOk || zu::sys::fileExists(exe)) {
        tell(u"Não foi possível apagar arquivo "_s + exe + u"."_s);
        m_operator.removeFile(archiveName);
        return false;
    }

    // Only a copy this run made is ever put back: an older Vostrane.old may hold another program.
    m_setAside = madeCopy ? setAside : QString();
    m_replacedExe = exe;
    const zu::sys::ProgramCommand command =
        zu::sys::unpackCommand(zu::sys::unpackerProgram(unpackerFolder, m_settings.unpackerPath), archiveName,
                               zu::sys::unpackDestination(exe));
    m_unpackerCommand = command;
    try {
        m_unpacker = zu::sys::startDetached(command);
    } catch (const zu::Error& e) {
        logUnpacker(command, u"não iniciado: "_s + e.message());
        tell(u"Não foi possível iniciar o descompactador de %1.\r\r%2"_s.arg(archiveName, e.message()));
        unpackFailed();
        return false;
    }
    return true;
}

bool UpdateRun::unpackerEndedWell()
{
    if (!m_unpacker)
        return true;
    // Normally long done: the scripts took longer. Keep the window painted meanwhile.
    emit statusChanged(u"Descompactando %1..."_s.arg(archiveName));
    const auto waitOver = qScopeGuard([this] { emit statusChanged(QString()); });
    const qint64 limit = qint64(m_settings.unpackerTimeout) * 1000;
    QElapsedTimer waited;
    waited.start();
    while (!m_unpacker->waitForFinished(100)) {
        if (stopRequested())
            return true; // the run ends as stopped; the unpacker goes on alone
        if (limit > 0 && waited.elapsed() >= limit) {
            m_unpacker->kill();
            logUnpacker(m_unpackerCommand,
                        u"interrompido após %1 s sem terminar"_s.arg(m_settings.unpackerTimeout));
            m_unpacker.reset();
            unpackFailed();
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    const std::optional<int> code = m_unpacker->exitCode();
    m_unpacker.reset();
    const bool unpacked = zu::sys::fileExists(m_replacedExe);
    if (code)
        zu::log::runLog().unpacker(m_unpackerCommand.program, unpackerArguments(m_unpackerCommand), *code);
    else
        logUnpacker(m_unpackerCommand, u"terminado por um sinal"_s);
    if (code == 0 && !unpacked)
        zu::log::runLog().error(u"o descompactador terminou bem, mas %1 não existe"_s.arg(m_replacedExe));
    if (code == 0 && unpacked)
        return true;
    unpackFailed();
    return false;
}

// The archive goes too, so that the next run fetches and unpacks it again: kept, its server date
// would make it look up to date, and the old program would stay.
void UpdateRun::unpackFailed()
{
    m_operator.removeFile(archiveName);
    restoreExecutable();
}

// What a failed unpack left is never kept; the old program comes back when this run set it aside.
void UpdateRun::restoreExecutable()
{
    if (zu::sys::fileExists(m_replacedExe))
        m_operator.removeFile(m_replacedExe);
    if (m_setAside.isEmpty() || !zu::sys::fileExists(m_setAside))
        return;
    if (!m_operator.copyFile(m_setAside, m_replacedExe))
        zu::log::runLog().error(u"não foi possível restaurar %1 a partir de %2"_s.arg(m_replacedExe, m_setAside));
    else
        zu::log::runLog().write(u"Executável %1 restaurado a partir de %2"_s.arg(m_replacedExe, m_setAside));
}

// ---- The scripts -----------------------------------------------------------------------------

UpdateRun::Step UpdateRun::runScripts(const RunRequest& request, Outcome& outcome)
{
    const zu::scripts::ScriptsResult result =
        m_scriptStep ? m_scriptStep(request) : m_scripts.run(request.databases, request.aliasLookup);
    if (result.stopped || stopRequested())
        return Step::Stopped;
    if (result.scriptFailed)
        outcome = Outcome::ScriptFailed;
    else if (!result.completed)
        outcome = Outcome::Failed;
    return outcome == Outcome::Updated ? Step::Done : Step::Failed;
}

} // namespace zu::update
