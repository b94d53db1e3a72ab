#include "platform/ftp/ftplisting.h"

#include <QRegularExpression>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace zu::ftp {

namespace {

int monthNumber(QStringView name)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (name.compare(QLatin1StringView(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

// "-rw-r--r--   1 owner group  1234 Mar 10 14:30 name" or "... Mar 10  2024 name". The owner and
// group columns vary between servers (some leave the group out), so the line is anchored on the
// size-and-date run instead of on column counts; the lazy prefix takes the first such run.
// What a listing is dated against: the system's zone and the moment of the listing, both taken
// once. A QDateTime in Qt::LocalTime asks the C library at each conversion, which reads the zone's
// file anew each time: with one conversion per entry that was most of a listing's time.
struct Dating
{
    QTimeZone zone = QTimeZone::systemTimeZone();
    int year;
    QDateTime latest; // a time-only entry later than this is from the year before

    explicit Dating(const QDateTime& now) : year(now.date().year()), latest(now.addDays(1).toTimeZone(zone))
    {
    }
};

std::optional<ListEntry> parseUnixLine(const QString& line, const Dating& dating)

{
    static const QRegularExpression unixLine(
        uR"(^([-dlbcps])[-rwxsStTlL]{9}[.+@]?\s(?:.*?\s)?(\d+)\s+([A-Za-z]{3})\s+(\d{1,2})\s+(?:(\d{1,2}):(\d{2})|(\d{4}))\s(.+)$)"_s);
    const QRegularExpressionMatch m = unixLine.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const int month = monthNumber(m.capturedView(3));
    const int day = m.capturedView(4).toInt();
    if (month == 0)
        return std::nullopt;

    QDateTime stamp;
    if (m.hasCaptured(7)) {
        const QDate date(m.capturedView(7).toInt(), month, day);
        if (!date.isValid())
            return std::nullopt;
        stamp = QDateTime(date, QTime(0, 0), dating.zone);
    } else {
        // Only recent entries show a time: this year's date, unless that lies ahead of us, which means
        // the entry is from last year (a listing taken just after New Year).
        const QTime time(m.capturedView(5).toInt(), m.capturedView(6).toInt());
        if (!time.isValid())
            return std::nullopt;
        const int year = dating.year;
        QDate date(year, month, day);
        if (!date.isValid() || QDateTime(date, time, dating.zone) > dating.latest)
            date = QDate(year - 1, month, day);
        if (!date.isValid())
            return std::nullopt;
        stamp = QDateTime(date, time, dating.zone);
    }

    ListEntry entry;
    entry.isFolder = m.capturedView(1) == u"d";
    entry.size = entry.isFolder ? -1 : m.capturedView(2).toLongLong();
    entry.modifiedDate = stamp;
    entry.fileName = m.captured(8);
    if (m.capturedView(1) == u"l") {
        const qsizetype arrow = entry.fileName.indexOf(u" -> "_s);
        if (arrow > 0)
            entry.fileName.truncate(arrow);
    }
    return entry;
}

// "03-10-25  02:30PM       <DIR>          Pasta" or "03-10-25  02:30PM   14 Antigo.exe".
std::optional<ListEntry> parseMsDosLine(const QString& line, const Dating& dating)
{
    static const QRegularExpression dosLine(
        uR"(^(\d{2})-(\d{2})-(\d{2}|\d{4})\s+(\d{1,2}):(\d{2})\s*([AaPp][Mm])\s+(?:(<DIR>)|(\d+))\s+(.+)$)"_s);
    const QRegularExpressionMatch m = dosLine.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    int year = m.capturedView(3).toInt();
    if (m.capturedLength(3) == 2)
        year += year < 70 ? 2000 : 1900;
    int hour = m.capturedView(4).toInt();
    if (hour < 1 || hour > 12)
        return std::nullopt;
    const bool pm = m.capturedView(6).compare(u"pm", Qt::CaseInsensitive) == 0;
    hour = hour % 12 + (pm ? 12 : 0);
    const QDate date(year, m.capturedView(1).toInt(), m.capturedView(2).toInt());
    const QTime time(hour, m.capturedView(5).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    ListEntry entry;
    entry.isFolder = m.hasCaptured(7);
    entry.size = entry.isFolder ? -1 : m.capturedView(8).toLongLong();
    entry.modifiedDate = QDateTime(date, time, dating.zone);
    entry.fileName = m.captured(9);
    return entry;
}

} // namespace

namespace {

std::optional<ListEntry> parseLine(QStringView line, const Dating& dating)
{
    // A longer line is no entry of any server, and the patterns below would take their time over it.
    if (line.size() > MaxListLineLength)
        return std::nullopt;
    QString text = line.toString();
    while (text.endsWith(u'\r') || text.endsWith(u'\n'))
        text.chop(1);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    if (text.front().isDigit())
        return parseMsDosLine(text, dating);
    return parseUnixLine(text, dating);
}

} // namespace

std::optional<ListEntry> parseListLine(QStringView line, const QDateTime& now)
{
    return parseLine(line, Dating(now));
}

Listing parseListing(QStringView text, const QDateTime& now)
{
    Listing listing;
    const Dating dating(now);
    for (QStringView line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (std::optional<ListEntry> entry = parseLine(line, dating)) {
            listing.lines.append(line.toString());
            listing.entries.push_back(std::move(*entry));
        }
    }
    return listing;
}

} // namespace zu::ftp
