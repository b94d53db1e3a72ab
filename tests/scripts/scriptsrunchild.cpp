// The script runner in a process of its own, for the test that kills it at any instant: runs the
// catalogue's pending scripts on one local database and reports on stdout each script it loads
// ("loaded") and the end of the run ("done"), so that the test can time its kills.
// Usage: scriptsrunchild PORT USER PASSWORD DATABASE
#include "platform/core/error.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/scriptrunner.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        std::fputs("usage: scriptsrunchild PORT USER PASSWORD DATABASE\n", stderr);
        return 64;
    }
    const auto scramble = [](const QString& plain) {
        return zu::text::fromAnsi(zu::settings::scrambleAnsi(zu::text::toAnsi(plain), 4));
    };
    zu::settings::DeploymentSettings settings;
    settings.scriptsHost = QStringLiteral("127.0.0.1");
    settings.scriptsPort = arguments[1].toInt();
    settings.scriptsUser = scramble(arguments[2]);
    settings.scriptsPassword = scramble(arguments[3]);
    settings.localUser = QStringLiteral("SYSDBA");

    zu::scripts::ScriptRunner runner(settings);
    QObject::connect(&runner, &zu::scripts::ScriptRunner::scriptLoaded, &runner, [] {
        std::fputs("loaded\n", stdout);
        std::fflush(stdout);
    });
    try {
        runner.catalogue().open();
        const zu::scripts::ScriptsResult result = runner.run({arguments[4]}, {});
        std::printf("done %d %d\n", int(result.scriptFailed), int(result.completed));
        return result.completed && !result.scriptFailed ? 0 : 1;
    } catch (const zu::Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
}
