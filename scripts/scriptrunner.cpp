#include "scripts/scriptrunner.h"

#include "platform/log/runlog.h"
#include "platform/report/report.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/operatortexts.h"
#include "scripts/scriptrules.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSaveFile>
#include <QScopeGuard>

using namespace Qt::Literals::StringLiterals;

namespace zu::scripts {

namespace {

const QString kFieldCountSql = QStringLiteral(
    "SELECT COUNT(*) CT FROM RDB$RELATION_FIELDS where RDB$FIELD_NAME=? AND RDB$RELATION_NAME=?");
// The updater's own table beside VERSAO: one row, the script under way and how far it got.
const QString kProgressTable = QStringLiteral("PROGRESSO_SCRIPT");
const QString kProgressUpdateSql =
    QStringLiteral("UPDATE PROGRESSO_SCRIPT SET VERSAO = ?, FEITOS = ?, RESUMO = ?");
const QString kPendingScriptsSql = QStringLiteral("select programa, versao from scripts where programa = ? "
                                                  "and versao > ? and liberado = 'S' order by versao");

// The catalogue keeps names in upper case; only a to z are changed, as the catalogue's own
// names are plain ASCII.
QString upperAscii(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return result;
}

qint64 fieldCount(zu::db::FirebirdQuery& query, const QString& field, const QString& table)
{
    query.setSql(kFieldCountSql);
    query.bindText(0, field);
    query.bindText(1, table);
    query.open();
    const qint64 count = query.integer(QStringLiteral("CT"));
    query.close();
    return count;
}

QString digestOf(const QByteArray& script)
{
    return QString::fromLatin1(QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex());
}

// A binary column (the catalogue's BLOB) holds 8-bit text in the code page; a text column arrives
// from the client already turned into UTF-8 from its own character set.
QString scriptTextOf(const zu::db::MySqlQuery& query)
{
    const QVariant value = query.value(QStringLiteral("texto"));
    return value.typeId() == QMetaType::QString ? value.toString() : zu::text::fromAnsi(value.toByteArray());
}

} // namespace

ScriptRunner::ScriptRunner(const zu::settings::DeploymentSettings& settings, QObject* parent)
    : QObject(parent)
{
    m_engine.setErrorHandler([this](zu::sqlscript::ScriptEngine&, const zu::sqlscript::ScriptStatement&,
                                    std::optional<zu::Error>& failure) {
        if (failure)
            m_lastError = failure->message();
    });

    // The "Database=" line comes first in both: the preparation replaces it as the first line.
    m_catalogue.params().lines() = {QStringLiteral("Database=mssistema"), QStringLiteral("DriverID=MySQL"),
                                    QStringLiteral("Server=") + settings.scriptsHost};
    if (settings.scriptsPort != 0)
        m_catalogue.params().setValue(QStringLiteral("Port"), QString::number(settings.scriptsPort));
    m_catalogue.params().setValue(QStringLiteral("User_Name"),
                                  zu::settings::unscrambleSetting(settings.scriptsUser));
    m_catalogue.params().setValue(QStringLiteral("Password"),
                                  zu::settings::unscrambleSetting(settings.scriptsPassword));
    // A server that stops answering ends the call that waits on it instead of holding the run.
    if (settings.scriptsTimeout > 0) {
        const QString seconds = QString::number(settings.scriptsTimeout);
        for (const char* name : {"LoginTimeout", "ReadTimeout", "WriteTimeout"})
            m_catalogue.params().setValue(QLatin1StringView(name), seconds);
    }
    if (settings.scriptsTls == zu::settings::TlsMode::Required) {
        m_catalogue.params().setValue(QStringLiteral("UseSSL"), QStringLiteral("True"));
        m_catalogue.params().setValue(QStringLiteral("SSL_ca"), settings.scriptsCaFile);
    }

    const QString localUser = settings.localUser.isEmpty() ? QStringLiteral("root") : settings.localUser;
    m_local.params().lines() = {QStringLiteral("Database="),
                                QStringLiteral("DriverID=IB"),
                                QStringLiteral("User_Name=") + localUser,
                                QStringLiteral("Password=") +
                                    zu::settings::unscrambleSetting(settings.localPassword),
                                QStringLiteral("SQLDialect=1"),
                                QStringLiteral("PageSize=4096")};
    m_progressQuery.setSql(kProgressUpdateSql);
    m_progressQuery.setKeepPrepared(true);
}

ScriptRunner::~ScriptRunner() = default;

void ScriptRunner::probeLocalDatabase(const QString& location)
{
    m_local.params().lines()[0] = QStringLiteral("Database=") + location;
    try {
        m_local.open();
    } catch (const zu::Error&) {
        m_local.close();
        throw;
    }
    m_local.close();
}

QString ScriptRunner::scrambledFtpPassword(const QString& column)
{
    m_passwordQuery.setSql(QStringLiteral("select ") + column + QStringLiteral(" from principal"));
    m_passwordQuery.open();
    const QString scrambled = m_passwordQuery.eof() ? QString() : m_passwordQuery.text(column);
    m_passwordQuery.close();
    return scrambled;
}

QString ScriptRunner::releasedVersionOf(const QByteArray& savedScript)
{
    // The catalogue's text with its line ends made CR LF and a last one added, as the run saves it.
    m_scriptQuery.setSql(QStringLiteral(
        "select versao from (select versao, replace(replace(replace(texto, X'0D0A', X'0A'), X'0D', X'0A'),"
        " X'0A', X'0D0A') as t from scripts where programa = ? and liberado = 'S') as s"
        " where sha2(if(t = '' or right(t, 2) = X'0D0A', t, concat(t, X'0D0A')), 256) = ?"
        " order by versao desc"));
    m_scriptQuery.bindText(0, QStringLiteral("TARVESSIMORO"));
    m_scriptQuery.bindText(1, digestOf(savedScript));
    m_scriptQuery.open();
    const QString version = m_scriptQuery.eof() ? QString() : m_scriptQuery.text(QStringLiteral("versao"));
    m_scriptQuery.close();
    return version;
}

bool ScriptRunner::fieldExists(const QString& field, const QString& table)
{
    return fieldCount(m_fieldQuery, upperAscii(field), upperAscii(table)) > 0;
}

// ---- The run ---------------------------------------------------------------------------------

ScriptsResult ScriptRunner::run(const QStringList& tickedEntries, const AliasLookup& lookup)
{
    m_stop = std::stop_source();
    ScriptsResult result;
    emit started();
    // Whatever happens, those who showed the start hear of the end.
    const auto over = qScopeGuard([this, &result] { emit finished(result); });
    for (const QString& entry : tickedEntries) {
        if (m_stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        DatabaseRun db;
        db.runEntry = QStringLiteral("M-") + entry;
        if (result.scriptFailed && m_stopAtFailure)
            break;
        try {
            upgrade(db, lookup, result);
        } catch (const zu::Error& error) {
            // Every script that ran to its end is already recorded, committed with its last statement.
            zu::log::runLog().error(u"banco de dados %1 abandonado: %2"_s.arg(entry, error.message()));
            result.completed = false;
            closeDatabaseWork();
            const QString text = databaseFailureText(entry, error.message());
            if (m_report)
                m_report->addRunText(text);
            emit databaseFailed(text);
        }
    }
    m_programCode.clear();
    return result;
}

void ScriptRunner::upgrade(DatabaseRun& db, const AliasLookup& lookup, ScriptsResult& result)
{
    const QString version = openLocal(db.runEntry, lookup);
    const Progress halfDone = readProgress();
    const int pending = countPending(version);
    QString reached = version;

    m_lastError = QStringLiteral("unknow");
    emit progress(0);
    if (!halfDone.versao.isEmpty() && m_pending.eof())
        refuseResume(db, halfDone, {}, resumeProblem(halfDone, {}, {}));
    int position = 0;
    while (!m_pending.eof() && !db.scriptFailed) {
        if (m_stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        const QString versao = m_pending.text(QStringLiteral("versao"));
        const QString text = scriptText(position);
        db.lastStarted = versao;
        qsizetype first = 0;
        if (position == 0 && !halfDone.versao.isEmpty()) {
            if (const QString problem = resumeProblem(halfDone, versao, text); !problem.isEmpty())
                refuseResume(db, halfDone, text, problem);
            first = halfDone.done.value_or(0);
        }
        if (!db.scriptFailed)
            runScript(db, versao, text, first);
        emit progress(progressPosition(++position, pending));
        if (!db.scriptFailed) {
            reached = versao;
            m_pending.next();
        }
    }
    result.scriptFailed = result.scriptFailed || db.scriptFailed;
    if (!result.stopped)
        emit progress(100);

    // A failing script counts as reached only when it was saved: the saved file then stops every
    // later start until somebody looks at it. Otherwise the record of its committed statements
    // stays, and the next start goes on after them.
    if (db.scriptFailed && db.scriptSaved && db.countsAsReached) {
        recordReached(db.lastStarted);
        reached = db.lastStarted;
    }
    if (m_report)
        m_report->setDatabaseVersion(db.runEntry.mid(2), version, reached);
    m_pending.close();
    m_local.close();
}

// Opens the local database named by the run entry and reads the version it reached, creating the
// version table (or its row) at '0' when missing.
QString ScriptRunner::locationOf(const QString& runEntry, const AliasLookup& lookup)
{
    const QString entry = runEntry.mid(2, 300);
    const QString location =
        isDatabaseLocation(entry) ? trimBlanks(entry) : (lookup ? lookup(entry.toUpper()) : QString());
    if (location.isEmpty())
        throw zu::Error(u"Alias %1 do BDE não encontrado."_s.arg(entry.toUpper()));
    return location;
}

ScriptRunner::Pending ScriptRunner::pendingScripts(const QString& entry, const AliasLookup& lookup)
{
    Pending pending;
    pending.location = locationOf(QStringLiteral("M-") + entry, lookup);
    m_local.params().lines()[0] = QStringLiteral("Database=") + pending.location;
    const auto closing = qScopeGuard([this] { closeDatabaseWork(); });
    m_local.open();
    QString version = QStringLiteral("0");
    if (fieldCount(m_versionQuery, QStringLiteral("VERSAO"), QStringLiteral("VERSAO")) > 0) {
        m_versionQuery.setSql(QStringLiteral("select versao from versao"));
        m_versionQuery.open();
        version = m_versionQuery.eof() ? QString() : m_versionQuery.text(QStringLiteral("versao"));
        m_versionQuery.close();
    }
    if (fieldCount(m_versionQuery, QStringLiteral("RESUMO"), kProgressTable) > 0) {
        m_versionQuery.setSql(QStringLiteral("select versao from progresso_script"));
        m_versionQuery.open();
        const bool halfDone =
            !m_versionQuery.eof() && !m_versionQuery.text(QStringLiteral("versao")).trimmed().isEmpty();
        m_versionQuery.close();
        if (halfDone)
            pending.scripts = 1;
    }
    m_pending.setSql(QStringLiteral("select count(*) ct from scripts where programa = ? and versao > ? and "
                                    "liberado = 'S'"));
    m_pending.bindText(0, QStringLiteral("TARVESSIMORO"));
    m_pending.bindText(1, version);
    m_pending.open();
    pending.scripts += int(m_pending.integer(QStringLiteral("ct")));
    m_pending.close();
    return pending;
}

QString ScriptRunner::openLocal(const QString& runEntry, const AliasLookup& lookup)
{
    const QString location = locationOf(runEntry, lookup);
    m_local.params().lines()[0] = QStringLiteral("Database=") + location;
    if (runEntry.startsWith(QLatin1Char('M')))
        m_programCode = QStringLiteral("TARVESSIMORO");
    m_local.open();
    return localVersion();
}

// The record of a script cut short, creating the updater's progress table (and its one row) when
// missing.
ScriptRunner::Progress ScriptRunner::readProgress()
{
    if (fieldCount(m_versionQuery, QStringLiteral("RESUMO"), kProgressTable) == 0) {
        m_versionQuery.setSql(
            QStringLiteral("CREATE TABLE PROGRESSO_SCRIPT (VERSAO VARCHAR(10), FEITOS INTEGER, "
                           "RESUMO CHAR(64))"));
        m_versionQuery.exec();
    }
    m_versionQuery.setSql(QStringLiteral("select versao, feitos, resumo from progresso_script"));
    m_versionQuery.open();
    Progress progress;
    const bool hasRow = !m_versionQuery.eof();
    if (hasRow) {
        progress.versao = m_versionQuery.text(QStringLiteral("versao")).trimmed();
        progress.done = m_versionQuery.isNull(QStringLiteral("feitos"))
                            ? std::nullopt
                            : std::optional(m_versionQuery.integer(QStringLiteral("feitos")));
        progress.digest = m_versionQuery.text(QStringLiteral("resumo")).trimmed();
    }
    m_versionQuery.close();
    if (!hasRow) {
        m_versionQuery.setSql(QStringLiteral("insert into progresso_script (versao, feitos, resumo) "
                                             "values (null, 0, null)"));
        m_versionQuery.exec();
    }
    return progress;
}

QString ScriptRunner::localVersion()
{
    if (fieldCount(m_versionQuery, QStringLiteral("VERSAO"), QStringLiteral("VERSAO")) == 0) {
        m_versionQuery.setSql(QStringLiteral("CREATE TABLE VERSAO (VERSAO VARCHAR(10))"));
        m_versionQuery.exec();
        m_versionQuery.setSql(QStringLiteral("insert into versao (versao) values ('0')"));
        m_versionQuery.exec();
    }
    m_versionQuery.setSql(QStringLiteral("select versao from versao"));
    m_versionQuery.open();
    const bool hasRow = !m_versionQuery.eof();
    const QString version = hasRow ? m_versionQuery.text(QStringLiteral("versao")) : QString();
    m_versionQuery.close();
    if (hasRow)
        return version;
    // Without a row the version reached could not be recorded, and the same scripts would run again.
    m_versionQuery.setSql(QStringLiteral("insert into versao (versao) values ('0')"));
    m_versionQuery.exec();
    return QStringLiteral("0");
}

// Opens the list of pending scripts (versions compared as text by the server) and counts its rows:
// the bar counts the rows actually listed, which a catalogue changing meanwhile cannot upset.
int ScriptRunner::countPending(const QString& localVersion)
{
    m_pending.setSql(kPendingScriptsSql);
    m_pending.bindText(0, m_programCode);
    m_pending.bindText(1, localVersion);
    m_pending.open();
    m_pendingKeys.clear();
    m_readAhead.clear();
    for (; !m_pending.eof(); m_pending.next())
        m_pendingKeys.append(
            {m_pending.text(QStringLiteral("programa")), m_pending.text(QStringLiteral("versao"))});
    m_pending.first();
    return static_cast<int>(m_pendingKeys.size());
}

// The text of the pending script at `index` of the list, read by its key (empty when the catalogue
// no longer holds it). The texts come a batch at a time: one round trip to the catalogue for the next
// kTextsPerRead scripts instead of one for each.
QString ScriptRunner::scriptText(int index)
{
    const ScriptKey& key = m_pendingKeys.at(index);
    if (!m_readAhead.contains(key.versao))
        readAhead(index);
    QString text;
    if (const auto found = m_readAhead.constFind(key.versao); found != m_readAhead.cend()) {
        text = *found;
        m_readAhead.remove(key.versao);
    } else {
        // Not in the batch as the list wrote it: the row by its key alone, as the server compares.
        m_scriptQuery.setSql(QStringLiteral("select texto from scripts where programa = ? and versao = ?"));
        m_scriptQuery.bindText(0, key.programa);
        m_scriptQuery.bindText(1, key.versao);
        m_scriptQuery.open();
        if (!m_scriptQuery.eof())
            text = scriptTextOf(m_scriptQuery);
        m_scriptQuery.close();
    }
    text = withCrLf(text);
    emit scriptLoaded(text);
    return text;
}

// Reads the texts of the pending scripts from `index` on (at most kTextsPerRead, all of the same
// program) by their keys. A row is taken only for a versao written exactly as the list wrote it.
void ScriptRunner::readAhead(int index)
{
    m_readAhead.clear();
    const QString& programa = m_pendingKeys.at(index).programa;
    QStringList versions;
    for (qsizetype i = index; i < m_pendingKeys.size() && versions.size() < kTextsPerRead; ++i) {
        if (m_pendingKeys.at(i).programa != programa)
            break;
        versions.append(m_pendingKeys.at(i).versao);
    }
    QString marks = QStringLiteral("?");
    for (qsizetype i = 1; i < versions.size(); ++i)
        marks += QStringLiteral(", ?");
    // A full batch always has the same text, so its prepared statement is kept between batches.
    m_scriptQuery.setSql(
        u"select versao, texto from scripts where programa = ? and versao in (%1)"_s.arg(marks));
    m_scriptQuery.bindText(0, programa);
    for (qsizetype i = 0; i < versions.size(); ++i)
        m_scriptQuery.bindText(static_cast<int>(i + 1), versions.at(i));
    m_scriptQuery.open();
    for (; !m_scriptQuery.eof(); m_scriptQuery.next()) {
        const QString versao = m_scriptQuery.text(QStringLiteral("versao"));
        if (versions.contains(versao) && !m_readAhead.contains(versao))
            m_readAhead.insert(versao, scriptTextOf(m_scriptQuery));
    }
    m_scriptQuery.close();
}

// Why the script cut short in an earlier run cannot go on with `versao`, the next pending script,
// whose text is `text` (none: no script is pending); empty when it can. Only the very script that was
// cut, with the very text it had, goes on where it was, and only from a count of statements that the
// updater itself could have recorded: at least 0 and less than the script's number of statements.
QString ScriptRunner::resumeProblem(const Progress& halfDone, const QString& versao, const QString& text)
{
    if (!halfDone.done || *halfDone.done < 0)
        return unwrittenProgressText(halfDone.versao, halfDone.done, 0);
    if (halfDone.versao != versao)
        return notNextScriptText(halfDone.versao, *halfDone.done);
    const QByteArray bytes = zu::text::toAnsi(text);
    if (halfDone.digest != digestOf(bytes))
        return changedScriptText(halfDone.versao, *halfDone.done);
    const qsizetype statements = zu::sqlscript::splitScript(bytes).size();
    if (*halfDone.done >= statements)
        return unwrittenProgressText(halfDone.versao, halfDone.done, statements);
    return {};
}

void ScriptRunner::runScript(DatabaseRun& db, const QString& versao, const QString& text, qsizetype first)
{
    db.script = text;
    const QByteArray bytes = zu::text::toAnsi(text);
    const QString database = db.runEntry.mid(2);
    if (first > 0)
        zu::log::runLog().script(database, versao, u"retomado após %1 comando(s)"_s.arg(first));
    m_engine.setScript(bytes);
    m_engine.setFirstStatement(first);
    // The statements commit in groups, each with the record of how far the script got, and the
    // last group with the version reached and the record cleared: a process that dies at any instant
    // leaves each group and its record all or nothing, so no later run applies a statement twice.
    m_engine.setProgressAction([this, progress = Progress{versao, 0, digestOf(bytes)}](
                                   zu::db::FirebirdConnection&, qsizetype done) mutable {
        progress.done = done;
        recordProgress(progress);
    });
    m_engine.setCompletionAction([this, versao](zu::db::FirebirdConnection& connection) {
        zu::db::FirebirdQuery query(connection);
        writeVersion(versao, query);
        recordProgress({});
    });
    try {
        if (m_engine.executeAll()) {
            zu::log::runLog().script(database, versao, u"aplicado"_s);
            return;
        }
        zu::log::runLog().script(database, versao, u"falhou: "_s + m_lastError);
        saveFailingScript(db, m_lastError);
    } catch (const zu::Error& failure) {
        zu::log::runLog().script(database, versao, u"falhou: "_s + failure.message());
        saveFailingScript(db, failure.message());
    }
}

// A half-applied script that cannot go on: stopped as a failing script, without guessing, and not
// counted as reached, so that it stays due until somebody settles it.
void ScriptRunner::refuseResume(DatabaseRun& db, const Progress& halfDone, const QString& text,
                                const QString& problem)
{
    zu::log::runLog().script(db.runEntry.mid(2), halfDone.versao, u"não retomado: "_s + problem);
    db.script = text;
    db.countsAsReached = false;
    saveFailingScript(db, problem);
}

void ScriptRunner::saveFailingScript(DatabaseRun& db, const QString& message)
{
    const QByteArray content = savedScriptContent(message, db.script);
    // Set first, so that they hold even when the file cannot be written.
    db.scriptFailed = true;

    if (m_report)
        m_report->setScriptFailure(db.lastStarted, db.runEntry.mid(2), message);
    const QString fileName = savedScriptFileName(QDateTime::currentDateTime(), db.runEntry);
    QSaveFile file(fileName);
    db.scriptSaved =
        file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
    emit scriptSaved(fileName, db.scriptSaved);
}

void ScriptRunner::recordProgress(const Progress& progress)
{
    if (progress.versao.isEmpty()) {
        m_progressQuery.bindNull(0);
        m_progressQuery.bindInteger(1, 0);
        m_progressQuery.bindNull(2);
    } else {
        m_progressQuery.bindText(0, progress.versao);
        m_progressQuery.bindInteger(1, progress.done.value_or(0));
        m_progressQuery.bindText(2, progress.digest);
    }
    m_progressQuery.exec();
}

// The version of a failing script that was saved, with the record of its progress cleared, in one
// transaction.
void ScriptRunner::recordReached(const QString& versao)
{
    m_local.startTransaction();
    try {
        writeVersion(versao, m_versionQuery);
        recordProgress({});
    } catch (const zu::Error&) {
        m_local.rollback();
        throw;
    }
    m_local.commit();
}

void ScriptRunner::writeVersion(const QString& versao, zu::db::FirebirdQuery& query)
{
    query.setSql(QStringLiteral("update versao set versao = ?"));
    query.bindText(0, versao);
    query.exec();
}

void ScriptRunner::closeDatabaseWork()
{
    // Already failing: the database is given up either way, so a second failure is not news.
    const auto quietly = [](auto&& step) {
        try {
            step();
        } catch (const zu::Error&) {
        }
    };
    quietly([this] { m_scriptQuery.close(); });
    quietly([this] { m_pending.close(); });
    quietly([this] { m_versionQuery.close(); });
    quietly([this] { m_local.rollback(); }); // nothing half-done is committed on the way out
    quietly([this] { m_local.close(); });
}

} // namespace zu::scripts
