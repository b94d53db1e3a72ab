// Colour names and numbers as the label's mark-up and the form files give them.
// Links: zu_controls
#include "controls/colors.h"
#include "fuzz/fuzzing.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzing::bytes(data, size));
    const std::optional<TColor> color = StringToColor(text);

    // Letter case never matters (ASCII: other scripts change length when upper-cased).
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        FUZZ_CHECK(StringToColor(text.toUpper()) == color);
        FUZZ_CHECK(StringToColor(text.toLower()) == color);
    }
    if (!color)
        return 0;

    // Only a name of the table or one of the three integer forms is a colour: no blanks, no second
    // sign, no second prefix.
    static const QRegularExpression integer(
        QStringLiteral("^[-+]?(\\$[0-9A-Fa-f]+|0[xX][0-9A-Fa-f]+|[0-9]+)$"));
    FUZZ_CHECK(text.startsWith(QLatin1StringView("cl"), Qt::CaseInsensitive) ||
               integer.match(text).hasMatch());

    // The colour written back as the system writes an unnamed colour reads as the same colour, in
    // both hexadecimal forms and, where it fits a signed integer, in decimal.
    const QString hex = QStringLiteral("%1").arg(*color, 8, 16, QLatin1Char('0')).toUpper();
    FUZZ_CHECK(StringToColor(u'$' + hex) == color);
    FUZZ_CHECK(StringToColor(QLatin1StringView("0x") + hex) == color);
    FUZZ_CHECK(StringToColor(QString::number(qint32(*color))) == color);
    return 0;
}
