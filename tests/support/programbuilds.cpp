/*
 * Builds byte buffers from seeded generators, so equal arguments give equal bytes.
 * nextProgramBuild() relies on the 16-byte record that programBuild() writes: eight filler bytes,
 * an address at offset 8 and a random operand at offset 12.
 */
#include "tests/support/programbuilds.h"

#include <QRandomGenerator>

#include <cstring>

namespace zu::test {

namespace {

constexpr quint32 imageBase = 0x400000;

} // namespace

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

QByteArray programBuild(qsizetype records, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray code(records * 16, Qt::Uninitialized);
    for (qsizetype r = 0; r < records; ++r) {
        char* at = code.data() + r * 16;
        std::memset(at, char(random.bounded(64u)), 8);
        const quint32 address = imageBase + 16 * quint32(random.bounded(qint64(records)));
        std::memcpy(at + 8, &address, 4);
        const quint32 operand = random.generate();
        std::memcpy(at + 12, &operand, 4);
    }
    return code;
}

QByteArray nextProgramBuild(const QByteArray& code, qsizetype inserted, quint32 seed)
{
    // Rounded down to a whole record: 80 bytes give 32, so records 0 and 1 stay in front.
    const qsizetype middle = (code.size() / 32) * 16;
    QByteArray next = code.left(middle) + randomBytes(inserted, seed) + code.mid(middle);
    for (qsizetype r = 0; r < code.size() / 16; ++r) {
        const qsizetype at = (r < middle / 16 ? r * 16 : r * 16 + inserted) + 8;
        quint32 address = 0;
        std::memcpy(&address, next.constData() + at, 4);
        // With middle 32 and 100 bytes inserted, 0x400020 becomes 0x400084 while 0x400010 stays.
        if (address >= imageBase + quint32(middle)) {
            address += quint32(inserted);
            std::memcpy(next.data() + at, &address, 4);
        }
    }
    QRandomGenerator random(seed + 1);
    // Runs after the addresses are moved, so it may alter one of them too.
    for (int i = 0; i < 20; ++i)
        next[random.bounded(next.size())] = char(random.bounded(256));
    return next;
}

} // namespace zu::test
