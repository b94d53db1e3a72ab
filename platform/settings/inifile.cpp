#include "platform/settings/inifile.h"

#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace zu::settings {

namespace {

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

QString textOf(const QVariant& value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

IniFile::IniFile(const QString& path)
{
    const QFileInfo info(path);
    m_path = info.absoluteFilePath();
    m_folder = info.absoluteDir();
    if (!info.exists())
        return;
    QFile file(m_path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        m_status = FileStatus::Unreadable;
        return;
    }
    QByteArray content = file.readAll();
    file.close();
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    const QList<QByteArrayView> lines = linesOf(content);
    if (const int line = firstNonTextLine(lines); line != 0) {
        m_status = FileStatus::NotText;
        m_badLine = line;
        return;
    }
    m_ini = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    m_status = m_ini->status() == QSettings::FormatError   ? FileStatus::Malformed
               : m_ini->status() == QSettings::AccessError ? FileStatus::Unreadable
                                                           : FileStatus::Ok;
    m_repeated = repeatedKeys(lines);
}

IniFile::~IniFile() = default;

IniFile::Value IniFile::value(QLatin1StringView name, ValueKind kind, bool required, QLatin1StringView off,
                              QLatin1StringView on, QList<InvalidKey>& invalid) const
{
    const QString written = textOf(m_ini->value(name));
    const QString text = kind == ValueKind::Scrambled ? written : written.trimmed();
    const auto refuse = [&](InvalidValue problem, const QString& shown = {}) {
        invalid.append({name, problem, shown});
        return Value();
    };
    if (text.isEmpty())
        return required ? refuse(InvalidValue::Missing) : Value();
    switch (kind) {
    case ValueKind::Text:
        return text;
    case ValueKind::Path:
        return QDir::cleanPath(m_folder.absoluteFilePath(QDir::fromNativeSeparators(text)));
    case ValueKind::Scrambled:
        // Kept as written even when it does not unscramble: the report names the key, never the
        // value, and nothing uses settings that are not usable.
        if (const auto problem = scrambledProblem(text))
            refuse(*problem);
        return text;
    case ValueKind::Port:
        if (const auto number = wholeNumber(text); number && *number > 0 && *number <= 65535)
            return *number;
        return refuse(InvalidValue::Port, text);
    case ValueKind::Seconds:
        if (const auto number = wholeNumber(text))
            return *number;
        return refuse(InvalidValue::Timeout, text);
    case ValueKind::Count:
        if (const auto number = wholeNumber(text))
            return *number;
        return refuse(InvalidValue::Count, text);
    case ValueKind::Choice:
        if (text.compare(off, Qt::CaseInsensitive) == 0)
            return 0;
        if (text.compare(on, Qt::CaseInsensitive) == 0)
            return 1;
        invalid.append({name, InvalidValue::Word, text, {}, {off, on}});
        return Value();
    case ValueKind::PublicKey:
        if (publicKeyBytes(text).isEmpty())
            return refuse(InvalidValue::PublicKey, text);
        return text;
    }
    return Value();
}

QString problemText(const InvalidKey& entry)
{
    switch (entry.problem) {
    case InvalidValue::Port:
        return u"\"%1\" não é uma porta válida (um número de 1 a 65535)."_s.arg(entry.shown);
    case InvalidValue::ScrambleKey:
        return u"o valor embaralhado não começa com o dígito da chave."_s;
    case InvalidValue::ScrambleCodePage:
        return u"o valor embaralhado tem caracteres fora da página de código."_s;
    case InvalidValue::ScrambleCode:
        return u"o valor embaralhado não se desembaralha (dá caracteres de controle)."_s;
    case InvalidValue::Word:
        return u"\"%1\" não é um valor aceito (%2 ou %3)."_s.arg(entry.shown, entry.words.value(0),
                                                                 entry.words.value(1));
    case InvalidValue::Timeout:
        return u"\"%1\" não é um número inteiro de segundos (0 ou mais)."_s.arg(entry.shown);
    case InvalidValue::Count:
        return u"\"%1\" não é um número inteiro (0 ou mais)."_s.arg(entry.shown);
    case InvalidValue::PublicKey:
        return u"\"%1\" não é uma chave pública do minisign (a linha em base64 de minisign.pub)."_s.arg(
            entry.shown);
    case InvalidValue::Repeated: {
        QStringList lines;
        for (const int line : entry.lines)
            lines << QString::number(line);
        const QString last = lines.isEmpty() ? QString() : lines.takeLast();
        return u"a chave aparece mais de uma vez na seção (linhas %1 e %2); deixe só uma."_s.arg(
            lines.join(u", "_s), last);
    }
    case InvalidValue::Missing:
        return u"falta o valor; o programa não funciona sem ele."_s;
    }
    return u"valor inválido."_s;
}

} // namespace zu::settings
