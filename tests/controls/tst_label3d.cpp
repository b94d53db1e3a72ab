// The three-dimensional label's painting: the passes of each text style, fill and border, the
// forms' setting, rotation and its placement, and the property writes that change the size.
#include "controls/label3d.h"
#include "tests/controls/pixels.h"

#include <QFontMetrics>
#include <QTest>

using pixels::block;

namespace {

// Pure colours can be compared exactly with the pixels read back. Black is the default background
// of pixels::render() and white the text colour set by setUpLabel(), so the other passes need
// colours different from these two.
const QColor black(0, 0, 0);
const QColor white(255, 255, 255);
const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);
const QColor lime(0, 255, 0);
const QColor yellow(255, 255, 0);

// One expected copy of the caption: its colour, and how far it lies from the caption itself.
struct PassColour
{
    QColor colour;
    QPoint offset;
};

// Rows of pixels (y values) that hold `colour`.
QList<int> rowsWith(const QImage& image, QColor colour)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) {
                // One match is enough, so each row is listed once and in ascending order.
                // lineCount() relies on both.
                rows << y;
                break;
            }
    return rows;
}

// Number of separate runs of consecutive rows: the lines of text.
int lineCount(const QList<int>& rows)
{
    // Rows 3, 4, 5, 9, 10 give 2: one run starts at index 0 and another at 9, which does not
    // follow 5. An empty list gives 0.
    int lines = 0;
    for (qsizetype i = 0; i < rows.size(); ++i)
        lines += i == 0 || rows[i] != rows[i - 1] + 1;
    return lines;
}

} // namespace

// Lets the list be a test data column. The macro specialises a Qt template, so it has to stand
// outside any namespace.
Q_DECLARE_METATYPE(QList<PassColour>)

class TestLabel3D final : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row, so the two names must be changed together.
    void passesPerStyle_data();
    void passesPerStyle();
    void shiftZeroShowsOnlyTheCaption();
    void disabledMainPassIsGrayText();
    void formsSetting_data();
    void formsSetting();
    void opaqueFillBeforeBorder();
    void frames_data();
    void frames();
    void layoutMakesOneLine();
    void escapementNormalised_data();
    void escapementNormalised();
    void rotatedPlacement_data();
    void rotatedPlacement();
    void rotated90WithMeasuredCaption();
    void rotated45WithMeasuredCaption();
    void rotatedCaptionAligned();
    void escapement360IsOneUnwrappedLine();
    void autoSize();
    void ellipsesSwitchAutoSizeOff();
};

void TestLabel3D::passesPerStyle_data()
{
    QTest::addColumn<TTextStyle>("style");
    // The caption's own white pass is not listed, as every style has it.
    QTest::addColumn<QList<PassColour>>("extraPasses");
    // Shadow (recess) blue, highlight (raise) lime, BorderColor red, Shift 3.
    const QPoint down(3, 3), up(-3, -3);
    QTest::newRow("tsNone: the caption only") << tsNone << QList<PassColour>{};
    QTest::newRow("tsRaised: BorderColor below right") << tsRaised << QList<PassColour>{{red, down}};
    QTest::newRow("tsLightRaised: shadow below right, highlight above left")
        << tsLightRaised << QList<PassColour>{{blue, down}, {lime, up}};
    QTest::newRow("tsRecessed: highlight below right") << tsRecessed << QList<PassColour>{{lime, down}};
    QTest::newRow("tsHeavyRecessed: highlight below right, shadow above left")
        << tsHeavyRecessed << QList<PassColour>{{lime, down}, {blue, up}};
    QTest::newRow("tsShadow: shadow below right") << tsShadow << QList<PassColour>{{blue, down}};
}

// Every role gets a colour of its own, so a pass can be recognised by colour alone and its
// position read from the bounding box of that colour.
void TestLabel3D::passesPerStyle()
{
    QFETCH(TTextStyle, style);
    QFETCH(QList<PassColour>, extraPasses);

    TmyLabel3D label;
    // The size leaves a margin around the three centred blocks. A copy cut off at the label's edge
    // would no longer match the moved bounding box.
    pixels::setUpLabel(label, block + block + block, QSize(120, 60));
    label.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Must come after setUpLabel(), which sets tsNone.
    label.setTextStyle(style);
    label.setShift(3);
    label.setBorderColor(clRed);
    label.SetColorRR(clBlue, clLime);
    const QImage image = pixels::render(label);

    // The sets must be equal, so a missing pass, an unexpected one or a blended edge colour all
    // fail.
    QSet<QRgb> expected{black.rgb(), white.rgb()};
    for (const PassColour& pass : extraPasses)
        expected.insert(pass.colour.rgb());
    QCOMPARE(pixels::colours(image), expected);
    // The caption lies on top; each copy shows around it, moved by its offset.
    const QRect caption = pixels::boundingBox(image, white);
    // Rules out a caption that was not drawn or is too small for the comparison of boxes to mean
    // anything.
    QVERIFY(caption.width() > 20 && caption.height() > 10);
    // The caption hides the middle of a copy, but the strips left along two sides still span the
    // copy's whole box.
    for (const PassColour& pass : extraPasses)
        QCOMPARE(pixels::boundingBox(image, pass.colour), caption.translated(pass.offset));
}

