#include "platform/report/report.h"

#include "platform/log/runlog.h"
#include "platform/mysql/mysql.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <array>
#include <exception>

using namespace Qt::StringLiterals;

namespace zu::report {

namespace {

void logFailure(const QString& what, const QString& why)
{
    log::runLog().write(u"Relatório da execução não registrado (%1): %2"_s.arg(what, why));
}

// Runs one statement of the report; a failure is logged, never thrown.
template <typename Work> bool attempt(const QString& what, Work&& work)
{
    // Code after a throwing call in work is skipped, so a start() that fails midway leaves m_id at
    // 0. The return value lets callers stop when no connection was made.
    try {
        work();
        return true;
    } catch (const Error& e) {
        logFailure(what, e.message());
    } catch (const std::exception& e) {
        logFailure(what, QString::fromLocal8Bit(e.what()));
    }
    return false;
}

// An empty folder stands for the current directory. The result has forward slashes and no trailing
// one, and cleanSiteText relies on that when it appends a slash to test for paths inside.
QString folderOrCurrent(const QString& folder)
{
    return QDir::cleanPath(QString(folder.isEmpty() ? QDir::currentPath() : folder).replace(u'\\', u'/'));
}

// Stores NULL for an empty value, so that "not known" can be queried; bindText would store an
// empty text.
void bindOptionalText(db::MySqlQuery& query, int index, const QString& value)
{
    if (value.isEmpty())
        query.bindNull(index);
    else
        query.bindText(index, value);
}

// The first four parameters of both procedures that start a row: who reports, and with what.
void bindWho(db::MySqlQuery& call, const SiteIdentity& site, const QString& updaterVersion,
             const QString& program, const QString& folder)
{
    call.bindText(0, cleanSiteText(site.company, folder).left(120));
    call.bindText(1, site.computer.left(64));
    call.bindText(2, updaterVersion.left(40));
    call.bindText(3, program.left(80));
}

// A drive ("C:/"), a UNC share ("//server/") or the root ("/"), separators already forward.
bool isRooted(QStringView path)
{
    return path.startsWith(u'/') ||
           (path.size() >= 3 && path[0].isLetter() && path[1] == u':' && path[2] == u'/');
}

// A database entry may name the server in front of the path: "server:C:/...", "server/3050:/srv/...",
// "[::1]:/srv/...". One letter before the colon is a drive, not a server.
bool hasServerPrefix(const QString& path)
{
    static const QRegularExpression server(uR"(^(?:\[[^\]]*\]|[^:/\\\[]{2,})(?:/[^:/\\]*)?:)"_s);
    return server.match(path).hasMatch();
}

// Kept for each run: only the server's digest of it lets a completion through.
QString newRunSecret()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof words)).toHex());
}

} // namespace

// These texts are stored in the column resultado, so changing one separates new rows from those
// already written.
QString outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Success:
        return u"sucesso"_s;
    case Outcome::Failed:
        return u"falha"_s;
    case Outcome::ScriptFailed:
        return u"erro_script"_s;
    case Outcome::NoConnection:
        return u"sem_conexao"_s;
    case Outcome::Interrupted:
        return u"interrompido"_s;
    case Outcome::Locked:
        return u"bloqueado"_s;
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets the
    // compiler warn about a missing case.
    return u"interrompido"_s;
}

QString reportedPath(const QString& path, const QString& workingFolder)
{
    QString value = QString(path).replace(u'\\', u'/');
    if (value.isEmpty())
        return value;
    // The last name as written: the folder a ".." climbs to is no more the report's than any other.
    QString name = value.section(u'/', -1, -1, QString::SectionSkipEmpty);
    name = name.isEmpty() || name == u"." || name == u".." ? u"…"_s : u"…/"_s + name;
    if (hasServerPrefix(value))
        return name;
    if (!value.contains(u'/'))
        return value;
    const QString folder = folderOrCurrent(workingFolder);
    const QString absolute = QDir::cleanPath(isRooted(value) ? value : folder + u'/' + value);
    if (absolute.compare(folder, Qt::CaseInsensitive) == 0)
        return u"."_s;
    // A name inside never holds a colon (Windows allows none): one that seems to is no path to show.
    if (absolute.startsWith(folder + u'/', Qt::CaseInsensitive) &&
        !absolute.sliced(folder.size()).contains(u':'))
        return absolute.mid(folder.size() + 1);
    return name;
}

