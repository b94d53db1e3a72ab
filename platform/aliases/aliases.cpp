// Alias and connection-definition files, read line by line: QSettings would sort the keys and
// rewrite names that hold blanks, and the lookup depends on both.
#include "platform/aliases/aliases.h"

#include "platform/core/error.h"

#include <QFile>
#include <QStringConverter>
#include <QStringDecoder>

namespace zu::aliases {
namespace {

QString decoded(const QByteArray& bytes)
{
    // A byte-order mark decides the encoding; when none is recognised the bytes are taken as
    // UTF-8.
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decoder(encoding);
    return decoder.decode(bytes);
}

// `kind` names one entry ("Alias") and `fileKind` the file ("aliases") in the messages.
QStringList sectionLines(const QString& file, const QString& section, const QString& kind,
                         const QString& fileKind)
{
    if (file.isEmpty())
        throw zu::Error(QStringLiteral("Nenhum arquivo de %1 configurado.").arg(fileKind));
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw zu::Error(QStringLiteral("%1: %2").arg(file, input.errorString()));
    const QByteArray bytes = input.readAll();
    // readAll returns whatever it got before a failure, so the error state must be checked
    // separately; otherwise a file cut short could pass for one without the section.
    if (input.error() != QFileDevice::NoError)
        throw zu::Error(QStringLiteral("%1: %2").arg(file, input.errorString()));

    QString text = decoded(bytes);
    // A mark still in front of the text is no blank to isSpace, so it would keep a '[' on the
    // first line from being seen.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    bool found = false;
    bool inside = false;
    QStringList lines;
    // The pieces are views into `text`, which must stay alive and unchanged during the loop; kept
    // lines are copied out.
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Indentation is layout; the rest of the line, trailing blanks included, is data.
        while (!line.isEmpty() && line.front().isSpace())
            line = line.mid(1);
        if (line.startsWith(u'[')) {
            if (found)
                break; // only the first section of that name counts
            const qsizetype close = line.indexOf(u']');
            // "[ Base ]" gives "Base", and a header without ']' gives the rest of its line.
            // `section` itself is not trimmed, so a requested name with outer blanks matches
            // nothing.
            const QStringView name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inside = name.compare(section, Qt::CaseInsensitive) == 0;
            found = inside;
            continue;
        }
        if (inside && !line.startsWith(u';') && line.contains(u'='))
            lines << line.toString();
    }
    // A section that exists but holds no parameters is no error: it returns an empty list.
    if (!found)
        throw zu::Error(QStringLiteral("%1 \"%2\" não definido em %3.").arg(kind, section, file));
    return lines;
}

} // namespace

QStringList aliasParameters(const QString& aliasFile, const QString& alias)
{
    return sectionLines(aliasFile, alias, QStringLiteral("Alias"), QStringLiteral("aliases"));
}

QStringList connectionDefinitionParameters(const QString& definitionsFile, const QString& name)
{
    return sectionLines(definitionsFile, name, QStringLiteral("Definição de conexão"),
                        QStringLiteral("definições de conexão"));
}

QString parameterValue(const QStringList& lines, const QString& par)
{
    static const QString databaseName = QStringLiteral("DATABASE NAME=");
    // The '=' belongs to the prefix so that "Data" does not match "Database=x"; a line "Port
    // =3050" does not match "Port" either.
    const QString prefix = par + u'=';
    const bool serverName = par == QLatin1StringView("SERVER NAME");
    QString result;
    for (const QString& line : lines) {
        const bool isDatabaseName = line.startsWith(databaseName);
        if (!line.startsWith(prefix) && !(serverName && isDatabaseName))
            continue;
        // No early exit: "SERVER NAME=A" followed by "DATABASE NAME=B" gives "B" for "SERVER
        // NAME", and a later empty value replaces an earlier one.
        result = isDatabaseName ? line.mid(databaseName.size(), 100) : line.mid(par.size() + 1, 100);
    }
    return result;
}

QString definitionLocation(const QString& server, const QString& port, const QString& database)
{
    if (database.isEmpty() || server.isEmpty())
        return database;
    // "srv", "3050" and "/d/b.fdb" give "srv/3050:/d/b.fdb"; a port without a server was already
    // dropped above.
    return (port.isEmpty() ? server : server + u'/' + port) + u':' + database;
}

} // namespace zu::aliases
