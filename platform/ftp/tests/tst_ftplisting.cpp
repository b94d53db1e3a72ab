// The LIST parsers: both Unix date forms with the year rule, the MS-DOS/IIS form, and the lines
// that are not entries.
#include "platform/ftp/ftplisting.h"

#include <QTest>

using namespace Qt::StringLiterals;
using zu::ftp::parseListing;
using zu::ftp::parseListLine;

// line() runs once for each row that line_data() adds, and each case passes its own now, so the
// year rule is tested without the machine's clock.
class TestFtpListing final : public QObject
{
    Q_OBJECT

private slots:
    void line_data();
    void line();
    void listingKeepsLinesAndEntriesTogether();
};

// Builds local time, as the constructor gets no time zone. The defaults give midnight, which is
// what a line of the year form, with no time in it, is expected to yield.
static QDateTime at(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

void TestFtpListing::line_data()
{
    // The values of each row must follow in this order and with exactly these types, which is why
    // sizes are written as qint64(10).
    QTest::addColumn<QString>("line");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("isEntry");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<qint64>("size");

    // june lies after the 2025 dates it is paired with, so those keep the year 2025. newYear puts
    // the one-day border of the year rule at 3 January 2025, 10:00, and the rows around it test
    // both sides.
    const QDateTime june = at(2025, 6, 1, 12, 0);
    const QDateTime newYear = at(2025, 1, 2, 10, 0);

    QTest::newRow("unix, time form, this year")
        << u"-rw-r--r--   1 owner    group        1234 Mar 10 14:30 Vostrane.rar"_s << june << true
        << u"Vostrane.rar"_s << at(2025, 3, 10, 14, 30) << false << qint64(1234);
    QTest::newRow("unix, year form, midnight")
        << u"-rw-r--r--   1 owner    group     7045120 Sep 02  2023 Antigo.exe"_s << june << true
        << u"Antigo.exe"_s << at(2023, 9, 2) << false << qint64(7045120);
    QTest::newRow("unix, a December time just after New Year is last year's")
        << u"-rw-r--r--   1 owner    group          10 Dec 31 23:50 a.txt"_s << newYear << true << u"a.txt"_s
        << at(2024, 12, 31, 23, 50) << false << qint64(10);
    // 3 January 09:59 is 23 hours 59 minutes after now: still inside the day of tolerance, so 2025
    // stands.
    QTest::newRow("unix, less than a day ahead stays this year")
        << u"-rw-r--r--   1 owner    group          10 Jan 03 09:59 a.txt"_s << newYear << true << u"a.txt"_s
        << at(2025, 1, 3, 9, 59) << false << qint64(10);
    // Two minutes later than in the row above, 24 hours 1 minute after now, and the date falls
    // back a whole year to 2024.
    QTest::newRow("unix, more than a day ahead is last year")
        << u"-rw-r--r--   1 owner    group          10 Jan 03 10:01 a.txt"_s << newYear << true << u"a.txt"_s
        << at(2024, 1, 3, 10, 1) << false << qint64(10);
    // 2025 has no 29 February, so the parser must reach 2024 without first needing a valid date in
    // the current year.
    QTest::newRow("unix, 29 February seen in a common year")
        << u"-rw-r--r--   1 owner    group          10 Feb 29 08:00 leap.txt"_s << at(2025, 3, 1) << true
        << u"leap.txt"_s << at(2024, 2, 29, 8, 0) << false << qint64(10);
    // The 4096 in the line is not passed on: a folder's size is expected as -1, in the DOS form
    // too.
    QTest::newRow("unix, folder") << u"drwxr-xr-x   2 owner    group        4096 Jan 15 08:05 Arquivos_dlls"_s
                                  << june << true << u"Arquivos_dlls"_s << at(2025, 1, 15, 8, 5) << true
                                  << qint64(-1);
    // The two blanks inside the name and the one at its end belong to the file name; splitting at
    // runs of blanks or trimming the line would lose them.
    QTest::newRow("unix, blanks inside and at the end of the name")
        << u"-rw-r--r--   1 owner    group          10 Mar 10 14:30 Nota fiscal  2.pdf "_s << june << true
        << u"Nota fiscal  2.pdf "_s << at(2025, 3, 10, 14, 30) << false << qint64(10);
    // The name repeats the pattern of size, month, day and time. A parser that took the last match
    // instead of the first would read the size 12 and the name .zip.
    QTest::newRow("unix, digits and a date inside the name")
        << u"-rw-r--r--   1 owner    group          10 Mar 10 14:30 backup 12 Jan 01 10:00.zip"_s << june
        << true << u"backup 12 Jan 01 10:00.zip"_s << at(2025, 3, 10, 14, 30) << false << qint64(10);
    QTest::newRow("unix, link without its target")
        << u"lrwxrwxrwx   1 owner    group           7 Mar 10 14:30 atual -> Vostrane.rar"_s << june << true
        << u"atual"_s << at(2025, 3, 10, 14, 30) << false << qint64(7);
    // One column fewer before the size, a day padded with a blank, and a carriage return that must
    // go while the blank in the name stays.
    QTest::newRow("unix, no group column, carriage return")
        << u"-rw-r--r-- 1 ftp 55 Apr  1 07:09 a b.txt\r"_s << june << true << u"a b.txt"_s
        << at(2025, 4, 1, 7, 9) << false << qint64(55);
    QTest::newRow("dos, afternoon") << u"03-10-25  02:30PM                   14 Antigo.exe"_s << june << true
                                    << u"Antigo.exe"_s << at(2025, 3, 10, 14, 30) << false << qint64(14);
    QTest::newRow("dos, 12 AM is midnight")
        << u"01-05-24  12:07AM                  100 meia-noite.txt"_s << june << true << u"meia-noite.txt"_s
        << at(2024, 1, 5, 0, 7) << false << qint64(100);
    // Hour 12 with PM stays 12; adding twelve, as for 02:30PM, would give the impossible hour 24.
    QTest::newRow("dos, 12 PM is noon, lower case")
        << u"01-05-24  12:07pm                  100 meio-dia.txt"_s << june << true << u"meio-dia.txt"_s
        << at(2024, 1, 5, 12, 7) << false << qint64(100);
    QTest::newRow("dos, folder with a blank in its name")
        << u"03-10-25  09:15AM       <DIR>          Arquivos dlls"_s << june << true << u"Arquivos dlls"_s
        << at(2025, 3, 10, 9, 15) << true << qint64(-1);
    QTest::newRow("dos, last century") << u"12-31-99  11:59PM                    1 y2k.txt"_s << june << true
                                       << u"y2k.txt"_s << at(1999, 12, 31, 23, 59) << false << qint64(1);

    // Fillers from here on: line() returns before it compares name, date, folder flag or size of a
    // line that is no entry, but a row still needs a value for each column.
    const QDateTime none;
    QTest::newRow("total line") << u"total 12"_s << june << false << QString() << none << false << qint64(0);
    QTest::newRow("empty line") << QString() << june << false << QString() << none << false << qint64(0);
    QTest::newRow("blank line") << u"  \r"_s << june << false << QString() << none << false << qint64(0);
    QTest::newRow("server text") << u"Directory listing follows"_s << june << false << QString() << none
                                 << false << qint64(0);
    QTest::newRow("unix, unknown month") << u"-rw-r--r--   1 owner    group          10 Foo 10 14:30 a.txt"_s
                                         << june << false << QString() << none << false << qint64(0);
    QTest::newRow("unix, no name") << u"-rw-r--r--   1 owner    group          10 Mar 10 14:30"_s << june
                                   << false << QString() << none << false << qint64(0);
    // 13-10-25 would be a valid date with the day first; it must be refused, not read the other
    // way round.
    QTest::newRow("dos, month 13") << u"13-10-25  02:30PM                   14 a.txt"_s << june << false
                                   << QString() << none << false << qint64(0);
    QTest::newRow("dos, hour 13") << u"03-10-25  13:30PM                   14 a.txt"_s << june << false
                                  << QString() << none << false << qint64(0);
}

void TestFtpListing::line()
{
    QFETCH(QString, line);
    QFETCH(QDateTime, now);
    QFETCH(bool, isEntry);

    const std::optional<zu::ftp::ListEntry> entry = parseListLine(line, now);
    QCOMPARE(entry.has_value(), isEntry);
    if (!isEntry)
        return;
    QTEST(entry->fileName, "name");
    QTEST(entry->modifiedDate, "modified");
    QTEST(entry->isFolder, "isFolder");
    QTEST(entry->size, "size");
}

void TestFtpListing::listingKeepsLinesAndEntriesTogether()
{
    const QString text = u"total 3\r\n"
                         "-rw-r--r--   1 owner    group          10 Mar 10 14:30 one.txt\r\n"
                         "\r\n"
                         "garbage\r\n"
                         "03-10-25  02:30PM                   14 two words.exe\r\n"
                         "drwxr-xr-x   2 owner    group        4096 Mar 11  2020 three\n"_s;
    const zu::ftp::Listing listing = parseListing(text, at(2025, 6, 1));

    // The texts are kept without their line ends, and without the total, empty and garbage lines,
    // so that lines[i] is the source of entries[i].
    QCOMPARE(listing.lines, QStringList({u"-rw-r--r--   1 owner    group          10 Mar 10 14:30 one.txt"_s,
                                         u"03-10-25  02:30PM                   14 two words.exe"_s,
                                         u"drwxr-xr-x   2 owner    group        4096 Mar 11  2020 three"_s}));
    QCOMPARE(listing.entries.size(), size_t(3));
    QCOMPARE(listing.entries[0].fileName, u"one.txt"_s);
    QCOMPARE(listing.entries[1].fileName, u"two words.exe"_s);
    QCOMPARE(listing.entries[2].fileName, u"three"_s);
    QVERIFY(parseListing(u"total 0\r\n"_s, at(2025, 6, 1)).lines.isEmpty());
}

QTEST_APPLESS_MAIN(TestFtpListing)
#include "tst_ftplisting.moc"
