/*
 * Scrambles and unscrambles values by shifting each code by a multiple of a one-digit key. Both
 * directions go through shiftInto, with opposite signs, and the digit stored in front lets the
 * reader find the shift. Settings pass through the code page first.
 */
#include "platform/settings/scramble.h"

#include "platform/text/codepage.h"

#include <QtGlobal>

namespace zu::settings {

namespace {

int keyOf(QChar first)
{
    return first >= u'0' && first <= u'9' ? first.unicode() - u'0' : 0;
}

// Adds shift to every code, modulo the width of a code unit (unsigned arithmetic wraps for us).
template <typename Unit, typename Out, typename In>
void shiftInto(Out* out, const In* in, qsizetype count, int shift)
{
    // With key 3 the shift is 21: byte 65 becomes 86, and 250 wraps to 15. A negative shift wraps
    // too: -21 counts as 235, and 86 + 235 returns to 65.
    for (qsizetype i = 0; i < count; ++i)
        out[i] = static_cast<Out>(static_cast<Unit>(static_cast<Unit>(in[i]) + static_cast<Unit>(shift)));
}

} // namespace

QByteArray scrambleAnsi(QByteArrayView plain, int key)
{
    Q_ASSERT(key >= 0 && key <= MaxScrambleKey);
    QByteArray result(plain.size() + 1, Qt::Uninitialized);
    result[0] = static_cast<char>('0' + key);
    shiftInto<unsigned char>(result.data() + 1, plain.data(), plain.size(), key * ScrambleMultiplier);
    return result;
}

QString scrambleWide(QStringView plain, int key)
{
    Q_ASSERT(key >= 0 && key <= MaxScrambleKey);
    QString result(plain.size() + 1, Qt::Uninitialized);
    result[0] = QChar(u'0' + key);
    shiftInto<char16_t>(reinterpret_cast<char16_t*>(result.data() + 1), plain.utf16(), plain.size(),
                        key * ScrambleMultiplier);
    return result;
}

QByteArray unscrambleAnsi(QByteArrayView scrambled)
{
    if (scrambled.size() < 2)
        return {};
    // Going through unsigned char keeps bytes above 127 from being sign-extended.
    const int key = keyOf(QChar(static_cast<char16_t>(static_cast<unsigned char>(scrambled[0]))));
    QByteArray result(scrambled.size() - 1, Qt::Uninitialized);
    shiftInto<unsigned char>(result.data(), scrambled.data() + 1, result.size(), -key * ScrambleMultiplier);
    return result;
}

QString unscrambleWide(QStringView scrambled)
{
    if (scrambled.size() < 2)
        return {};
    const int key = keyOf(scrambled[0]);
    QString result(scrambled.size() - 1, Qt::Uninitialized);
    shiftInto<char16_t>(reinterpret_cast<char16_t*>(result.data()), scrambled.utf16() + 1, result.size(),
                        -key * ScrambleMultiplier);
    return result;
}

QString unscrambleSetting(QStringView setting)
{
    // The bytes must exist before the shift is undone, because it wraps at 256 here, not 65536.
    return text::fromAnsi(unscrambleAnsi(text::toAnsi(setting)));
}

} // namespace zu::settings
