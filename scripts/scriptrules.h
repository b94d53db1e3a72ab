// The rules of the script run that need no window or database: what a database entry names, the
// progress position, the line breaks of a script, and the name and content of a saved failing script.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace zu::scripts {

// A database entry is a location (a file path, optionally behind "server:") when its upper-case
// form contains ".GDB", ".MDB" or ".FDB"; otherwise it names a database alias.
bool isDatabaseLocation(const QString& entry);

// The text without the blanks and control characters around it.
QString trimBlanks(const QString& text);

// The bar position after `done` of `total` scripts: 100 / total * done, rounded to the nearest
// whole number with a half going to the even neighbour; 100 when there is nothing to count.
int progressPosition(int done, int total);

// Every line break (CR LF, lone LF or lone CR) as CR LF, the way the script is run and saved.
QString withCrLf(const QString& text);

// Prefix of every saved failing-script file; the start-up looks for "SCRIPT_ERRO*.*".
inline constexpr QLatin1StringView kSavedScriptPrefix{"SCRIPT_ERRO"};

// The name (without folder) of the file that saves a failing script of the run-list entry
// `runEntry`, at the moment `when`, with the date and time formats of `locale`:
// "SCRIPT_ERRO_DT_" date "_HR_" time " " entry ".TXT". The short date has "/" turned into "-", the
// time (with seconds, without time zone) ":" into "-"; characters a Windows file name cannot hold
// become "_"; a name over 255 bytes has its entry part shortened.
QString savedScriptFileName(const QDateTime& when, const QString& runEntry,
                            const QLocale& locale = QLocale());

// The saved file's bytes: the failure's message in a comment ahead of the script, every line
// ended by CR LF, in the 8-bit code page.
QByteArray savedScriptContent(const QString& message, const QString& script);

// The reverse of savedScriptContent(): the failure's message and the script's bytes as saved;
// nothing for bytes that do not open with its comment.
struct SavedScript
{
    QString message;
    QByteArray script;
};
std::optional<SavedScript> savedScriptParts(const QByteArray& content);

// What the vendor's report may say of a saved file `fileName` that the run-list entry `runEntry`
// would have made: the name with its entry part, and the database, put through the report's path
// rule (zu::report::reportedPath). A name whose entry part is another one's keeps only the last word
// after its "_" (the separators it stood for cannot be told from underscores); a name of another
// form keeps only what comes before its first blank.
struct ReportedSavedScript
{
    QString fileName;
    QString database; // empty when the name names none
};
ReportedSavedScript reportedSavedScript(const QString& fileName, const QString& runEntry,
                                        const QString& workingFolder);

// A saved file's bytes with `note` (8-bit code page) added to its comment, after the message; the
// bytes unchanged when they hold no such comment.
QByteArray withCommentNote(const QByteArray& saved, const QString& note);

} // namespace zu::scripts
