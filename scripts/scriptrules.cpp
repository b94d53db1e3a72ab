#include "scripts/scriptrules.h"

#include "platform/text/codepage.h"

#include <cmath>

namespace zu::scripts {

bool isDatabaseLocation(const QString& entry)
{
    const QString upper = entry.toUpper();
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
    while (!entry.isEmpty() && fixedBytes + entry.toUtf8().size() > kMaxFileNameBytes) {
        entry.chop(1);
        if (!entry.isEmpty() && entry.back().isHighSurrogate())
            entry.chop(1);
    }
    return head + entry + tail;
}

QByteArray savedScriptContent(const QString& message, const QString& script)
{
    const QString crlf = QStringLiteral("\r\n");
    QString text = QStringLiteral("/* ERRO: ") + crlf + QLatin1Char(' ') + crlf + message + crlf +
                   QLatin1Char(' ') + crlf + QStringLiteral(".....  */") + crlf + QLatin1Char(' ') + crlf +
                   script;
    // the script's last line ends with a line break like every other line, without an empty one added
    if (!script.isEmpty() && !script.endsWith(crlf))
        text += crlf;
    return text::toAnsi(text);
}

QByteArray withCommentNote(const QByteArray& saved, const QString& note)
{
    const QByteArray end = "\r\n \r\n.....  */";
    const qsizetype at = saved.indexOf(end);
    if (!saved.startsWith("/* ERRO: ") || at < 0)
        return saved;
    return saved.left(at) + "\r\n\r\n" + text::toAnsi(note) + saved.mid(at);
}

} // namespace zu::scripts
