// What the operator reads when a database or a file of the run fails: a Portuguese sentence saying
// what the program was doing, with the engine's or the system's own text after it as it came.
#pragma once

#include <QString>

namespace zu::scripts {

// A local database given up: `entry` as ticked (a location or an alias).
QString databaseFailureText(const QString& entry, const QString& engineText);

} // namespace zu::scripts
