/*
 * A label widget that draws its caption flat or with raised, recessed or shadow effects,
 * optionally framed, rotated, shortened or with inline mark-up, and that can act as a link.
 * paintEvent fills the background, draws the border and calls DrawLabelText, which runs drawPass
 * for each shifted copy and last for the caption; drawPass chooses the rotated, mark-up or plain
 * renderer. Setters store their value and, where the look depends on it, ask for a repaint; those
 * that affect the measured size call adjustBounds first, which does nothing until the widget is
 * polished. The pointer handlers change font, colour and cursor for links and turn a press and
 * release into Click.
 */
#include "controls/label3d.h"

#include "platform/core/error.h"
#include "platform/core/operator.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace {

// The text-output flags of the platform, kept as such because the painting rules are stated in them.
constexpr int DT_LEFT = 0x0;
constexpr int DT_CENTER = 0x1;
constexpr int DT_RIGHT = 0x2;
constexpr int DT_VCENTER = 0x4;
constexpr int DT_BOTTOM = 0x8;
constexpr int DT_WORDBREAK = 0x10;
// drawPlainText honours DT_VCENTER and DT_BOTTOM only together with this flag.
constexpr int DT_SINGLELINE = 0x20;
constexpr int DT_EXPANDTABS = 0x40;
constexpr int DT_NOPREFIX = 0x800;
constexpr int DT_PATH_ELLIPSIS = 0x4000;
constexpr int DT_END_ELLIPSIS = 0x8000;

// Applied only to colours named inside mark-up, when a shifted copy of the caption is drawn; the
// pass's own colour is used as given.
constexpr int tintPercent = 10;
constexpr auto mailtoScheme = QLatin1StringView("mailto:");

// num / den rounded to the nearest integer, a half to the even neighbour (den > 0).
int roundHalfEven(int num, int den)
{
    // Integer division truncates towards zero, so the rounding is done on the absolute value and
    // the sign put back. With den 100, 2550 gives 25 rest 50, a tie on an odd quotient, so 26; 250
    // gives 2 rest 50 and stays 2.
    const int sign = num < 0 ? -1 : 1;
    num = std::abs(num);
    int q = num / den;
    const int twiceRest = 2 * (num % den);
    if (twiceRest > den || (twiceRest == den && (q & 1) != 0))
        ++q;
    return sign * q;
}

// Caption lines for the mark-up: CR LF, CR and LF each end a line; a break at the very end starts
// no further line, and an empty caption has none.
QStringList markupLines(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            // Skips the LF of a CR LF pair, which would otherwise add an empty line of its own.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            // Added even when empty, so that blank lines inside the caption keep their height:
            // "a\n\nb" gives "a", "" and "b".
            lines << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

// The pairs must be replaced first: with the single CRs done first, each CR LF would turn into two
// line feeds.
QString withLineFeeds(QString text)
{
    text.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// Passes on just the two flags that change a line's width, so a hidden accelerator mark is not
// counted and tabs are expanded as in the drawing.
int textWidth(const QFontMetrics& fm, int qtFlags, const QString& text)
{
    return fm.size(qtFlags & (Qt::TextShowMnemonic | Qt::TextExpandTabs), text).width();
}

// Shortens one line to `width`: at the end, or in the middle of a path, keeping as much as possible
// of what follows its last backslash.
QString elided(const QFontMetrics& fm, int qtFlags, const QString& line, int width, TEllipsesStyle style)
{
    if (textWidth(fm, qtFlags, line) <= width)
        return line;
    const int mnemonic = qtFlags & Qt::TextShowMnemonic;
    if (style == esEnd)
        return fm.elidedText(line, Qt::ElideRight, width, mnemonic);
    const QString dots = QStringLiteral("...");
    const qsizetype slash = line.lastIndexOf(u'\\');
    // Without a backslash there is no last path part to protect, so the end of the text is kept
    // and its start is cut.
    if (slash < 0)
        return fm.elidedText(line, Qt::ElideLeft, width, mnemonic);
    const QString tail = line.mid(slash);
    // When even the dots and the last part are too wide, the head is given up entirely and the
    // rest is cut at its right end.
    if (textWidth(fm, qtFlags, dots + tail) > width)
        return fm.elidedText(dots + tail, Qt::ElideRight, width, mnemonic);
    QString head = line.left(slash);
    // Drops one character at a time and measures again. The loop may empty the head; what is left
    // then, dots plus tail, is known to fit from the test above. A long path such as
    // "C:\data\old\file.txt" can end as "C:\da...\file.txt".
    while (!head.isEmpty() && textWidth(fm, qtFlags, head + dots + tail) > width)
        head.chop(1);
    return head + dots + tail;
}

} // namespace

// Starts from the widget's current font, so only the family changes and its size and weight are
// kept.
TmyLabel3D::TmyLabel3D(QWidget* parent) : QWidget(parent)
{
    QFont arial = font();
    arial.setFamily(QStringLiteral("Arial"));
    setFont(arial);
}

// --- Label base properties ---

void TmyLabel3D::setCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    adjustBounds();
    update();
}

