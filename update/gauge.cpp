/*
 * Turns a position within a range into a bar and a percentage text, both drawn from the same
 * clamped value.
 */
#include "update/gauge.h"

#include <QPainter>

#include <algorithm>

TGauge::TGauge(QWidget* parent) : QWidget(parent) {}

void TGauge::setProgress(int value)
{
    if (value == m_progress)
        return;
    m_progress = value;
    update();
}

void TGauge::setMinValue(int value)
{
    m_min = value;
    update();
}

void TGauge::setMaxValue(int value)
{
    m_max = value;
    update();
}

void TGauge::setForeColor(const QColor& color)
{
    m_foreColor = color;
    update();
}

int TGauge::percentDone() const
{
    // An empty or inverted range shows 0, which also keeps std::clamp from crossed bounds and the
    // division from a zero.
    if (m_max <= m_min)
        return 0;
    const int clamped = std::clamp(m_progress, m_min, m_max);
    // Widened before multiplying, because 30000000 * 100 overflows an int; 30000000 of 40000000
    // gives 75, fractions cut off.
    return static_cast<int>(static_cast<qint64>(clamped - m_min) * 100 / (m_max - m_min));
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    p.fillRect(rect(), Qt::white);
    const int percent = percentDone();
    const int filled = (width() - 2) * percent / 100;
    p.fillRect(QRect(1, 1, filled, height() - 2), m_foreColor);
    p.setPen(Qt::black);
    p.drawRect(frame);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
}
