// The rules of the script run that need no database: what an entry names, line breaks, and the
// name and bytes of a saved failing script.
#include "scripts/scriptrules.h"

#include <QTest>

using namespace zu::scripts;
using namespace Qt::StringLiterals;

namespace {

// The day is above 12 and the hour is past noon, so a swapped day and month or a 12-hour clock
// shows in the expected names: 14-12-2024 and 14-05-09 in Brazilian form, 12-14-24 and 2-05-09 PM
// in American form.
const QDateTime kWhen(QDate(2024, 12, 14), QTime(14, 5, 9));

// The locale is passed in explicitly, so the expected names do not depend on the settings of the
// machine running the test.
QLocale brazil()
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
}

} // namespace

// Checks the pure functions of scriptrules.h by comparing their results with literal values,
// without a database or an application object. Most tests come in pairs: the method ending in
// _data fills a table, and Qt Test runs the method of the same name once for each row. The column
// names and types there must match the QFETCH lines of its partner. The saved script is followed
// both ways: its name and bytes are built, then read back and reduced to what a report may show.
class ScriptRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void databaseEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("location");
        QTest::newRow("path to an .FDB") << u"C:\\DADOS\\BASE.FDB"_s << true;
        QTest::newRow("server and lower-case .gdb") << u"srv:/dados/base.gdb"_s << true;
        // The extension counts wherever it stands, so a test on the end of the text alone would
        // fail this row.
        QTest::newRow(".mdb anywhere in the text") << u"c:\\x.mdb.old"_s << true;
        QTest::newRow("alias") << u"BASE"_s << false;
        // Without the dot the letters are part of an ordinary alias, which must go to the alias
        // lookup and not be opened as a path.
        QTest::newRow("FDB without its dot") << u"BASEFDB"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void databaseEntry()
    {
        QFETCH(QString, entry);
        QFETCH(bool, location);
        QCOMPARE(isDatabaseLocation(entry), location);
    }

    void lineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("LF") << u"a\nb\n"_s << u"a\r\nb\r\n"_s;
        QTest::newRow("CR LF kept") << u"a\r\nb"_s << u"a\r\nb"_s;
        QTest::newRow("lone CR") << u"a\rb"_s << u"a\r\nb"_s;
        // The bare LF becomes CR LF while the pair after it stays whole. Replacing every LF
        // blindly would give CR CR LF for the second break.
        QTest::newRow("LF then CR LF") << u"a\n\r\nb"_s << u"a\r\n\r\nb"_s;
        // Each lone CR is a break of its own, so two of them give two line ends and are not merged
        // into one.
        QTest::newRow("two CRs") << u"\r\r"_s << u"\r\n\r\n"_s;
    }
    void lineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(withCrLf(text), expected);
    }

    void progress_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("position");
        // 1 of 8 is 12.5 percent and goes to 12, while 3 of 8 is 37.5 and goes to 38: a half is
        // rounded to the even neighbour. Rounding halves upward would give 13 here.
        QTest::newRow("half goes down to even") << 1 << 8 << 12;
        QTest::newRow("half goes up to even") << 3 << 8 << 38;
        QTest::newRow("two of three") << 2 << 3 << 67;
        // A total of zero must not be divided by; having nothing to do counts as finished.
        QTest::newRow("nothing to count") << 0 << 0 << 100;
    }
    void progress()
    {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(int, position);
        QCOMPARE(progressPosition(done, total), position);
    }

    void fileName_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::newRow("alias, Brazilian formats")
            << brazil() << u"M-BASE"_s << u"SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 M-BASE.TXT"_s;
        // Each refused character becomes its own underscore and runs are not merged: the colon and
        // backslash after the drive letter give two, hence C__DADOS.
        QTest::newRow("path with server, drive and backslashes")
            << brazil() << u"M-SRV:C:\\DADOS\\BASE.FDB"_s
            << u"SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 M-SRV_C__DADOS_BASE.FDB.TXT"_s;
        QTest::newRow("path with slashes")
            << brazil() << u"M-/dados/base.fdb"_s
            << u"SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 M-_dados_base.fdb.TXT"_s;
        QTest::newRow("every other character Windows refuses")
            << brazil() << u"M-a*b?c\"d<e>f|g"_s
            << u"SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 M-a_b_c_d_e_f_g.TXT"_s;
        // The slashes and colons of the locale's short date and time become hyphens, while the
        // blank before PM stays. Code that takes such a name apart cannot assume that the first
        // blank ends the time.
        QTest::newRow("American formats: no time zone, the day part kept")
            << QLocale(QLocale::English, QLocale::UnitedStates) << u"M-BASE"_s
            << u"SCRIPT_ERRO_DT_12-14-24_HR_2-05-09 PM M-BASE.TXT"_s;
    }
    void fileName()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, entry);
        QFETCH(QString, name);
        QCOMPARE(savedScriptFileName(kWhen, entry, locale), name);
    }

    void longEntryIsShortened_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("300 ASCII characters") << u"M-"_s + QString(298, u'X');
        QTest::newRow("300 two-byte characters") << u"M-"_s + QString(298, u'ç');
        // Each of these characters takes two QChars, so 149 of them plus the two of "M-" again
        // make 300, but 598 bytes in UTF-8.
        QTest::newRow("300 characters outside the basic plane") << u"M-"_s + QString(u"😀"_s).repeated(149);
    }
    void longEntryIsShortened()
    {
        QFETCH(QString, entry);
        const QString name = savedScriptFileName(kWhen, entry, brazil());
        // The limit is counted in UTF-8 bytes, not in characters. The head takes 38 bytes and the
        // extension 4, which leaves 213 for the entry.
        QVERIFY(name.toUtf8().size() <= 255);
        // The lower bound comes from the widest character. With four bytes each, "M-" and 52 of
        // them take 210 of the 213 bytes, so the name ends at 252; a 53rd would not fit.
        QVERIFY(name.toUtf8().size() >= 252); // shortened only as far as needed
        const QString head = u"SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 "_s;
        QVERIFY(name.startsWith(head));
        QVERIFY(name.endsWith(u".TXT"_s));
        // The 4 is the length of ".TXT"; what remains between head and extension is the shortened
        // entry.
        const QString entryPart = name.mid(head.size(), name.size() - head.size() - 4);
        // The tightest row leaves 106 QChars, two for "M-" and 104 for the 52 pairs, so 100 holds
        // for all three rows.
        QVERIFY(entryPart.size() > 100);
        // None of these entries has a character that gets replaced, so the shortened part must be
        // a plain prefix of the entry.
        QVERIFY(entry.startsWith(entryPart));
        // A cut between the two halves of a surrogate pair would be encoded as a replacement
        // character, and the text would not come back equal.
        QCOMPARE(QString::fromUtf8(name.toUtf8()), name); // no half character left behind
    }

    void content()
    {
        const QString message = u"Dynamic SQL Error\nTable unknown\r\nAt line 2, column 13"_s;
        const QString script =
            u"INSERT INTO A VALUES (1);\r\n/* ação */ INSERT INTO NAO_EXISTE VALUES (1);"_s;
        // The bare LF inside the message is kept as it came, and the script, which has no final
        // line break, gets one. The accented letters are single code page bytes, not UTF-8.
        const QByteArray expected = "/* ERRO: \r\n"
                                    " \r\n"
                                    "Dynamic SQL Error\nTable unknown\r\nAt line 2, column 13\r\n"
                                    " \r\n"
                                    ".....  */\r\n"
                                    " \r\n"
                                    "INSERT INTO A VALUES (1);\r\n"
                                    "/* a\xe7\xe3o */ INSERT INTO NAO_EXISTE VALUES (1);\r\n";
        QCOMPARE(savedScriptContent(message, script), expected);
    }

    void contentLastLineBreak_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("script ending in a line break gets no empty line")
            << u"a;\r\n"_s << QByteArray(" \r\na;\r\n");
        QTest::newRow("script ending in an empty line keeps it")
            << u"a;\r\n\r\n"_s << QByteArray(" \r\na;\r\n\r\n");
        // Nothing follows the heading here, not even a line break for the missing script.
        QTest::newRow("empty script: the heading only") << QString() << QByteArray(".....  */\r\n \r\n");
    }
    void contentLastLineBreak()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, tail);
        const QByteArray content = savedScriptContent(u"m"_s, script);
        // The content is passed as the failure text because the bare condition would not show
        // which bytes differ.
        QVERIFY2(content.endsWith(tail), content.constData());
        QVERIFY(content.startsWith("/* ERRO: \r\n \r\nm\r\n \r\n.....  */\r\n \r\n"));
    }

    void savedContentReadsBack_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("script");
        // The message has a line break of its own, so reading must go on to the closing line of
        // the heading. The script comes back with the final CR LF that saving added, so it is not
        // always equal to the text passed in.
        QTest::newRow("as saved") << savedScriptContent(u"Table unknown\r\nPRODUTOS ç"_s, u"a;\r\nb;"_s)
                                  << true << u"Table unknown\r\nPRODUTOS ç"_s << QByteArray("a;\r\nb;\r\n");
        // An empty script is still a parsed file; only the missing heading or its missing end
        // gives no result at all.
        QTest::newRow("empty script") << savedScriptContent(u"m"_s, {}) << true << u"m"_s << QByteArray();
        QTest::newRow("another file") << QByteArray("SELECT 1;\r\n") << false << QString() << QByteArray();
        QTest::newRow("a heading never closed")
            << QByteArray("/* ERRO: \r\n \r\nm\r\n") << false << QString() << QByteArray();
    }
    void savedContentReadsBack()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, parsed);
        QFETCH(QString, message);
        QFETCH(QByteArray, script);
        const auto parts = savedScriptParts(content);
        QCOMPARE(parts.has_value(), parsed);
        // A row that must not parse has no parts to look at, and the optional may not be
        // dereferenced then.
        if (parts) {
            QCOMPARE(parts->message, message);
            QCOMPARE(parts->script, script);
        }
    }

    // The saved file's name holds the whole database entry with its separators made "_": the report
    // gets it with the entry put through the path rule, and no trace of the folders around it.
    void savedNameForTheReport_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("entry");
        // Left empty when the file was saved for the same entry that is reported.
        QTest::addColumn<QString>("nameEntry"); // the entry the file was saved for
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("reportedName");
        QTest::addColumn<QString>("database");
        const QString work = u"/srv/Cliente Secreto Ltda/Estação 1"_s;
        const QString windows = u"C:\\Vostrane Sistemas\\Estação 1"_s;
        const QString head = u"SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 "_s;
        QTest::newRow("a database inside the working folder")
            << work << work + u"/dados novos/BASE.FDB"_s << QString() << brazil()
            << head + u"M-dados novos_BASE.FDB.TXT"_s << u"dados novos/BASE.FDB"_s;
        QTest::newRow("a Windows database beside it")
            << windows << u"C:\\Vostrane Sistemas\\Dados\\BASE.FDB"_s << QString() << brazil()
            << head + u"M-…_BASE.FDB.TXT"_s << u"…/BASE.FDB"_s;
        QTest::newRow("behind a server") << windows << u"servidor:C:\\Dados\\BASE.FDB"_s << QString()
                                         << brazil() << head + u"M-…_BASE.FDB.TXT"_s << u"…/BASE.FDB"_s;
        QTest::newRow("an alias") << work << u"ESTOQUE"_s << QString() << brazil()
                                  << head + u"M-ESTOQUE.TXT"_s << u"ESTOQUE"_s;
        // The saved name belongs to another database, so the entry at hand cannot explain it.
        // Underscores made from separators look like those of dados_antigos, so only the piece
        // after the last one is kept, behind the sign for hidden folders.
        QTest::newRow("saved for another entry: only its last word")
            << windows << u"C:\\Vostrane Sistemas\\Estação 1\\BASE.FDB"_s
            << u"D:\\Outro Cliente\\dados_antigos\\VELHA.FDB"_s << brazil() << head + u"M-…_VELHA.FDB.TXT"_s
            << u"…/VELHA.FDB"_s;
        // The 240 letters alone exceed the 213 bytes left for an entry, so the saved name is cut.
        // The reported name still shows them all and BASE.FDB too, which means it is rebuilt from
        // the entry.
        QTest::newRow("a name shortened for its length")
            << work << work + u"/"_s + QString(240, u'x') + u"/BASE.FDB"_s << QString() << brazil()
            << head + u"M-"_s + QString(240, u'x') + u"_BASE.FDB.TXT"_s
            << QString(240, u'x') + u"/BASE.FDB"_s;
        QTest::newRow("a time with a blank in it")
            << work << work + u"/BASE.FDB"_s << QString() << QLocale(QLocale::English, QLocale::UnitedStates)
            << u"SCRIPT_ERRO_DT_12-14-24_HR_2-05-09 PM M-BASE.FDB.TXT"_s << u"BASE.FDB"_s;
    }
    void savedNameForTheReport()
    {
        QFETCH(QString, folder);
        QFETCH(QString, entry);
        QFETCH(QString, nameEntry);
        QFETCH(QLocale, locale);
        QFETCH(QString, reportedName);
        QFETCH(QString, database);
        const QString saved =
            savedScriptFileName(kWhen, u"M-"_s + (nameEntry.isEmpty() ? entry : nameEntry), locale);
        const ReportedSavedScript reported = reportedSavedScript(saved, u"M-"_s + entry, folder);
        QCOMPARE(reported.fileName, reportedName);
        QCOMPARE(reported.database, database);
        // All three fragments are tried on every row, so a folder name leaking from either the
        // entry or the saved name is caught.
        for (const QString& folderName : {u"Cliente Secreto"_s, u"Vostrane Sistemas"_s, u"Outro"_s})
            QVERIFY2(!reported.fileName.contains(folderName), qPrintable(reported.fileName));
    }

    // A name without the expected date and time cannot be split into head and entry, so only its
    // fixed beginning is reported and the database stays empty. Passing the rest through would
    // reveal folder names.
    void savedNameOfAnotherForm()
    {
        const ReportedSavedScript reported = reportedSavedScript(
            u"SCRIPT_ERRO copia de C__Users_joao_BASE.FDB.TXT"_s, u"M-BASE.FDB"_s, u"/w"_s);
        QCOMPARE(reported.fileName, u"SCRIPT_ERRO"_s);
        QVERIFY(reported.database.isEmpty());
    }
};

// No application object is created, so nothing tested here may need an event loop or widgets. The
// moc output is included after it because the Q_OBJECT class is defined in this .cpp.
QTEST_APPLESS_MAIN(ScriptRulesTest)
#include "tst_scriptrules.moc"