// Uses a style with two extra passes, in blue and lime. With no shift neither may show, whether it
// is skipped or lies exactly beneath the caption.
void TestLabel3D::shiftZeroShowsOnlyTheCaption()
{
    TmyLabel3D label;
    pixels::setUpLabel(label, block + block, QSize(80, 40));
    label.setTextStyle(tsHeavyRecessed);
    label.SetColorRR(clBlue, clLime);
    label.setShift(0);
    QCOMPARE(pixels::colours(pixels::render(label)), (QSet<QRgb>{black.rgb(), white.rgb()}));
}

void TestLabel3D::disabledMainPassIsGrayText()
{
    // Declared before the label so that it is destroyed after it. A parent destroyed first would
    // delete a child that lives on the stack.
    QWidget parent;
    TmyLabel3D label(&parent);
    pixels::setUpLabel(label, block + block, QSize(80, 40));
    label.setTextStyle(tsRaised);
    label.setBorderColor(clRed);
    QPalette palette;
    // The grey is set only for the Disabled group and differs from the white font colour, so
    // finding it proves which of the two the main pass used.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 130, 140));
    label.setPalette(palette);
    label.setEnabled(false);

    const QImage image = pixels::render(label);
    const QColor gray(120, 130, 140);
    QCOMPARE(pixels::colours(image), (QSet<QRgb>{black.rgb(), gray.rgb(), red.rgb()}));
    // No shift is written in this test, so the offset of one pixel is the label's default. The
    // copy keeps BorderColor although the label is disabled.
    QCOMPARE(pixels::boundingBox(image, red), pixels::boundingBox(image, gray).translated(1, 1));
}

void TestLabel3D::formsSetting_data()
{
    QTest::addColumn<TColor>("fontColor");
    QTest::addColumn<QColor>("textColour");
    QTest::newRow("gate: white") << clWhite << white;
    QTest::newRow("notice: yellow") << clYellow << yellow;
}

void TestLabel3D::formsSetting()
{
    QFETCH(TColor, fontColor);
    QFETCH(QColor, textColour);

    // The gate's and the notice's caption settings, on a caption that needs several lines.
    TmyLabel3D label;
    // Full blocks on neighbouring lines could touch and be counted as one run of rows; half blocks
    // leave a gap for lineCount().
    const QString& half = pixels::halfBlock;
    pixels::setUpLabel(label, half + half + u' ' + half + half + half + u' ' + half + u' ' + half + half,
                       QSize(70, 120));
    label.setTextStyle(tsRaised);
    label.setShift(1);
    label.setBorderColor(clRed);
    label.setBorder(false);
    label.setAlignment(Qt::AlignHCenter);
    label.setWordWrap(true);
    label.setColor(clBlack);
    label.setFontColor(fontColor);

    const QImage image = pixels::render(label);
    // With no shift the red copy is hidden, so the second image serves as a mask of the caption's
    // own pixels. Nothing else may change between the two renders.
    label.setShift(0);
    const QImage captionOnly = pixels::render(label);

    QCOMPARE(pixels::colours(image), (QSet<QRgb>{black.rgb(), textColour.rgb(), red.rgb()}));
    // Without at least two lines the comparison below would say nothing about line breaks.
    QVERIFY(lineCount(rowsWith(captionOnly, textColour)) >= 2);
    // Exactly one red copy: the caption moved by (+1, +1), where the caption does not cover it.
    // This also shows that both copies break into the same lines.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The caption wins over the copy. Pixel (10, 5) must be red if the caption covers (9,
            // 4) but not (10, 5) itself. The checks on x and y keep the lookup inside the image in
            // the first row and column.
            const bool caption = captionOnly.pixelColor(x, y) == textColour;
            const bool underneath = x > 0 && y > 0 && captionOnly.pixelColor(x - 1, y - 1) == textColour;
            const QColor expected = caption ? textColour : underneath ? red : black;
            QCOMPARE(image.pixelColor(x, y), expected);
        }
}

