// The script runner: owns both database connections of the updater (the scripts catalogue on the
// vendor's MySQL server and the local Firebird database) and brings each given local database up to
// date with the released scripts of the catalogue, recording the version reached in its table
// VERSAO. A failing script is saved in the working folder. No widget: the update run calls it, and
// the waiting window only shows what it reports.
#pragma once

#include "platform/db/firebird.h"
#include "platform/mysql/mysql.h"
#include "platform/sqlscript/scriptengine.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

namespace zu::settings {
struct DeploymentSettings;
}
namespace zu::report {
class RunReport;
}

namespace zu::scripts {

// Resolves an alias (given upper-cased) to a database location; empty when it is unknown.
using AliasLookup = std::function<QString(const QString& alias)>;

// What one run of the scripts came to.
struct ScriptsResult
{
    bool scriptFailed = false; // a script failed (and was saved, or announced as not saved)
    bool completed = true;     // false: a database was given up for another reason (reported)
    bool stopped = false;      // the run was asked to stop before its end
};

class ScriptRunner final : public QObject
{
    Q_OBJECT
public:
    // Puts the credentials of both servers into the connections' parameters; opens nothing.
    explicit ScriptRunner(const zu::settings::DeploymentSettings& settings, QObject* parent = nullptr);
    ~ScriptRunner() override;

    // The scripts catalogue ("mssistema"); the preparation opens it and it stays open for the run.
    zu::db::MySqlConnection& catalogue() { return m_catalogue; }
    // The local database; its first parameter line is "Database=", set anew before each use.
    zu::db::FirebirdConnection& localDatabase() { return m_local; }
    // Opens the local database at `location` and closes it again; throws zu::Error when it cannot.
    void probeLocalDatabase(const QString& location);

    // The scrambled FTP password kept in `column` of the catalogue's table "principal" (empty when
    // the table has no row). The column is one of two fixed names, never outside input.
    QString scrambledFtpPassword(const QString& column);
    // The query the last scrambledFtpPassword() ran.
    const zu::db::MySqlQuery& passwordQuery() const { return m_passwordQuery; }

    // Upgrades each of `tickedEntries` (database locations or aliases, in order), each in its own
    // try: a database that fails for a reason other than a script is given up and reported through
    // databaseFailed(), and the next one is taken.
    ScriptsResult run(const QStringList& tickedEntries, const AliasLookup& lookup);
    // The database an entry names and how many released scripts it is behind (a script cut short
    // counts), read without changing anything in it. Throws zu::Error when it cannot be read.
    struct Pending
    {
        QString location;
        int scripts = 0;
    };
    Pending pendingScripts(const QString& entry, const AliasLookup& lookup);
    // After a failing script, the databases after it are left as they are (they are all put back).
    void setStopAtFailure(bool stop) { m_stopAtFailure = stop; }

    // Asks the run under way to stop before its next script; what ran stays recorded.
    void requestStop() { m_stop.request_stop(); }
    // Where each database's versions and a failing script are reported to the vendor; none when null.
    void setReport(zu::report::RunReport* report) { m_report = report; }

    // Program code of the database being upgraded; empty outside a run.
    const QString& programCode() const { return m_programCode; }
    // Message of the last script error ("unknow" before any, per database).
    const QString& lastError() const { return m_lastError; }

    // The version of the released script of this system whose text is `savedScript`, as a failing
    // script is saved (CR LF line ends, the 8-bit code page); empty when the catalogue holds none.
    // The server compares digests: the texts do not travel.
    QString releasedVersionOf(const QByteArray& savedScript);

    // Whether the local database's catalogue lists the field `field` of the table `table`.
    bool fieldExists(const QString& field, const QString& table);

    // How many pending scripts' texts one catalogue query reads ahead, each by its key.
    static constexpr int kTextsPerRead = 32;

signals:
    // A run begins, on the caller's thread, before any database is touched; then ends with what it
    // came to. Handlers may show and close a window (the waiting window does).
    void started();
    void finished(const zu::scripts::ScriptsResult& result);
    // The bar position (0 to 100) of the database in progress.
    void progress(int position);
    // The text of the script about to run, with CR LF line ends.
    void scriptLoaded(const QString& text);
    // A failing script was saved as `fileName` in the working folder (or could not be: `saved`
    // false). Handlers may show a modal notice.
    void scriptSaved(const QString& fileName, bool saved);
    // A database was given up: the message for the operator.
    void databaseFailed(const QString& message);

private:
    // One database of the run, from its entry to the version recorded.
    struct DatabaseRun
    {
        QString runEntry;    // "M-" + the ticked entry: names the saved script
        QString script;      // the script under way, as run
        QString lastStarted; // version of the last script begun
        bool scriptFailed = false;
        bool scriptSaved = true;
        // False when the failure is that a half-applied script cannot be resumed: its version is
        // then not recorded even when saved, so that its remaining statements are never skipped.
        bool countsAsReached = true;
    };

    // How far a script got that did not finish: its version, the number of its statements that
    // committed (as the script engine counts them; none when the row holds NULL) and the SHA-256 of
    // its text, in hex. An empty version: no script is half-applied.
    struct Progress
    {
        QString versao;
        std::optional<qsizetype> done = 0;
        QString digest;
    };

    void upgrade(DatabaseRun& db, const AliasLookup& lookup, ScriptsResult& result);
    QString openLocal(const QString& runEntry, const AliasLookup& lookup);
    QString locationOf(const QString& runEntry, const AliasLookup& lookup);
    QString localVersion();
    Progress readProgress();
    int countPending(const QString& localVersion);
    QString scriptText(int index);
    void readAhead(int index);
    static QString resumeProblem(const Progress& halfDone, const QString& versao, const QString& text);
    void runScript(DatabaseRun& db, const QString& versao, const QString& text, qsizetype first);
    void refuseResume(DatabaseRun& db, const Progress& halfDone, const QString& text, const QString& problem);
    void saveFailingScript(DatabaseRun& db, const QString& message);
    void recordProgress(const Progress& progress);
    void recordReached(const QString& versao);
    static void writeVersion(const QString& versao, zu::db::FirebirdQuery& query);
    void closeDatabaseWork();

    // Declared before the local connection's objects and each connection before its datasets, so
    // they are freed in the reverse order.
    zu::db::MySqlConnection m_catalogue;
    zu::db::MySqlQuery m_pending{m_catalogue};       // the pending scripts
    zu::db::MySqlQuery m_passwordQuery{m_catalogue}; // the FTP password
    zu::db::MySqlQuery m_scriptQuery{m_catalogue};   // the texts of the next pending scripts
    zu::db::FirebirdConnection m_local;
    zu::db::FirebirdQuery m_versionQuery{m_local};
    zu::db::FirebirdQuery m_fieldQuery{m_local};
    zu::db::FirebirdQuery m_progressQuery{m_local}; // kept prepared: it runs after every statement
    zu::sqlscript::ScriptEngine m_engine{m_local};

    // The pending list's keys, in its order, and the texts read ahead for some of them (by versao).
    struct ScriptKey
    {
        QString programa;
        QString versao;
    };
    QList<ScriptKey> m_pendingKeys;
    QHash<QString, QString> m_readAhead;

    QString m_programCode;
    QString m_lastError;
    std::stop_source m_stop;
    zu::report::RunReport* m_report = nullptr;
    bool m_stopAtFailure = false;
};

} // namespace zu::scripts