// No new measurement: the alignment does not enter into the size, and adjustBounds uses it only to
// decide which edge stays put.
void TmyLabel3D::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TmyLabel3D::setWordWrap(bool on)
{
    if (on == m_wordWrap)
        return;
    m_wordWrap = on;
    adjustBounds();
    update();
}

void TmyLabel3D::setShowAccelChar(bool on)
{
    if (on == m_showAccelChar)
        return;
    m_showAccelChar = on;
    adjustBounds();
    update();
}

// Switching it off leaves the label at its present size, since adjustBounds then returns at once.
void TmyLabel3D::setAutoSize(bool on)
{
    m_autoSize = on;
    adjustBounds();
}

void TmyLabel3D::setTransparent(bool on)
{
    m_transparent = on;
    update();
}

// The value is stored unresolved, so a system colour follows the palette at each paint.
void TmyLabel3D::setColor(TColor color)
{
    m_color = color;
    update();
}

void TmyLabel3D::setFontColor(TColor color)
{
    m_fontColor = color;
    update();
}

// --- Own properties ---

void TmyLabel3D::setTextStyle(TTextStyle style)
{
    if (style == m_textStyle)
        return;
    m_textStyle = style;
    update();
}

// Pixels by which effect copies are moved, both across and down. Zero puts them exactly under the
// caption; a negative value swaps the sides.
void TmyLabel3D::setShift(int shift)
{
    if (shift == m_shift)
        return;
    m_shift = shift;
    update();
}

// Takes both effect colours together so that changing the two costs a single repaint request, and
// none when neither differs.
void TmyLabel3D::SetColorRR(TColor recessColor, TColor raiseColor)
{
    bool changed = false;
    if (recessColor != m_colorRecess) {
        m_colorRecess = recessColor;
        changed = true;
    }
    if (raiseColor != m_colorRaise) {
        m_colorRaise = raiseColor;
        changed = true;
    }
    if (changed)
        update();
}

void TmyLabel3D::setBorder(bool on)
{
    m_border = on;
    update();
}

void TmyLabel3D::setBorderColor(TColor color)
{
    m_borderColor = color;
    update();
}

// Serves as both the pen width and the number of nested frames in drawBorder. Any value is stored;
// paintEvent draws no frame for zero or less.
void TmyLabel3D::setBorderWidth(int width)
{
    m_borderWidth = width;
    update();
}

void TmyLabel3D::setBorderPenStyle(Qt::PenStyle style)
{
    m_borderStyle = style;
    update();
}

void TmyLabel3D::setBorderType(TBorderType type)
{
    if (type == m_borderType)
        return;
    m_borderType = type;
    update();
}

void TmyLabel3D::setEscapement(int degrees)
{
    // Compared before normalising: writing 720 over a stored 360 still repaints.
    if (degrees == m_escapement)
        return;
    // The stored angle lies in 0..360. Zero selects unrotated drawing, while 360 counts as rotated
    // and goes through the rotated renderer.
    m_escapement = normalizedEscapement(degrees);
    adjustBounds();
    update();
}

void TmyLabel3D::setEllipsesStyle(TEllipsesStyle style)
{
    if (style == m_ellipsesStyle)
        return;
    // An auto-sized label grows to fit its caption, which would leave nothing to shorten. Going
    // back to esNone does not switch auto-size on again.
    if (style != esNone)
        m_autoSize = false;
    m_ellipsesStyle = style;
    update();
}

