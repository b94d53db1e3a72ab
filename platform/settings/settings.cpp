#include "platform/settings/settings.h"

#include "platform/core/error.h"
#include "platform/settings/scramble.h"
#include "platform/text/codepage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>

#include <optional>

using namespace Qt::StringLiterals;

namespace zu::settings {

namespace {

// A value as text: QSettings reads unquoted commas as a list, which a deployer did not mean.
QString textOf(const QVariant& value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QString pathIn(const QDir& base, const QString& value)
{
    if (value.isEmpty())
        return {};
    return QDir::cleanPath(base.absoluteFilePath(QDir::fromNativeSeparators(value)));
}

// A scratch INI file holding the single key "v/k", for letting QSettings itself do the quoting.
struct ScratchIni
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("value.ini"));

    ScratchIni()
    {
        if (!dir.isValid())
            throw Error(QStringLiteral("Cannot create a temporary folder: %1").arg(dir.errorString()));
    }
};

// A whole decimal number, digits only (no sign, no blanks inside).
std::optional<int> wholeNumber(const QString& value)
{
    for (const QChar c : value)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

// What keeps a scrambled 8-bit setting from decoding to a password, if anything. Empty is fine (no
// password); one digit stands for the empty text.
std::optional<InvalidValue> scrambledProblem(const QString& value)
{
    if (value.isEmpty())
        return std::nullopt;
    if (value.front() < u'0' || value.front() > u'9')
        return InvalidValue::ScrambleKey;
    if (!text::representable(value))
        return InvalidValue::ScrambleCodePage;
    for (const QChar c : unscrambleSetting(value))
        if (c.category() == QChar::Other_Control)
            return InvalidValue::ScrambleCode;
    return std::nullopt;
}

// Whether one line of the file is UTF-8 text: valid UTF-8 without the control characters of the
// 7-bit range other than a tab (the CR of a CR LF end is cut off before). The C1 range stays: a
// scrambled value holds such characters, and QSettings writes them as they are.
bool isTextLine(QByteArrayView line)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(line);
    if (decoder.hasError())
        return false;
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c < u' ' && c != u'\t'; });
}

// The file's lines, without their ends, as QSettings splits them.
QList<QByteArrayView> linesOf(QByteArrayView content)
{
    QList<QByteArrayView> lines;
    while (!content.isEmpty()) {
        qsizetype end = 0;
        while (end < content.size() && content[end] != '\n' && content[end] != '\r')
            ++end;
        lines.append(content.first(end));
        if (end < content.size() && content[end] == '\r' && end + 1 < content.size() &&
            content[end + 1] == '\n')
            ++end;
        content = content.sliced(std::min(end + 1, content.size()));
    }
    return lines;
}

// The first line that is not UTF-8 text, or 0 when every line is.
int firstNonTextLine(const QList<QByteArrayView>& lines)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (!isTextLine(lines[i]))
            return int(i + 1);
    return 0;
}

// Whether the entry a line of the file begins, or goes on with, continues on the next line, as
// QSettings reads the file: a backslash takes the next character as it is (the line end too), a
// double quote opens or closes a quoted part whose line ends belong to the value, and a semicolon
// outside quotes starts a comment. inQuotes carries a quoted part over to the next line.
bool goesOnPastEnd(QByteArrayView line, bool& inQuotes)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            if (++i == line.size())
                return true;
        } else if (line[i] == '"') {
            inQuotes = !inQuotes;
        } else if (line[i] == ';' && !inQuotes) {
            return false;
        }
    }
    return inQuotes;
}

// Keys given more than once in a section. QSettings silently keeps the last value; here a repeated
// key is reported with every line that gives it. Keys are compared as QSettings on Windows compares
// them, without regard to letter case, and "[General]" is the file's top.
QList<InvalidKey> repeatedKeys(const QList<QByteArrayView>& lines)
{
    QHash<QString, QList<int>> keyLines;
    QStringList order;
    QString section;
    bool continued = false; // the line before went on past its end: this one belongs to its entry
    bool inQuotes = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        const bool partOfEntry = std::exchange(continued, false);
        if (!partOfEntry && (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')))
            continue;
        continued = goesOnPastEnd(lines[i], inQuotes);
        if (partOfEntry)
            continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            section = line.mid(1, close < 0 ? -1 : close - 1).trimmed().toLower();
            if (section == u"general"_s)
                section.clear();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        QString key = line.left(equals).trimmed().toLower();
        key.replace(u'\\', u'/');
        if (!section.isEmpty())
            key = section + u'/' + key;
        QList<int>& at = keyLines[key];
        if (at.isEmpty())
            order.append(key);
        at.append(int(i + 1));
    }
    QList<InvalidKey> repeated;
    for (const QString& key : std::as_const(order))
        if (const QList<int>& at = keyLines.value(key); at.size() > 1)
            repeated.append({key, InvalidValue::Repeated, {}, at});
    return repeated;
}

} // namespace

QString settingsFilePath()
{
    const QString fromEnvironment = qEnvironmentVariable("ZELTOUPDATE_INI");
    if (!fromEnvironment.isEmpty())
        return QFileInfo(fromEnvironment).absoluteFilePath();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zeltoupdate.ini"));
}

