/*
 * Checks the scrambling arithmetic with fixed values and round trips, for the 8-bit form (bytes,
 * modulo 256) and the wide form (UTF-16 units, modulo 65536). A scrambled text is a key digit
 * followed by the plain codes, each raised by key times ScrambleMultiplier; unscrambling drops the
 * first character and lowers the rest. The fixed rows pin the format itself, since a round trip
 * alone would still pass if both directions changed together. The last test covers
 * unscrambleSetting(), which takes a QString through the 8-bit code page.
 */
#include "platform/settings/scramble.h"
#include "platform/text/codepage.h"

#include <QTest>

using namespace zu::settings;

namespace {
// Takes a list of values because a NUL may be among them: a QByteArray made from a C string stops
// at the first NUL.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result += static_cast<char>(v);
    return result;
}
} // namespace

class TestScramble final : public QObject
{
    Q_OBJECT

private slots:
    void multiplierIsSmallAndPositive()
    {
        // Every key 1..9 must move the codes, in both widths, or the value would stay in the clear.
        QVERIFY(ScrambleMultiplier > 0);
        // With multiplier 7 and key 9 the shift is 63. A shift of 256 would be a full turn in the
        // 8-bit form and change nothing.
        QVERIFY(ScrambleMultiplier * MaxScrambleKey < 256);
    }

    void unscrambleAnsi_data()
    {
        QTest::addColumn<QByteArray>("scrambled");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty gives empty") << QByteArray() << QByteArray();
        QTest::newRow("one digit gives empty") << QByteArray("5") << QByteArray();
        QTest::newRow("one letter gives empty") << QByteArray("A") << QByteArray();
        QTest::newRow("letter first: key 0, rest unchanged") << QByteArray("Abc") << QByteArray("bc");
        QTest::newRow("byte above 0x7F first: key 0") << QByteArray("\xE9xy") << QByteArray("xy");
        QTest::newRow("digit 0: key 0") << QByteArray("0abc") << QByteArray("abc");
        QTest::newRow("key 2 lowers by 14") << QByteArray("2opq") << QByteArray("abc");
        // 5 - 63 = -58, which is 0xC6 modulo 256; 0x3E - 63 = -1, which is 0xFF.
        QTest::newRow("key 9 wraps below zero") << bytes({'9', 0x05, 0x3E}) << bytes({0xC6, 0xFF});
        QTest::newRow("key 1 on NUL wraps to the top") << bytes({'1', 0x00}) << bytes({0xF9});
    }
    void unscrambleAnsi()
    {
        QFETCH(QByteArray, scrambled);
        QFETCH(QByteArray, plain);
        // The qualified name is needed: inside the class, unscrambleAnsi alone means this test
        // method.
        QCOMPARE(zu::settings::unscrambleAnsi(scrambled), plain);
    }

    void unscrambleWide_data()
    {
        QTest::addColumn<QString>("scrambled");
        QTest::addColumn<QString>("plain");
        QTest::newRow("empty gives empty") << QString() << QString();
        QTest::newRow("one digit gives empty") << QStringLiteral("7") << QString();
        QTest::newRow("letter first: key 0") << QStringLiteral("Ωsenha") << QStringLiteral("senha");
        // U+FF11 is a digit to Unicode, so a general digit test would take it for key 1.
        QTest::newRow("full-width digit is not a digit")
            << QStringLiteral("\uFF11ab") << QStringLiteral("ab");
        QTest::newRow("key 2 lowers by 14") << QStringLiteral("2opq") << QStringLiteral("abc");
        QTest::newRow("key 9 wraps modulo 65536")
            << QStringLiteral("9\u0005") << QString(QChar(char16_t(0xFFC6)));
        // The same scrambled text means different things in the two widths.
        QTest::newRow("key 1 above 0xFF stays above 0xFF")
            << QStringLiteral("1\u0107") << QStringLiteral("\u0100");
    }
    void unscrambleWide()
    {
        QFETCH(QString, scrambled);
        QFETCH(QString, plain);
        QCOMPARE(zu::settings::unscrambleWide(scrambled), plain);
    }

    void everyByteAndKeyRoundTrips()
    {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all += static_cast<char>(i);
        for (int key = 0; key <= MaxScrambleKey; ++key) {
            const QByteArray scrambled = scrambleAnsi(all, key);
            QCOMPARE(scrambled.size(), 257);
            QCOMPARE(scrambled[0], char('0' + key));
            // Index 1 holds plain byte 0, so its scrambled value is the shift itself.
            QCOMPARE(static_cast<unsigned char>(scrambled[1]), key * ScrambleMultiplier);
            QCOMPARE(zu::settings::unscrambleAnsi(scrambled), all);
        }
    }

    void wideRoundTripsAcrossTheTop()
    {
        // U+FFC1 is the lowest code that key 9 wraps: 0xFFC1 + 63 = 65536, which becomes 0.
        const QString plain = QStringLiteral("a\u00E7\uFFFF\uFFC1");
        for (int key = 1; key <= MaxScrambleKey; ++key) {
            const QString scrambled = scrambleWide(plain, key);
            QCOMPARE(scrambled[1].unicode(), u'a' + key * ScrambleMultiplier);
            QCOMPARE(scrambled[3].unicode(), (0xFFFF + key * ScrambleMultiplier) % 65536);
            QCOMPARE(zu::settings::unscrambleWide(scrambled), plain);
        }
    }

    void settingGoesThroughTheCodePage()
    {
        // "ã" + 63 is the byte 0x22 ('"'); "é" + 7 is the byte 0xF0 ("ð").
        QCOMPARE(unscrambleSetting(QStringLiteral("9\"")), QStringLiteral("ã"));
        QCOMPARE(unscrambleSetting(QStringLiteral("1ð")), QStringLiteral("é"));
        // The euro sign is byte 0x80 in the 8-bit form, not U+20AC.
        QCOMPARE(unscrambleSetting(QStringLiteral("1€")), QStringLiteral("y"));
        QCOMPARE(unscrambleSetting(QStringLiteral("x")), QString());
    }
};

QTEST_APPLESS_MAIN(TestScramble)
#include "tst_scramble.moc"
