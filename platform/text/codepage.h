// 8-bit text in the system's code page: the form in which the managed system keeps its settings,
// the scripts of the catalogue and the scrambled credentials. On Windows this is the ANSI code page
// when that is a single-byte one, and Windows-1252 otherwise (UTF-8 and the East Asian code pages
// would not give one character per byte); elsewhere it is Windows-1252, the customer sites' code page, with
// the five bytes that code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) taken as the characters of
// the same number, so that every byte value survives a trip to text and back.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace zu::text {

inline constexpr unsigned kWindows1252 = 1252;

// The code page 8-bit texts use, given the system's ANSI code page and the longest character, in
// bytes, of that code page: the ANSI code page when its characters are one byte, else Windows-1252.
unsigned eightBitCodePage(unsigned ansiCodePage, unsigned maxCharSize);

// Text to 8-bit bytes, one byte per character. A character the code page cannot hold becomes "?";
// check representable() first where that matters.
QByteArray toAnsi(QStringView text);

// 8-bit bytes to text. Never fails: every byte value has a character.
QString fromAnsi(QByteArrayView bytes);

// True when every character of text has a byte in the code page (the empty text is representable).
bool representable(QStringView text);

} // namespace zu::text
