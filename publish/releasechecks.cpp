/*
 * Turns a release folder and a scripts folder into lists of problems, and into the data the later
 * steps publish. checkReleaseFolder and readScripts empty the caller's list, refill it with the
 * entries that passed and return one problem for each entry that did not, so one run can show
 * several mistakes. The files feed makeSha256Sums; the scripts, sorted here, feed
 * checkAgainstReference, which relies on that order. That last check stops at its first problem,
 * since a later script may need what a failed one would have made. The publisher's folders and the
 * reference database are only read.
 */
#include "publish/releasechecks.h"

#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/sqlscript/scriptengine.h"
#include "platform/system/unpacker.h"
#include "platform/trust/sha256sums.h"
#include "update/runrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace zu::publish {

namespace {

// Counts the line feeds before `offset` and adds one, so lines start at 1. A line feed standing at
// `offset` itself still belongs to the line it ends.
int lineAt(QByteArrayView text, qsizetype offset)
{
    return int(text.first(offset).count('\n')) + 1;
}

// Line of the first byte above 127 that starts a valid multi-byte UTF-8 sequence, when the whole
// text is valid UTF-8 and holds one: a script saved in UTF-8 would reach the sites' databases as
// two 8-bit characters for each accented letter.
std::optional<int> utf8Line(QByteArrayView text)
{
    // The cast matters where char is signed: there a byte such as 0xD3 is negative and would not
    // compare above 127.
    const auto high =
        std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
    // Plain ASCII reads the same in both encodings, so it gives no line.
    if (high == text.end())
        return std::nullopt;
    // Stateless makes a sequence cut off at the end of the text an error, rather than bytes kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works when its result is converted to a QString, so this unused variable must
    // stay: without it hasError() would have nothing to report. In Windows-1252, "\xd3leo" fails
    // here because 'l' cannot follow 0xD3, and the script is accepted.
    [[maybe_unused]] const QString decoded = decoder(text);
    if (decoder.hasError())
        return std::nullopt;
    return lineAt(text, high - text.begin());
}

// Hidden and system entries are included so that a dot file or a broken link is reported instead
// of being silently left out of the release.
QStringList entryNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Whether the archive opens and holds the program at its top, by unpacking its programs as the
// sites do (every *.exe) into a scratch folder.
std::optional<QString> archiveProblem(const QString& archive, const QString& unar)
{
    if (unar.isEmpty())
        return QStringLiteral("o programa unar não foi encontrado (apt-get install unar)");
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return QStringLiteral("não foi possível criar uma pasta temporária");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(unar, sys::unarArguments(QFileInfo(archive).absoluteFilePath(), scratch.path()));
    // Waits at most five minutes. It also returns false when unar cannot be started, and
    // errorString() then tells the two cases apart. The second wait lets the killed process end
    // before the scratch folder is removed.
    if (!process.waitForFinished(300'000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("o unar não terminou (%1)").arg(process.errorString());
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("o arquivo não abre: %1")
            .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
    // The sites' unpacker matches letter case loosely, and Windows holds one file for any case.
    const QStringList unpacked = QDir(scratch.path()).entryList(QDir::Files);
    // The listing above does not go into folders, so bin/Vostrane.exe is not found, while
    // VOSTRANE.EXE at the top is.
    const bool found = std::any_of(unpacked.begin(), unpacked.end(), [](const QString& name) {
        return name.compare(programName, Qt::CaseInsensitive) == 0;
    });
    if (!found)
        return QStringLiteral("não contém %1 fora de pastas").arg(programName);
    return std::nullopt;
}

} // namespace

QString Problem::text() const
{
    if (line > 0)
        return QStringLiteral("%1, linha %2: %3").arg(file).arg(line).arg(message);
    return file.isEmpty() ? message : QStringLiteral("%1: %2").arg(file, message);
}

// An entry gets at most one problem, from the first test it fails, and is then kept out of
// `files`. The archive is looked up among the accepted files, so unar runs only on one that passed
// the name and read tests.
QList<Problem> checkReleaseFolder(const QString& folder, QList<ReleaseFile>& files, const QString& unar)
{
    QList<Problem> problems;
    files.clear();
    if (!QFileInfo(folder).isDir())
        return {{folder, 0, QStringLiteral("a pasta da versão não existe")}};
    for (const QString& name : entryNames(folder)) {
        const QFileInfo info(QDir(folder).filePath(name));
        if (info.isDir()) {
            problems << Problem{name, 0, QStringLiteral("pastas não são publicadas; só arquivos")};
            continue;
        }
        if (name == sumsName || name == signatureName) {
            problems << Problem{name, 0, QStringLiteral("é feito pela publicação; tire-o da pasta")};
            continue;
        }
        if (!update::isPlainFileName(name)) {
            problems << Problem{name, 0, QStringLiteral("nome que uma estação Windows não pode gravar")};
            continue;
        }
        if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() > 126; })) {
            problems << Problem{name, 0,
                                QStringLiteral("nome com letra fora do ASCII: as estações e o servidor "
                                               "podem gravá-lo de outro modo")};
            continue;
        }
        if (name.contains(u' ')) {
            problems << Problem{name, 0,
                                QStringLiteral("nome com espaço: as estações tomam a última palavra da "
                                               "listagem como nome")};
            continue;
        }
        if (!info.isReadable()) {
            problems << Problem{name, 0, QStringLiteral("não pode ser lido")};
            continue;
        }
        files << ReleaseFile{name, info.absoluteFilePath(), info.size()};
    }
    const auto archive =
        std::find_if(files.begin(), files.end(), [](const ReleaseFile& f) { return f.name == archiveName; });
    if (archive == files.end()) {
        // A folder called Vostrane.rar already has its own problem; saying that the archive is
        // missing too would mislead.
        if (!std::any_of(problems.begin(), problems.end(),
                         [](const Problem& p) { return p.file == archiveName; }))
            problems << Problem{archiveName, 0, QStringLiteral("falta na pasta da versão")};
    } else if (const auto why = archiveProblem(archive->path, unar)) {
        problems << Problem{archiveName, 0, *why};
    }
    return problems;
}

