/*
 * Gathers everything that can be found wrong with a release before it is published, as lists of
 * problems rather than exceptions, so that one run can report many faults. One group of checks
 * takes the release folder: it judges each name, collects the acceptable files and unpacks the
 * archive to look for the program. Another reads the scripts folder into a list sorted by version,
 * which the reference check then runs in that order on a throwaway copy of a database. The
 * checksum text is built from the collected file list. The helpers answer with an empty optional
 * when they have no objection.
 */
#include "publish/releasechecks.h"

#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/log/runlog.h"
#include "platform/sqlscript/scriptengine.h"
#include "platform/system/unpacker.h"
#include "platform/trust/sha256sums.h"
#include "scripts/scriptrules.h"
#include "update/installjournal.h"
#include "update/runrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace zu::publish {

namespace {

int lineAt(QByteArrayView text, qsizetype offset)
{
    return int(text.first(offset).count('\n')) + 1;
}

// Line of the first byte above 127 that starts a valid multi-byte UTF-8 sequence, when the whole
// text is valid UTF-8 and holds one: a script saved in UTF-8 would reach the sites' databases as
// two 8-bit characters for each accented letter.
std::optional<int> utf8Line(QByteArrayView text)
{
    // The cast matters where char is signed: a byte such as 0xE7 would be negative there and would
    // not compare as greater than 127.
    const auto high =
        std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
    if (high == text.end())
        return std::nullopt;
    // Stateless makes a sequence cut off at the end of the text an error, instead of being held
    // back for a next piece. The result is stored in a QString because that conversion is what
    // runs the decoder; hasError() has nothing to tell before it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded = decoder(text);
    // An error means the high bytes are taken as 8-bit text. "ção" in Windows-1252 is E7 E3 6F,
    // and E7 would need two continuation bytes, so decoding fails and the script passes. In UTF-8
    // it is C3 A7 C3 A3 6F, which decodes and is reported.
    if (decoder.hasError())
        return std::nullopt;
    return lineAt(text, high - text.begin());
}

// Hidden and system entries are asked for too, so that a dot file or a dangling link left in the
// folder is seen and judged by the callers instead of being skipped in silence.
QStringList entryNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Whether the archive opens and holds the program at its top, by unpacking its programs as the
// sites do (every *.exe) into a scratch folder.
std::optional<QString> archiveProblem(const QString& archive, const QString& unar, const QString& folder)
{
    if (unar.isEmpty())
        return QStringLiteral("o programa unar não foi encontrado (apt-get install unar)");
    // Removed with its contents when the function returns, on each of its paths. The caller's
    // folder must already exist, since only the last part of the path is created.
    QTemporaryDir scratch(QDir(folder).filePath(QStringLiteral("unar-XXXXXX")));
    if (!scratch.isValid())
        return QStringLiteral("não foi possível criar uma pasta temporária");
    // Merged channels let readAll() below return what unar wrote to either output, so its own
    // error text reaches the problem.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(unar, sys::unarArguments(QFileInfo(archive).absoluteFilePath(), scratch.path()));
    // Waits up to five minutes. The call also returns false when unar could not be started, and
    // errorString() then gives that reason. After a kill the second wait lets the process end
    // before its scratch folder is removed.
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
    // Only files directly in the scratch folder were listed, so a program packed inside a
    // subfolder of the archive counts as not found.
    const bool found = std::any_of(unpacked.begin(), unpacked.end(), [](const QString& name) {
        return name.compare(programName, Qt::CaseInsensitive) == 0;
    });
    if (!found)
        return QStringLiteral("não contém %1 fora de pastas").arg(programName);
    return std::nullopt;
}

// The engine's code of a right refused ("no permission for ALTER access ...": isc_no_priv).
constexpr long noPermission = 335544352;

// What the reference database says of itself: the version its table VERSAO records ("0" without
// the table, as a site starts) and its owner.
struct ReferenceState
{
    QString version = QStringLiteral("0");
    QString owner;
};

// Uses one query object for three statements, closing it before each new text. Errors are thrown
// to the caller, which reports them as a copy that could not be opened.
ReferenceState readReference(db::FirebirdConnection& connection)
{
    ReferenceState state;
    db::FirebirdQuery query(connection);
    query.setSql(QByteArray("SELECT MON$OWNER OWNER FROM MON$DATABASE"));
    query.open();
    state.owner = query.text(QStringLiteral("OWNER")).trimmed();
    query.close();
    // Looks for a column VERSAO in a table VERSAO, since the later select needs both. Asking the
    // system table first avoids an error on a database that has neither.
    query.setSql(QByteArray("SELECT COUNT(*) CT FROM RDB$RELATION_FIELDS "
                            "WHERE RDB$FIELD_NAME='VERSAO' AND RDB$RELATION_NAME='VERSAO'"));
    query.open();
    const bool hasTable = query.integer(QStringLiteral("CT")) > 0;
    query.close();
    if (hasTable) {
        query.setSql(QByteArray("select versao from versao"));
        query.open();
        // A table without rows gives an empty version, which sorts before any script's version, so
        // all the scripts would then be run.
        state.version = query.eof() ? QString() : query.text(QStringLiteral("VERSAO")).trimmed();
        query.close();
    }
    return state;
}

// Runs one script on the copy through the updater's engine; the problem when it fails.
std::optional<Problem> runOnCopy(db::FirebirdConnection& connection, const Script& script,
                                 const QString& user, const QString& shown)
{
    sqlscript::ScriptEngine engine(connection);
    engine.setScript(script.text);
    int failedLine = 0;
    engine.setErrorHandler([&failedLine](sqlscript::ScriptEngine&,
                                         const sqlscript::ScriptStatement& statement,
                                         std::optional<Error>&) { failedLine = statement.line; });
    try {
        if (!engine.executeAll())
            return Problem{script.fileName, failedLine, QStringLiteral("falhou na cópia de %1").arg(shown)};
    } catch (const Error& e) {
        // simplified() folds a message of several lines into one, so that each problem stays on a
        // single line.
        QString message = QStringLiteral("falhou na cópia de %1: %2").arg(shown, e.message().simplified());
        if (e.hasCode(noPermission))
            message +=
                QStringLiteral(" (o usuário %1 de [reference] user na configuração não tem esse direito)")
                    .arg(user);
        return Problem{script.fileName, failedLine, message};
    }
    return std::nullopt;
}

// Names the updater writes itself in a site's working folder, beside the product's files: a release
// file of such a name would take the place of the updater's own (a saved failing script would hold
// every later start at its notice).
bool isUpdaterOwnName(const QString& name)
{
    for (const QString& own : {QString::fromLatin1(update::InstallJournal::fileName),
                               QString::fromLatin1(update::InstallJournal::stagingName),
                               log::LogFileName.toString(), QStringLiteral("Vostrane.old")})
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    return name.startsWith(scripts::kSavedScriptPrefix, Qt::CaseInsensitive);
}

// Why a site cannot hold a file of this name as it is, if it cannot.
std::optional<QString> nameProblem(const QString& name)
{
    // The tests run from the most specific reason to the most general and the first match wins, so
    // a name gets one reason at most. By the length test the name is known to be plain ASCII, so
    // size() counts its characters exactly.
    if (name.compare(sumsName, Qt::CaseInsensitive) == 0 ||
        name.compare(signatureName, Qt::CaseInsensitive) == 0)
        return QStringLiteral("é feito pela publicação; tire-o da pasta");
    if (!update::isPlainFileName(name))
        return QStringLiteral("nome que uma estação Windows não pode gravar");
    if (isUpdaterOwnName(name))
        return QStringLiteral("nome que o atualizador usa para si na pasta de trabalho das estações");
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() > 126; }))
        return QStringLiteral(
            "nome com letra fora do ASCII: as estações e o servidor podem gravá-lo de outro modo");
    if (name.contains(u' '))
        return QStringLiteral("nome com espaço: as estações tomam a última palavra da listagem como nome");
    if (name.size() > LongestFileName)
        return QStringLiteral(
                   "nome de %1 caracteres: numa pasta de trabalho de até %2 caracteres o caminho passaria "
                   "do limite do Windows (%3); use até %4")
            .arg(name.size())
            .arg(SiteFolderLength)
            .arg(WindowsPathLimit)
            .arg(LongestFileName);
    return std::nullopt;
}