void TmyLabel3D::setColored(bool on)
{
    if (on == m_colored)
        return;
    m_colored = on;
    update();
}

// No repaint is asked for because the painting code does not read the style; the pointer handlers
// and Click do.
void TmyLabel3D::setLabelStyle(TLabelStyle style)
{
    m_labelStyle = style;
}

void TmyLabel3D::setAddress(const QString& address)
{
    m_address = address;
}

// --- Pure helpers ---

int TmyLabel3D::normalizedEscapement(int degrees)
{
    // Brings any angle into 0..360: -90 becomes 270 and 450 becomes 90. Positive full turns end at
    // 360 rather than 0 (720 gives 720 - 360 * 1), while -360 gives 0.
    if (degrees < 0)
        return (degrees % 360 + 360) % 360;
    if (degrees > 360)
        return degrees - 360 * ((degrees - 1) / 360);
    return degrees;
}

// Finds the box around the text turned counter-clockwise, and where the text's own top-left corner
// must lie so that this box starts at (0, 0). A 100 x 20 text at 90 degrees reads upwards: its
// corner goes to (0, 100) and the box is 20 x 100. At 180 degrees the corner goes to (100, 20).
// Expects an angle already normalised to 0..360.
TmyLabel3D::RotatedPlacement TmyLabel3D::rotatedPlacement(int degrees, QSize textExtent)
{
    const double cx = textExtent.width();
    const double cy = textExtent.height();
    const auto rad = [](double deg) { return deg * std::numbers::pi / 180.0; };
    const double theta = rad(degrees);
    const auto trunc = [](double v) { return int(std::trunc(v)); };

    int dx = 0;
    int dy = 0;
    // One case per quarter turn, because a different corner of the text touches the left and top
    // sides of the box in each.
    if (degrees <= 90) {
        dy = trunc(std::sin(theta) * cx);
    } else if (degrees <= 180) {
        dx = trunc(-std::cos(theta) * cx);
        dy = trunc(std::sin(theta) * cx + std::cos(rad(180 - degrees)) * cy);
    } else if (degrees <= 270) {
        dx = trunc(-std::cos(theta) * cx + std::sin(rad(degrees - 180)) * cy);
        dy = trunc(std::sin(rad(270 - degrees)) * cy);
    } else {
        dx = trunc(std::sin(rad(360 - degrees)) * cy);
    }
    // Each product loses its fraction before the sum: at 45 degrees a 100 x 20 text gives 70 + 14
    // = 84, although the exact value is about 84.85.
    const int width = std::abs(trunc(std::cos(theta) * cx)) + std::abs(trunc(std::sin(theta) * cy));
    const int height = std::abs(trunc(std::sin(theta) * cx)) + std::abs(trunc(std::cos(theta) * cy));
    return {QPoint(dx, dy), QSize(width, height)};
}

// Keeps `percent` of each channel, so a small value means a very dark result: at 10, a channel of
// 255 becomes 26 and 200 becomes 20.
TColor TmyLabel3D::DarkenColor(TColor color, int percent)
{
    const auto channel = [percent](int c) { return roundHalfEven(c * percent, 100); };
    return rgbColor(channel(redOf(color)), channel(greenOf(color)), channel(blueOf(color)));
}

// Scales each channel down to `percent` and lifts it by the remainder of the range, so the result
// lies near white for a small value: at 10, black becomes 230 in every channel.
TColor TmyLabel3D::LightenColor(TColor color, int percent)
{
    // Round(255 - percent / 100 × 255) in exact arithmetic: 230 for 10 %, the half going to even.
    const int lift = roundHalfEven(25500 - percent * 255, 100);
    const auto channel = [percent, lift](int c) {
        // The two roundings can add up to more than a byte: at 10 %, 255 gives 26 + 230 = 256.
        // Without the cap, rgbColor would mask that to 0.
        return std::min(roundHalfEven(c * percent, 100) + lift, 255);
    };
    return rgbColor(channel(redOf(color)), channel(greenOf(color)), channel(blueOf(color)));
}

// --- Size ---