// The tests go from cheap to costly and each one relies on those before it: the bytes are known to
// be text without NUL and not UTF-8 before splitScript reads them. A refused script does not stop
// the others from being read.
QList<Problem> readScripts(const QString& folder, QList<Script>& scripts)
{
    static const QRegularExpression scriptName(QStringLiteral("^([0-9]{1,10})\\.sql$"),
                                               QRegularExpression::CaseInsensitiveOption);
    QList<Problem> problems;
    scripts.clear();
    if (!QFileInfo(folder).isDir())
        return {{folder, 0, QStringLiteral("a pasta dos scripts não existe")}};
    for (const QString& name : entryNames(folder)) {
        const QRegularExpressionMatch match = scriptName.match(name);
        if (!match.hasMatch()) {
            problems << Problem{name, 0, QStringLiteral("não é um script (NNNN.sql, de 1 a 10 algarismos)")};
            continue;
        }
        QFile file(QDir(folder).filePath(name));
        if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly)) {
            problems << Problem{name, 0, QStringLiteral("não pode ser lido: %1").arg(file.errorString())};
            continue;
        }
        const QByteArray text = file.readAll();
        if (const qsizetype nul = text.indexOf('\0'); nul >= 0) {
            problems << Problem{name, lineAt(text, nul), QStringLiteral("byte nulo: não é texto")};
            continue;
        }
        if (const auto line = utf8Line(text)) {
            problems << Problem{
                name, *line,
                QStringLiteral("texto em UTF-8; grave o script em Windows-1252 (8 bits), como as "
                               "estações o executam")};
            continue;
        }
        // A script holding just SET TERM lines or client commands would change no database, so
        // these kinds do not count as a statement.
        const QList<sqlscript::ScriptStatement> statements = sqlscript::splitScript(text);
        const bool runsSomething = std::any_of(statements.begin(), statements.end(), [](const auto& s) {
            return s.kind != sqlscript::StatementKind::SetTerminator &&
                   s.kind != sqlscript::StatementKind::ClientCommand;
        });
        if (!runsSomething) {
            problems << Problem{name, 0, QStringLiteral("nenhum comando")};
            continue;
        }
        scripts << Script{match.captured(1), name, text};
    }
    // The sites' catalogue orders versions as text.
    std::sort(scripts.begin(), scripts.end(),
              [](const Script& a, const Script& b) { return a.version < b.version; });
    // Equal versions are neighbours after the sort. 0001.sql and 0001.SQL can both exist on a
    // case-sensitive disk and both give "0001"; the second is reported, though both stay in the
    // list.
    for (qsizetype i = 1; i < scripts.size(); ++i)
        if (scripts[i].version == scripts[i - 1].version)
            problems << Problem{scripts[i].fileName, 0,
                                QStringLiteral("mesma versão que %1").arg(scripts[i - 1].fileName)};
    return problems;
}

