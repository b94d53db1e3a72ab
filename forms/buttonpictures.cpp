/*
 * Paints a button's icon by hand on a 16 by 16 pixmap and hands it to the button. The drawing is
 * redone on every call, with no shared state.
 */
#include "forms/buttonpictures.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap draw(ButtonPicture picture)
{
    QPixmap pixmap(16, 16);
    // A new pixmap's contents are undefined; clearing it lets the button show through around the
    // drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case ButtonPicture::Continue: { // green tick
        p.setPen(QPen(QColor(0, 128, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(2, 9);
        tick.lineTo(6, 13);
        tick.lineTo(14, 3);
        p.drawPath(tick);
        break;
    }
    case ButtonPicture::Exit: // door with a red arrow
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(160, 110, 40));
        p.drawRect(1, 1, 8, 14);
        p.setPen(QPen(QColor(200, 0, 0), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(8, 8, 15, 8);
        p.drawLine(12, 5, 15, 8);
        p.drawLine(12, 11, 15, 8);
        break;
    case ButtonPicture::Update: // blue circular arrow
        p.setPen(QPen(QColor(0, 0, 192), 2));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this
        // runs from 30 to 310 degrees, and the arrowhead sits at its start.
        p.drawArc(QRectF(2, 2, 12, 12), 30 * 16, 280 * 16);
        p.setBrush(QColor(0, 0, 192));
        p.drawPolygon(QPolygonF({QPointF(10, 0), QPointF(15, 4), QPointF(9, 6)}));
        break;
    }
    return pixmap;
}

} // namespace

void setButtonPicture(QAbstractButton* button, ButtonPicture picture)
{
    button->setIcon(QIcon(draw(picture)));
    button->setIconSize(QSize(16, 16));
}
