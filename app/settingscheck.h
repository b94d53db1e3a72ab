// The deployment settings checked at start, before the gate: a file that cannot be used is
// reported to the operator in one box, and the program ends without touching anything.
#pragma once

#include <QString>

namespace zu {
class Operator;
namespace settings {
struct DeploymentSettings;
}
} // namespace zu

// The exit code of a start refused for its settings.
inline constexpr int SettingsExitCode = 1;

// What the operator is told about settings that cannot be used (the file's full path and each
// bad key with what is wrong), or the empty text when they can be used. Scrambled values are
// never repeated.
QString settingsReport(const zu::settings::DeploymentSettings& settings);

// Shows settingsReport() through the operator when it is not empty; true when the settings can
// be used.
bool settingsUsable(const zu::settings::DeploymentSettings& settings, zu::Operator& op);
