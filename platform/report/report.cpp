#include "platform/report/report.h"

#include "platform/log/runlog.h"
#include "platform/mysql/mysql.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>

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

QString folderOrCurrent(const QString& folder)
{
    return QDir::cleanPath(QString(folder.isEmpty() ? QDir::currentPath() : folder).replace(u'\\', u'/'));
}

void bindOptionalText(db::MySqlQuery& query, int index, const QString& value)
{
    if (value.isEmpty())
        query.bindNull(index);
    else
        query.bindText(index, value);
}

} // namespace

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
    return u"interrompido"_s;
}

QString cleanSiteText(const QString& text, const QString& workingFolder)
{
    // Masked first, so that a secret cut short by the cap below cannot slip through half-shown.
    QString masked = log::runLog().masked(text);
    const QString folder = folderOrCurrent(workingFolder);
    // Drive paths, UNC paths and rooted paths. Between quotes a path runs to the closing quote
    // (engines quote file names, and folders have blanks); otherwise it ends at a blank.
    static const QString root = uR"((?:[A-Za-z]:[\\/]|\\\\[\w.$-]+[\\/]|/(?=[\w.$-])))"_s;
    static const QRegularExpression path(
        uR"((?<=["'])%1[^"'\r\n]*(?=["'])|(?<![\w./\\…])%1[^\s'"<>|]*)"_s.arg(root));
    QString out;
    qsizetype from = 0;
    auto matches = path.globalMatch(masked);
    while (matches.hasNext()) {
        const auto match = matches.next();
        out += QStringView(masked).sliced(from, match.capturedStart() - from);
        // Backslashes too: a site's messages carry Windows paths whatever system reads them.
        const QString found = QDir::cleanPath(QString(match.captured()).replace(u'\\', u'/'));
        const bool inside = found.compare(folder, Qt::CaseInsensitive) == 0 ||
                            found.startsWith(folder + u'/', Qt::CaseInsensitive);
        if (inside) {
            const QString relative = found.mid(folder.size() + 1);
            out += relative.isEmpty() ? u"."_s : relative;
        } else {
            const QString name = found.section(u'/', -1);
            out += u"…/"_s + name;
        }
        from = match.capturedEnd();
    }
    out += QStringView(masked).sliced(from);
    if (out.size() > MaxMessageLength)
        out = out.left(MaxMessageLength - 1) + u"…"_s;
    return out;
}

RunReport::RunReport(db::MySqlConnection& catalogue, QString workingFolder)
    : m_catalogue(catalogue), m_workingFolder(folderOrCurrent(workingFolder))
{
}

bool RunReport::ensureOpen()
{
    return attempt(u"conexão"_s, [&] { m_catalogue.open(); });
}

void RunReport::start(const SiteIdentity& site, const QString& updaterVersion, const QString& programBefore)
{
    QMutexLocker lock(&m_mutex);
    if (m_id != 0 || !ensureOpen())
        return;
    attempt(u"início"_s, [&] {
        db::MySqlQuery insert(m_catalogue);
        insert.setSql(
            u"INSERT INTO execucoes (empresa, computador, inicio, versao_atualizador, programa_antes,"
            " resultado) VALUES (?, ?, NOW(), ?, ?, ?)"_s);
        insert.bindText(0, cleanSiteText(site.company, m_workingFolder).left(120));
        insert.bindText(1, site.computer.left(64));
        insert.bindText(2, updaterVersion.left(40));
        insert.bindText(3, programBefore.left(80));
        insert.bindText(4, outcomeText(Outcome::Interrupted));
        insert.exec();
        db::MySqlQuery id(m_catalogue);
        id.setSql(u"SELECT LAST_INSERT_ID() AS id"_s);
        id.open();
        m_id = id.integer(u"id"_s);
    });
}

void RunReport::resume(qint64 id)
{
    QMutexLocker lock(&m_mutex);
    if (m_id == 0 && id > 0)
        m_id = id;
}