// The caption is empty, so only the fill and the outline can colour a pixel. In a label of 40 × 30
// the outline runs from 1 to 38 across and from 1 to 28 down, which leaves one pixel of fill
// outside it. If the fill came second, it would cover the lime.
void TestLabel3D::opaqueFillBeforeBorder()
{
    TmyLabel3D label;
    pixels::setUpLabel(label, QString(), QSize(40, 30));
    label.setTransparent(false);
    label.setColor(clBlue);
    label.setBorder(true);
    label.setBorderColor(clLime);

    QImage image = pixels::render(label, Qt::black);
    QCOMPARE(image.pixelColor(0, 0), blue);   // filled outside the outline
    QCOMPARE(image.pixelColor(20, 15), blue); // and inside
    for (const QPoint p : {QPoint(1, 1), QPoint(1, 15), QPoint(38, 15), QPoint(20, 1), QPoint(20, 28)})
        QCOMPARE(image.pixelColor(p), lime);

    // A Qt pen of width 0 still draws a line one pixel wide, so a border width of 0 has to
    // suppress the outline altogether.
    label.setBorderWidth(0);
    QCOMPARE(pixels::colours(pixels::render(label)), QSet<QRgb>{blue.rgb()});

    // The border width is still 0 and the caption empty, so nothing but the background may remain.
    label.setTransparent(true);
    QCOMPARE(pixels::colours(pixels::render(label, Qt::black)), QSet<QRgb>{black.rgb()});
}

void TestLabel3D::frames_data()
{
    QTest::addColumn<TBorderType>("type");
    QTest::addColumn<QColor>("topLeft");
    QTest::addColumn<QColor>("bottomRight");
    QTest::newRow("btRecessed: grey above and left") << btRecessed << QColor(128, 128, 128) << white;
    QTest::newRow("btRaised: white above and left") << btRaised << white << QColor(128, 128, 128);
}

// The two colours give the frame its depth: one for the top and left sides, the other for the
// bottom and right.
void TestLabel3D::frames()
{
    QFETCH(TBorderType, type);
    QFETCH(QColor, topLeft);
    QFETCH(QColor, bottomRight);

    TmyLabel3D label;
    pixels::setUpLabel(label, QString(), QSize(40, 30));
    label.setBorder(true);
    label.setBorderType(type);
    const QImage image = pixels::render(label, Qt::black);
    // First pass: the client area less one pixel, the frame one pixel smaller again.
    QCOMPARE(image.pixelColor(20, 1), topLeft);
    // The probes sit midway along each side, because at a corner the two colours meet. The far
    // sides are at 37 and 27, one pixel further in than the plain outline in
    // opaqueFillBeforeBorder().
    QCOMPARE(image.pixelColor(1, 15), topLeft);
    QCOMPARE(image.pixelColor(37, 15), bottomRight);
    QCOMPARE(image.pixelColor(20, 27), bottomRight);
    // Neither the inside nor the corner outside the frame may be painted, as the label is
    // transparent.
    QCOMPARE(image.pixelColor(20, 15), black);
    QCOMPARE(image.pixelColor(0, 0), black);
}

// Word wrap stays on throughout, yet it takes effect only for the top alignment; centred and
// bottom captions come out as a single line. Only rows are examined, so it does not matter if that
// line is too wide for the 30 pixels.
void TestLabel3D::layoutMakesOneLine()
{
    TmyLabel3D label;
    const QString& half = pixels::halfBlock;
    pixels::setUpLabel(label, half + u' ' + half + u' ' + half, QSize(30, 100));
    label.setWordWrap(true);
    // No alignment has been written yet, so this shows the default, which starts at the top.
    const QList<int> top = rowsWith(pixels::render(label), white);
    QVERIFY(lineCount(top) >= 2);

    label.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QList<int> centred = rowsWith(pixels::render(label), white);
    label.setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    const QList<int> bottom = rowsWith(pixels::render(label), white);
    QCOMPARE(lineCount(centred), 1);
    QCOMPARE(lineCount(bottom), 1);
    QVERIFY(centred.first() > top.first());
    QVERIFY(bottom.first() > centred.first());
    QVERIFY(bottom.last() < 100);
    // Half blocks fill just the upper half of the line, so their middle lies somewhat above the
    // middle of the label at 50. The tolerance allows for that.
    QVERIFY(qAbs((centred.first() + centred.last()) / 2 - 50) <= 8);
}

