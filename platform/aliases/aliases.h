// Database alias definitions and connection definitions, kept in plain INI-like files since the
// platform has neither the BDE nor a connection-definition manager, and the parameter lookup over
// their lines.
//
// File layout (both kinds): "[Name]" opens the section of one alias or definition; each line of
// the form NAME=value below it is one parameter. Section names are matched without regard to
// letter case (the first section of that name counts). Parameter lines are returned in file order
// as written: names keep their inner blanks ("SERVER NAME=..."), values are not touched. Leading
// blanks of a line, blank lines, lines starting with ';' and lines without '=' are skipped. The
// file is UTF-8 unless it starts with a UTF-16 byte-order mark.
#pragma once

#include <QString>
#include <QStringList>

namespace zu::aliases {

// Parameter lines of `alias` in the alias file (settings: [aliases] bde). Throws zu::Error when the
// file name is empty, the file cannot be read or has no section of that name.
QStringList aliasParameters(const QString& aliasFile, const QString& alias);

// Parameter lines of the connection definition `name` in the connection-definition file
// (settings: [aliases] connection_definitions), e.g. "DriverID=FB", "Database=C:\DADOS\BASE.FDB".
// Throws zu::Error like aliasParameters.
QStringList connectionDefinitionParameters(const QString& definitionsFile, const QString& name);

// The value of parameter `par` among `lines`. A line matches when it starts with par + "=" (letter
// case counts), or, for `par` exactly "SERVER NAME" only, when it starts with "DATABASE NAME=".
// A matching line starting with "DATABASE NAME=" gives its characters 15 to 114; any other gives at
// most 100 characters from position length(par) + 2. Blanks are kept. The last matching line
// wins; empty when none matches.
QString parameterValue(const QStringList& lines, const QString& par);

// The database location that a connection definition's parameters give, as Firebird takes it: its
// Database, behind "Server:" (or "Server/Port:") when the definition names a server. Empty when
// `database` is.
QString definitionLocation(const QString& server, const QString& port, const QString& database);

} // namespace zu::aliases