// Names that differ from another only in letter case: a Windows site holds one file for them all.
QList<Problem> caseTwins(const QStringList& names)
{
    // Groups the names by their case-folded form, then reports each member of a group with the
    // others: "Leia.txt" and "LEIA.TXT" give two problems, each naming the other. The names must
    // be distinct, because a name is taken out of its own group just once.
    QHash<QString, QStringList> byFolded;
    for (const QString& name : names)
        byFolded[name.toCaseFolded()] << name;
    QList<Problem> problems;
    for (const QString& name : names) {
        QStringList twins = byFolded.value(name.toCaseFolded());
        twins.removeOne(name);
        if (!twins.isEmpty())
            problems << Problem{
                name, 0,
                QStringLiteral("difere de %1 só em maiúsculas e minúsculas: uma estação Windows "
                               "guarda um só arquivo para os dois")
                    .arg(twins.join(QStringLiteral(", ")))};
    }
    return problems;
}

} // namespace

QString Problem::text() const
{
    if (line > 0)
        return QStringLiteral("%1, linha %2: %3").arg(file).arg(line).arg(message);
    return file.isEmpty() ? message : QStringLiteral("%1: %2").arg(file, message);
}

// Fills files with the entries that passed, in name order, even when problems are returned; the
// list is fit for use only if the result is empty. The archive is opened only when it passed the
// name and read checks.
QList<Problem> checkReleaseFolder(const QString& folder, QList<ReleaseFile>& files, const QString& unar,
                                  const QString& scratch)
{
    QList<Problem> problems;
    files.clear();
    if (!QFileInfo(folder).isDir())
        return {{folder, 0, QStringLiteral("a pasta da versão não existe")}};
    const QStringList names = entryNames(folder);
    for (const QString& name : names) {
        const QFileInfo info(QDir(folder).filePath(name));
        if (info.isDir()) {
            problems << Problem{name, 0, QStringLiteral("pastas não são publicadas; só arquivos")};
            continue;
        }
        if (const auto why = nameProblem(name)) {
            problems << Problem{name, 0, *why};
            continue;
        }
        if (!info.isReadable()) {
            problems << Problem{name, 0, QStringLiteral("não pode ser lido")};
            continue;
        }
        files << ReleaseFile{name, info.absoluteFilePath(), info.size()};
    }
    // Works on all the names found, including folders and refused files, so a clash is reported
    // even when one of the two is refused for another reason.
    problems += caseTwins(names);
    const auto archive =
        std::find_if(files.begin(), files.end(), [](const ReleaseFile& f) { return f.name == archiveName; });
    if (archive == files.end()) {
        // An archive that is present but was refused above, being a folder or unreadable, already
        // has its problem; calling it missing as well would mislead.
        if (!std::any_of(problems.begin(), problems.end(),
                         [](const Problem& p) { return p.file == archiveName; }))
            problems << Problem{archiveName, 0, QStringLiteral("falta na pasta da versão")};
    } else if (const auto why = archiveProblem(archive->path, unar, scratch)) {
        problems << Problem{archiveName, 0, *why};
    }
    return problems;
}

