/*
 * Turns stored TColor values into colours that can be drawn, and text into TColor values.
 * ColorToRGB masks a plain value to its three channel bytes and sends a system colour through the
 * systemRoles table to a palette. toQColor builds on ColorToRGB, so both give the same channels.
 * The overloads without a palette fetch the application's palette on each call, and nothing is
 * cached here. StringToColor searches colorTable first and hands whatever it does not find to
 * parseInteger.
 */
#include "controls/colors.h"

#include <QGuiApplication>
#include <QPalette>

#include <array>

namespace {

// A row of the table below. A row's position is the system colour's index, so rows can't be
// reordered or removed without changing what the colours resolve to.
struct SystemRole
{
    // The window state whose shade is taken: the inactive caption and border entries differ from
    // the active ones through it.
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// The palette role that plays each system colour's part. Index 25 has no colour of its own.
constexpr std::array<SystemRole, 31> systemRoles{{
    {QPalette::Active, QPalette::Button},            // 0 ScrollBar
    {QPalette::Active, QPalette::Dark},              // 1 Background (desktop)
    {QPalette::Active, QPalette::Highlight},         // 2 ActiveCaption
    {QPalette::Inactive, QPalette::Mid},             // 3 InactiveCaption
    {QPalette::Active, QPalette::Window},            // 4 Menu
    {QPalette::Active, QPalette::Base},              // 5 Window
    {QPalette::Active, QPalette::Shadow},            // 6 WindowFrame
    {QPalette::Active, QPalette::WindowText},        // 7 MenuText
    {QPalette::Active, QPalette::Text},              // 8 WindowText
    {QPalette::Active, QPalette::HighlightedText},   // 9 CaptionText
    {QPalette::Active, QPalette::Window},            // 10 ActiveBorder
    {QPalette::Inactive, QPalette::Window},          // 11 InactiveBorder
    {QPalette::Active, QPalette::Dark},              // 12 AppWorkSpace
    {QPalette::Active, QPalette::Highlight},         // 13 Highlight
    {QPalette::Active, QPalette::HighlightedText},   // 14 HighlightText
    {QPalette::Active, QPalette::Button},            // 15 BtnFace
    {QPalette::Active, QPalette::Dark},              // 16 BtnShadow
    {QPalette::Disabled, QPalette::WindowText},      // 17 GrayText
    {QPalette::Active, QPalette::ButtonText},        // 18 BtnText
    {QPalette::Inactive, QPalette::HighlightedText}, // 19 InactiveCaptionText
    {QPalette::Active, QPalette::Light},             // 20 BtnHighlight
    {QPalette::Active, QPalette::Shadow},            // 21 3DDkShadow
    {QPalette::Active, QPalette::Midlight},          // 22 3DLight
    {QPalette::Active, QPalette::ToolTipText},       // 23 InfoText
    {QPalette::Active, QPalette::ToolTipBase},       // 24 InfoBk
    {QPalette::Active, QPalette::NoRole},            // 25 unused
    {QPalette::Active, QPalette::Link},              // 26 HotLight
    {QPalette::Active, QPalette::Highlight},         // 27 GradientActiveCaption
    {QPalette::Inactive, QPalette::Midlight},        // 28 GradientInactiveCaption
    {QPalette::Active, QPalette::Highlight},         // 29 MenuHighlight
    {QPalette::Active, QPalette::Window},            // 30 MenuBar
}};

// Pairs an identifier, "cl" prefix included, with its value. The names must stay plain Latin-1,
// since StringToColor wraps them in a QLatin1StringView.
struct NamedColor
{
    const char* name;
    TColor value;
};

// The colour table behind StringToColor, in the platform's order.
constexpr std::array<NamedColor, 52> colorTable{{
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clMoneyGreen", clMoneyGreen},
    {"clSkyBlue", clSkyBlue},
    {"clCream", clCream},
    {"clMedGray", clMedGray},
    {"clActiveBorder", clActiveBorder},
    {"clActiveCaption", clActiveCaption},
    {"clAppWorkSpace", clAppWorkSpace},
    {"clBackground", clBackground},
    {"clBtnFace", clBtnFace},
    {"clBtnHighlight", clBtnHighlight},
    {"clBtnShadow", clBtnShadow},
    {"clBtnText", clBtnText},
    {"clCaptionText", clCaptionText},
    {"clDefault", clDefault},
    {"clGradientActiveCaption", clGradientActiveCaption},
    {"clGradientInactiveCaption", clGradientInactiveCaption},
    {"clGrayText", clGrayText},
    {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText},
    {"clHotLight", clHotLight},
    {"clInactiveBorder", clInactiveBorder},
    {"clInactiveCaption", clInactiveCaption},
    {"clInactiveCaptionText", clInactiveCaptionText},
    {"clInfoBk", clInfoBk},
    {"clInfoText", clInfoText},
    {"clMenu", clMenu},
    {"clMenuBar", clMenuBar},
    {"clMenuHighlight", clMenuHighlight},
    {"clMenuText", clMenuText},
    {"clNone", clNone},
    {"clScrollBar", clScrollBar},
    {"cl3DDkShadow", cl3DDkShadow},
    {"cl3DLight", cl3DLight},
    {"clWindow", clWindow},
    {"clWindowFrame", clWindowFrame},
    {"clWindowText", clWindowText},
}};

// The integer forms the platform accepts: optional sign, then decimal digits, "$" + hex or "0x" + hex.
// Hexadecimal takes the full 32 bits (so "$FF00000F" is clBtnFace); decimal must fit a signed int.
std::optional<TColor> parseInteger(QStringView text)
{
    // The sign is taken off before the base prefix, so "-$1" and "+0xFF" are accepted, while "$-1"
    // fails the digit check below.
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(u'$')) {
        base = 16;
        text = text.mid(1);
    } else if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    }
    // Catches an empty text as well as a sign or prefix with nothing after it: "-", "$", "0x".
    if (text.isEmpty())
        return std::nullopt;
    // Digits only: QString's own conversion would also take blanks, a sign or a "0x" of its own.
    for (const QChar c : text) {
        const bool digit = c >= u'0' && c <= u'9';
        const bool hexLetter = (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        // Letters count only in base 16, so "12F" is refused while "$12F" is taken.
        if (!digit && !(base == 16 && hexLetter))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong magnitude = text.toULongLong(&ok, base);
    // The magnitude is checked without its sign, hence the extra step for negative decimals:
    // "-2147483648" passes with magnitude 0x80000000, while "2147483648" is refused. A number too
    // long even for 64 bits already leaves ok false.
    const qulonglong limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    if (!ok || magnitude > limit)
        return std::nullopt;
    const auto value = TColor(magnitude);
    // Unsigned subtraction wraps, which gives the 32-bit two's complement form: "-1" becomes
    // 0xFFFFFFFF, and "-16777201" becomes 0xFF00000F, the same value as clBtnFace.
    return negative ? TColor(0u - value) : value;
}

} // namespace

TColor ColorToRGB(TColor color, const QPalette& palette)
{
    // Special values without the high bit take this path too: clNone (0x1FFFFFFF) comes out as
    // 0xFFFFFF and clDefault (0x20000000) as 0.
    if (!isSystemColor(color))
        return color & 0xFFFFFF;
    const unsigned index = color & 0xFF;
    // The low byte can reach 255 but the table ends at 30, so the size test must come before the
    // row is read. The NoRole row, index 25, has nothing to ask the palette for and also gives
    // black.
    if (index >= systemRoles.size() || systemRoles[index].role == QPalette::NoRole)
        return clBlack;
    // For clGrayText (0xFF000011) the index is 17, so this reads the Disabled group's WindowText.
    const QColor c = palette.color(systemRoles[index].group, systemRoles[index].role);
    return rgbColor(c.red(), c.green(), c.blue());
}

TColor ColorToRGB(TColor color)
{
    // The palette is fetched at call time, so a changed application palette shows at the next
    // call.
    return ColorToRGB(color, QGuiApplication::palette());
}

QColor toQColor(TColor color, const QPalette& palette)
{
    // Resolving first means that the three channels below come from an RGB value and never from a
    // system colour's index byte.
    const TColor rgb = ColorToRGB(color, palette);
    return QColor(redOf(rgb), greenOf(rgb), blueOf(rgb));
}

QColor toQColor(TColor color)
{
    return toQColor(color, QGuiApplication::palette());
}

std::optional<TColor> StringToColor(QStringView text)
{
    // The whole text must match, blanks included. No table name begins with a digit, a sign or
    // "$", so searching names first can't hide an integer.
    for (const NamedColor& entry : colorTable)
        if (text.compare(QLatin1StringView(entry.name), Qt::CaseInsensitive) == 0)
            return entry.value;
    return parseInteger(text);
}
