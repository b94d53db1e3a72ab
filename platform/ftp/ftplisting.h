// Parsing of FTP directory listings (LIST) in the Unix "ls -l" form and the MS-DOS/IIS form.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zu::ftp {

struct ListEntry
{
    QString fileName;       // as listed, inner and trailing blanks kept; a link's " -> target" cut off
    QDateTime modifiedDate; // local time, to the minute (seconds 0); 00:00 when only a date is listed
    qint64 size = -1;       // -1 for folders (<DIR>) and when not listed
    bool isFolder = false;
};

struct Listing
{
    QStringList lines;              // the raw lines that are entries, without line ends
    std::vector<ListEntry> entries; // entries[i] is parsed from lines[i]
};

// The longest line that can be an entry: a name of up to 255 characters and the columns before it.
inline constexpr qsizetype MaxListLineLength = 1024;

// One listing line, or nothing for a line that is not an entry ("total N", blank, unknown form, or
// longer than MaxListLineLength).
// A Unix line that shows a time instead of a year is dated in now's year, or in the year before
// when that date would lie more than a day after now.
std::optional<ListEntry> parseListLine(QStringView line, const QDateTime& now);

// The whole text of a LIST reply (LF or CRLF line ends); lines that are not entries are dropped from
// both views, so lines[i] and entries[i] always belong together.
Listing parseListing(QStringView text, const QDateTime& now);

} // namespace zu::ftp