// Each file gets at most one problem from the loop, because every failed check goes on to the next
// file. Accepted scripts stay in the list even when others fail, so the caller must look at the
// returned problems first.
QList<Problem> readScripts(const QString& folder, QList<Script>& scripts)
{
    // The digits are captured as written, leading zeros included, and become the version.
    // "0012.sql" and "12.sql" are therefore different versions, while "0012.sql" and "0012.SQL"
    // are the same one.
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
        const QList<sqlscript::ScriptStatement> statements = sqlscript::splitScript(text);
        // A script made only of terminator changes and client commands, or an empty one, would do
        // nothing in the database, so it is refused.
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
    // Sorting has put equal versions side by side, so comparing neighbours finds every repeat.
    for (qsizetype i = 1; i < scripts.size(); ++i)
        if (scripts[i].version == scripts[i - 1].version)
            problems << Problem{scripts[i].fileName, 0,
                                QStringLiteral("mesma versão que %1").arg(scripts[i - 1].fileName)};
    return problems;
}

// Returns one problem at most, as a failing script leaves the copy in a state later scripts cannot
// be judged on. The scripts must come sorted by version, as readScripts() leaves them, and each
// runs on what the earlier ones made. The reference database itself is only read, for the copy.
QList<Problem> checkAgainstReference(const QString& referenceDatabase, const QString& user,
                                     const QList<Script>& scripts, const QString& scratch, QStringList* ran)
{
    const QString shown = QFileInfo(referenceDatabase).fileName();
    if (!QFileInfo(referenceDatabase).isFile())
        return {{referenceDatabase, 0, QStringLiteral("o banco de referência não existe")}};
    QTemporaryDir folder(QDir(scratch).filePath(QStringLiteral("referencia-XXXXXX")));
    if (!folder.isValid())
        return {{shown, 0, QStringLiteral("não foi possível criar uma pasta temporária")}};
    const QString copy = folder.filePath(QStringLiteral("referencia.fdb"));
    if (!QFile::copy(referenceDatabase, copy))
        return {{shown, 0, QStringLiteral("não foi possível copiar o banco de referência")}};
    // QFile::copy carries over the permissions of the source, so a read-only reference database
    // would give a copy the scripts cannot change.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

    // Declared after the temporary folder, so it is destroyed first and the folder is removed only
    // once the connection is gone.
    db::FirebirdConnection connection;
    connection.params().setValue(QStringLiteral("Database"), copy);
    connection.params().setValue(QStringLiteral("DriverID"), QStringLiteral("IB"));
    connection.params().setValue(QStringLiteral("User_Name"), user);
    connection.params().setValue(QStringLiteral("SQLDialect"), QStringLiteral("1"));
    ReferenceState state;
    try {
        connection.open();
        state = readReference(connection);
    } catch (const Error& e) {
        return {{shown, 0, QStringLiteral("não foi possível abrir a cópia: %1").arg(e.message())}};
    }
    // Firebird folds user names that were not quoted to upper case.
    if (state.owner.compare(user, Qt::CaseInsensitive) != 0)
        return {{shown, 0,
                 QStringLiteral(
                     "pertence a %1, e os scripts rodariam como %2 ([reference] user da configuração), "
                     "sem os direitos do dono; indique em [reference] user o dono do banco, o usuário "
                     "local das estações")
                     .arg(state.owner, user)}};

    for (const Script& script : scripts) {
        // The same text order as the sort. Without a version table the state is "0", and "0001" is
        // greater than "0", so it runs; with "0012" recorded, "0012" is skipped and "0013" runs.
        if (script.version <= state.version)
            continue;
        // Noted before the run, so a script that fails is in the list too. The caller may pass
        // null, and the list is added to, not cleared.
        if (ran)
            *ran << script.version;
        if (auto problem = runOnCopy(connection, script, user, shown))
            return {*problem};
    }
    // Closed here rather than left to the destructor, so that an error raised on closing becomes a
    // problem of the check.
    try {
        connection.close();
    } catch (const Error& e) {
        return {{shown, 0, QStringLiteral("a cópia não fechou: %1").arg(e.message())}};
    }
    return {};
}

// One line per file in the order given: the digest in lower-case hex, two spaces, the name, a line
// feed, which is the layout sha256sum reads. The files are read from disk at this moment, so one
// changed later no longer matches its line. An empty list gives an empty text.
QByteArray makeSha256Sums(const QList<ReleaseFile>& files)
{
    QByteArray text;
    for (const ReleaseFile& file : files)
        text += trust::sha256OfFile(file.path).toHex() + "  " + file.name.toUtf8() + '\n';
    return text;
}

} // namespace zu::publish