void TmyLabel3D::adjustBounds()
{
    // While a form is still being set up the settings arrive one by one (caption before word wrap);
    // the size is taken once they are complete, when the label is first polished.
    if (!m_autoSize || !testAttribute(Qt::WA_WState_Polished))
        return;
    const QFontMetrics fm(font());
    // Uses the same formula and the same measurements as PlaceRotatedText, so that the size set
    // here agrees with the one found while painting.
    if (m_escapement != 0) {
        resize(rotatedPlacement(m_escapement, QSize(fm.horizontalAdvance(m_caption), fm.height())).extent);
        return;
    }
    // As plain text: an empty caption (or a lone accelerator mark) still measures one blank line.
    QString text = withLineFeeds(m_caption);
    if (text.isEmpty() || (m_showAccelChar && text == QLatin1StringView("&")))
        text += u' ';
    int flags = Qt::TextExpandTabs | (m_showAccelChar ? Qt::TextShowMnemonic : 0);
    QSize size;
    if (m_wordWrap) {
        // A wrapped caption keeps the label's width and takes the height of its lines.
        flags |= Qt::TextWordWrap;
        // The rectangle is given far more height than a caption needs; only its width matters for
        // wrapping, and only the resulting height is taken.
        size = QSize(width(), fm.boundingRect(QRect(0, 0, width(), 1 << 20), flags, text).height());
    } else {
        size = fm.size(flags, text);
    }
    int left = x();
    // Keeps the right edge in place: a label at x 100 and 80 wide that shrinks to 50 moves to x
    // 130, so it still ends at 180.
    if ((m_alignment & Qt::AlignHorizontal_Mask) == Qt::AlignRight)
        left += width() - size.width();
    setGeometry(left, y(), size.width(), size.height());
}

// --- Painting ---

bool TmyLabel3D::event(QEvent* event)
{
    // The base class must handle the event first: its Polish handling sets the attribute that
    // adjustBounds tests, and without it no size would be taken.
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::Polish)
        adjustBounds();
    return result;
}

void TmyLabel3D::changeEvent(QEvent* event)
{
    // Also reached through setFont in enterEvent and leaveEvent, so an underlined link is measured
    // again.
    if (event->type() == QEvent::FontChange)
        adjustBounds();
    QWidget::changeEvent(event);
}

// Covers only wrapping, tabs and horizontal alignment. DrawLabelText adds the accelerator,
// ellipsis and vertical flags.
int TmyLabel3D::textFlags() const
{
    int flags = DT_EXPANDTABS;
    if (m_wordWrap)
        flags |= DT_WORDBREAK;
    switch (m_alignment & Qt::AlignHorizontal_Mask) {
    case Qt::AlignRight:
        flags |= DT_RIGHT;
        break;
    case Qt::AlignHCenter:
        flags |= DT_CENTER;
        break;
    // Any other horizontal alignment, justified included, is drawn from the left.
    default:
        flags |= DT_LEFT;
        break;
    }
    return flags;
}

void TmyLabel3D::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_transparent)
        painter.fillRect(rect(), toQColor(m_color, palette()));
    // Without a brush, the rectangles of drawBorder are outlines and leave the background visible.
    painter.setBrush(Qt::NoBrush);
    painter.setBackgroundMode(Qt::TransparentMode);
    if (m_border && m_borderWidth > 0)
        drawBorder(painter);
    DrawLabelText(painter, rect(), textFlags());
}

