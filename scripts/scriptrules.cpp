/*
 * Holds the text and naming rules behind a script run, as functions that keep no state between
 * calls. A script has its line breaks unified, is wrapped with its error message into a saved
 * file, and that file gets a name built from the moment and the run entry. The later functions go
 * the other way, taking such a name or content apart, so the builders and the readers must change
 * together.
 */
#include "scripts/scriptrules.h"

#include "platform/report/report.h"
#include "platform/text/codepage.h"

#include <cmath>

namespace zu::scripts {

bool isDatabaseLocation(const QString& entry)
{
    const QString upper = entry.toUpper();
    // The mark may stand anywhere in the entry, not just at its end.
    for (const QLatin1StringView mark :
         {QLatin1StringView(".GDB"), QLatin1StringView(".MDB"), QLatin1StringView(".FDB")})
        if (upper.contains(mark))
            return true;
    return false;
}

QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] <= QLatin1Char(' '))
        ++begin;
    // Stopping at begin makes a text of blanks alone come out empty.
    while (end > begin && text[end - 1] <= QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

int progressPosition(int done, int total)
{
    if (total <= 0)
        return 100;
    // nearbyint rounds in the default mode, to nearest with ties to even: 12.5 gives 12, 37.5 gives 38
    return static_cast<int>(std::nearbyint(100.0 / total * done));
}

QString withCrLf(const QString& text)
{
    QString result;
    result.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            // The LF of a pair is skipped so that it gives one break, not two; text already in CR
            // LF form comes out unchanged, which keeps its digest stable.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            result += QLatin1StringView("\r\n");
        } else if (c == QLatin1Char('\n')) {
            result += QLatin1StringView("\r\n");
        } else {
            result += c;
        }
    }
    return result;
}

namespace {

// The locale's long time format without its time-zone part ("HH:mm:ss t" -> "HH:mm:ss").
QString timeFormatWithoutZone(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        // Inside quotes a "t" is literal text and stays. Blanks ahead of the zone go with it,
        // while a zone at the front leaves a blank for the final trimmed().
        if (!quoted && c == QLatin1Char('t')) {
            while (result.endsWith(QLatin1Char(' ')))
                result.chop(1);
            continue;
        }
        result += c;
    }
    return result.trimmed();
}

QString fileNameSafe(const QString& text)
{
    static const QString illegal = QStringLiteral("\\/:*?\"<>|");
    QString result = text;
    // One character replaces one, so lengths and positions hold: "C:\A.FDB" gives "C__A.FDB".
    // reportedSavedScript() relies on this to compare beginnings.
    for (QChar& c : result)
        if (c < QLatin1Char(' ') || illegal.contains(c))
            c = QLatin1Char('_');
    return result;
}

constexpr qsizetype kMaxFileNameBytes = 255;

} // namespace

QString savedScriptFileName(const QDateTime& when, const QString& runEntry, const QLocale& locale)
{
    const QString date =
        locale.toString(when.date(), QLocale::ShortFormat).replace(QLatin1Char('/'), QLatin1Char('-'));
    const QString time = locale.toString(when.time(), timeFormatWithoutZone(locale))
                             .replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString head =
        kSavedScriptPrefix + QStringLiteral("_DT_") + date + QStringLiteral("_HR_") + time + QLatin1Char(' ');
    const QString tail = QStringLiteral(".TXT");
    QString entry = fileNameSafe(runEntry);
    const qsizetype fixedBytes = (head + tail).toUtf8().size();
    // Only the entry gives way, and the limit counts UTF-8 bytes, so an accented letter weighs
    // two. With a 10-character ASCII date and an 8-character time the fixed part takes 42 bytes,
    // leaving 213 for the entry.
    while (!entry.isEmpty() && fixedBytes + entry.toUtf8().size() > kMaxFileNameBytes) {
        entry.chop(1);
        // Removing the low half of a surrogate pair must take the high half too, or the name would
        // end in a broken character.
        if (!entry.isEmpty() && entry.back().isHighSurrogate())
            entry.chop(1);
    }
    return head + entry + tail;
}

