/*
 * Exercises the 8-bit conversions in both directions and the rule that picks the code page. The
 * byte and character tables are run through fromAnsi and toAnsi, while a further table holds texts
 * that must be refused by representable() and come out of toAnsi with "?". The expected characters
 * are those of Windows-1252, which the conversions use outside Windows; on Windows they follow the
 * system's code page. The code page rule is tested through its pure function, so its cases give
 * the same result on every system.
 */
#include "platform/text/codepage.h"

#include <QSet>
#include <QTest>

using namespace zu::text;

class TestCodePage final : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips()
    {
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            all[i] = static_cast<char>(i);
        const QString text = fromAnsi(all);
        QCOMPARE(text.size(), 256);
        // Tested before the trip back, because toAnsi does not report a character it had to
        // replace.
        QVERIFY(representable(text));
        QCOMPARE(toAnsi(text), all);
        // Distinct bytes must give distinct characters, or the trip back could not be exact.
        QCOMPARE(QSet<QChar>(text.begin(), text.end()).size(), 256);
    }

    void characters_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("character");
        QTest::newRow("ASCII stays") << 0x41 << 0x41;
        QTest::newRow("NUL stays") << 0x00 << 0x00;
        QTest::newRow("euro sign") << 0x80 << 0x20AC;
        QTest::newRow("left double quote") << 0x93 << 0x201C;
        QTest::newRow("Y diaeresis at the end of the block") << 0x9F << 0x0178;
        // The five undefined bytes have rows of their own since they are the exceptions inside
        // 0x80..0x9F: their neighbours there map to characters above 0xFF.
        QTest::newRow("undefined 0x81 keeps its number") << 0x81 << 0x81;
        QTest::newRow("undefined 0x8D keeps its number") << 0x8D << 0x8D;
        QTest::newRow("undefined 0x8F keeps its number") << 0x8F << 0x8F;
        QTest::newRow("undefined 0x90 keeps its number") << 0x90 << 0x90;
        QTest::newRow("undefined 0x9D keeps its number") << 0x9D << 0x9D;
        QTest::newRow("no-break space") << 0xA0 << 0xA0;
        QTest::newRow("c cedilla") << 0xE7 << 0xE7;
        QTest::newRow("a tilde") << 0xE3 << 0xE3;
        QTest::newRow("y diaeresis") << 0xFF << 0xFF;
    }
    void characters()
    {
        QFETCH(int, byte);
        QFETCH(int, character);
        // The length is given explicitly, so the row with byte 0x00 makes a one-byte array and not
        // an empty text.
        const QByteArray b(1, static_cast<char>(byte));
        const QString c(QChar(static_cast<char16_t>(character)));
        QCOMPARE(fromAnsi(b), c);
        QCOMPARE(toAnsi(c), b);
    }

    void unrepresentable_data()
    {
        QTest::addColumn<QString>("text");
        // Byte 0x80 already stands for the euro sign, so the character U+0080 has no byte left.
        // U+0081 would pass, since its byte is undefined in the code page.
        QTest::newRow("C1 control with a Windows-1252 character") << QString(QChar(0x80));
        QTest::newRow("Latin Extended-A") << QStringLiteral("a\u0100b");
        QTest::newRow("Cyrillic") << QStringLiteral("\u0416");
        // This character takes two UTF-16 units, and each becomes a "?" of its own.
        QTest::newRow("outside the BMP") << QString::fromUcs4(U"\U0001F600");
    }
    void unrepresentable()
    {
        QFETCH(QString, text);
        QVERIFY(!representable(text));
        QVERIFY(toAnsi(text).contains('?'));
        // Sizes are counted in UTF-16 units, which is why the surrogate pair must give two bytes.
        QCOMPARE(toAnsi(text).size(), text.size());
    }

    void eightBitCodePageChoice_data()
    {
        QTest::addColumn<unsigned>("ansiCodePage");
        QTest::addColumn<unsigned>("maxCharSize");
        QTest::addColumn<unsigned>("chosen");
        QTest::newRow("Western European stays") << 1252u << 1u << 1252u;
        QTest::newRow("Central European stays") << 1250u << 1u << 1250u;
        QTest::newRow("UTF-8 system falls back") << 65001u << 4u << 1252u;
        QTest::newRow("Japanese system falls back") << 932u << 2u << 1252u;
        QTest::newRow("Chinese system falls back") << 936u << 2u << 1252u;
    }
    void eightBitCodePageChoice()
    {
        QFETCH(unsigned, ansiCodePage);
        QFETCH(unsigned, maxCharSize);
        QTEST(eightBitCodePage(ansiCodePage, maxCharSize), "chosen");
    }

    void portugueseText()
    {
        // Mixes the accented letters, whose byte equals their character number, with the dash,
        // curly quotes and euro sign, which go through the table for 0x80..0x9F.
        const QString text = QStringLiteral("Atualização não concluída – “ok” €");
        QVERIFY(representable(text));
        QCOMPARE(fromAnsi(toAnsi(text)), text);
        // Fixes the actual bytes, which a round trip alone would not. The "o" may follow \xE3
        // directly because it is not a hex digit and so ends the escape.
        QCOMPARE(toAnsi(QStringLiteral("ção")), QByteArray("\xE7\xE3o"));
    }
};

QTEST_APPLESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
