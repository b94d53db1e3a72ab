// The gradient backdrop: band geometry and colours on rendered images, the caption over the bands,
// and which property writes draw at once and which only ask for a repaint.
#include "controls/netgradient.h"
#include "tests/controls/pixels.h"

#include <QPaintEvent>
#include <QTest>

#include <cmath>
#include <functional>

namespace {

// Independent reference: positive a·b/c rounded half up, signed ones half away from zero.
int roundedRatio(int a, int b, int c)
{
    // The product is formed in double and cannot overflow an int. c must be positive.
    const double exact = double(a) * b / c;
    // Negative values are rounded on their absolute value: -69.5 becomes -70, where floor(x + 0.5)
    // alone would give -69.
    return int(exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5));
}

// The colour the column x must show for `bands` bands from `start` to `end` over `width` pixels.
QColor expectedColumn(int x, int width, int bands, QColor start, QColor end)
{
    // Looks for the band whose edges enclose x and passes over empty ones. With 255 bands on 10
    // pixels, bands 0 to 11 begin and end at 0, so column 0 belongs to band 12. The last edge
    // equals the width, so the search ends for any x from 0 to width - 1.
    int band = 0;
    while (!(roundedRatio(band, width, bands) <= x && x < roundedRatio(band + 1, width, bands)))
        ++band;
    // One band has no step to share out: bands - 1 would be a division by zero below.
    if (bands == 1)
        return start;
    // Dividing by bands - 1 makes the last band reach the end colour exactly. The difference is
    // negative for a falling channel, hence the signed rounding.
    const auto channel = [&](int s, int e) { return s + roundedRatio(band, e - s, bands - 1); };
    return QColor(channel(start.red(), end.red()), channel(start.green(), end.green()),
                  channel(start.blue(), end.blue()));
}

// Every pixel of column x in one colour, which is returned (invalid when the column is mixed).
QColor columnColour(const QImage& image, int x)
{
    // The image needs at least one row, as the first pixel sets the colour the others are compared
    // with.
    const QColor top = image.pixelColor(x, 0);
    for (int y = 1; y < image.height(); ++y)
        if (image.pixelColor(x, y) != top)
            return QColor();
    return top;
}

// A control without a parent, ready to render. It is a member, so it lives as long as the test's
// local variable.
struct Gradient
{
    explicit Gradient(int width, TColor begin, TColor end, int bands = 255)
    {
        control.resize(width, 6);
        // Text would mix colours within a column, and columnColour() would then return an invalid
        // colour.
        control.setCaption(QString());
        control.setBeginColor(begin);
        control.setEndColor(end);
        control.setNumberOfColors(bands);
    }
    TNetGradient control;
};

} // namespace

class TestNetGradient final : public QObject
{
    Q_OBJECT
private slots:
    void workedExample();
    void rightToLeft();
    void halvesRoundAwayFromZero();
    void everyColumnInItsBandsColour_data();
    void everyColumnInItsBandsColour();
    void endColourFollowsThePaletteAtEachDrawing();
    void captionHasNoBackground();
    void propertyWrites_data();
    void propertyWrites();
    void bandCountKeptInRange();
};

void TestNetGradient::workedExample()
{
    Gradient g(906, 0x0065CA, rgbColor(240, 240, 240));
    const QImage image = pixels::render(g.control);

    struct Band
    {
        int first, last;
        QColor colour;
    };
    const Band bands[] = {{0, 3, QColor(202, 101, 0)},
                          {4, 6, QColor(202, 102, 1)},
                          {451, 454, QColor(221, 171, 120)},
                          {902, 905, QColor(240, 240, 240)}};
    for (const Band& band : bands) {
        for (int x = band.first; x <= band.last; ++x)
            QCOMPARE(columnColour(image, x), band.colour);
        if (band.first > 0)
            QVERIFY(columnColour(image, band.first - 1) != band.colour);
        if (band.last < 905)
            QVERIFY(columnColour(image, band.last + 1) != band.colour);
    }
    // Full coverage: every column belongs to exactly one band of 3 or 4 pixels.
    int previousEdge = 0;
    for (int i = 1; i <= 255; ++i) {
        const int edge = roundedRatio(i, 906, 255);
        QVERIFY(edge - previousEdge == 3 || edge - previousEdge == 4);
        previousEdge = edge;
    }
    QCOMPARE(previousEdge, 906);
    for (int x = 0; x < 906; ++x)
        QCOMPARE(columnColour(image, x),
                 expectedColumn(x, 906, 255, QColor(202, 101, 0), QColor(240, 240, 240)));
}

