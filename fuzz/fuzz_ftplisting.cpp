// The reply to LIST: Unix and MS-DOS listing lines, decoded the way the FTP client decodes them.
// Links: zu_ftp
#include "fuzz/fuzzing.h"
#include "platform/ftp/ftplisting.h"

using namespace zu::ftp;

namespace {

// As the client reads server text: UTF-8 when it decodes cleanly, else one byte per character.
QString serverText(QByteArrayView bytes)
{
    const QString utf8 = QString::fromUtf8(bytes);
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(bytes) : utf8;
}

bool sameEntry(const ListEntry& a, const ListEntry& b)
{
    return a.fileName == b.fileName && a.modifiedDate == b.modifiedDate && a.size == b.size &&
           a.isFolder == b.isFolder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Just after New Year, where a listed time may belong to the year before.
    static const QDateTime now(QDate(2026, 1, 1), QTime(0, 30));
    const QString text = serverText(fuzzing::bytes(data, size));
    const Listing listing = parseListing(text, now);

    FUZZ_CHECK(qsizetype(listing.entries.size()) == listing.lines.size());
    for (qsizetype i = 0; i < listing.lines.size(); ++i) {
        const QString& line = listing.lines[i];
        const ListEntry& entry = listing.entries[size_t(i)];
        FUZZ_CHECK(!line.contains(u'\n'));
        FUZZ_CHECK(!entry.fileName.isEmpty());
        FUZZ_CHECK(line.contains(entry.fileName));
        FUZZ_CHECK(entry.modifiedDate.isValid());
        FUZZ_CHECK(entry.modifiedDate.time().second() == 0 && entry.modifiedDate.time().msec() == 0);
        // A Unix line with a time instead of a year never lies more than a day ahead.
        const bool unixLine = !line.front().isDigit();
        FUZZ_CHECK(!unixLine || entry.modifiedDate <= now.addDays(1) ||
                   entry.modifiedDate.time() == QTime(0, 0));
        FUZZ_CHECK(entry.isFolder ? entry.size == -1 : entry.size >= 0);
        // The whole listing and its single lines are read alike.
        const std::optional<ListEntry> alone = parseListLine(line, now);
        FUZZ_CHECK(alone && sameEntry(*alone, entry));
    }
    return 0;
}
