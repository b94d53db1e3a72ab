// A binary patch as a site rebuilds a file from it: the patch comes from the vendor's server.
// Links: zu_delta
#include "fuzz/fuzzing.h"
#include "platform/delta/delta.h"

#include <QCryptographicHash>

namespace {

// The file the site holds, and the one the patches of the corpus make from it.
QByteArray baseFile()
{
    QByteArray bytes(8192, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7) % 251);
    return bytes;
}

QByteArray newFile()
{
    QByteArray bytes = baseFile();
    bytes.insert(4000, QByteArray(100, 'x'));
    for (qsizetype i = 0; i < bytes.size(); i += 512)
        bytes[i] = char(bytes[i] + 1);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QByteArray target = newFile();
    static const QByteArray expected = QCryptographicHash::hash(target, QCryptographicHash::Sha256);
    static const QString base = [] {
        const QString path = dir.filePath(QStringLiteral("base"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(baseFile()) != 8192)
            std::abort();
        return path;
    }();
    const QString output = dir.filePath(QStringLiteral("rebuilt"));
    QFile::remove(output);
    const QString patch = fuzzing::scratchFile(fuzzing::bytes(data, size));

    zu::delta::RebuildLimits limits;
    limits.maxWindow = 1 << 20;
    try {
        zu::delta::applyPatch(base, patch, output, expected, limits);
    } catch (const zu::delta::DeltaError& e) {
        // A refused rebuild says why and leaves nothing behind.
        FUZZ_CHECK(!e.message().isEmpty());
        FUZZ_CHECK(!QFile::exists(output));
        return 0;
    }
    // Declared good only when it is the expected file.
    QFile file(output);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    FUZZ_CHECK(file.readAll() == target);
    return 0;
}
