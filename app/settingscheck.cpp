#include "app/settingscheck.h"

#include "platform/core/operator.h"
#include "platform/log/runlog.h"
#include "platform/settings/settings.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;
using zu::settings::DeploymentSettings;
using zu::settings::InvalidKey;
using zu::settings::InvalidValue;

namespace {

QString whyMissing(const QString& key)
{
    if (key == u"ftp/host"_s)
        return u"falta o servidor FTP (%1 não existe ou não tem o servidor na primeira linha)."_s.arg(
            UpdateConfigFileName);
    return zu::settings::problemText({key, InvalidValue::Missing, {}});
}

// Whether the FTP settings file names a host on its first line. One that exists but cannot be read
// is reported by the run itself, with its own reason.
bool updateConfigNamesHost(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray start = file.read(64 * 1024);
    qsizetype end = 0;
    // Either line-end character stops the scan, so LF and CR LF files read alike. A file that
    // opens with an empty line gives end = 0 and counts as naming no host, even if its second line
    // has one.
    while (end < start.size() && start[end] != '\n' && start[end] != '\r')
        ++end;
    return !start.first(end).trimmed().isEmpty();
}

} // namespace

QStringList missingKeys(const DeploymentSettings& settings, const QString& updateConfigPath)
{
    QStringList keys;
    // The file is looked at only when the settings leave the host empty.
    if (settings.ftpHost.isEmpty() && !updateConfigNamesHost(updateConfigPath))
        keys << u"ftp/host"_s;
    if (settings.scriptsHost.isEmpty())
        keys << u"scripts/host"_s;
    return keys;
}

QString settingsReport(const DeploymentSettings& settings, const QString& updateConfigPath)
{
    const QString path = QDir::toNativeSeparators(settings.filePath);
    switch (settings.status) {
    case DeploymentSettings::Status::Missing:
        return u"Arquivo de configuração não encontrado:\n%1"_s.arg(path);
    case DeploymentSettings::Status::Unreadable:
        return u"Não foi possível ler o arquivo de configuração:\n%1"_s.arg(path);
    case DeploymentSettings::Status::NotText:
        return u"O arquivo de configuração não é um texto em UTF-8 (linha %2):\n%1\n\n"
               u"Salve-o como texto UTF-8 e execute o programa novamente."_s.arg(path)
                   .arg(settings.badLine);
    case DeploymentSettings::Status::Malformed:
    case DeploymentSettings::Status::Ok:
        break;
    }
    const QStringList missing = missingKeys(settings, updateConfigPath);
    if (settings.usable() && missing.isEmpty())
        return {};
    QString text = settings.status == DeploymentSettings::Status::Malformed
                       ? u"O arquivo de configuração tem formato inválido:\n%1"_s.arg(path)
                       : u"Configuração inválida no arquivo:\n%1"_s.arg(path);
    if (!settings.invalid.isEmpty() || !missing.isEmpty())
        text += u"\n"_s;
    for (const InvalidKey& entry : settings.invalid)
        text += u"\n%1: %2"_s.arg(entry.key, zu::settings::problemText(entry));
    for (const QString& key : missing)
        text += u"\n%1: %2"_s.arg(key, whyMissing(key));
    return text + u"\n\nCorrija o arquivo e execute o programa novamente."_s;
}

bool settingsUsable(const DeploymentSettings& settings, zu::Operator& op, const QString& updateConfigPath)
{
    const QString report = settingsReport(settings, updateConfigPath);
    if (report.isEmpty())
        return true;
    // The engineer who supports the site reads the log, not the operator's screen.
    auto& log = zu::log::runLog();
    // main() runs this check before it opens the log, so a refusal has to open it here.
    if (!log.isOpen())
        log.open();
    // simplified() folds the report's line breaks into single spaces.
    log.settingsFile(settings.filePath, u"recusada: "_s + report.simplified());
    op.showMessage(report);
    return false;
}
