// Caption mark-up: tags, colour names, lines and alignment, and the tints of the extra passes.
// Each case is compared with a reference picture drawn run by run with plain QPainter calls, so
// the test checks where each run starts and in which colour and style, not what the glyphs are.
#include "controls/label3d.h"
#include "tests/controls/pixels.h"

#include <QPainter>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using pixels::block;

namespace {

// Renders a label whose caption holds tags and compares the picture, pixel by pixel, with one that
// reference() draws from a list of lines and runs. renderMarkup() makes the label's picture; both
// are black behind the text and of this one size, without which they could not be equal. Data
// tables feed the tests of tints, captions, colour names and extra passes. The tints test calls
// the colour arithmetic directly and needs no label, and the rotated caption is compared with a
// second label instead of a reference.
const QSize labelSize(260, 90);

// A stretch of text in one colour and style. A tag starts a new run even when it changes nothing,
// so the expected lists are split where the captions have tags.
struct Run
{
    QString text;
    QColor colour;
    bool bold = false;
    bool italic = false;
};
using Line = QList<Run>;

// The label's caption as runs: line i at the top + i × line height, each line starting two pixels
// in from `left` and each run where the previous one ended, its top at the line's top.
QImage reference(
    const QList<Line>& lines, QPoint offset = {}, std::function<int(int)> left = [](int) { return 0; })
{
    QImage image(labelSize, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QFont base = pixels::testFont();
    painter.setFont(base);
    // Measured in the plain font before any run changes it, so a bold or italic run does not alter
    // the distance between lines.
    const int lineHeight = painter.fontMetrics().height();
    for (int i = 0; i < lines.size(); ++i) {
        int x = offset.x() + left(i) + 2;
        // Taken from the line's index, so a line without runs still keeps its height.
        const int y = offset.y() + i * lineHeight;
        for (const Run& run : lines[i]) {
            QFont font = base;
            font.setBold(run.bold);
            font.setItalic(run.italic);
            painter.setFont(font);
            painter.setPen(run.colour);
            // drawText() takes the baseline, so the ascent of the run's own font is added to put
            // its top at y.
            painter.drawText(QPoint(x, y + painter.fontMetrics().ascent()), run.text);
            // Measured while the run's font is still set: a bold run may be wider than the same
            // text in the plain font.
            x += painter.fontMetrics().horizontalAdvance(run.text);
        }
    }
    return image;
}

// The summed advance of a line's runs, each in its own style. The two-pixel margins are not
// included, so callers add 4.
int width(const Line& line)
{
    // Nothing is drawn here; the image only gives the painter a device whose font metrics match
    // those in reference().
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter painter(&scratch);
    int w = 0;
    for (const Run& run : line) {
        QFont font = pixels::testFont();
        font.setBold(run.bold);
        font.setItalic(run.italic);
        painter.setFont(font);
        w += painter.fontMetrics().horizontalAdvance(run.text);
    }
    return w;
}

QImage renderMarkup(const QString& caption, std::function<void(TmyLabel3D&)> setUp = {})
{
    TmyLabel3D label;
    pixels::setUpLabel(label, caption, labelSize);
    label.setColored(true);
    // Called last, so that a test can override what was set above. An empty function is skipped,
    // as calling it would throw.
    if (setUp)
        setUp(label);
    return pixels::render(label);
}

const QColor white(255, 255, 255);
const QColor red(255, 0, 0);
const QColor lime(0, 255, 0);

} // namespace

// Lets a list of lines be a column of a data table. The macro specialises a Qt template, so it
// stands outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Line>)

class TestLabel3DMarkup final : public QObject
{
    Q_OBJECT
private slots:
    void tints_data();
    void tints();
    void captions_data();
    void captions();
    void colourNames_data();
    void colourNames();
    void alignment();
    void tintedExtraPasses_data();
    void tintedExtraPasses();
    void disabledKeepsTagColours();
    void rotatedCaptionIgnoresMarkup();
};

void TestLabel3DMarkup::tints_data()
{
    QTest::addColumn<bool>("lighten");
    QTest::addColumn<TColor>("color");
    QTest::addColumn<QColor>("tinted");

    QTest::newRow("darken white") << false << clWhite << QColor(26, 26, 26);
    QTest::newRow("darken pure red") << false << clRed << QColor(26, 0, 0);
    QTest::newRow("darken mid grey") << false << rgbColor(128, 128, 128) << QColor(13, 13, 13);
    // A tenth of 25, 35 and 15 is 2.5, 3.5 and 1.5; halves go to the even neighbour, giving 2, 4
    // and 2.
    QTest::newRow("darken 25: half to even") << false << rgbColor(25, 35, 15) << QColor(2, 4, 2);
    // The value is 0xFF00000F, so its low bytes read as red 15, green 0, blue 0; a tenth of 15 is
    // 1.5, which becomes 2.
    QTest::newRow("darken BtnFace: its raw index, not the palette") << false << clBtnFace << QColor(2, 0, 0);
    QTest::newRow("lighten black") << true << clBlack << QColor(230, 230, 230);
    QTest::newRow("lighten pure red") << true << clRed << QColor(255, 230, 230);
    // A tenth of 128 plus nine tenths of 255 is 242.3, but 243 is expected, so rounding only the
    // final sum to the nearest integer would fail this row.
    QTest::newRow("lighten mid grey") << true << rgbColor(128, 128, 128) << QColor(243, 243, 243);
    QTest::newRow("lighten white") << true << clWhite << QColor(255, 255, 255);
}

void TestLabel3DMarkup::tints()
{
    QFETCH(bool, lighten);
    QFETCH(TColor, color);
    QFETCH(QColor, tinted);
    const TColor result = lighten ? TmyLabel3D::LightenColor(color, 10) : TmyLabel3D::DarkenColor(color, 10);
    // The top byte must be clear: with 0xFF left in it, as in clBtnFace, the result would be taken
    // for a system colour and looked up in the palette.
    QCOMPARE(result >> 24, 0u);
    QCOMPARE(toQColor(result), tinted);
}

void TestLabel3DMarkup::captions_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QList<Line>>("lines");

