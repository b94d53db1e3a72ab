/*
 * Wraps and paints the label's text itself instead of leaving that to QLabel. Measuring and
 * painting go through the same layout routine, so for equal widths they break lines alike. Each
 * builds a fresh layout, so no layout outlives a call.
 */
#include "forms/wraplabel.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

qreal TWrapLabel::layOut(QTextLayout& layout, int width) const
{
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The layout places each line within this width as the alignment says.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

int TWrapLabel::heightForWidth(int width) const
{
    QTextLayout layout(text());
    return static_cast<int>(std::ceil(layOut(layout, width))) + 2 * margin();
}

QSize TWrapLabel::sizeHint() const
{
    // Keeps the current width and asks only for height; the margins come off because the text
    // wraps between them.
    return {width(), heightForWidth(width() - 2 * margin())};
}

QSize TWrapLabel::minimumSizeHint() const
{
    return sizeHint();
}

void TWrapLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    QTextLayout layout(text());
    const int inner = width() - 2 * margin();
    const qreal height = layOut(layout, inner);
    qreal top = margin();
    // Centres the text block in the label's full height: 20 high in 50 starts at 15.
    if (alignment() & Qt::AlignVCenter)
        top = (this->height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top = this->height() - margin() - height;
    layout.draw(&painter, QPointF(margin(), top));
}