void TestNetGradient::rightToLeft()
{
    Gradient g(906, 0x0065CA, rgbColor(240, 240, 240));
    g.control.setFillDirection(fdRightToLeft);
    const QImage image = pixels::render(g.control);
    QCOMPARE(columnColour(image, 0), QColor(240, 240, 240));
    QCOMPARE(columnColour(image, 3), QColor(240, 240, 240));
    QCOMPARE(columnColour(image, 902), QColor(202, 101, 0));
    QCOMPARE(columnColour(image, 905), QColor(202, 101, 0));
    for (int x = 0; x < 906; ++x)
        QCOMPARE(columnColour(image, x),
                 expectedColumn(x, 906, 255, QColor(240, 240, 240), QColor(202, 101, 0)));
}

void TestNetGradient::halvesRoundAwayFromZero()
{
    // Red goes from 240 down by 139: band 127 gets 240 + MulDiv(127, -139, 254) = 240 - 70.
    Gradient g(906, rgbColor(240, 0, 0), rgbColor(101, 0, 0));
    const QImage image = pixels::render(g.control);
    QCOMPARE(columnColour(image, 451).red(), 170);
    QCOMPARE(columnColour(image, 454).red(), 170);
    // Band edges too: two bands over 7 pixels split at MulDiv(1, 7, 2) = 4, not 3.
    Gradient two(7, clRed, clBlue, 2);
    const QImage split = pixels::render(two.control);
    QCOMPARE(columnColour(split, 3), QColor(255, 0, 0));
    QCOMPARE(columnColour(split, 4), QColor(0, 0, 255));
}

void TestNetGradient::everyColumnInItsBandsColour_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bands");

    QTest::newRow("one band: all in the start colour") << 50 << 1;
    QTest::newRow("two bands") << 50 << 2;
    QTest::newRow("two bands, odd width") << 7 << 2;
    QTest::newRow("narrower than its bands: some are empty") << 10 << 255;
    QTest::newRow("as many bands as columns") << 16 << 16;
}

void TestNetGradient::everyColumnInItsBandsColour()
{
    QFETCH(int, width);
    QFETCH(int, bands);
    Gradient g(width, rgbColor(10, 200, 30), rgbColor(250, 0, 130), bands);
    const QImage image = pixels::render(g.control);
    for (int x = 0; x < width; ++x)
        QCOMPARE(columnColour(image, x),
                 expectedColumn(x, width, bands, QColor(10, 200, 30), QColor(250, 0, 130)));
    if (bands == 1)
        QCOMPARE(pixels::colours(image).size(), 1);
}

void TestNetGradient::endColourFollowsThePaletteAtEachDrawing()
{
    // The system colour is set once, and only the palette changes afterwards, so the control has
    // to look it up anew for each drawing.
    Gradient g(100, clBlack, clBtnFace);
    QPalette palette = g.control.palette();
    palette.setColor(QPalette::Button, QColor(10, 20, 30));
    g.control.setPalette(palette);
    // With 255 bands on 100 pixels the last band is empty and column 99 shows band 253. Its share
    // of 253/254 still rounds to the end colour: 30 gives 29.88 and so 30.
    QCOMPARE(columnColour(pixels::render(g.control), 99), QColor(10, 20, 30));
    palette.setColor(QPalette::Button, QColor(70, 80, 90));
    g.control.setPalette(palette);
    QCOMPARE(columnColour(pixels::render(g.control), 99), QColor(70, 80, 90));
}

