// The vendor's SHA256SUMS, read before any downloaded file is trusted.
// Links: zu_trust
#include "fuzz/fuzzing.h"
#include "platform/trust/sha256sums.h"

using zu::trust::Sha256Sums;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView text = fuzzing::bytes(data, size);
    const std::optional<Sha256Sums> sums =
        fuzzing::parsedOrNothing([text] { return Sha256Sums::parse(text); });
    if (!sums)
        return 0;
    // One entry per line, each with a name and a whole digest.
    const qsizetype lines = text.count('\n') + (text.endsWith('\n') ? 0 : 1);
    FUZZ_CHECK(sums->size() == lines);
    QByteArray written;
    for (const QString& name : sums->names()) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(sums->contains(name));
        FUZZ_CHECK(sums->digest(name).size() == 32);
        written += sums->digest(name).toHex() + "  " + name.toUtf8() + '\n';
    }
    FUZZ_CHECK(!sums->contains(QStringLiteral("\n")));
    // What sha256sum would write for the same list reads back as the same list.
    const std::optional<Sha256Sums> again =
        fuzzing::parsedOrNothing([&written] { return Sha256Sums::parse(written); });
    FUZZ_CHECK(again && again->size() == sums->size());
    for (const QString& name : sums->names())
        FUZZ_CHECK(again->digest(name) == sums->digest(name));
    return 0;
}
