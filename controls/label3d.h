// The system's three-dimensional label: the caption drawn up to three times (offset copies in
// highlight or shadow colours, then the caption on top), optionally rotated, framed, shortened
// with an ellipsis, read as a small colour/style mark-up, or acting as a web or e-mail link.
#pragma once

#include "controls/colors.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

class QEnterEvent;
class QMouseEvent;
class QPainter;
namespace zu {
class Operator;
}

enum TTextStyle : quint8 { tsNone, tsRaised, tsLightRaised, tsRecessed, tsHeavyRecessed, tsShadow };
enum TBorderType : quint8 { btDefault, btRecessed, btRaised };
enum TLabelStyle : quint8 { lsDefault, lsWWWAddress, lsEMailAddress };
enum TEllipsesStyle : quint8 { esNone, esEnd, esPath };

class TmyLabel3D final : public QWidget
{
    Q_OBJECT
public:
    // How a pass tints the colours named in the caption mark-up.
    enum class Tint { None, Lighten, Darken };

    // Where a rotated caption starts relative to its rectangle, and the extent of the rotated text.
    struct RotatedPlacement
    {
        QPoint offset;
        QSize extent;
    };

    explicit TmyLabel3D(QWidget* parent = nullptr);

    // --- Caption and text layout (the label base's properties) ---
    // Written: the label sizes itself to the caption when autoSize is on, and repaints.
    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    // Horizontal bits: left, right or centred lines (AlignLeft is the default). Vertical bits: the
    // layout, AlignTop (default), AlignVCenter or AlignBottom; the last two draw one line, centred
    // or at the bottom, whatever wordWrap says.
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    bool wordWrap() const { return m_wordWrap; }
    void setWordWrap(bool on);
    // On (the default): "&" underlines the next character and "&&" draws one "&".
    bool showAccelChar() const { return m_showAccelChar; }
    void setShowAccelChar(bool on);
    // On (the default): the label takes the size of its caption (with wordWrap, only the height);
    // from the moment it is first polished (shown or rendered), so that a form can set it up first.
    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool on);
    // Off (the default): the whole label is first filled with color().
    bool transparent() const { return m_transparent; }
    void setTransparent(bool on);
    TColor color() const { return m_color; }
    void setColor(TColor color);
    // The text colour (the font's colour); the font itself is the widget's font (QWidget::setFont).
    TColor fontColor() const { return m_fontColor; }
    void setFontColor(TColor color);

    // --- Three-dimensional look ---
    TTextStyle textStyle() const { return m_textStyle; }
    void setTextStyle(TTextStyle style);
    // Offset in pixels of the extra copies.
    int shift() const { return m_shift; }
    void setShift(int shift);
    // The shadow and highlight colours of the extra copies (clBtnShadow and clBtnHighlight at first).
    void SetColorRR(TColor recessColor, TColor raiseColor);
    TColor recessColor() const { return m_colorRecess; }
    TColor raiseColor() const { return m_colorRaise; }

    // --- Border ---
    bool border() const { return m_border; }
    void setBorder(bool on);
    // The btDefault outline's colour, also the colour of tsRaised's offset copy.
    TColor borderColor() const { return m_borderColor; }
    void setBorderColor(TColor color);
    // Number of border passes and the pen width.
    int borderWidth() const { return m_borderWidth; }
    void setBorderWidth(int width);
    Qt::PenStyle borderPenStyle() const { return m_borderStyle; }
    void setBorderPenStyle(Qt::PenStyle style);
    TBorderType borderType() const { return m_borderType; }
    void setBorderType(TBorderType type);

    // --- Rotation: degrees counter-clockwise; kept within 0..360 (-90 is stored as 270, 720 as 360) ---
    int escapement() const { return m_escapement; }
    void setEscapement(int degrees);

    // esEnd / esPath switch autoSize off.
    TEllipsesStyle ellipsesStyle() const { return m_ellipsesStyle; }
    void setEllipsesStyle(TEllipsesStyle style);

    // Caption mark-up: <b> <i> <u> <c:name> and their closing tags (unrotated captions only).
    bool colored() const { return m_colored; }
    void setColored(bool on);

    // --- Links ---
    // lsWWWAddress opens address() on a click, lsEMailAddress "mailto:" + address(); the target goes
    // to the operator's default handler. Without an operator a click opens nothing.
    TLabelStyle labelStyle() const { return m_labelStyle; }
    void setLabelStyle(TLabelStyle style);
    QString address() const { return m_address; }
    void setAddress(const QString& address);
    void setOperator(zu::Operator* op) { m_operator = op; }

    // Pure helpers of the drawing, public for their own sake.
    static int normalizedEscapement(int degrees);
    static RotatedPlacement rotatedPlacement(int degrees, QSize textExtent);
    static TColor LightenColor(TColor color, int percent);
    static TColor DarkenColor(TColor color, int percent);

signals:
    void clicked();      // every click, link or not
    void mouseEntered(); // the pointer came in
    void mouseExited();  // the pointer left

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Click();
    void adjustBounds();
    bool isLink() const { return m_labelStyle != lsDefault; }
    int textFlags() const;
    void drawBorder(QPainter& painter) const;
    void DrawLabelText(QPainter& painter, const QRect& rect, int flags);
    void drawPass(QPainter& painter, const QRect& rect, int flags, TColor color, Tint tint);
    void drawPlainText(QPainter& painter, const QRect& rect, int flags) const;
    void DrawRotatedText(QPainter& painter, const QRect& rect);
    void PlaceRotatedText(QRect& rect);
    void DrawMarkupText(QPainter& painter, const QRect& rect, TColor defaultColor, Tint tint) const;
    int RenderMarkupLine(QPainter& painter, const QRect& rect, const QString& line, TColor defaultColor,
                         Tint tint, bool measureOnly) const;

    QString m_caption;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
    bool m_wordWrap = false;
    bool m_showAccelChar = true;
    bool m_autoSize = true;
    bool m_transparent = false;
    TColor m_color = clBtnFace;
    TColor m_fontColor = clWindowText;

    int m_escapement = 0;
    TTextStyle m_textStyle = tsRaised;
    TLabelStyle m_labelStyle = lsDefault;
    TColor m_colorRecess = clBtnShadow;
    TColor m_colorRaise = clBtnHighlight;
    TColor m_activeColor = clRed;
    TColor m_oldColor = 0;
    QString m_address;
    TColor m_borderColor = clRed;
    int m_borderWidth = 1;
    Qt::PenStyle m_borderStyle = Qt::SolidLine;
    TBorderType m_borderType = btDefault;
    bool m_border = false;
    TEllipsesStyle m_ellipsesStyle = esNone;
    int m_shift = 1;
    bool m_colored = false;
    bool m_pressed = false;
    zu::Operator* m_operator = nullptr;
};