void TestNetGradient::captionHasNoBackground()
{
    Gradient g(120, rgbColor(0, 0, 200), rgbColor(0, 0, 200), 1);
    g.control.resize(120, 40);
    g.control.setFont(pixels::testFont());
    QPalette palette = g.control.palette();
    palette.setColor(QPalette::Text, Qt::white);
    g.control.setPalette(palette);

    g.control.setCaption(pixels::block + pixels::block);
    const QImage at12 = pixels::render(g.control);
    // Only the band colour and the caption's own colour: no box behind the text.
    QCOMPARE(pixels::colours(at12), (QSet<QRgb>{qRgb(0, 0, 200), qRgb(255, 255, 255)}));
    const QRect caption = pixels::boundingBox(at12, Qt::white);
    QVERIFY(caption.left() >= 12 && caption.top() >= 5);

    g.control.setTextLeft(30);
    g.control.setTextTop(9);
    QCOMPARE(pixels::boundingBox(pixels::render(g.control), Qt::white), caption.translated(18, 4));

    g.control.setCaption(QStringLiteral(" "));
    QCOMPARE(pixels::colours(pixels::render(g.control)), QSet<QRgb>{qRgb(0, 0, 200)});
}

// Counts the paints the control receives.
class PaintCounter final : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The comparison adds 1 for a paint event and 0 for any other.
        paints += event->type() == QEvent::Paint;
        // Returning false passes the event on, so the control still paints itself.
        return false;
    }
};

// The two flags are independent: BeginColor sets both, Caption only the first, AutoSize only the
// second, and an unchanged FillDirection neither. The lambdas are wrapped in Write because QTest
// compares the type of each value with that of its column.
void TestNetGradient::propertyWrites_data()
{
    using Write = std::function<void(TNetGradient&)>;
    QTest::addColumn<Write>("write");
    QTest::addColumn<bool>("drawsAtOnce");
    QTest::addColumn<bool>("asksForRepaint");

    QTest::newRow("BeginColor") << Write([](TNetGradient& g) { g.setBeginColor(clRed); }) << true << true;
    QTest::newRow("EndColor") << Write([](TNetGradient& g) { g.setEndColor(clRed); }) << true << true;
    QTest::newRow("FillDirection, new value")
        << Write([](TNetGradient& g) { g.setFillDirection(fdRightToLeft); }) << true << true;
    QTest::newRow("FillDirection, same value")
        << Write([](TNetGradient& g) { g.setFillDirection(fdLeftToRight); }) << false << false;
    QTest::newRow("NumberOfColors") << Write([](TNetGradient& g) { g.setNumberOfColors(3); }) << false
                                    << true;
    QTest::newRow("AutoSize") << Write([](TNetGradient& g) { g.setAutoSize(true); }) << false << true;
    QTest::newRow("Caption") << Write([](TNetGradient& g) { g.setCaption(QStringLiteral("x")); }) << true
                             << false;
    QTest::newRow("TextTop") << Write([](TNetGradient& g) { g.setTextTop(1); }) << true << false;
    QTest::newRow("TextLeft") << Write([](TNetGradient& g) { g.setTextLeft(1); }) << true << false;
    QTest::newRow("Font") << Write([](TNetGradient& g) { g.setFont(pixels::testFont(30)); }) << true << true;
}

void TestNetGradient::propertyWrites()
{
    QFETCH(std::function<void(TNetGradient&)>, write);
    QFETCH(bool, drawsAtOnce);
    QFETCH(bool, asksForRepaint);

    QWidget window;
    window.resize(200, 50);
    TNetGradient gradient(&window);
    window.show();
    // A window that is not yet on screen gets no paint events, so nothing could be counted before
    // this.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Clears the paints caused by showing the window; the counter is installed after that and
    // starts from the property write alone.
    QCoreApplication::processEvents();
    PaintCounter counter;
    gradient.installEventFilter(&counter);

    write(gradient);
    // No events have been processed since the write, so a paint counted here was made inside the
    // setter.
    QCOMPARE(counter.paints, drawsAtOnce ? 1 : 0);
    const int atOnce = counter.paints;
    QCoreApplication::processEvents();
    // A requested repaint may take several rounds of the event loop, so this waits for it and
    // accepts more than one. Without a request the count must stay as it was.
    if (asksForRepaint)
        QTRY_VERIFY(counter.paints > atOnce);
    else
        QCOMPARE(counter.paints, atOnce);
}

// A count out of range is moved to the nearest limit and not refused: 0 reads back as 1 and 1000
// as 255.
void TestNetGradient::bandCountKeptInRange()
{
    TNetGradient gradient;
    gradient.setNumberOfColors(0);
    QCOMPARE(gradient.numberOfColors(), 1);
    gradient.setNumberOfColors(1000);
    QCOMPARE(gradient.numberOfColors(), 255);
}

QTEST_MAIN(TestNetGradient)
#include "tst_netgradient.moc"
