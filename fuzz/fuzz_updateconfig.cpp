// atualiza.cfg: FTP host, port, transfer mode and password column, one to a line.
// Links: zu_update zu_text
#include "fuzz/fuzzing.h"
#include "platform/core/error.h"
#include "platform/text/codepage.h"
#include "update/runrules.h"

using namespace zu::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView content = fuzzing::bytes(data, size);
    const QString defaultHost = QStringLiteral("ftp.default.example");
    QString text = zu::text::fromAnsi(content);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    while (lines.size() < 4)
        lines << QString();

    UpdateConfig config;
    try {
        config = readUpdateConfig(fuzzing::scratchFile(content, QStringLiteral(".cfg")), defaultHost);
    } catch (const zu::Error& error) {
        // Refused only for a second line that is no port number.
        bool isNumber = false;
        const uint port = lines[1].trimmed().toUInt(&isNumber);
        FUZZ_CHECK(!isNumber || port > 65535);
        FUZZ_CHECK(!error.message().isEmpty());
        return 0;
    }
    FUZZ_CHECK(config.host == lines[0]);
    FUZZ_CHECK(QString::number(config.port) == QString::number(lines[1].trimmed().toUInt()));
    FUZZ_CHECK(config.passive == (lines[2].compare(QLatin1StringView("false"), Qt::CaseInsensitive) != 0));
    FUZZ_CHECK(config.secondPassword == !lines[3].isEmpty());
    return 0;
}