QString cleanSiteText(const QString& text, const QString& workingFolder)
{
    // Masked first, so that a secret cut short by the cap below cannot slip through half-shown.
    const QString masked = log::runLog().masked(text);
    // Drive paths, UNC paths and rooted paths. Between quotes a path runs to the closing quote
    // (engines quote file names); otherwise a folder may hold blanks, as folders do, and the path
    // ends at the first blank of its last name, which it must have.
    static const QString root = uR"((?:[A-Za-z]:[\\/]|\\\\[\w.$-]+[\\/]|/(?=[\w.$-])))"_s;
    static const QString part = uR"([^\s'"<>|\\/])"_s;
    static const QRegularExpression path(
        uR"((?<=["'])%1[^"'\r\n]*(?=["'])|(?<![\w./\\…])%1(?:%2+(?: +%2+)*[\\/])*%2+)"_s.arg(root, part));
    QString out;
    qsizetype from = 0;
    auto matches = path.globalMatch(masked);
    while (matches.hasNext()) {
        const auto match = matches.next();
        out += QStringView(masked).sliced(from, match.capturedStart() - from);
        out += reportedPath(match.captured(), workingFolder);
        from = match.capturedEnd();
    }
    out += QStringView(masked).sliced(from);
    if (out.size() > MaxMessageLength)
        out = out.left(MaxMessageLength - 1) + u"…"_s;
    return out;
}

// The folder is resolved here, so a later change of the current directory does not alter which
// paths count as inside.
RunReport::RunReport(db::MySqlConnection& catalogue, QString workingFolder)
    : m_catalogue(catalogue), m_workingFolder(folderOrCurrent(workingFolder))
{
}

// Called with m_mutex held. The mutex is not recursive, so nothing in here may call a public
// method that locks it.
bool RunReport::ensureOpen()
{
    return attempt(u"conexão"_s, [&] { m_catalogue.open(); });
}

void RunReport::start(const SiteIdentity& site, const QString& updaterVersion, const QString& programBefore)
{
    QMutexLocker lock(&m_mutex);
    if (m_id != 0 || !ensureOpen())
        return;
    m_secret = newRunSecret();
    log::runLog().addSecret(m_secret);
    attempt(u"início"_s, [&] {
        db::MySqlQuery call(m_catalogue);
        call.setSql(u"CALL execucao_inicio(?, ?, ?, ?, ?, @zu_execucao)"_s);
        bindWho(call, site, updaterVersion, programBefore, m_workingFolder);
        call.bindText(4, m_secret);
        call.exec();
        db::MySqlQuery id(m_catalogue);
        id.setSql(u"SELECT @zu_execucao AS id"_s);
        id.open();
        m_id = id.integer(u"id"_s);
    });
}

void RunReport::resume(qint64 id, const QString& secret)
{
    QMutexLocker lock(&m_mutex);
    if (m_id != 0 || id <= 0 || secret.isEmpty())
        return;
    m_id = id;
    m_secret = secret;
    log::runLog().addSecret(m_secret);
}

qint64 RunReport::id() const
{
    QMutexLocker lock(&m_mutex);
    return m_id;
}

QString RunReport::secret() const
{
    QMutexLocker lock(&m_mutex);
    return m_secret;
}

void RunReport::setUpdaterAfter(const QString& version)
{
    QMutexLocker lock(&m_mutex);
    m_updaterAfter = version.left(40);
}

void RunReport::setUpdaterRefused(const QString& version, const QString& reason)
{
    QMutexLocker lock(&m_mutex);
    m_updaterRefused = version.left(40);
    m_updaterReason = cleanSiteText(reason, m_workingFolder).left(300);
}

bool RunReport::started() const
{
    QMutexLocker lock(&m_mutex);
    return m_id != 0;
}

void RunReport::setRelease(const QString& release)
{
    QMutexLocker lock(&m_mutex);
    m_release = release.left(40);
}

void RunReport::addFetched(qint64 bytes, qint64 milliseconds)
{
    QMutexLocker lock(&m_mutex);
    ++m_files;
    m_bytes += bytes;
    m_milliseconds += milliseconds;
}

