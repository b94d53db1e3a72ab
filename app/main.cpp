// ZeltoUpdate: started by the operator in the folder of Vostrane.exe and Vostrane.INI, which is
// the working folder of everything it reads and writes. It takes no command-line arguments.
#include "app/application.h"
#include "app/qtoperator.h"
#include "app/settingscheck.h"
#include "forms/form1.h"
#include "platform/log/runlog.h"
#include "platform/report/report.h"
#include "platform/settings/settings.h"
#include "platform/system/files.h"
#include "platform/system/instancelock.h"
#include "platform/system/registry.h"
#include "platform/system/unpacker.h"
#include "scripts/clientlibrary.h"
#include "scripts/scriptrunner.h"
#include "update/frmzeltoupdate.h"
#include "update/installjournal.h"
#include "update/operatortexts.h"
#include "update/releasetransaction.h"
#include "update/snapshots.h"

#include <QDir>

#include <memory>

namespace {

// One report of a start held at the saved-script notice, through a catalogue connection made as the
// run's would be; a catalogue that cannot be reached only leaves a line in the log.
void reportHeldStart(const zu::settings::DeploymentSettings& settings, const QString& savedFile)
{
    namespace scripts = zu::scripts;
    zu::db::setMySqlVendorLib(scripts::firstExisting(
        scripts::mySqlLibraryCandidates(scripts::currentLibrarySystem(),
                                        scripts::currentLibraryFolders(zu::sys::windowsDirectory())),
        zu::sys::fileExists));
    scripts::ScriptRunner runner(settings);
    zu::report::RunReport::reportLocked(
        runner.catalogue(), zu::report::siteIdentity(QStringLiteral("Vostrane.INI")),
        zu::update::UpdateRun::updaterVersion(), zu::report::programIdentity(QStringLiteral("Vostrane.exe")),
        savedFile);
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

    // Read once; a file that cannot be used ends the program before anything is touched.
    const zu::settings::DeploymentSettings settings = zu::settings::loadDeploymentSettings();
    if (!settingsUsable(settings, op))
        return SettingsExitCode;

    // One updater per working folder, before anything here is touched (the log included).
    zu::sys::FolderLock lock(QString::fromLatin1(zu::update::own::lock));
    bool locked = false;
    app.guarded([&] {
        switch (lock.tryLock()) {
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
    if (!locked)
        return 0;

    auto& log = zu::log::runLog();
    log.addScrambledSecret(settings.scriptsPassword);
    log.addScrambledSecret(settings.localPassword);
    log.open();
    log.started(QDir::currentPath());
    log.settingsFile(settings.filePath, QStringLiteral("lida"));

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
    frmzeltoupdate.show();
    const int code = app.exec();
    log.finished(QStringLiteral("código de saída %1").arg(code));
    // The process ends here: the windows are closed, the databases too, and every file is written.
    // Tearing down the run's thread would only let the database clients' own thread clean-up hang
    // the exit (the 32-bit clients under wine do).
    op.exitProcess(code);
    return code;
}