    // The opening tag is in upper case and its closing tag in lower case, so tags must match in
    // either.
    QTest::newRow("bold, plain and coloured runs on one line")
        << u"<B>Total</b>: <c:red>5</c>"_s
        << QList<Line>{{{u"Total"_s, white, true}, {u": "_s, white}, {u"5"_s, red}}};
    QTest::newRow("a bold run moves the next one right")
        << u"<b>WWW</b>"_s + block << QList<Line>{{{u"WWW"_s, white, true}, {block, white}}};
    // The stray closing tag is swallowed: it is neither drawn nor allowed to change the style of
    // "cd".
    QTest::newRow("italic, underline off and a closing tag that was never opened")
        << u"<i>ab</i></u>cd"_s << QList<Line>{{{u"ab"_s, white, false, true}, {u"cd"_s, white}}};
    // Bold is a switch, not a count, so the single closing tag ends both openings.
    QTest::newRow("a second <b> changes nothing, one </b> ends bold")
        << u"<b>a<b>b</b>c"_s << QList<Line>{{{u"a"_s, white, true}, {u"b"_s, white, true}, {u"c"_s, white}}};
    QTest::newRow("a < b is drawn unchanged") << u"a < b"_s << QList<Line>{{{u"a < b"_s, white}}};
    QTest::newRow("<c: without > takes the rest of the line")
        << block + u"<c:red "_s + block << QList<Line>{{{block, white}}};
    // The pair must count as one break; taken as two, it would push the second block down to the
    // third line.
    QTest::newRow("CR LF") << block + u"\r\n"_s + block << QList<Line>{{{block, white}}, {{block, white}}};
    QTest::newRow("lone CR") << block + u"\r"_s + block << QList<Line>{{{block, white}}, {{block, white}}};
    QTest::newRow("lone LF") << block + u"\n"_s + block << QList<Line>{{{block, white}}, {{block, white}}};
    QTest::newRow("a trailing break adds no line") << block + u"\n"_s << QList<Line>{{{block, white}}};
    QTest::newRow("two breaks leave one empty line")
        << block + u"\n\n"_s + block << QList<Line>{{{block, white}}, {}, {{block, white}}};
    // Neither tag is closed, yet the second line is expected plain and white.
    QTest::newRow("styles and colours end with their line")
        << u"<b><c:red>"_s + block + u"\n"_s + block << QList<Line>{{{block, red, true}}, {{block, white}}};
    // The reference draws the & as it stands, because this form of drawText() knows no mnemonics.
    QTest::newRow("& and tabs are ordinary characters") << u"a&b\tc"_s << QList<Line>{{{u"a&b\tc"_s, white}}};
    QTest::newRow("empty caption") << QString() << QList<Line>{};
}

void TestLabel3DMarkup::captions()
{
    QFETCH(QString, caption);
    QFETCH(QList<Line>, lines);
    QCOMPARE(renderMarkup(caption), reference(lines));
}

void TestLabel3DMarkup::colourNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("Lime") << u"Lime"_s << lime;
    QTest::newRow("letter case ignored") << u"LIME"_s << lime;
    QTest::newRow("$00FF00") << u"$00FF00"_s << lime;
    QTest::newRow("$0000FF is red: 0x00BBGGRR") << u"$0000FF"_s << red;
    // The tag itself still vanishes: the expected blocks touch, both in white.
    QTest::newRow("nosuch leaves the colour") << u"nosuch"_s << white;
    QTest::newRow("empty name leaves the colour") << QString() << white;
    QTest::newRow("255 is cl255, not a colour") << u"255"_s << white;
    QTest::newRow("malformed hexadecimal") << u"$0G"_s << white;
    // The mark-up puts "cl" before the name itself, so "Red" is found and "clRed" is not.
    QTest::newRow("with its cl prefix it is clclRed") << u"clRed"_s << white;
}

