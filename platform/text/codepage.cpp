#include "platform/text/codepage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <algorithm>
#include <array>
#endif

namespace zu::text {

unsigned eightBitCodePage(unsigned ansiCodePage, unsigned maxCharSize)
{
    return maxCharSize == 1 ? ansiCodePage : kWindows1252;
}

#ifdef _WIN32

namespace {

UINT codePage()
{
    static const UINT page = [] {
        CPINFO info{};
        const UINT ansi = GetACP();
        return GetCPInfo(ansi, &info) ? eightBitCodePage(ansi, info.MaxCharSize) : kWindows1252;
    }();
    return page;
}

} // namespace

QByteArray toAnsi(QStringView text)
{
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(codePage(), WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr, nullptr);
    QByteArray bytes(size, Qt::Uninitialized);
    // No best fit here either: a character without a byte becomes "?", not a look-alike.
    WideCharToMultiByte(codePage(), WC_NO_BEST_FIT_CHARS, wide, length, bytes.data(), size, "?", nullptr);
    return bytes;
}

QString fromAnsi(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(codePage(), 0, bytes.data(), length, nullptr, 0);
    QString text(size, Qt::Uninitialized);
    MultiByteToWideChar(codePage(), 0, bytes.data(), length, reinterpret_cast<wchar_t*>(text.data()), size);
    return text;
}

bool representable(QStringView text)
{
    if (text.isEmpty())
        return true;
    BOOL usedDefault = FALSE;
    // No best fit: "é" must not quietly become "e" in a password.
    WideCharToMultiByte(codePage(), WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(text.utf16()),
                        static_cast<int>(text.size()), nullptr, 0, nullptr, &usedDefault);
    return !usedDefault;
}

#else

namespace {

// Windows-1252 bytes 0x80..0x9F; every other byte is the character of the same number. The five
// bytes the code page leaves undefined keep their own number (C1 control characters).
constexpr std::array<char16_t, 32> highControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct Reverse
{
    char16_t character;
    unsigned char byte;
};

// The characters above 0xFF that have a byte, sorted by character for a binary search.
constexpr auto reverseTable = [] {
    std::array<Reverse, 27> table{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < highControls.size(); ++i)
        if (highControls[i] > 0xFF)
            table[n++] = {highControls[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(table.begin(), table.end(),
              [](const Reverse& a, const Reverse& b) { return a.character < b.character; });
    return table;
}();

// The byte of a character, or -1 when the code page has none.
int byteOf(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    if (c <= 0x9F)
        return highControls[c - 0x80] == c ? c : -1;
    const auto it = std::lower_bound(reverseTable.begin(), reverseTable.end(), c,
                                     [](const Reverse& r, char16_t v) { return r.character < v; });
    return it != reverseTable.end() && it->character == c ? it->byte : -1;
}

} // namespace

QByteArray toAnsi(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (QChar c : text) {
        const int b = byteOf(c.unicode());
        *out++ = static_cast<char>(b < 0 ? '?' : b);
    }
    return bytes;
}

QString fromAnsi(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *out++ = QChar(u >= 0x80 && u <= 0x9F ? highControls[u - 0x80] : char16_t(u));
    }
    return text;
}

bool representable(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return byteOf(c.unicode()) >= 0; });
}

#endif

} // namespace zu::text
