// Alias and connection-definition files, and the parameter lookup over their lines. The input's first
// line names the section and the parameter to look up ("name|par"); the rest is the file.
// Links: zu_aliases
#include "fuzz/fuzzing.h"
#include "platform/aliases/aliases.h"
#include "platform/core/error.h"

using namespace zu::aliases;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input = fuzzing::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QString query = QString::fromUtf8(input.first(newline < 0 ? input.size() : newline));
    const QByteArrayView file = newline < 0 ? QByteArrayView() : input.sliced(newline + 1);
    const qsizetype bar = query.indexOf(u'|');
    const QString section = query.left(bar);
    const QString par = bar < 0 ? QStringLiteral("SERVER NAME") : query.mid(bar + 1);

    const QString path = fuzzing::scratchFile(file, QStringLiteral(".ini"));
    QStringList lines;
    try {
        lines = aliasParameters(path, section);
    } catch (const zu::Error& error) {
        FUZZ_CHECK(!error.message().isEmpty());
        return 0;
    }
    // Both kinds of file are read alike.
    FUZZ_CHECK(connectionDefinitionParameters(path, section) == lines);

    for (const QString& line : lines) {
        FUZZ_CHECK(line.contains(u'='));
        FUZZ_CHECK(!line.contains(u'\n')); // a CR before the CR LF stays part of the value
        FUZZ_CHECK(!line.startsWith(u';') && !line.startsWith(u'['));
        FUZZ_CHECK(line.isEmpty() || !line.front().isSpace());
    }
    const QString value = parameterValue(lines, par);
    FUZZ_CHECK(value.size() <= 100);
    if (!value.isEmpty()) {
        bool found = false;
        for (const QString& line : lines)
            found = found || line.contains(value);
        FUZZ_CHECK(found);
    }
    return 0;
}
