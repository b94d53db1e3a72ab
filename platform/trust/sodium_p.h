// What the files of this library share around libsodium.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>

namespace zu::trust {

// Initialises libsodium once for the process; throws zu::Error when it cannot.
void ensureSodium();
// Strict standard base64 (with padding, nothing before or after); empty when not base64.
QByteArray decodeBase64(QByteArrayView text);
// The lines of a small text file; the last line end is optional, a CR before LF is dropped.
QList<QByteArrayView> linesOf(QByteArrayView text);
// A key id as minisign prints it: the 64-bit little-endian number in upper-case hex.
QString keyIdText(const std::array<std::uint8_t, 8>& keyId);

} // namespace zu::trust
