// Scrambled values: a decimal digit k followed by the characters of the plain value, each code raised
// by k times ScrambleMultiplier. This keeps credentials from casual reading; it is no protection.
// The 8-bit form works on bytes of the system's code page (modulo 256), the 16-bit form on UTF-16
// code units (modulo 65536). Unscrambling never fails: a first character that is not a digit counts
// as key 0, and an empty or one-character value gives the empty result.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace zu::settings {

// M: every stored scrambled value of the system (settings file and the password columns of the
// scripts server) is made with this number, so it can never change.
inline constexpr int ScrambleMultiplier = 7;
// Keys a scrambled value may carry; 0 is accepted but leaves the value in the clear.
inline constexpr int MaxScrambleKey = 9;

// key must lie in 0..MaxScrambleKey.
QByteArray scrambleAnsi(QByteArrayView plain, int key);
QString scrambleWide(QStringView plain, int key);

// DESEMBARALHA_ANSI and DESEMBARALHA.
QByteArray unscrambleAnsi(QByteArrayView scrambled);
QString unscrambleWide(QStringView scrambled);

// A scrambled setting as read from the settings file to its plain text: the text is taken to 8-bit
// bytes of the code page, unscrambled in the 8-bit form and read back as text.
QString unscrambleSetting(QStringView setting);

} // namespace zu::settings
