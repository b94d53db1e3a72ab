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
#include "platform/system/registry.h"
#include "platform/system/unpacker.h"
#include "scripts/clientlibrary.h"
#include "scripts/scriptrules.h"
#include "scripts/scriptrunner.h"
#include "update/databaseentry.h"
#include "update/frmzeltoupdate.h"
#include "update/installjournal.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace {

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

} // namespace

int main(int argc, char** argv)
{
    QtOperator op;
    ZeltoApplication app(argc, argv, op);

    // Read once; a file that cannot be used ends the program before anything is touched.
    const zu::settings::DeploymentSettings settings = zu::settings::loadDeploymentSettings();
    if (!settingsUsable(settings, op))
        return SettingsExitCode;

    auto& log = zu::log::runLog();
    log.addScrambledSecret(settings.scriptsPassword);
    log.addScrambledSecret(settings.localPassword);
    log.open();
    log.started(QDir::currentPath());
    log.settingsFile(settings.filePath, QStringLiteral("lida"));

    // Before anything else: an installation of the program that an earlier run left half done is
    // finished, or undone.
    app.guarded([&] {
        const QString unpacker = zu::sys::unpackerProgram(
            zu::sys::programFilesFolder(*zu::sys::systemRegistryReader()), settings.unpackerPath);
        const zu::update::RecoveryOutcome recovery = zu::update::resumePendingInstall(
            op, unpacker, settings.unpackerTimeout, !settings.trustPublicKey.isEmpty());
        if (!recovery.failure.isEmpty())
            op.showMessage(recovery.failure);
    });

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
