// zeltoupdate-fleet: writes the vendor's page of every site from the catalogue's reports.
//
//   zeltoupdate-fleet [--settings FILE] [--output FILE] [--silent-days N] [--sites-per-section N]
//
// The catalogue account comes from a settings file in the updater's own format ([scripts]: host,
// port, user and password scrambled, tls, ca_file), never from the command line, where every user
// of the machine could read it. Give it an account that may only read execucoes.
#include "fleet/fleet.h"
#include "platform/mysql/mysql.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// qPrintable converts to the local 8-bit encoding, so the accented Portuguese messages follow the
// user's locale. The converted bytes are a temporary that lives until the end of this statement,
// long enough for fputs.
void say(FILE* stream, const QString& text)
{
    std::fputs(qPrintable(text + u'\n'), stream);
}

// An environment variable set to empty counts as unset. The fallback asks for the program's own
// directory, which Qt knows only once a QCoreApplication exists, so call this after main has
// constructed it.
QString defaultSettingsPath()
{
    const QString fromEnvironment = qEnvironmentVariable("ZELTOUPDATE_FLEET_INI");
    return fromEnvironment.isEmpty() ? QCoreApplication::applicationDirPath() + u"/zeltoupdate-fleet.ini"_s
                                     : fromEnvironment;
}

} // namespace

// Exit codes: 0 when the page was written, 1 when the settings, the catalogue or the output file
// fail, 2 when an option's number is out of range or no number.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"zeltoupdate-fleet"_s);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Escreve a página da frota a partir dos relatórios do catálogo."_s);
    parser.addHelpOption();
    const QCommandLineOption settingsOption(
        u"settings"_s, u"Arquivo de configuração com a conta de leitura do catálogo ([scripts])."_s,
        u"arquivo"_s, defaultSettingsPath());
    const QCommandLineOption outputOption(u"output"_s, u"Página a escrever."_s, u"arquivo"_s,
                                          u"frota.html"_s);
    const QCommandLineOption silentOption(u"silent-days"_s,
                                          u"Dias sem relatório para um site contar como"
                                          " silencioso."_s,
                                          u"dias"_s, u"7"_s);
    // Declared ahead of the option below, whose default text is taken from it, so the help shows
    // the value that PageOptions holds.
    zu::fleet::PageOptions options;
    const QCommandLineOption sectionOption(
        u"sites-per-section"_s, u"Sites listados em cada seção da página; os demais são contados."_s,
        u"sites"_s, QString::number(options.sitesPerSection));
    parser.addOptions({settingsOption, outputOption, silentOption, sectionOption});
    // Ends the process itself on --help or an unknown option; nothing below runs then.
    parser.process(app);

    bool daysOk = false;
    // toInt gives 0 for text such as "abc", and 0 is an accepted number of days, so only the flag
    // tells the two apart.
    options.silentDays = parser.value(silentOption).toInt(&daysOk);
    if (!daysOk || options.silentDays < 0) {
        say(stderr, u"--silent-days: um número inteiro de dias, 0 ou mais."_s);
        return 2;
    }
    bool sitesOk = false;
    // 0 parses but is refused, as is 3000000000, which does not fit an int and clears the flag.
    options.sitesPerSection = parser.value(sectionOption).toInt(&sitesOk);
    if (!sitesOk || options.sitesPerSection < 1) {
        say(stderr, u"--sites-per-section: um número inteiro de sites, 1 ou mais."_s);
        return 2;
    }

    const QString settingsPath = QFileInfo(parser.value(settingsOption)).absoluteFilePath();
#ifndef Q_OS_WIN
    // The file holds a password: like ssh with a key, refuse one that every user may read.
    if (QFileInfo(settingsPath).permissions() & QFileDevice::ReadOther) {
        // Only the bit for other users decides: mode 644 ends here, 640 goes on.
        say(stderr,
            u"%1: qualquer usuário pode ler este arquivo; restrinja-o (chmod 600)."_s.arg(settingsPath));
        return 1;
    }
#endif
    const auto settings = zu::settings::loadDeploymentSettings(settingsPath);
    if (!settings.ok() || settings.scriptsHost.isEmpty()) {
        say(stderr, u"%1: arquivo ausente, ilegível ou sem [scripts] host."_s.arg(settingsPath));
        return 1;
    }
    if (!settings.invalid.isEmpty()) {
        say(stderr, u"%1: valores inválidos: %2"_s.arg(settingsPath, settings.invalidKeys().join(u", "_s)));
        return 1;
    }

    zu::db::MySqlConnection catalogue;
    auto& params = catalogue.params();
    // Replaces the whole parameter list, so it has to precede the setValue calls. Nothing connects
    // yet: loadFleet opens the connection.
    params.lines() = {u"Database=mssistema"_s, u"DriverID=MySQL"_s, u"Server="_s + settings.scriptsHost,
                      u"LoginTimeout=15"_s};
    // Port 0 means none was configured, and the parameter is left out.
    if (settings.scriptsPort != 0)
        params.setValue(u"Port"_s, QString::number(settings.scriptsPort));
    params.setValue(u"User_Name"_s, zu::settings::unscrambleSetting(settings.scriptsUser));
    params.setValue(u"Password"_s, zu::settings::unscrambleSetting(settings.scriptsPassword));
    if (settings.scriptsTls == zu::settings::TlsMode::Required) {
        params.setValue(u"UseSSL"_s, u"True"_s);
        params.setValue(u"SSL_ca"_s, settings.scriptsCaFile);
    }

    QElapsedTimer timer;
    timer.start();
    QString page;
    qsizetype siteCount = 0;
    // The page is built whole in memory before the output is touched, so a catalogue error leaves
    // an earlier page as it was. Both calls need the same options: loadFleet reads texts only for
    // the sites that these limits will list.
    try {
        const zu::fleet::Fleet fleet = zu::fleet::loadFleet(catalogue, options);
        siteCount = fleet.sites.size();
        page = zu::fleet::renderFleetPage(fleet, options);
    } catch (const zu::Error& e) {
        say(stderr, u"Catálogo: %1"_s.arg(e.message()));
        return 1;
    }

    const QString output = QFileInfo(parser.value(outputOption)).absoluteFilePath();
    // QSaveFile writes to a temporary file and replaces the target only in commit; returning
    // before that keeps the old page.
    QSaveFile file(output);
    const QByteArray bytes = page.toUtf8();
    // The order matters, as each step runs only if the one before succeeded. The size compared is
    // that of the UTF-8 bytes, which exceeds the character count once a text has accents.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        say(stderr, u"%1: %2"_s.arg(output, file.errorString()));
        return 1;
    }
    say(stdout, u"Página da frota: %1 (%2 sites, %3 ms)"_s.arg(QDir::toNativeSeparators(output))
                    .arg(siteCount)
                    .arg(timer.elapsed()));
    return 0;
}
