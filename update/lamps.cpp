#include "update/lamps.h"

#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

namespace zu::update {

namespace {

QPixmap drawLamp(const QColor& colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Lit from the upper left, as a glass ball.
    QRadialGradient ball(QPointF(6, 5), 9);
    ball.setColorAt(0, colour.lighter(190));
    ball.setColorAt(0.5, colour);
    ball.setColorAt(1, colour.darker(170));
    p.setBrush(ball);
    p.setPen(QPen(colour.darker(220), 1));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return pixmap;
}

} // namespace

LampIcons::LampIcons()
{
    static constexpr std::array<QRgb, LampCount> colours = {
        qRgb(0, 160, 0), qRgb(0, 160, 0), qRgb(0, 70, 220), qRgb(255, 140, 0), qRgb(220, 0, 0)};
    for (size_t i = 0; i < colours.size(); ++i)
        m_icons[i] = QIcon(drawLamp(QColor(colours[i])));
}

QIcon LampIcons::icon(int index) const
{
    return index >= 0 && index < LampCount ? m_icons[size_t(index)] : QIcon();
}

} // namespace zu::update
