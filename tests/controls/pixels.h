// Small helpers for tests on rendered controls: render into a known background and find where a
// colour landed. Text in these tests is made of solid blocks in an unsmoothed font, so the pixels
// of each pass are exact and no test depends on the shapes of letters.
#pragma once

#include "controls/label3d.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QSet>
#include <QWidget>

namespace pixels {

inline const QString block = QStringLiteral("\u2588"); // a glyph that fills its cell
// Fills the upper half of its cell, so that lines of it stay apart.
inline const QString halfBlock = QStringLiteral("\u2580");

inline QFont testFont(int pixelSize = 20)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// The widget as it paints itself over `background` (nothing of its own background added).
inline QImage render(QWidget& widget, QColor background = Qt::black)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline QRect boundingBox(const QImage& image, QColor color)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                box |= QRect(x, y, 1, 1);
    return box;
}

inline int count(const QImage& image, QColor color)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == color;
    return n;
}

inline QSet<QRgb> colours(const QImage& image)
{
    QSet<QRgb> set;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            set.insert(image.pixel(x, y));
    return set;
}

// A label of fixed size in the test font, white text over whatever it is rendered on, no 3-D copies.
inline void setUpLabel(TmyLabel3D& label, const QString& caption, QSize size)
{
    label.setAutoSize(false);
    label.setFont(testFont());
    label.setTransparent(true);
    label.setFontColor(clWhite);
    label.setTextStyle(tsNone);
    label.resize(size);
    label.setCaption(caption);
}

} // namespace pixels
