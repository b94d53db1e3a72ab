// The managed system's settings file (Vostrane.INI): its first line and the database entry in it.
// Links: zu_update zu_text
#include "fuzz/fuzzing.h"
#include "platform/core/error.h"
#include "platform/text/codepage.h"
#include "update/databaseentry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView content = fuzzing::bytes(data, size);
    QByteArray firstLine;
    try {
        firstLine = readFirstLine(fuzzing::scratchFile(content, QStringLiteral(".ini")));
    } catch (const zu::Error&) {
        FUZZ_CHECK(false); // a written file can always be read
    }
    FUZZ_CHECK(content.startsWith(firstLine));
    FUZZ_CHECK(!firstLine.contains('\r') && !firstLine.contains('\n'));
    FUZZ_CHECK(firstLine.size() == content.size() || content[firstLine.size()] == '\r' ||
               content[firstLine.size()] == '\n');

    const QString entry = databaseEntry(firstLine);
    const QString line = zu::text::fromAnsi(firstLine);
    FUZZ_CHECK(entry.size() <= 300);
    FUZZ_CHECK(line.size() >= 15 || entry.isEmpty());
    // Within characters 15 to 314, with nothing at or below a blank at either end.
    FUZZ_CHECK(line.mid(14, 300).contains(entry));
    FUZZ_CHECK(entry.isEmpty() || (entry.front().unicode() > 0x20 && entry.back().unicode() > 0x20));
    return 0;
}
