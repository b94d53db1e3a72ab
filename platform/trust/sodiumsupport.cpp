/*
 * Shared helpers that start libsodium, decode base64 strictly, cut text into lines and print key
 * ids.
 */
#include "platform/trust/sodium_p.h"

#include "platform/core/error.h"

#include <sodium.h>

#include <algorithm>

namespace zu::trust {

void ensureSodium()
{
    // sodium_init() is safe to call again and from several threads; it fails only when the system
    // offers no source of randomness.
    if (sodium_init() < 0)
        throw Error(QStringLiteral("libsodium could not be initialised"));
}

QByteArray decodeBase64(QByteArrayView text)
{
    ensureSodium();
    // libsodium 1.0.18 lets some bytes above 127 through as base64 digits: check the alphabet first.
    const auto isBase64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=';
    };
    if (!std::all_of(text.begin(), text.end(), isBase64))
        return {};
    // Four characters give three bytes; the extra byte covers the rounding and keeps the buffer
    // non-empty for empty text.
    QByteArray bytes(text.size() * 3 / 4 + 1, Qt::Uninitialized);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it cannot use and still reports
    // success, so the end must also be the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()),
                          static_cast<std::size_t>(bytes.size()), text.data(),
                          static_cast<std::size_t>(text.size()), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return {};
    bytes.truncate(static_cast<qsizetype>(length));
    return bytes;
}

// The views point into the caller's text, which must outlive them. A blank line in the middle
// gives an empty view, but a final LF adds no line.
QList<QByteArrayView> linesOf(QByteArrayView text)
{
    QList<QByteArrayView> lines;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        QByteArrayView line = end < 0 ? text : text.first(end);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
    }
    return lines;
}

QString keyIdText(const std::array<std::uint8_t, 8>& keyId)
{
    quint64 number = 0;
    // Starts at the last byte, the most significant one: bytes 01 02 00 00 00 00 00 00 print as
    // 0000000000000201.
    for (std::size_t i = keyId.size(); i-- > 0;)
        number = (number << 8) | keyId[i];
    return QStringLiteral("%1").arg(number, 16, 16, QLatin1Char('0')).toUpper();
}

} // namespace zu::trust
