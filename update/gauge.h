// A horizontal bar gauge: the bar in the fill colour on white, with the value as a percentage
// text on top. Values outside the range are shown at the nearest end.
#pragma once

#include <QColor>
#include <QWidget>

class TGauge final : public QWidget
{
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    int progress() const { return m_progress; }
    void setProgress(int value);
    int minValue() const { return m_min; }
    int maxValue() const { return m_max; }
    void setMinValue(int value);
    void setMaxValue(int value);
    QColor foreColor() const { return m_foreColor; }
    void setForeColor(const QColor& color);
    // The percentage the gauge shows, after clamping to the range.
    int percentDone() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_min = 0;
    int m_max = 100;
    int m_progress = 0;
    QColor m_foreColor = Qt::black;
};