// Draws one frame per unit of border width, each a pixel further in than the last, and all with a
// pen of the full width. A width of 3 gives frames inset by 1, 2 and 3 pixels.
void TmyLabel3D::drawBorder(QPainter& painter) const
{
    QPen pen(toQColor(m_borderColor, palette()), m_borderWidth, m_borderStyle);
    const QColor grey = toQColor(0x808080);
    const QColor white = toQColor(clWhite);
    QRect work = rect();
    for (int pass = 1; pass <= m_borderWidth; ++pass) {
        work.adjust(1, 1, -1, -1);
        // A small label can run out of room before all passes are done.
        if (work.width() <= 0 || work.height() <= 0)
            break;
        if (m_borderType == btDefault) {
            pen.setColor(toQColor(m_borderColor, palette()));
            painter.setPen(pen);
            // drawRect's outline reaches one pixel beyond the width and height it is given, hence
            // the - 1.
            painter.drawRect(work.x(), work.y(), work.width() - 1, work.height() - 1);
            continue;
        }
        // The frame is one pixel smaller than the working rectangle; its top and left edges are
        // drawn first, then the right and bottom ones over the shared corners.
        const int left = work.x();
        const int top = work.y();
        // For a label 100 wide, the first pass works on x 1..98 and puts the right edge at 97.
        const int right = work.x() + work.width() - 2;
        const int bottom = work.y() + work.height() - 2;
        // Grey above and white below looks sunken under light from the top left; any other
        // non-default type swaps the two and looks raised.
        const QColor& topLeft = m_borderType == btRecessed ? grey : white;
        const QColor& bottomRight = m_borderType == btRecessed ? white : grey;
        pen.setColor(topLeft);
        painter.setPen(pen);
        painter.drawLine(left, top, right, top);
        painter.drawLine(left, top, left, bottom);
        pen.setColor(bottomRight);
        painter.setPen(pen);
        painter.drawLine(right, bottom, right, top);
        painter.drawLine(right, bottom, left, bottom);
    }
}

void TmyLabel3D::DrawLabelText(QPainter& painter, const QRect& rect, int flags)
{
    if (!m_showAccelChar)
        flags |= DT_NOPREFIX;
    if (m_ellipsesStyle == esEnd)
        flags |= DT_END_ELLIPSIS;
    else if (m_ellipsesStyle == esPath)
        flags |= DT_PATH_ELLIPSIS;
    // Centre and bottom bring the single-line flag with them, and drawPlainText tests that flag
    // before word wrap, so such a caption is drawn unwrapped on one line. Top alignment keeps
    // several lines possible.
    switch (m_alignment & Qt::AlignVertical_Mask) {
    case Qt::AlignVCenter:
        flags |= DT_VCENTER | DT_SINGLELINE;
        break;
    case Qt::AlignBottom:
        flags |= DT_BOTTOM | DT_SINGLELINE;
        break;
    default:
        break;
    }
    painter.setFont(font());

    const QPoint down(m_shift, m_shift);
    const QPoint up(-m_shift, -m_shift);
    // Copies drawn here are partly covered by the caption drawn after them. With a shift of 1,
    // `down` moves a copy by (1, 1) and `up` by (-1, -1), so a strip shows at the lower right or
    // upper left. The tint tells the mark-up renderer which way to alter colours named in the
    // caption.
    switch (m_textStyle) {
    case tsNone:
        break;
    case tsRaised:
        drawPass(painter, rect.translated(down), flags, m_borderColor, Tint::Darken);
        break;
    case tsLightRaised:
        drawPass(painter, rect.translated(down), flags, m_colorRecess, Tint::Darken);
        drawPass(painter, rect.translated(up), flags, m_colorRaise, Tint::Lighten);
        break;
    case tsRecessed:
        drawPass(painter, rect.translated(down), flags, m_colorRaise, Tint::Lighten);
        break;
    case tsHeavyRecessed:
        drawPass(painter, rect.translated(down), flags, m_colorRaise, Tint::Lighten);
        drawPass(painter, rect.translated(up), flags, m_colorRecess, Tint::Darken);
        break;
    case tsShadow:
        drawPass(painter, rect.translated(down), flags, m_colorRecess, Tint::Darken);
        break;
    }
    // The caption itself, always last and on top.
    drawPass(painter, rect, flags, isEnabled() ? m_fontColor : clGrayText, Tint::None);
}

// Rotation wins over mark-up, and mark-up over plain text, so a rotated caption shows its tags as
// typed. Only the plain renderer uses `flags`, and only the mark-up one uses `tint`.
void TmyLabel3D::drawPass(QPainter& painter, const QRect& rect, int flags, TColor color, Tint tint)
{
    painter.setPen(toQColor(color, palette()));
    if (m_escapement != 0)
        DrawRotatedText(painter, rect);
    else if (m_colored)
        DrawMarkupText(painter, rect, color, tint);
    else
        drawPlainText(painter, rect, flags);
}