// The stored angle lies between 0 and 360, both included. Adding or subtracting whole turns gives
// the rows: -450 + 720 = 270 and 721 - 720 = 1.
void TestLabel3D::escapementNormalised_data()
{
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("stored");
    QTest::newRow("-90") << -90 << 270;
    QTest::newRow("-360") << -360 << 0;
    QTest::newRow("-450") << -450 << 270;
    // A full turn is not folded to 0, because the label treats the two differently: see
    // escapement360IsOneUnwrappedLine(). For the same reason 720 ends at 360.
    QTest::newRow("360 stays") << 360 << 360;
    QTest::newRow("361") << 361 << 1;
    QTest::newRow("370") << 370 << 10;
    QTest::newRow("720") << 720 << 360;
    QTest::newRow("721") << 721 << 1;
}

void TestLabel3D::escapementNormalised()
{
    QFETCH(int, written);
    QFETCH(int, stored);
    TmyLabel3D label;
    label.setEscapement(written);
    QCOMPARE(label.escapement(), stored);
}

// The offset is where the text's upper left corner goes so that the turned box starts at (0, 0);
// the extent is the size of that box. At 45 degrees the far end rises by 100 × 0.707 = 70.7,
// giving offset y 70, and each side is (100 + 20) × 0.707 = 84.9, giving 84. Fractions are
// dropped, not rounded.
void TestLabel3D::rotatedPlacement_data()
{
    QTest::addColumn<int>("degrees");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QSize>("extent");
    // A caption measuring 100 × 20.
    QTest::newRow("45") << 45 << QPoint(0, 70) << QSize(84, 84);
    QTest::newRow("90") << 90 << QPoint(0, 100) << QSize(20, 100);
    // The text now runs up and to the left, so its start moves right by 70.7 and down by the full
    // 84.9.
    QTest::newRow("135") << 135 << QPoint(70, 84) << QSize(84, 84);
    QTest::newRow("180") << 180 << QPoint(100, 20) << QSize(100, 20);
    QTest::newRow("270") << 270 << QPoint(20, 0) << QSize(20, 100);
    QTest::newRow("360") << 360 << QPoint(0, 0) << QSize(100, 20);
}

// The function is static and takes a plain size, so the geometry is checked without a label or any
// font measurements.
void TestLabel3D::rotatedPlacement()
{
    QFETCH(int, degrees);
    QFETCH(QPoint, offset);
    QFETCH(QSize, extent);
    const TmyLabel3D::RotatedPlacement placement = TmyLabel3D::rotatedPlacement(degrees, QSize(100, 20));
    QCOMPARE(placement.offset, offset);
    QCOMPARE(placement.extent, extent);
}

void TestLabel3D::rotated90WithMeasuredCaption()
{
    TmyLabel3D label;
    pixels::setUpLabel(label, block + block + block + block, QSize(10, 10));
    const QFontMetrics fm(label.font());
    const int cx = fm.horizontalAdvance(label.caption());
    const int cy = fm.height();
    label.setAutoSize(true);
    label.setEscapement(90);
    // An automatic size is not applied before the label is polished, and this label is never
    // shown, so polishing has to be forced.
    label.ensurePolished();
    // A quarter turn swaps the measured width and height.
    QCOMPARE(label.size(), QSize(cy, cx));

    // Drawn upwards from (0, cx): the blocks fill the label's height, within its width.
    const QRect text = pixels::boundingBox(pixels::render(label), white);
    QVERIFY(!text.isEmpty());
    // A wrong offset would push part of the text out of the image, where it is clipped; the height
    // check then catches it, with two pixels allowed for glyph edges.
    QVERIFY(QRect(QPoint(0, 0), label.size()).contains(text));
    QVERIFY2(text.height() >= cx - 2, qPrintable(QString::number(text.height())));
}

void TestLabel3D::rotated45WithMeasuredCaption()
{
    TmyLabel3D label;
    pixels::setUpLabel(label, block + block + block + block, QSize(10, 10));
    const QFontMetrics fm(label.font());
    const QSize measured(fm.horizontalAdvance(label.caption()), fm.height());
    label.setAutoSize(true);
    label.setEscapement(45);
    label.ensurePolished();
    // The expected size comes from the function that rotatedPlacement() checks with fixed numbers;
    // here it matters that the label uses it with its measured caption.
    const QSize extent = TmyLabel3D::rotatedPlacement(45, measured).extent;
    QCOMPARE(label.size(), extent);

    // From the lower left up to the upper right: mostly inside the label, spanning most of it.
    const QImage image = pixels::render(label);
    const QRect text = pixels::boundingBox(image, white);
    // The bounds are loose because a block need not reach every edge of its measured cell.
    QVERIFY(text.width() >= extent.width() * 2 / 3 && text.height() >= extent.height() * 2 / 3);
    // Direction is told from two corners: text rising to the right leaves ink in the lower left
    // quarter and none in the upper left corner. Text falling to the right would start in that
    // corner.
    const int lowerLeft =
        pixels::count(image.copy(0, extent.height() / 2, extent.width() / 2, extent.height() / 2), white);
    const int upperLeft = pixels::count(image.copy(0, 0, extent.width() / 3, extent.height() / 3), white);
    QVERIFY(lowerLeft > 0);
    QCOMPARE(upperLeft, 0);
}

