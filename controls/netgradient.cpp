/*
 * Paints a horizontal gradient as a row of solid colour bands with one line of text over them.
 * Setters store a value and most then call drawAtOnce, which repaints synchronously if the widget
 * is visible. Painting always starts from the stored fields, so nothing is cached between paints
 * and setters may come in any order.
 */
#include "controls/netgradient.h"

#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace {

// a × b / c over 64 bits, rounded to nearest with halves away from zero, as Windows does it.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The product is widened first because two ints multiplied could overflow 32 bits.
    qint64 product = qint64(a) * b;
    qint64 divisor = c;
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    // Half the divisor is added away from zero before the truncating division: -255 * 1 / 2
    // becomes (-255 - 1) / 2 = -128.
    const qint64 half = divisor / 2;
    return int(product < 0 ? (product - half) / divisor : (product + half) / divisor);
}

} // namespace

TNetGradient::TNetGradient(QWidget* parent) : QWidget(parent)
{
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    resize(400, 25);
}

void TNetGradient::setBeginColor(TColor color)
{
    m_beginColor = color;
    drawAtOnce();
    update();
}

void TNetGradient::setEndColor(TColor color)
{
    m_endColor = color;
    drawAtOnce();
    update();
}

void TNetGradient::setFillDirection(TFillDirection direction)
{
    if (direction == m_direction)
        return;
    m_direction = direction;
    drawAtOnce();
    update();
}

void TNetGradient::setNumberOfColors(int count)
{
    // At least one band is kept, so the band edges never divide by zero.
    m_numberOfColors = std::clamp(count, 1, 255);
    update();
}

void TNetGradient::setAutoSize(bool on)
{
    m_autoSize = on;
    update();
}

void TNetGradient::setCaption(const QString& caption)
{
    m_caption = caption;
    drawAtOnce();
}

void TNetGradient::setTextTop(int top)
{
    m_textTop = top;
    drawAtOnce();
}

void TNetGradient::setTextLeft(int left)
{
    m_textLeft = left;
    drawAtOnce();
}

void TNetGradient::drawAtOnce()
{
    // A control that is not on screen yet has nothing to draw on; its first paint shows the values.
    if (isVisible())
        repaint();
}

void TNetGradient::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        drawAtOnce();
    QWidget::changeEvent(event);
}

void TNetGradient::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawGradient(painter);
}

void TNetGradient::DrawGradient(QPainter& painter) const
{
    const int width = this->width();
    const int height = this->height();
    if (width > 0 && height > 0) {
        // QImage starts uninitialised; the bands must cover every pixel.
        QImage bitmap(width, height, QImage::Format_RGB32);
        const TColor begin = ColorToRGB(m_beginColor, palette());
        const TColor end = ColorToRGB(m_endColor, palette());
        // Any direction other than fdLeftToRight only swaps the end colours; bands are still laid
        // out from the left.
        const TColor start = m_direction == fdLeftToRight ? begin : end;
        const TColor finish = m_direction == fdLeftToRight ? end : begin;
        const int startRed = redOf(start), startGreen = greenOf(start), startBlue = blueOf(start);
        const int diffRed = redOf(finish) - startRed;
        const int diffGreen = greenOf(finish) - startGreen;
        const int diffBlue = blueOf(finish) - startBlue;
        const int bands = m_numberOfColors;

        QPainter bands_painter(&bitmap);
        for (int i = 0; i < bands; ++i) {
            // Each band starts where the previous one ended, leaving no gaps. Three bands over 400
            // pixels have edges 0, 133, 267 and 400.
            const int left = MulDiv(i, width, bands);
            const int right = MulDiv(i + 1, width, bands);
            int red = startRed, green = startGreen, blue = startBlue;
            // Dividing by bands - 1 gives the last band exactly the finish colour; a single band
            // would divide by zero, so it keeps the start colour.
            if (bands >= 2) {
                red += MulDiv(i, diffRed, bands - 1);
                green += MulDiv(i, diffGreen, bands - 1);
                blue += MulDiv(i, diffBlue, bands - 1);
            }
            // With more bands than pixels, some have no width and are skipped.
            if (right > left)
                bands_painter.fillRect(QRect(left, 0, right - left, height), QColor(red, green, blue));
        }
        bands_painter.end();
        painter.drawImage(0, 0, bitmap);
    }

    // One plain line over the bands, no background box.
    painter.setFont(font());
    painter.setPen(toQColor(clWindowText, palette()));
    painter.setBackgroundMode(Qt::TransparentMode);
    // drawText takes the baseline, so adding the ascent makes m_textTop the top of the text.
    painter.drawText(QPoint(m_textLeft, m_textTop + QFontMetrics(font()).ascent()), m_caption);
}