// Translates the platform flags into Qt's, shortens the text where asked and draws it.
void TmyLabel3D::drawPlainText(QPainter& painter, const QRect& rect, int flags) const
{
    int qtFlags = 0;
    if (flags & DT_EXPANDTABS)
        qtFlags |= Qt::TextExpandTabs;
    // The sense is reversed: the platform flag switches accelerator marks off, Qt's switches them
    // on.
    if (!(flags & DT_NOPREFIX))
        qtFlags |= Qt::TextShowMnemonic;
    // DT_LEFT is zero and can't be tested, so left is what remains when neither of the others is
    // set.
    if (flags & DT_RIGHT)
        qtFlags |= Qt::AlignRight;
    else if (flags & DT_CENTER)
        qtFlags |= Qt::AlignHCenter;
    else
        qtFlags |= Qt::AlignLeft;
    if (flags & DT_SINGLELINE) {
        qtFlags |= Qt::TextSingleLine;
        qtFlags |= (flags & DT_BOTTOM)    ? Qt::AlignBottom
                   : (flags & DT_VCENTER) ? Qt::AlignVCenter
                                          : Qt::AlignTop;
    } else {
        qtFlags |= Qt::AlignTop;
        if (flags & DT_WORDBREAK)
            qtFlags |= Qt::TextWordWrap;
    }

    QString text = withLineFeeds(m_caption);
    if (flags & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)) {
        const TEllipsesStyle style = (flags & DT_END_ELLIPSIS) ? esEnd : esPath;
        const QFontMetrics fm = painter.fontMetrics();
        // Line feeds become blanks before measuring, so the text is shortened as the one line it
        // is drawn as.
        if (flags & DT_SINGLELINE) {
            text = elided(fm, qtFlags, text.replace(u'\n', u' '), rect.width(), style);
        } else {
            // Unwrapped, every line is shortened to fit; wrapped, only the words that are wider
            // than the label on their own.
            const QChar separator = (flags & DT_WORDBREAK) ? u' ' : u'\n';
            QStringList lines = text.split(u'\n');
            for (QString& line : lines) {
                // Unwrapped, the line holds no line feed any more, so the split gives the whole
                // line as a single word. Wrapped, runs of blanks give empty words, and the join
                // below restores them.
                QStringList words = line.split(separator);
                for (QString& word : words)
                    word = elided(fm, qtFlags, word, rect.width(), style);
                line = words.join(separator);
            }
            text = lines.join(u'\n');
        }
    }
    painter.drawText(rect, qtFlags, text);
}

void TmyLabel3D::DrawRotatedText(QPainter& painter, const QRect& rect)
{
    // A copy, because PlaceRotatedText moves the rectangle it is given.
    QRect r = rect;
    PlaceRotatedText(r);
    painter.save();
    // The origin is moved before the turn, so the shift of an effect copy stays a shift on the
    // screen and does not rotate with the text.
    painter.translate(r.topLeft());
    painter.rotate(-m_escapement); // counter-clockwise on screen
    // The point is the baseline's start; going down by the ascent puts the text's top-left corner
    // on the origin, as rotatedPlacement assumes.
    painter.drawText(QPoint(0, painter.fontMetrics().ascent()), m_caption);
    // The next pass must start from an unrotated painter.
    painter.restore();
}

void TmyLabel3D::PlaceRotatedText(QRect& rect)
{
    // The whole caption is measured, however long it is.
    const QFontMetrics fm(font());
    const RotatedPlacement placement =
        rotatedPlacement(m_escapement, QSize(fm.horizontalAdvance(m_caption), fm.height()));
    // The offset applies in every case; the alignment further down only adds to it.
    rect.translate(placement.offset);
    // An auto-sized label is as wide as the rotated text, so there is no spare width to align in.
    // The resize runs only if the size differs from what adjustBounds set.
    if (m_autoSize) {
        if (size() != placement.extent)
            resize(placement.extent);
        return;
    }
    switch (m_alignment & Qt::AlignHorizontal_Mask) {
    case Qt::AlignHCenter:
        // A label 200 wide with an 84-wide box moves the text by 58.
        rect.translate((width() - placement.extent.width()) / 2, 0);
        break;
    case Qt::AlignRight:
        rect.translate(width() - placement.extent.width(), 0);
        break;
    default:
        break;
    }
}

