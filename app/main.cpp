// ZeltoUpdate: started by the operator in the folder of Vostrane.exe and Vostrane.INI, which is
// the working folder of everything it reads and writes. It takes no command-line arguments; the
// one start that is not the operator's is a new updater's, started by the run of the one it
// replaced (update/selfupdate.h).
#include "app/application.h"
#include "app/qtoperator.h"
#include "app/settingscheck.h"
#include "forms/form1.h"
#include "platform/core/error.h"
#include "platform/log/runlog.h"
#include "platform/report/report.h"
#include "platform/settings/settings.h"
#include "platform/system/files.h"
#include "platform/system/instancelock.h"
#include "platform/system/process.h"
#include "platform/system/registry.h"
#include "platform/system/unpacker.h"
#include "scripts/clientlibrary.h"
#include "scripts/scriptrules.h"
#include "scripts/scriptrunner.h"
#include "update/databaseentry.h"
#include "update/frmzeltoupdate.h"
#include "update/installjournal.h"
#include "update/operatortexts.h"
#include "update/releasetransaction.h"
#include "update/selfupdate.h"
#include "update/snapshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>

namespace {

// The version, findable in the program's file by the vendor's publisher ("@(#)" and the name, as
// what(1) finds them).
constexpr char versionMark[] = "@(#)ZeltoUpdate " ZELTO_VERSION;
constexpr qsizetype versionAt = sizeof "@(#)ZeltoUpdate " - 1;

// The cap on what is read of a saved script: its header and a script of any usual size.
constexpr qint64 savedScriptReadCap = 8 * 1024 * 1024;

// One report of a start held at the saved-script notice, through a catalogue connection made as the
// run's would be; a catalogue that cannot be reached only leaves a line in the log. The row says why
// the site is held: the engine's message from the saved file, the script it saved (known in the
// catalogue by its text) and its database.
void reportHeldStart(const zu::settings::DeploymentSettings& settings, const QString& savedFile)
{
    namespace scripts = zu::scripts;
    zu::db::setMySqlVendorLib(scripts::firstExisting(
        scripts::mySqlLibraryCandidates(scripts::currentLibrarySystem(),
                                        scripts::currentLibraryFolders(zu::sys::windowsDirectory())),
        zu::sys::fileExists));
    scripts::ScriptRunner runner(settings);

    QString entry;
    try {
        entry = databaseEntry(readFirstLine(QStringLiteral("Vostrane.INI")));
    } catch (const zu::Error&) {
        // Without the settings file the saved name still tells the database's last name.
    }
    const scripts::ReportedSavedScript named =
        scripts::reportedSavedScript(savedFile, QStringLiteral("M-") + entry, QDir::currentPath());
    zu::report::HeldScript held{{}, named.database, {}, named.fileName};
    QFile file(savedFile);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray content = file.read(savedScriptReadCap);
        if (const auto parts = scripts::savedScriptParts(content)) {
            held.message = parts->message;
            if (file.atEnd()) {
                try {
                    runner.catalogue().open();
                    held.version = runner.releasedVersionOf(parts->script);
                } catch (const zu::Error& e) {
                    // A catalogue out of reach is the report's to log, once.
                    if (runner.catalogue().connected())
                        zu::log::runLog().write(
                            QStringLiteral("Script salvo não identificado no catálogo: %1").arg(e.message()));
                }
            }
        }
    }
    zu::report::RunReport::reportLocked(runner.catalogue(),
                                        zu::report::siteIdentity(QStringLiteral("Vostrane.INI")),
                                        zu::update::UpdateRun::updaterVersion(),
                                        zu::report::programIdentity(QStringLiteral("Vostrane.exe")), held);
}

