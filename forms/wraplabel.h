// A label for a line of plain text that may be longer than its width, such as a file name: the
// text wraps at blanks, and anywhere inside a word too long for a line, so that no character is
// ever cut off. heightForWidth() says how tall it must be; each line is centred or left-aligned as
// the label's alignment says.
#pragma once

#include <QLabel>

class QTextLayout;

class TWrapLabel final : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines of the given width; returns the height the lines take.
    qreal layOut(QTextLayout& layout, int width) const;
};