// The left-aligned image is the reference, and the other alignments must be the same picture moved
// sideways.
void TestLabel3D::rotatedCaptionAligned()
{
    TmyLabel3D label;
    pixels::setUpLabel(label, block + block + block, QSize(200, 100));
    label.setEscapement(90);
    const QRect left = pixels::boundingBox(pixels::render(label), white);
    // At 90 degrees the turned text is as wide as one line is high. For a height of 24, centring
    // would move it by (200 - 24) / 2 = 88 and right alignment by 176.
    const int extentWidth = QFontMetrics(label.font()).height();
    label.setAlignment(Qt::AlignHCenter);
    QCOMPARE(pixels::boundingBox(pixels::render(label), white), left.translated((200 - extentWidth) / 2, 0));
    label.setAlignment(Qt::AlignRight);
    QCOMPARE(pixels::boundingBox(pixels::render(label), white), left.translated(200 - extentWidth, 0));
}

// A full turn looks upright but follows the rule for turned text, which ignores word wrap. The
// first render proves that the caption does wrap at this width with no angle set.
void TestLabel3D::escapement360IsOneUnwrappedLine()
{
    TmyLabel3D label;
    const QString& half = pixels::halfBlock;
    pixels::setUpLabel(label, half + u' ' + half + u' ' + half + u' ' + half, QSize(40, 120));
    label.setWordWrap(true);
    QVERIFY(lineCount(rowsWith(pixels::render(label), white)) >= 2);
    label.setEscapement(360);
    QCOMPARE(lineCount(rowsWith(pixels::render(label), white)), 1);
}

void TestLabel3D::autoSize()
{
    // Outlives the label, which is declared after it.
    QWidget parent;
    TmyLabel3D label(&parent);
    label.setFont(pixels::testFont());
    const QFontMetrics fm(label.font());
    QVERIFY(label.autoSize());

    // Set up like a form: nothing is sized until the label is polished, then with every setting.
    label.setGeometry(0, 0, 30, 10);
    label.setCaption(pixels::halfBlock + u' ' + pixels::halfBlock + u' ' + pixels::halfBlock);
    label.setWordWrap(true);
    QCOMPARE(label.size(), QSize(30, 10));
    label.ensurePolished();
    QCOMPARE(label.width(), 30);
    // The width of 30 is kept and has room for one half block per line, so the three words take
    // three lines.
    QCOMPARE(label.height(), 3 * fm.height());
    label.setWordWrap(false);

    label.setCaption(block + block);
    // Once polished, a new caption resizes the label at once. The expected size is measured with
    // the mnemonic flag, under which an ampersand marks a shortcut and takes no width.
    QCOMPARE(label.size(), fm.size(Qt::TextShowMnemonic, block + block));

    // Right-justified: the right edge stays where it was.
    label.setGeometry(50, 10, 200, 30);
    // Has to be set before the caption, since it decides which edge stays fixed during the resize.
    // QRect::right() is x + width - 1, so 50 + 200 - 1 = 249.
    label.setAlignment(Qt::AlignRight);
    label.setCaption(block);
    QCOMPARE(label.geometry().right(), 249);
    QCOMPARE(label.width(), fm.size(Qt::TextShowMnemonic, block).width());

    // An empty caption still measures one blank line.
    label.setWordWrap(false);
    // The height must not collapse to 0 when there is no text.
    label.setCaption(QString());
    QCOMPARE(label.height(), fm.height());
}

// Choosing an ellipsis style turns automatic sizing off, and going back to esNone does not turn it
// on again; a caller who wants it has to set it.
void TestLabel3D::ellipsesSwitchAutoSizeOff()
{
    TmyLabel3D label;
    QVERIFY(label.autoSize());
    label.setEllipsesStyle(esPath);
    QVERIFY(!label.autoSize());
    label.setEllipsesStyle(esNone);
    QVERIFY(!label.autoSize());

    // Separate from the ellipses: the pen style must read back as written.
    label.setBorderPenStyle(Qt::DashDotLine);
    QCOMPARE(label.borderPenStyle(), Qt::DashDotLine);
}

QTEST_MAIN(TestLabel3D)
#include "tst_label3d.moc"