void TestLabel3DMarkup::colourNames()
{
    QFETCH(QString, name);
    QFETCH(QColor, colour);
    QCOMPARE(renderMarkup(block + u"<c:"_s + name + u'>' + block),
             reference({{{block, white}, {block, colour}}}));
}

void TestLabel3DMarkup::alignment()
{
    // Two runs, not three: the first two blocks have no tag between them.
    const Line line{{block + block, white}, {block, red}};
    const QString caption = block + block + u"<c:red>"_s + block;
    const int runs = width(line);

    // Right: the runs end two pixels left of the right edge.
    QCOMPARE(renderMarkup(caption, [](TmyLabel3D& l) { l.setAlignment(Qt::AlignRight); }),
             reference({line}, {}, [&](int) { return labelSize.width() - (runs + 4); }));
    // With runs 60 pixels wide, left is (260 - 64) / 2 = 98, so the text covers 100 to 160. An odd
    // remainder is rounded down.
    QCOMPARE(renderMarkup(caption, [](TmyLabel3D& l) { l.setAlignment(Qt::AlignHCenter); }),
             reference({line}, {}, [&](int) { return (labelSize.width() - (runs + 4)) / 2; }));
    // Layout does not move mark-up lines.
    QCOMPARE(renderMarkup(caption, [](TmyLabel3D& l) { l.setAlignment(Qt::AlignLeft | Qt::AlignBottom); }),
             reference({line}));
}

void TestLabel3DMarkup::tintedExtraPasses_data()
{
    QTest::addColumn<TTextStyle>("style");
    QTest::addColumn<QColor>("passDefault");
    QTest::addColumn<QColor>("passTagged");
    QTest::addColumn<QPoint>("offset");

    // Shadow colour blue, highlight colour lime, the tagged word red.
    QTest::newRow("tsShadow darkens") << tsShadow << QColor(0, 0, 255) << QColor(26, 0, 0) << QPoint(1, 1);
    // Untagged text takes the pass's own colour, here lime, while the tagged word takes a tint of
    // its tag's colour: red lightened to (255, 230, 230).
    QTest::newRow("tsRecessed lightens") << tsRecessed << lime << QColor(255, 230, 230) << QPoint(1, 1);
    QTest::newRow("tsRaised darkens, in BorderColor")
        << tsRaised << QColor(255, 0, 255) << QColor(26, 0, 0) << QPoint(1, 1);
}

void TestLabel3DMarkup::tintedExtraPasses()
{
    QFETCH(TTextStyle, style);
    QFETCH(QColor, passDefault);
    QFETCH(QColor, passTagged);
    QFETCH(QPoint, offset);

    // All three colours are set for each style and differ, so a pass that picks the wrong one
    // shows up in the comparison.
    const QImage image = renderMarkup(u"<c:red>hot</c> air"_s, [style](TmyLabel3D& l) {
        l.setTextStyle(style);
        l.SetColorRR(clBlue, clLime);
        l.setBorderColor(clFuchsia);
    });
    // The extra pass, moved, with the main pass over it wherever that one draws.
    QImage expected = reference({{{u"hot"_s, passTagged}, {u" air"_s, passDefault}}}, offset);
    // Black here means the main pass drew nothing. That holds because its colours are red and
    // white and the font is not smoothed, so the loop can copy each other pixel over the extra
    // pass.
    const QImage main = reference({{{u"hot"_s, red}, {u" air"_s, white}}});
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (main.pixel(x, y) != qRgb(0, 0, 0))
                expected.setPixel(x, y, main.pixel(x, y));
    QCOMPARE(image, expected);
}

void TestLabel3DMarkup::disabledKeepsTagColours()
{
    // Declared before the label so that the label is destroyed first and leaves its parent; the
    // other way round, the parent would delete an object on the stack.
    QWidget parent;
    TmyLabel3D label(&parent);
    pixels::setUpLabel(label, block + u"<c:lime>"_s + block, labelSize);
    label.setColored(true);
    QPalette palette;
    // Replaces the white that setUpLabel() gave the untagged text, once the label is disabled; the
    // tagged block must stay lime.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 130, 140));
    label.setPalette(palette);
    label.setEnabled(false);
    QCOMPARE(pixels::render(label), reference({{{block, QColor(120, 130, 140)}, {block, lime}}}));
}

void TestLabel3DMarkup::rotatedCaptionIgnoresMarkup()
{
    const QString caption = u"<c:red>"_s + block + block;
    const auto rotated = [](TmyLabel3D& l) { l.setEscapement(90); };
    const QImage marked = renderMarkup(caption, rotated);
    // Set up by hand, because renderMarkup() would turn the mark-up on.
    TmyLabel3D plain;
    pixels::setUpLabel(plain, caption, labelSize);
    plain.setEscapement(90);
    QCOMPARE(marked, pixels::render(plain));
    // Two blank pictures would also be equal, so this makes sure that text was drawn at all.
    QVERIFY(pixels::count(marked, white) > 0);
    QCOMPARE(pixels::count(marked, red), 0);
}

QTEST_MAIN(TestLabel3DMarkup)
#include "tst_label3dmarkup.moc"