// --- Mark-up ---

void TmyLabel3D::DrawMarkupText(QPainter& painter, const QRect& rect, TColor defaultColor, Tint tint) const
{
    // Every line advances by the height of the font set in DrawLabelText, whatever styles its tags
    // switch on.
    const int lineHeight = painter.fontMetrics().height();
    const QStringList lines = markupLines(m_caption);
    // One past the last pixel, unlike QRect::right(), so that subtracting a width gives a left
    // edge directly.
    const int right = rect.x() + rect.width();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QRect lineRect = rect;
        lineRect.setTop(rect.top() + int(i) * lineHeight);
        switch (m_alignment & Qt::AlignHorizontal_Mask) {
        case Qt::AlignRight: {
            // A dry run to learn the width. Colours don't affect it, so no tint is needed, and
            // RenderMarkupLine puts font and pen back, so the real run starts from the same state.
            const int w = RenderMarkupLine(painter, lineRect, lines[i], defaultColor, Tint::None, true);
            lineRect.setLeft(right - w);
            break;
        }
        case Qt::AlignHCenter: {
            const int w = RenderMarkupLine(painter, lineRect, lines[i], defaultColor, Tint::None, true);
            // With a rectangle from 0 to 200 and a measured width of 100, the line starts at 50.
            // Right alignment would start it at 100.
            lineRect.setLeft(lineRect.left() + (right - lineRect.left() - w) / 2);
            break;
        }
        default:
            break;
        }
        RenderMarkupLine(painter, lineRect, lines[i], defaultColor, tint, false);
    }
}

int TmyLabel3D::RenderMarkupLine(QPainter& painter, const QRect& rect, const QString& line,
                                 TColor defaultColor, Tint tint, bool measureOnly) const
{
    // Collects plain characters in `run` and draws them whenever a tag changes font or colour.
    // Font and pen are restored at the end, so a tag left open does not carry over to the next
    // line.
    const QFont ownFont = painter.font();
    // Two pixels of margin on the left, matched by two more in the returned width.
    int x = rect.left() + 2;
    const int y = rect.top();
    QString run;
    // Must be called before each change of font or pen, since the run is drawn and measured with
    // whatever the painter holds at that moment.
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        const QFontMetrics fm = painter.fontMetrics();
        if (!measureOnly)
            painter.drawText(QPoint(x, y + fm.ascent()), run);
        // Advances in the dry run too; this is how the width is measured.
        x += fm.horizontalAdvance(run);
        run.clear();
    };
    // Alters a copy of the painter's font, so styles add up: bold followed by italic gives both.
    const auto setStyle = [&painter](void (QFont::*setter)(bool), bool on) {
        QFont f = painter.font();
        (f.*setter)(on);
        painter.setFont(f);
    };
    const auto startsWith = [&line](qsizetype at, QLatin1StringView tag) {
        return QStringView(line).mid(at).startsWith(tag, Qt::CaseInsensitive);
    };

    // Maps a tag to the font setter it calls and the value it passes. A closing tag simply
    // switches the style off, without checking that it was opened.
    struct StyleTag
    {
        QLatin1StringView tag;
        void (QFont::*setter)(bool);
        bool on;
    };
    static const StyleTag styleTags[] = {
        {QLatin1StringView("<b>"), &QFont::setBold, true},
        {QLatin1StringView("</b>"), &QFont::setBold, false},
        {QLatin1StringView("<i>"), &QFont::setItalic, true},
        {QLatin1StringView("</i>"), &QFont::setItalic, false},
        {QLatin1StringView("<u>"), &QFont::setUnderline, true},
        {QLatin1StringView("</u>"), &QFont::setUnderline, false},
    };
    const QLatin1StringView colorOpen("<c:");
    const QLatin1StringView colorClose("</c>");

    qsizetype i = 0;
    while (i < line.size()) {
        if (line.at(i) == u'<') {
            const StyleTag* style = nullptr;
            // No tag in the table is the beginning of another, so at most one matches and the loop
            // needs no early exit.
            for (const StyleTag& t : styleTags)
                if (startsWith(i, t.tag))
                    style = &t;
            if (style) {
                flush();
                setStyle(style->setter, style->on);
                i += style->tag.size();
                continue;
            }
            if (startsWith(i, colorClose)) {
                flush();
                // Returns to the colour of the whole pass, not to an enclosing colour tag: colours
                // do not nest.
                painter.setPen(toQColor(defaultColor, palette()));
                i += colorClose.size();
                continue;
            }
            if (startsWith(i, colorOpen)) {
                flush();
                const qsizetype nameStart = i + colorOpen.size();
                // Without a closing ">", the rest of the line is taken as the name, and `i` then
                // moves past the end and stops the loop.
                qsizetype end = line.indexOf(u'>', nameStart);
                if (end < 0)
                    end = line.size();
                const QString name = line.mid(nameStart, end - nameStart);
                // "$..." is a colour value; anything else an identifier without its "cl".
                const auto color =
                    StringToColor(name.startsWith(u'$') ? name : QLatin1StringView("cl") + name);
                // A name that is not recognised leaves the pen as it was, but the tag is still
                // removed from the text. "red" is looked up as "clred", which matches clRed
                // because case is ignored.
                if (color) {
                    TColor tinted = *color;
                    // In an effect copy, the named colour is altered as well, or that copy would
                    // look the same as the caption's own text: red (255, 0, 0) becomes (255, 230,
                    // 230) lightened and (26, 0, 0) darkened.
                    if (tint == Tint::Lighten)
                        tinted = LightenColor(tinted, tintPercent);
                    else if (tint == Tint::Darken)
                        tinted = DarkenColor(tinted, tintPercent);
                    painter.setPen(toQColor(tinted, palette()));
                }
                i = end + 1;
                continue;
            }
        }
        // A "<" that begins no known tag also arrives here and is drawn as an ordinary character,
        // as in "a < b".
        run += line.at(i);
        ++i;
    }
    // Draws what follows the last tag.
    flush();
    painter.setFont(ownFont);
    painter.setPen(toQColor(defaultColor, palette()));
    return x - rect.left() + 2;
}

