// What each run tells the vendor: one row per run in the catalogue's table `execucoes`, written when
// the run starts and completed when it ends, so that a run that never ended reads as interrupted.
// The rows are written through the catalogue's procedures only (execucao_inicio, execucao_fim,
// execucao_bloqueada): a run completes its own row by the id and a secret it made for itself.
// Reporting never stands in the way of the run: every failure (no procedure, no right to call it, a
// server gone) is written to the run's log and swallowed. Site text reaches the server only as bound
// parameters, and no path but one relative to the working folder or a last name. No thread
// affinity: the run may report from whichever thread does its work.
#pragma once

#include <QByteArrayView>
#include <QMutex>
#include <QString>
#include <QStringView>

#include <optional>

namespace zu::db {
class MySqlConnection;
}

namespace zu::report {

// The catalogue's table of reports.
inline constexpr QStringView TableName = u"execucoes";
// Longest message kept in a report, in characters.
inline constexpr qsizetype MaxMessageLength = 2000;

// How a run ended, as the vendor reads it in the table (column `resultado`).
enum class Outcome {
    Success,      // "sucesso"
    Failed,       // "falha": a download failed or the program could not be replaced
    ScriptFailed, // "erro_script"
    NoConnection, // "sem_conexao": the FTP server could not be reached
    Interrupted,  // "interrompido": ended before its end (a row never completed reads the same)
    Locked,       // "bloqueado": the start was held at the saved-script notice
};
QString outcomeText(Outcome outcome);

struct SiteIdentity
{
    QString company;  // [GERAL] EMPRESA of Vostrane.INI; empty when missing
    QString computer; // the computer's name
};

// The site: the company named in the managed system's settings file (its [GERAL] section, key
// EMPRESA, 8-bit text) and this computer's name.
SiteIdentity siteIdentity(const QString& iniPath);
// The [GERAL] EMPRESA value of a settings file's bytes; empty when missing.
QString companyFromIni(QByteArrayView bytes);

// The program as the vendor knows it: "versão 2025.2.0.14" from the file version of its Windows
// version resource where there is one, otherwise "sha256:" and the hex digest of the file. Empty
// when the file cannot be read.
QString programIdentity(const QString& exePath);

// The one rule for a value that is a path (a database entry, a file): inside the working folder,
// relative to it ("dados/VOSTRANE.FDB"); anywhere else, or behind a server name, its last name only
// ("…/VOSTRANE.FDB"). Either separator, drive letters and UNC paths are read as Windows writes them
// whatever system runs this; letter case is ignored. A relative path counts from the working folder;
// a value without a separator (an alias, a bare file name) is kept as it is.
QString reportedPath(const QString& path, const QString& workingFolder);

// A text from the site made fit for the report: secrets masked as the run's log masks them, every
// absolute path in it put through reportedPath(), and at most MaxMessageLength characters. A quoted
// path runs to its closing quote; an unquoted one may hold blanks in its folders, and ends at the
// first blank of its last name.
QString cleanSiteText(const QString& text, const QString& workingFolder);

// What a held start tells of the failing script it is held by.
struct HeldScript
{
    QString version;   // the failing script's version; empty when it could not be told
    QString database;  // its database, put through reportedPath()
    QString message;   // the engine's message, from the saved file
    QString savedFile; // the saved file's name, its database part put through reportedPath()
};

class RunReport final
{
public:
    // The connection is the catalogue's, opened by its owner; the report opens it when it is not.
    explicit RunReport(db::MySqlConnection& catalogue, QString workingFolder = {});
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Writes the row of this run, reading "interrompido" until finish() completes it.
    void start(const SiteIdentity& site, const QString& updaterVersion, const QString& programBefore);
    // Carries on with the row `id` that the updater this one replaced started for the same run,
    // with the run's secret it was handed; finish() completes it. Nothing is written before finish().
    void resume(qint64 id, const QString& secret);
    // The row's id; 0 when there is none.
    qint64 id() const;
    // The run's own secret, for the updater that carries the run on (never written anywhere).
    QString secret() const;
    // The updater version in place once the run is over, when the run replaced the updater.
    void setUpdaterAfter(const QString& version);
    // A newer updater that the run did not take (refused, put back after it failed to start, or a
    // folder that cannot be written), with why.
    void setUpdaterRefused(const QString& version, const QString& reason);
    // The signed release the run accepted.
    void setRelease(const QString& release);
    // One fetched file; counted, summed and written at finish().
    void addFetched(qint64 bytes, qint64 milliseconds);
    // The program came by patches instead of Vostrane.rar: the archive's bytes less the patches'
    // (more than 0); or the patches failed and the archive came after them: minus the patch bytes
    // fetched for nothing (0 or less). Without a call the column stays empty.
    void setBytesSaved(qint64 bytes);
    // The version of one database before and after its scripts (after may equal before).
    void setDatabaseVersion(const QString& database, const QString& before, const QString& after);
    // The failing script: its version, its database and the engine's message.
    void setScriptFailure(const QString& version, const QString& database, const QString& message);
    // A text the run told the operator (a server's reply, a file that could not be replaced): the
    // row's message when the run ends otherwise than with success or a failing script.
    void addRunText(const QString& text);
    // The site was put back as it was before the run (a failing script undone).
    void setRestored(bool restored);
    // Completes the row with the end time, the outcome and what was gathered meanwhile. A second
    // finish() after the first changes nothing.
    void finish(Outcome outcome, const QString& programAfter);

    // Whether start() wrote the row (false after a failure to report, or before start()).
    bool started() const;

    // A start held at the saved-script notice: one complete row "bloqueado" with the program the
    // site runs and the script that holds it. Opens the connection when it is not; never throws.
    static void reportLocked(db::MySqlConnection& catalogue, const SiteIdentity& site,
                             const QString& updaterVersion, const QString& program, const HeldScript& held,
                             const QString& workingFolder = {});

private:
    bool ensureOpen();

    db::MySqlConnection& m_catalogue;
    QString m_workingFolder;
    mutable QMutex m_mutex;
    qint64 m_id = 0;  // the row's id; 0 when there is none
    QString m_secret; // this run's own, made at start; the server keeps only its digest
    bool m_finished = false;
    QString m_release;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    qint64 m_milliseconds = 0;
    std::optional<qint64> m_bytesSaved;
    QString m_databases; // JSON array of {banco, antes, depois}
    QString m_scriptVersion;
    QString m_scriptDatabase;
    QString m_message;
    QString m_runTexts; // what the run told the operator, in order
    QString m_updaterAfter;
    QString m_updaterRefused;
    QString m_updaterReason;
    bool m_restored = false;
};

} // namespace zu::report