// Takes the folder's lock, waiting up to `waitMs` for another updater to let go of it; false (the
// operator told why) when it is not had.
bool lockFolder(ZeltoApplication& app, zu::Operator& op, zu::sys::FolderLock& lock, int waitMs)
{
    bool locked = false;
    app.guarded([&] {
        switch (lock.lock(waitMs)) {
        case zu::sys::FolderLock::Result::Locked:
            locked = true;
            break;
        case zu::sys::FolderLock::Result::Held:
            op.showMessage(zu::update::texts::alreadyRunning(QDir::toNativeSeparators(QDir::currentPath())));
            break;
        case zu::sys::FolderLock::Result::NotOurs:
            op.showMessage(zu::update::texts::foreignOwnEntry(lock.path()));
            break;
        }
    });
    return locked;
}

// Finishes what the journal shows under way; false when something that is not the updater's stands
// in the place of its files (the operator was told what to remove).
bool healEarlierRun(zu::Operator& op, const zu::settings::DeploymentSettings& settings)
{
    namespace scripts = zu::scripts;
    const scripts::LibraryFolders folders = scripts::currentLibraryFolders(zu::sys::windowsDirectory());
    zu::db::setFirebirdVendorLib(scripts::firstExisting(
        scripts::firebirdLibraryCandidates(scripts::currentLibrarySystem(), folders), zu::sys::fileExists));
    scripts::ScriptRunner runner(settings);
    const std::unique_ptr<zu::update::Snapshots> snapshots =
        zu::update::fileSnapshots(runner.localDatabase().params());
    const zu::update::Healing healing =
        zu::update::healRelease(zu::update::ReleaseJournal(), *snapshots, settings.trustPublicKey,
                                [&op](const QString& database, const QStringList& holders) {
                                    op.showMessage(zu::update::texts::databaseHeld(database, holders));
                                });
    if (!healing.failure.isEmpty())
        op.showMessage(healing.failure);
    if (healing.stop)
        return false;
    if (!healing.legacy)
        return true;
    // The record an earlier updater kept of an unpack it left pending.
    const QString unpacker = zu::sys::unpackerProgram(
        zu::sys::programFilesFolder(*zu::sys::systemRegistryReader()), settings.unpackerPath);
    const zu::update::RecoveryOutcome recovery = zu::update::resumePendingInstall(
        op, unpacker, settings.unpackerTimeout, !settings.trustPublicKey.isEmpty());
    if (!recovery.failure.isEmpty())
        op.showMessage(recovery.failure);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QtOperator op;
    ZeltoApplication app(argc, argv, op);
    const QString version = QString::fromLatin1(versionMark + versionAt);
    zu::update::UpdateRun::setUpdaterVersion(version);
    // Only this process may read the token: whatever it starts does not inherit it.
    const QString token = qEnvironmentVariable(zu::update::SelfUpdate::tokenVariable);
    qunsetenv(zu::update::SelfUpdate::tokenVariable);
    const QString reportSecret = qEnvironmentVariable(zu::update::SelfUpdate::reportSecretVariable);
    qunsetenv(zu::update::SelfUpdate::reportSecretVariable);

    // Read once; a file that cannot be used ends the program before anything is touched.
    const zu::settings::DeploymentSettings settings = zu::settings::loadDeploymentSettings();
    if (!settingsUsable(settings, op))
        return SettingsExitCode;

    // One updater per working folder, before anything here is touched (the log included). A new
    // updater started by its predecessor's run takes the folder over from it once it has confirmed
    // its start: the predecessor holds it meanwhile, and ends then.
    zu::sys::FolderLock lock(QString::fromLatin1(zu::update::own::lock));
    if (token.isEmpty() && !lockFolder(app, op, lock, 0))
        return 0;

    auto& log = zu::log::runLog();
    log.addScrambledSecret(settings.scriptsPassword);
    log.addScrambledSecret(settings.localPassword);
    log.open();
    log.started(QDir::currentPath());
    log.settingsFile(settings.filePath, QStringLiteral("lida"));

    // A replacement of the updater itself that an earlier run left under way is finished or undone;
    // or this is the new updater, started by that run.
    const QString program = QCoreApplication::applicationFilePath();
    zu::update::UpdaterStart updaterStart;
    app.guarded([&] { updaterStart = zu::update::beginUpdaterStart(program, version, token); });
    if (updaterStart.exitCode == 1)
        op.showMessage(
            QStringLiteral("Não foi possível concluir nem desfazer a troca do atualizador na pasta "
                           "%1. Veja o zeltoupdate.log.")
                .arg(QDir::toNativeSeparators(QCoreApplication::applicationDirPath())));
    if (updaterStart.exitCode >= 0) {
        log.finished(QStringLiteral("troca do atualizador, código de saída %1").arg(updaterStart.exitCode));
        return updaterStart.exitCode;
    }
    if (!token.isEmpty() && !updaterStart.handedOver && !lockFolder(app, op, lock, 0)) {
        log.finished(QStringLiteral("a atualização já está em execução nesta pasta"));
        return 0;
    }
    if (!updaterStart.restart.isEmpty()) {
        // The installed updater is the one put back: it starts as the operator started this one,
        // and takes the folder.
        lock.unlock();
        app.guarded([&] { zu::sys::startDetached({updaterStart.restart, {}, {}}); });
        log.finished(QStringLiteral("o atualizador devolvido foi iniciado no lugar deste"));
        return 0;
    }

    // Before anything else: a release that an earlier run left under way is finished, or undone.
    bool goOn = true;
    app.guarded([&] { goOn = healEarlierRun(op, settings); });
    if (!goOn) {
        log.finished(QStringLiteral("terminado: arquivos do atualizador a conferir"));
        return 0;
    }

    // The gate comes first on the screen. The update form is built only once the gate is
    // confirmed: the operator sees nothing of it before it is shown, and a declined gate never
    // pays for its controls. The libraries of the transfers and the database clients load when
    // the run first needs them.
    auto* Form1 = new TForm1(op); // no owner; the update form frees it once it has seen it confirmed
    QStringList savedScripts;
    if (updaterStart.handedOver) {
        // The settings are read and the first window is made: the old updater may end. Unconfirmed,
        // this one ends instead: the old one puts itself back.
        try {
            zu::update::confirmUpdaterStart(program, version);
        } catch (const zu::Error& e) {
            log.error(e.message());
            delete Form1;
            log.finished(QStringLiteral("início do novo atualizador não confirmado"));
            return 3;
        }
        Form1->ListFiles(QStringLiteral("SCRIPT_ERRO*.*"), savedScripts);
        // The predecessor ends now that the start is confirmed, and lets go of the folder.
        if (!lockFolder(app, op, lock, 120'000)) {
            delete Form1;
            log.finished(QStringLiteral("o atualizador anterior não deixou a pasta"));
            return 0;
        }
    }
    // The operator ticked the gate already, in the run this start carries on.
    if (updaterStart.handedOver && savedScripts.isEmpty())
        Form1->Tag = 1;
    else
        app.guarded([&] { Form1->exec(); });
    if (Form1->Tag != 1) {
        // A site held at the notice tells the vendor so.
        if (!Form1->heldBy().isEmpty())
            app.guarded([&] { reportHeldStart(settings, Form1->heldBy()); });
        // Declined: end at once, without any of the update form's work.
        delete Form1;
        log.finished(QStringLiteral("terminado na confirmação, sem atualizar"));
        return 0;
    }
    Tfrmzeltoupdate frmzeltoupdate(op, settings);
    frmzeltoupdate.setGate(Form1);
    if (updaterStart.handedOver)
        frmzeltoupdate.continueRun(updaterStart.report, reportSecret);
    frmzeltoupdate.show();
    const int code = app.exec();
    log.finished(QStringLiteral("código de saída %1").arg(code));
    // The process ends here: the windows are closed, the databases too, and every file is written.
    // Tearing down the run's thread would only let the database clients' own thread clean-up hang
    // the exit (the 32-bit clients under wine do).
    op.exitProcess(code);
    return code;
}
