// Reading the machine field of a PE image.
#include "platform/system/peimage.h"

#include <QFile>

namespace zu::sys {

namespace {

constexpr qsizetype kDosHeaderSize = 64;
constexpr qsizetype kPeOffsetField = 0x3C;
// "PE\0\0" followed by the 16-bit machine field.
constexpr qsizetype kPeSignatureAndMachine = 6;

// Starts at the highest byte and shifts it up as lower ones follow: bytes 64 86 (hex) give 0x86,
// then 0x8664. Callers check the length beforehand; width is at most 4.
quint32 littleEndian(QByteArrayView bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes[at + i]);
    return value;
}

std::optional<quint32> peHeaderOffset(QByteArrayView dosHeader)
{
    // The 64-byte minimum also covers the offset field, which fills the last four bytes, 0x3C to
    // 0x3F.
    if (dosHeader.size() < kDosHeaderSize || dosHeader[0] != 'M' || dosHeader[1] != 'Z')
        return std::nullopt;
    return littleEndian(dosHeader, kPeOffsetField, 4);
}

std::optional<quint16> machineAfterSignature(QByteArrayView header)
{
    // The explicit length 4 keeps the two zero bytes in the comparison.
    if (header.size() < kPeSignatureAndMachine || header.first(4) != QByteArrayView("PE\0\0", 4))
        return std::nullopt;
    return static_cast<quint16>(littleEndian(header, 4, 2));
}

} // namespace

std::optional<quint16> peMachine(QByteArrayView head)
{
    const auto offset = peHeaderOffset(head);
    // Keeps sliced() in range. An offset equal to the size leaves an empty view, which
    // machineAfterSignature rejects as too short.
    if (!offset || *offset > quint32(head.size()))
        return std::nullopt;
    return machineAfterSignature(head.sliced(qsizetype(*offset)));
}

std::optional<quint16> peMachineOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto offset = peHeaderOffset(file.read(kDosHeaderSize));
    if (!offset || !file.seek(qint64(*offset)))
        return std::nullopt;
    // Only these 6 bytes are read at the offset; if the file ends sooner, the short result counts
    // as no PE image.
    return machineAfterSignature(file.read(kPeSignatureAndMachine));
}

quint16 ownPeMachine()
{
#if defined(__x86_64__) || defined(_M_X64)
    return kPeMachineAmd64;
#elif defined(__i386__) || defined(_M_IX86)
    return kPeMachineI386;
#else
    // For other processors 0 matches neither machine constant, so libraries for both count as
    // foreign.
    return 0;
#endif
}

bool isForeignLibrary(const QString& path, quint16 own)
{
    const auto machine = peMachineOfFile(path);
    return machine && *machine != own;
}

} // namespace zu::sys