namespace {
// Written by savedScriptContent() and matched byte for byte by savedScriptParts(); changing them
// makes files already on disk unreadable to it.
const QByteArray kSavedHead = QByteArrayLiteral("/* ERRO: \r\n \r\n");
const QByteArray kSavedEndOfHead = QByteArrayLiteral("\r\n \r\n.....  */\r\n \r\n");
} // namespace

// ScriptRunner::releasedVersionOf() rebuilds this same ending in SQL, with nothing added to an
// empty script, before comparing digests, so the two must agree.
QByteArray savedScriptContent(const QString& message, const QString& script)
{
    const QString crlf = QStringLiteral("\r\n");
    QString text = QString::fromLatin1(kSavedHead) + message + QString::fromLatin1(kSavedEndOfHead) + script;
    // the script's last line ends with a line break like every other line, without an empty one added
    if (!script.isEmpty() && !script.endsWith(crlf))
        text += crlf;
    return text::toAnsi(text);
}

std::optional<SavedScript> savedScriptParts(const QByteArray& content)
{
    if (!content.startsWith(kSavedHead))
        return std::nullopt;
    const qsizetype end = content.indexOf(kSavedEndOfHead, kSavedHead.size());
    if (end < 0)
        return std::nullopt;
    // Only the message is decoded; the script stays as raw bytes so that its digest can still be
    // compared.
    return SavedScript{text::fromAnsi(content.mid(kSavedHead.size(), end - kSavedHead.size())),
                       content.mid(end + kSavedEndOfHead.size())};
}

ReportedSavedScript reportedSavedScript(const QString& fileName, const QString& runEntry,
                                        const QString& workingFolder)
{
    const QString tail = QStringLiteral(".TXT");
    const qsizetype time = fileName.indexOf(QStringLiteral("_HR_"));
    // The entry is found by " M-" and not by the first blank, as a time such as "3-05-00 PM" has a
    // blank of its own.
    const qsizetype at = time < 0 ? -1 : fileName.indexOf(QStringLiteral(" M-"), time);
    if (at < 0 || !fileName.endsWith(tail, Qt::CaseInsensitive))
        return {fileName.section(QLatin1Char(' '), 0, 0), {}};
    // The name holds the whole entry, or its beginning when the entry made the name too long.
    const QString entryPart = fileName.mid(at + 1, fileName.size() - at - 1 - tail.size());
    const QString entry = runEntry.mid(2);
    QString database;
    // A shortened name matches as a beginning of the full entry, and the path then comes from
    // runEntry, with its real separators.
    if (!entryPart.isEmpty() && fileNameSafe(runEntry).startsWith(entryPart))
        database = zu::report::reportedPath(entry, workingFolder);
    else
        database = zu::report::reportedPath(
            QStringLiteral("…/") + entryPart.mid(2).section(QLatin1Char('_'), -1), workingFolder);
    // The name is rebuilt from the reported database, made safe again because a path can bring
    // separators back.
    return {fileName.left(at + 1) + fileNameSafe(QStringLiteral("M-") + database) + tail, database};
}

QByteArray withCommentNote(const QByteArray& saved, const QString& note)
{
    // Stops at the comment's close, without the line breaks that follow it in kSavedEndOfHead. The
    // note goes in ahead of this mark, so it stays inside the comment and savedScriptParts()
    // returns it as part of the message.
    const QByteArray end = "\r\n \r\n.....  */";
    const qsizetype at = saved.indexOf(end);
    if (!saved.startsWith("/* ERRO: ") || at < 0)
        return saved;
    return saved.left(at) + "\r\n\r\n" + text::toAnsi(note) + saved.mid(at);
}

} // namespace zu::scripts