QList<Problem> checkAgainstReference(const QString& referenceDatabase, const QString& user,
                                     const QList<Script>& scripts, QStringList* ran)
{
    const QString shown = QFileInfo(referenceDatabase).fileName();
    if (!QFileInfo(referenceDatabase).isFile())
        return {{referenceDatabase, 0, QStringLiteral("o banco de referência não existe")}};
    // Declared before the connection, so on each return the connection is destroyed first and the
    // folder holding its database is removed afterwards.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return {{shown, 0, QStringLiteral("não foi possível criar uma pasta temporária")}};
    const QString copy = scratch.filePath(QStringLiteral("referencia.fdb"));
    if (!QFile::copy(referenceDatabase, copy))
        return {{shown, 0, QStringLiteral("não foi possível copiar o banco de referência")}};
    // QFile::copy carries the permissions over, and a read-only reference would give a copy on
    // which no script could write.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

    db::FirebirdConnection connection;
    connection.params().setValue(QStringLiteral("Database"), copy);
    connection.params().setValue(QStringLiteral("DriverID"), QStringLiteral("IB"));
    connection.params().setValue(QStringLiteral("User_Name"), user);
    connection.params().setValue(QStringLiteral("SQLDialect"), QStringLiteral("1"));
    QString version = QStringLiteral("0");
    try {
        connection.open();
        db::FirebirdQuery query(connection);
        // The system table is asked first because selecting from a missing VERSAO would raise an
        // error, while a database without it is a valid start at "0".
        query.setSql(QByteArray("SELECT COUNT(*) CT FROM RDB$RELATION_FIELDS "
                                "WHERE RDB$FIELD_NAME='VERSAO' AND RDB$RELATION_NAME='VERSAO'"));
        query.open();
        const bool hasTable = query.integer(QStringLiteral("CT")) > 0;
        query.close();
        if (hasTable) {
            query.setSql(QByteArray("select versao from versao"));
            query.open();
            // A table without rows gives an empty version, which sorts before any script version,
            // so all the scripts run.
            version = query.eof() ? QString() : query.text(QStringLiteral("VERSAO")).trimmed();
            query.close();
        }
    } catch (const Error& e) {
        return {{shown, 0, QStringLiteral("não foi possível abrir a cópia: %1").arg(e.message())}};
    }

    for (const Script& script : scripts) {
        // Compared as text, like the sort in readScripts. "0001" is later than "0" because it is
        // longer with the same start, but "10" comes before "9", so versions need the same number
        // of digits to follow numeric order.
        if (script.version <= version)
            continue;
        sqlscript::ScriptEngine engine(connection);
        engine.setScript(script.text);
        int failedLine = 0;
        // The handler keeps the line of the failing statement for the problem built below; if it
        // was not called, the line stays 0 and the whole file is named.
        engine.setErrorHandler([&failedLine](sqlscript::ScriptEngine&,
                                             const sqlscript::ScriptStatement& statement,
                                             std::optional<Error>&) { failedLine = statement.line; });
        try {
            // Added before the script runs, so a failing script is the last one in `ran`.
            if (ran)
                *ran << script.version;
            if (!engine.executeAll())
                return {{script.fileName, failedLine, QStringLiteral("falhou na cópia de %1").arg(shown)}};
        } catch (const Error& e) {
            return {{script.fileName, failedLine,
                     QStringLiteral("falhou na cópia de %1: %2").arg(shown, e.message().simplified())}};
        }
    }
    try {
        connection.close();
    } catch (const Error& e) {
        return {{shown, 0, QStringLiteral("a cópia não fechou: %1").arg(e.message())}};
    }
    return {};
}

// Keeps the order of `files`, so the same folder gives the same bytes to sign. Each file is read
// again here, after the checks.
QByteArray makeSha256Sums(const QList<ReleaseFile>& files)
{
    QByteArray text;
    for (const ReleaseFile& file : files)
        text += trust::sha256OfFile(file.path).toHex() + "  " + file.name.toUtf8() + '\n';
    return text;
}

} // namespace zu::publish