DeploymentSettings loadDeploymentSettings(const QString& path)
{
    DeploymentSettings result;
    const QFileInfo info(path.isEmpty() ? settingsFilePath() : path);
    result.filePath = info.absoluteFilePath();
    if (!info.exists()) {
        result.status = DeploymentSettings::Status::Missing;
        return result;
    }
    QFile file(result.filePath);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        result.status = DeploymentSettings::Status::Unreadable;
        return result;
    }
    QByteArray content = file.readAll();
    file.close();
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    const QList<QByteArrayView> lines = linesOf(content);
    if (const int line = firstNonTextLine(lines); line != 0) {
        result.status = DeploymentSettings::Status::NotText;
        result.badLine = line;
        return result;
    }

    const QSettings ini(result.filePath, QSettings::IniFormat);
    result.status = ini.status() == QSettings::FormatError   ? DeploymentSettings::Status::Malformed
                    : ini.status() == QSettings::AccessError ? DeploymentSettings::Status::Unreadable
                                                             : DeploymentSettings::Status::Ok;
    const auto text = [&ini](const char* key) { return textOf(ini.value(QLatin1StringView(key))).trimmed(); };
    const auto invalid = [&result](const char* key, InvalidValue problem, const QString& shown = {}) {
        result.invalid.append({QLatin1StringView(key), problem, shown});
    };
    // Scrambled values are taken as written: blanks at either end may belong to them.
    const auto scrambled = [&](const char* key) {
        const QString value = textOf(ini.value(QLatin1StringView(key)));
        if (const auto problem = scrambledProblem(value))
            invalid(key, *problem);
        return value;
    };
    const auto seconds = [&](const char* key, int& target) {
        if (const QString value = text(key); !value.isEmpty()) {
            if (const auto number = wholeNumber(value); number && *number >= 0)
                target = *number;
            else
                invalid(key, InvalidValue::Timeout, value);
        }
    };
    const auto tls = [&](const char* key, TlsMode& target) {
        const QString value = text(key);
        if (value.isEmpty() || value.compare(u"off"_s, Qt::CaseInsensitive) == 0)
            target = TlsMode::Off;
        else if (value.compare(u"required"_s, Qt::CaseInsensitive) == 0)
            target = TlsMode::Required;
        else
            invalid(key, InvalidValue::TlsWord, value);
    };
    const QDir base = info.absoluteDir();

    result.ftpHost = text("ftp/host");
    result.ftpUser = text("ftp/user");
    seconds("ftp/connect_timeout", result.ftpConnectTimeout);
    seconds("ftp/stall_timeout", result.ftpStallTimeout);
    tls("ftp/tls", result.ftpTls);
    result.ftpCaFile = pathIn(base, text("ftp/ca_file"));

    result.scriptsHost = text("scripts/host");
    if (const QString port = text("scripts/port"); !port.isEmpty()) {
        if (const auto number = wholeNumber(port); number && *number > 0 && *number <= 65535)
            result.scriptsPort = *number;
        else
            invalid("scripts/port", InvalidValue::Port, port);
    }
    result.scriptsUser = scrambled("scripts/user");
    result.scriptsPassword = scrambled("scripts/password");
    tls("scripts/tls", result.scriptsTls);
    result.scriptsCaFile = pathIn(base, text("scripts/ca_file"));
    seconds("scripts/timeout", result.scriptsTimeout);
    if (const QString value = text("scripts/snapshot"); !value.isEmpty()) {
        if (value.compare(u"sim"_s, Qt::CaseInsensitive) == 0)
            result.scriptsSnapshot = true;
        else if (value.compare(u"nao"_s, Qt::CaseInsensitive) == 0 ||
                 value.compare(u"não"_s, Qt::CaseInsensitive) == 0)
            result.scriptsSnapshot = false;
        else
            invalid("scripts/snapshot", InvalidValue::YesNo, value);
    }

    if (const QString user = text("local/user"); !user.isEmpty())
        result.localUser = user;
    result.localPassword = scrambled("local/password");

    result.winrarDownloadUrl = text("winrar/download_url");
    result.unpackerPath = pathIn(base, text("unpacker/path"));
    seconds("unpacker/timeout", result.unpackerTimeout);
    result.aliasesBde = pathIn(base, text("aliases/bde"));
    result.aliasesConnectionDefinitions = pathIn(base, text("aliases/connection_definitions"));

    if (const QString key = text("trust/public_key"); !key.isEmpty()) {
        if (publicKeyBytes(key).isEmpty())
            invalid("trust/public_key", InvalidValue::PublicKey, key);
        else
            result.trustPublicKey = key;
    }

    result.invalid.append(repeatedKeys(lines));
    return result;
}

QStringList DeploymentSettings::invalidKeys() const
{
    QStringList keys;
    for (const InvalidKey& entry : invalid)
        keys << entry.key;
    return keys;
}

QByteArray publicKeyBytes(QStringView base64)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != PublicKeySize || !decoded.decoded.startsWith("Ed") ||
        decoded.decoded.toBase64() != base64.toLatin1())
        return {};
    return decoded.decoded;
}

QByteArray iniValueText(const QString& value)
{
    const ScratchIni scratch;
    {
        QSettings ini(scratch.path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("v/k"), value);
        ini.sync();
        if (ini.status() != QSettings::NoError)
            throw Error(QStringLiteral("Cannot write %1").arg(scratch.path));
    }
    QFile file(scratch.path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(scratch.path, file.errorString()));
    // QSettings writes "[v]" and then "k=<text>" on a line of its own; escapes keep the text on it.
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("k="))
            return line.mid(2);
    }
    throw Error(QStringLiteral("Unexpected settings file layout in %1").arg(scratch.path));
}

QString iniValueFromText(QByteArrayView text)
{
    const ScratchIni scratch;
    QFile file(scratch.path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray("[v]\nk=") + text.toByteArray() + '\n') < 0 || !file.flush())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(scratch.path, file.errorString()));
    file.close();
    return textOf(QSettings(scratch.path, QSettings::IniFormat).value(QStringLiteral("v/k")));
}

} // namespace zu::settings
