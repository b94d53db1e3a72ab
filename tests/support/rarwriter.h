// Writes stored (uncompressed) RAR 4 archives, so that tests and demos can feed the unpacker
// without a RAR packer, which Debian does not ship.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace zu::test {

struct RarEntry
{
    // Path inside the archive; '/' is stored as '\'. Kept as given otherwise, "..\" included.
    QString name;
    QByteArray data;
    // Stored as a DOS time (local time, two-second steps).
    QDateTime modified = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 6));
};

// The bytes of a RAR 4 archive holding `entries` in order, each stored (method 0x30).
QByteArray storedRar(const std::vector<RarEntry>& entries);

// Writes storedRar(entries) to `path`, replacing it; false when the file cannot be written.
bool writeStoredRar(const QString& path, const std::vector<RarEntry>& entries);

} // namespace zu::test
