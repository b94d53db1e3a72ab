// The gradient backdrop of the gate and the notice: vertical bands from one colour to another,
// with one line of caption drawn over them without a background.
#pragma once

#include "controls/colors.h"

#include <QString>
#include <QWidget>

class QPainter;

enum TFillDirection : quint8 { fdLeftToRight, fdRightToLeft };

class TNetGradient final : public QWidget
{
    Q_OBJECT
public:
    explicit TNetGradient(QWidget* parent = nullptr);

    // Colours of the begin and end side; system colours follow the palette at every drawing.
    // Written: draws at once, then asks for a repaint.
    TColor beginColor() const { return m_beginColor; }
    void setBeginColor(TColor color);
    TColor endColor() const { return m_endColor; }
    void setEndColor(TColor color);

    // Which side the begin colour is on. Written with a new value: draws at once, then asks for a repaint.
    TFillDirection fillDirection() const { return m_direction; }
    void setFillDirection(TFillDirection direction);

    // Number of bands, 1..255 (other values are brought into that range). Written: asks for a repaint.
    int numberOfColors() const { return m_numberOfColors; }
    void setNumberOfColors(int count);

    // Stored only; neither the size nor the drawing depends on it. Written: asks for a repaint.
    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool on);

    // The caption line and its top-left corner. Written: draws at once, without a repaint request.
    // Its font is the widget's font (QWidget::setFont, or a style sheet), which also draws at once.
    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    int textTop() const { return m_textTop; }
    void setTextTop(int top);
    int textLeft() const { return m_textLeft; }
    void setTextLeft(int left);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void drawAtOnce();
    void DrawGradient(QPainter& painter) const;

    TFillDirection m_direction = fdLeftToRight;
    TColor m_beginColor = clGray;
    TColor m_endColor = clBtnFace;
    bool m_autoSize = false;
    int m_numberOfColors = 255;
    QString m_caption = QStringLiteral("TNetGradient");
    int m_textTop = 5;
    int m_textLeft = 12;
};
