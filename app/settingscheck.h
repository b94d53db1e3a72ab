// The deployment settings checked at start, before the gate: a file that cannot be used is
// reported to the operator in one box, and the program ends without touching anything.
#pragma once

#include <QString>
#include <QStringList>

namespace zu {
class Operator;
namespace settings {
struct DeploymentSettings;
}
} // namespace zu

// The exit code of a start refused for its settings.
inline constexpr int SettingsExitCode = 1;

// The FTP settings of the working folder, which name the FTP host before the settings file does.
inline constexpr QStringView UpdateConfigFileName = u"atualiza.cfg";

// The keys the run cannot do without that the settings leave empty ("group/key"): scripts/host
// always, ftp/host when the file at updateConfigPath does not name a host on its first line (or
// does not exist).
QStringList missingKeys(const zu::settings::DeploymentSettings& settings, const QString& updateConfigPath);

// What the operator is told about settings that cannot be used (the file's full path and each
// bad, repeated or missing key with what is wrong, or the first line that is not text), or the
// empty text when they can be used. Scrambled values are never repeated.
QString settingsReport(const zu::settings::DeploymentSettings& settings,
                       const QString& updateConfigPath = UpdateConfigFileName.toString());

// Shows settingsReport() through the operator, and writes it to the run's log (opened in the
// working folder if it is not open yet), when it is not empty; true when the settings can be used.
bool settingsUsable(const zu::settings::DeploymentSettings& settings, zu::Operator& op,
                    const QString& updateConfigPath = UpdateConfigFileName.toString());
