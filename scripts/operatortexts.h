// What the operator reads when a database or a file of the run fails: a Portuguese sentence saying
// what the program was doing, with the engine's or the system's own text after it as it came.
#pragma once

#include <QString>

#include <optional>

namespace zu::scripts {

// A local database given up: `entry` as ticked (a location or an alias).
QString databaseFailureText(const QString& entry, const QString& engineText);

// Why a script cut short in an earlier run (`versao`, `done` statements committed) is not resumed:
// its text in the catalogue changed since, or it is no longer the next released script there.
QString changedScriptText(const QString& versao, qsizetype done);
QString notNextScriptText(const QString& versao, qsizetype done);
// Why such a script is not resumed when its record of progress is one the updater never writes: a
// count of statements done that is missing (NULL), negative, or not short of the script's
// `statements` (which only that last case names).
QString unwrittenProgressText(const QString& versao, std::optional<qsizetype> done, qsizetype statements);

} // namespace zu::scripts