qint64 RunReport::id() const
{
    QMutexLocker lock(&m_mutex);
    return m_id;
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

void RunReport::setDatabaseVersion(const QString& database, const QString& before, const QString& after)
{
    QMutexLocker lock(&m_mutex);
    const QString name = cleanSiteText(database, m_workingFolder);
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
    m_scriptDatabase = cleanSiteText(database, m_workingFolder).left(300);
    m_message = cleanSiteText(message, m_workingFolder);
}

void RunReport::finish(Outcome outcome, const QString& programAfter)
{
    QMutexLocker lock(&m_mutex);
    if (m_id == 0 || m_finished)
        return;
    m_finished = true;
    if (!ensureOpen())
        return;
    attempt(u"fim"_s, [&] {
        // The columns of the updater's own replacement only when the run has something for them: a
        // catalogue whose table is older than them still takes every other run's end.
        const bool updater = !m_updaterAfter.isEmpty() || !m_updaterRefused.isEmpty();
        db::MySqlQuery update(m_catalogue);
        update.setSql(
            u"UPDATE execucoes SET fim = NOW(), resultado = ?, programa_depois = ?, liberacao = ?,"
            " arquivos = ?, bytes = ?, milissegundos = ?, bancos = ?, script_versao = ?,"
            " script_banco = ?, mensagem = ?%1 WHERE id = ?"_s.arg(
                updater ? u", atualizador_depois = ?, atualizador_recusado = ?, atualizador_motivo = ?"_s
                        : QString()));
        update.bindText(0, outcomeText(outcome));
        bindOptionalText(update, 1, programAfter.left(80));
        bindOptionalText(update, 2, m_release);
        update.bindInteger(3, m_files);
        update.bindInteger(4, m_bytes);
        update.bindInteger(5, m_milliseconds);
        bindOptionalText(update, 6, m_databases);
        bindOptionalText(update, 7, m_scriptVersion);
        bindOptionalText(update, 8, m_scriptDatabase);
        bindOptionalText(update, 9, m_message);
        int next = 10;
        if (updater) {
            bindOptionalText(update, next++, m_updaterAfter);
            bindOptionalText(update, next++, m_updaterRefused);
            bindOptionalText(update, next++, m_updaterReason);
        }
        update.bindInteger(next, m_id);
        update.exec();
    });
    // A statement of its own: a table without the column still gets the rest of the row.
    if (m_restored)
        attempt(u"restaurado"_s, [&] {
            db::MySqlQuery update(m_catalogue);
            update.setSql(u"UPDATE execucoes SET restaurado = 1 WHERE id = ?"_s);
            update.bindInteger(0, m_id);
            update.exec();
        });
}

void RunReport::setRestored(bool restored)
{
    QMutexLocker lock(&m_mutex);
    m_restored = restored;
}

void RunReport::reportLocked(db::MySqlConnection& catalogue, const SiteIdentity& site,
                             const QString& updaterVersion, const QString& program,
                             const QString& savedScriptFile, const QString& workingFolder)
{
    const QString folder = folderOrCurrent(workingFolder);
    if (!attempt(u"conexão"_s, [&] { catalogue.open(); }))
        return;
    attempt(u"início bloqueado"_s, [&] {
        db::MySqlQuery insert(catalogue);
        insert.setSql(u"INSERT INTO execucoes (empresa, computador, inicio, fim, versao_atualizador,"
                      " programa_antes, resultado, mensagem) VALUES (?, ?, NOW(), NOW(), ?, ?, ?, ?)"_s);
        insert.bindText(0, cleanSiteText(site.company, folder).left(120));
        insert.bindText(1, site.computer.left(64));
        insert.bindText(2, updaterVersion.left(40));
        insert.bindText(3, program.left(80));
        insert.bindText(4, outcomeText(Outcome::Locked));
        insert.bindText(5, cleanSiteText(savedScriptFile, folder));
        insert.exec();
    });
}

} // namespace zu::report
