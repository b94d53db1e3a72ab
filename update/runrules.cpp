/*
 * Reads the FTP settings for an update run, filters server file names and formats the progress
 * figures. The functions share no state. Progress texts take separators from the default QLocale,
 * so their look follows the system or whatever default the program sets.
 */
#include "update/runrules.h"

#include "platform/core/error.h"
#include "platform/system/files.h"
#include "platform/system/unpacker.h"
#include "platform/text/codepage.h"
#include "update/partialdownloads.h"

#include <QFile>
#include <QLocale>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

UpdateConfig readUpdateConfig(const QString& path, const QString& defaultHost)
{
    UpdateConfig config;
    config.host = defaultHost;
    if (!sys::fileExists(path))
        return config;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"Não foi possível ler %1: %2"_s.arg(path, file.errorString()));
    QString text = text::fromAnsi(file.read(64 * 1024));
    // CR LF has to go first: replacing lone CRs before it would turn each CR LF into two line ends
    // and push the port to the third line.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    while (lines.size() < 4)
        lines << QString(); // reading past the end gives empty lines

    config.host = lines[0];
    bool isNumber = false;
    // A minus sign or an empty line makes toUInt() fail, while 70000 parses and is caught by the
    // range test, before the cast could wrap it to 4464.
    const uint port = lines[1].trimmed().toUInt(&isNumber);
    if (!isNumber || port > 65535)
        throw Error(u"'%1' não é um número de porta válido (segunda linha de atualiza.cfg)."_s.arg(lines[1]));
    config.port = static_cast<quint16>(port);
    config.passive = lines[2].compare(u"FALSE"_s, Qt::CaseInsensitive) != 0;
    config.secondPassword = !lines[3].isEmpty();
    return config;
}

bool isPlainFileName(QStringView name)
{
    return sys::isSafeWindowsFileName(name) && !PartialDownloads::isPartialName(name);
}

QString groupedNumber(qint64 number)
{
    QLocale locale;
    // The flag is cleared explicitly because the C locale omits group separators by default.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(number);
}

QString rateText(double kilobytesPerSecond)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(kilobytesPerSecond, 'f', 2) + u" KB/s"_s;
}

QString elapsedText(qint64 seconds)
{
    // Hours are not wrapped at 24: 3725 seconds give " 1: 2: 5", and 90000 give "25: 0: 0".
    return QString::asprintf("%2d:%2d:%2d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
}

} // namespace zu::update
