// The colour module: the name table with integer fallbacks, and system colours read from the palette.
#include "controls/colors.h"

#include <QPalette>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks how text becomes a TColor and how a TColor becomes a colour that can be painted. The text
// cases are rows of a table that stringToColor() takes one at a time, each with a flag for whether
// the text is a colour at all. The other two tests need no table: one resolves system colours
// against a palette it fills itself, the other converts values that are not system colours.
class TestColors final : public QObject
{
    Q_OBJECT
private slots:
    void stringToColor_data();
    void stringToColor();
    void systemColoursFollowThePalette();
    void plainValuesKeepTheirLowBytes();
};

void TestColors::stringToColor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("known");
    QTest::addColumn<uint>("value");

    QTest::newRow("fixed colour") << u"clRed"_s << true << uint(0x0000FF);
    QTest::newRow("letter case ignored") << u"CLmoneygreen"_s << true << uint(0xC0DCC0);
    // A system colour has 0xFF in its top byte and an index in its lowest, here 15. It comes back
    // unresolved, as no palette is passed.
    QTest::newRow("system colour") << u"clBtnFace"_s << true << uint(0xFF00000F);
    QTest::newRow("name beginning with a digit") << u"cl3DDkShadow"_s << true << uint(0xFF000015);
    QTest::newRow("last system index") << u"clMenuBar"_s << true << uint(0xFF00001E);
    QTest::newRow("none") << u"clNone"_s << true << uint(0x1FFFFFFF);
    QTest::newRow("default") << u"clDefault"_s << true << uint(0x20000000);
    QTest::newRow("dollar hexadecimal") << u"$00FF00"_s << true << uint(0x00FF00);
    QTest::newRow("dollar hexadecimal, full 32 bits") << u"$FF00000F"_s << true << uint(0xFF00000F);
    QTest::newRow("0x hexadecimal") << u"0xff"_s << true << uint(0xFF);
    QTest::newRow("decimal") << u"26058"_s << true << uint(26058);
    QTest::newRow("negative decimal") << u"-1"_s << true << uint(0xFFFFFFFF);
    QTest::newRow("empty") << QString() << false << 0u;
    QTest::newRow("prefix alone") << u"cl"_s << false << 0u;
    QTest::newRow("unknown name") << u"clNosuch"_s << false << 0u;
    QTest::newRow("digits after the prefix") << u"cl255"_s << false << 0u;
    QTest::newRow("dollar alone") << u"$"_s << false << 0u;
    QTest::newRow("malformed hexadecimal") << u"$00GG00"_s << false << 0u;
    QTest::newRow("hexadecimal beyond 32 bits") << u"$100000000"_s << false << 0u;
    // The same 32 bits as "-1" above, yet refused: as a decimal it exceeds 2147483647, the largest
    // int.
    QTest::newRow("decimal beyond an int") << u"4294967295"_s << false << 0u;
}

void TestColors::stringToColor()
{
    QFETCH(QString, text);
    QFETCH(bool, known);
    QFETCH(uint, value);
    const std::optional<TColor> color = StringToColor(text);
    // A failing QCOMPARE leaves the function, so an empty optional is not dereferenced below.
    QCOMPARE(color.has_value(), known);
    if (known)
        QCOMPARE(*color, value);
}

void TestColors::systemColoursFollowThePalette()
{
    QPalette palette;
    palette.setColor(QPalette::Button, QColor(1, 2, 3));
    palette.setColor(QPalette::Dark, QColor(4, 5, 6));
    palette.setColor(QPalette::Light, QColor(7, 8, 9));
    // Set for the disabled group alone, which is where clGrayText must look.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(10, 11, 12));
    QCOMPARE(ColorToRGB(clBtnFace, palette), rgbColor(1, 2, 3));
    QCOMPARE(ColorToRGB(clBtnShadow, palette), rgbColor(4, 5, 6));
    QCOMPARE(ColorToRGB(clBtnHighlight, palette), rgbColor(7, 8, 9));
    QCOMPARE(toQColor(clGrayText, palette), QColor(10, 11, 12));

    // Asking again after the change shows that the answer follows the palette passed, not one
    // remembered.
    palette.setColor(QPalette::Button, QColor(200, 100, 50));
    QCOMPARE(toQColor(clBtnFace, palette), QColor(200, 100, 50));
}

void TestColors::plainValuesKeepTheirLowBytes()
{
    // The lowest byte is red: 0xCA is 202, 0x65 is 101, and blue is 0.
    QCOMPARE(toQColor(0x0065CA), QColor(202, 101, 0));
    QCOMPARE(ColorToRGB(clNone), TColor(0xFFFFFF));
    QCOMPARE(ColorToRGB(clDefault), TColor(0));
}

QTEST_MAIN(TestColors)
#include "tst_colors.moc"
