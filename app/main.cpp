// ZeltoUpdate: started by the operator in the folder of Vostrane.exe and Vostrane.INI, which is
// the working folder of everything it reads and writes. It takes no command-line arguments.
#include "app/application.h"
#include "app/form1.h"
#include "app/qtoperator.h"
#include "app/settingscheck.h"
#include "platform/log/runlog.h"
#include "platform/settings/settings.h"
#include "update/frmzeltoupdate.h"

#include <QDir>

#include <memory>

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
    Tfrmzeltoupdate frmzeltoupdate(op, settings);

    // The gate has no owner; the update form frees it once it has seen it confirmed.
    auto* Form1 = new TForm1(op);
    app.guarded([&] { Form1->exec(); });
    if (Form1->Tag != 1) {
        // Declined: end at once, without any of the update form's work.
        delete Form1;
        log.finished(QStringLiteral("terminado na confirmação, sem atualizar"));
        return 0;
    }
    frmzeltoupdate.setGate(Form1);
    frmzeltoupdate.show();
    const int code = app.exec();
    log.finished(QStringLiteral("código de saída %1").arg(code));
    return code;
}