void RunReport::setBytesSaved(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_bytesSaved = bytes;
}

void RunReport::setDatabaseVersion(const QString& database, const QString& before, const QString& after)
{
    QMutexLocker lock(&m_mutex);
    const QString name = reportedPath(database, m_workingFolder);
    QJsonArray databases = QJsonDocument::fromJson(m_databases.toUtf8()).array();
    for (qsizetype i = 0; i < databases.size(); ++i) {
        if (databases[i].toObject().value(u"banco"_s).toString() == name) {
            databases.removeAt(i);
            break;
        }
    }
    databases.append(QJsonObject{{u"banco"_s, name}, {u"antes"_s, before}, {u"depois"_s, after}});
    m_databases = QString::fromUtf8(QJsonDocument(databases).toJson(QJsonDocument::Compact));
}

void RunReport::setScriptFailure(const QString& version, const QString& database, const QString& message)
{
    QMutexLocker lock(&m_mutex);
    m_scriptVersion = version.left(10);
    m_scriptDatabase = reportedPath(database, m_workingFolder).left(300);
    m_message = cleanSiteText(message, m_workingFolder);
}

void RunReport::addRunText(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    // Enough to fill the message once cleaned; the rest would be cut anyway.
    if (m_runTexts.size() > 2 * MaxMessageLength)
        return;
    if (!m_runTexts.isEmpty())
        m_runTexts += u'\n';
    m_runTexts += text;
}

void RunReport::finish(Outcome outcome, const QString& programAfter)
{
    QMutexLocker lock(&m_mutex);
    if (m_id == 0 || m_finished)
        return;
    m_finished = true;
    if (!ensureOpen())
        return;
    // A failing script says why in the engine's words; any other failure in what the run told.
    const QString message = !m_message.isEmpty() || outcome == Outcome::Success
                                ? m_message
                                : cleanSiteText(m_runTexts, m_workingFolder);
    attempt(u"fim"_s, [&] {
        db::MySqlQuery call(m_catalogue);
        call.setSql(u"CALL execucao_fim(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
        call.bindInteger(0, m_id);
        call.bindText(1, m_secret);
        call.bindText(2, outcomeText(outcome));
        bindOptionalText(call, 3, programAfter.left(80));
        bindOptionalText(call, 4, m_release);
        call.bindInteger(5, m_files);
        call.bindInteger(6, m_bytes);
        call.bindInteger(7, m_milliseconds);
        bindOptionalText(call, 8, m_databases);
        bindOptionalText(call, 9, m_scriptVersion);
        bindOptionalText(call, 10, m_scriptDatabase);
        bindOptionalText(call, 11, message);
        bindOptionalText(call, 12, m_updaterAfter);
        bindOptionalText(call, 13, m_updaterRefused);
        bindOptionalText(call, 14, m_updaterReason);
        call.bindInteger(15, m_restored ? 1 : 0);
        if (m_bytesSaved)
            call.bindInteger(16, *m_bytesSaved);
        else
            call.bindNull(16);
        call.exec();
    });
}

void RunReport::setRestored(bool restored)
{
    QMutexLocker lock(&m_mutex);
    m_restored = restored;
}

void RunReport::reportLocked(db::MySqlConnection& catalogue, const SiteIdentity& site,
                             const QString& updaterVersion, const QString& program, const HeldScript& held,
                             const QString& workingFolder)
{
    const QString folder = folderOrCurrent(workingFolder);
    if (!attempt(u"conexão"_s, [&] { catalogue.open(); }))
        return;
    attempt(u"início bloqueado"_s, [&] {
        db::MySqlQuery call(catalogue);
        call.setSql(u"CALL execucao_bloqueada(?, ?, ?, ?, ?, ?, ?, ?)"_s);
        bindWho(call, site, updaterVersion, program, folder);
        bindOptionalText(call, 4, held.version.left(10));
        bindOptionalText(call, 5, reportedPath(held.database, folder).left(300));
        bindOptionalText(call, 6, cleanSiteText(held.message, folder));
        bindOptionalText(call, 7, held.savedFile.left(255));
        call.exec();
    });
}

} // namespace zu::report
