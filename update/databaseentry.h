// The database entry of the managed system: characters 15 to 314 of the first line of its
// settings file, read as 8-bit text in the system's code page.
#pragma once

#include <QByteArray>
#include <QString>

// The first line of a file, up to the first CR or LF, as bytes. Throws zu::Error with the
// system's text when the file cannot be opened or read.
QByteArray readFirstLine(const QString& path);

// Characters 15 to 314 of the line (at most 300 from the 15th on), without leading and trailing
// blanks and control characters. Empty for a line shorter than 15 characters.
QString databaseEntry(const QByteArray& firstLine);
