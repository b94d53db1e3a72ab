// The 3-D label's caption mark-up (<b> <i> <u> <c:name> and their closing tags), drawn in every
// text style and alignment. The first input byte picks style, alignment and tint; the rest is the caption.
// Links: zu_controls
#include "controls/label3d.h"
#include "fuzz/fuzzing.h"

#include <QApplication>
#include <QImage>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::ensureApplication<QApplication>();
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    // Captions come from the forms in the 8-bit code page; a few hundred characters are what they
    // carry. (Other scripts would only exercise the font fallback, at a few runs a second.)
    const QString caption = QString::fromLatin1(fuzzing::bytes(data + 1, std::min<size_t>(size - 1, 512)));

    TmyLabel3D label;
    label.setColored(true);
    label.setTextStyle(TTextStyle(pick % 6));
    static constexpr Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter,
                                                   Qt::AlignLeft | Qt::AlignVCenter};
    label.setAlignment(alignments[(pick / 6) % 4]);
    label.setWordWrap((pick & 0x80) != 0);
    label.setCaption(caption);
    label.resize(200, 60);

    QImage image(200, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label.render(&image);
    return 0;
}