// --- Links and pointer ---

void TmyLabel3D::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    QWidget::mousePressEvent(event);
}

void TmyLabel3D::mouseReleaseEvent(QMouseEvent* event)
{
    // Counts as a click only if the left button went down on this label and comes up inside it;
    // dragging out before the release cancels it.
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
    if (click)
        Click();
}

void TmyLabel3D::Click()
{
    if (isLink() && !m_address.isEmpty()) {
        try {
            // The cursor is set before the events are processed and the address opened, because
            // openAddress may keep this thread busy.
            setCursor(Qt::BusyCursor);
            QCoreApplication::processEvents(); // so that the busy pointer shows at once
            const QString target = m_labelStyle == lsEMailAddress ? mailtoScheme + m_address : m_address;
            // Without an operator nothing is opened, yet the click is still reported below.
            if (m_operator)
                m_operator->openAddress(target);
            setCursor(Qt::PointingHandCursor);
        } catch (const zu::ProcessExit&) {
            // A request to end the process must pass through; the catch-all below would swallow
            // it. In that case clicked() is not emitted.
            throw;
        } catch (...) {
            // A link that cannot be followed is not worth a message; the click still counts.
        }
    }
    // Emitted for every label, whether or not it is a link.
    emit clicked();
}

void TmyLabel3D::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (isLink()) {
        // Saved before the active colour is set, so that leaveEvent can put it back.
        m_oldColor = m_fontColor;
        QFont underlined = font();
        underlined.setUnderline(true);
        setFont(underlined);
        setCursor(Qt::PointingHandCursor);
        QCoreApplication::processEvents();
        // Comes after the processed events, so the underline and cursor can show before the colour
        // changes.
        setFontColor(m_activeColor);
    }
    // Sent for plain labels too; only the change of looks is limited to links.
    emit mouseEntered();
}

void TmyLabel3D::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (isLink()) {
        unsetCursor();
        QFont plain = font();
        plain.setUnderline(false);
        setFont(plain);
        QCoreApplication::processEvents();
        // Relies on enterEvent having saved the colour while the label was already a link.
        setFontColor(m_oldColor);
    }
    emit mouseExited();
}
