// Stored RAR 4: marker block, main header, one file header plus data per entry, end block.
// Every header carries the low 16 bits of the CRC-32 of its bytes from the type byte on.
#include "tests/support/rarwriter.h"

#include <QSaveFile>

#include <array>

namespace zu::test {
namespace {

quint32 crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void put16(QByteArray& out, quint32 value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

void put32(QByteArray& out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

quint32 dosTime(const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    return quint32(d.year() - 1980) << 25 | quint32(d.month()) << 21 | quint32(d.day()) << 16 |
           quint32(t.hour()) << 11 | quint32(t.minute()) << 5 | quint32(t.second() / 2);
}

// `body` starts at the type byte; the CRC and the total size are filled in here.
QByteArray block(QByteArray body)
{
    const auto size = static_cast<quint32>(body.size() + 2);
    body[3] = static_cast<char>(size & 0xFF);
    body[4] = static_cast<char>(size >> 8);
    QByteArray out;
    put16(out, crc32(body) & 0xFFFF);
    return out + body;
}

QByteArray header(quint8 type, quint32 flags)
{
    QByteArray body;
    body.append(static_cast<char>(type));
    put16(body, flags);
    put16(body, 0); // size, set by block()
    return body;
}

} // namespace

QByteArray storedRar(const std::vector<RarEntry>& entries)
{
    QByteArray out = QByteArrayLiteral("Rar!\x1a\x07\x00");

    QByteArray main = header(0x73, 0);
    put16(main, 0);
    put32(main, 0);
    out += block(main);

    for (const RarEntry& entry : entries) {
        QString name = entry.name;
        name.replace(u'/', u'\\');
        const QByteArray encodedName = name.toUtf8();
        const auto size = static_cast<quint32>(entry.data.size());

        QByteArray file = header(0x74, 0x8000); // 0x8000: a data area follows the header
        put32(file, size);                      // packed size
        put32(file, size);                      // unpacked size
        file.append(static_cast<char>(2));      // host OS: Windows
        put32(file, crc32(entry.data));
        put32(file, dosTime(entry.modified));
        file.append(static_cast<char>(20));   // version needed: 2.0
        file.append(static_cast<char>(0x30)); // method: stored
        put16(file, static_cast<quint32>(encodedName.size()));
        put32(file, 0x20); // attributes: archive
        file += encodedName;
        out += block(file) + entry.data;
    }

    out += block(header(0x7B, 0x4000));
    return out;
}

bool writeStoredRar(const QString& path, const std::vector<RarEntry>& entries)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(storedRar(entries));
    return file.commit();
}

} // namespace zu::test
