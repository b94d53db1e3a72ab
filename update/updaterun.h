// One update run ("Atualizar agora"), from the product folder on the FTP server to the outcome:
// the FTP settings and password, the connection, the listing and what is due, the downloads, the
// replacement of the main executable and its unpacker, and the database scripts. No widget: it
// reports through signals, and the operator seam for what the operator must read.
#pragma once

#include "platform/ftp/ftpclient.h"
#include "platform/system/process.h"
#include "platform/system/termination.h"
#include "platform/trust/sha256sums.h"
#include "scripts/scriptrunner.h"
#include "update/programrebuild.h"
#include "update/releasejournal.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace zu {
class Operator;
}
namespace zu::settings {
struct DeploymentSettings;
}
namespace zu::report {
class RunReport;
}

namespace zu::update {

class DigestCache;
class Snapshots;

// The lamps of the listing's lines (the tree's state pictures).
enum Lamp { LampGreen = 1, LampOrange = 3, LampRed = 4 };

// The main executable as the preparation found it.
struct ExecutableState
{
    QString name;     // "Vostrane.exe", in the working folder
    bool due = false; // marked to be updated: only then is the product folder listed
};

// What one run works on, besides the settings.
struct RunRequest
{
    QString unpackerFolder; // the folder that holds WinRAR (PROGR)
    ExecutableState executable;
    QStringList databases; // the ticked database entries, in list order
    zu::scripts::AliasLookup aliasLookup;
    // The running updater's own executable, which a newer signed one may replace; empty: never.
    QString updaterProgram = {};
    // The report row that the updater this one replaced started for this same run; 0: none. Its
    // secret, handed over with it, lets this updater complete the row.
    qint64 continuedReport = 0;
    QString continuedReportSecret = {};
    // What a rebuild of the programs from patches may take.
    zu::delta::RebuildLimits rebuildLimits = siteRebuildLimits();
};

enum class Outcome {
    Updated,      // "Atualização finalizada com sucesso."
    Failed,       // finished with errors: the operator closes the applications and tries again
    ScriptFailed, // a database script failed: the operator must contact the vendor
    NoConnection, // the FTP server could not be reached (already shown): the program ends with 2
    Stopped,      // stopped on request (the window closed): nothing more is shown
    HandedOver,   // a new updater took the updater's place and carries on with the run: this one ends
};

struct RunResult
{
    Outcome outcome = Outcome::Updated;
    // The process exit code the outcome asks for; -1 when the program carries on.
    int exitCode() const
    {
        return outcome == Outcome::NoConnection ? 2 : outcome == Outcome::HandedOver ? 0 : -1;
    }
};

class UpdateRun final : public QObject
{
    Q_OBJECT
public:
    enum class Notice { Message, Information };

    // `scripts` holds the open catalogue connection (the FTP password) and runs the scripts; its
    // signals tell when they start, how far they got and when they end.
    UpdateRun(zu::Operator& op, const zu::settings::DeploymentSettings& settings,
              zu::scripts::ScriptRunner& scripts, QObject* parent = nullptr);
    ~UpdateRun() override;

    // The client of the run's FTP session; its signals carry the transfers' progress.
    zu::ftp::FtpClient& ftp() { return m_ftp; }

    // One whole run. Errors that end no step (the settings file, the catalogue) are thrown as
    // zu::Error; everything else comes out in the result.
    RunResult run(const RunRequest& request);
    bool isRunning() const { return m_running; }
    // Ends the run under way at its next step, touching nothing more: cuts the transfer under way.
    void requestStop();
    bool stopRequested() const { return m_stop.stop_requested(); }

    // Whether the local file `name` is due for download against entry `index` of the run's listing:
    // dates compared to the minute, a missing file as today at midnight; "Arquivos_dlls" never.
    bool RemoteFileDiffers(const QString& name, int index) const;

    // Where the last signed release this computer accepted is kept: beside the settings file.
    static QString releaseStatePath(const zu::settings::DeploymentSettings& settings);
    // The updater's own version, as the vendor's reports name it: the program's (setUpdaterVersion),
    // else the one this library was built with.
    static QString updaterVersion();
    // Set once by the program at its start, before any run.
    static void setUpdaterVersion(const QString& version);

signals:
    // The raw lines of the product folder's listing, in order.
    void listed(const QStringList& lines);
    // Line `index` of the listing shows `lamp`.
    void lampChanged(int index, int lamp);
    // Every line's lamp at once, once the listing is read: lamps[i] for line i.
    void lampsSet(const QList<int>& lamps);
    // The file `name` is handled next (due or not); then its size as the server reports it (-1:
    // unknown).
    void fileStarted(const QString& name);
    void fileSizeKnown(qint64 size);
    // What the run is waiting for, for the status line ("Descompactando Vostrane.rar..."); empty
    // once the wait is over.
    void statusChanged(const QString& text);
    // How far a long local step got (a database's snapshot or put-back), 0 to 100, for the gauge.
    void progressChanged(int percent);
    // A text the run showed the operator (through the operator seam, right after this signal).
    void told(const QString& text, zu::update::UpdateRun::Notice kind);
    void finished(const zu::update::RunResult& result);

private:
    enum class Step { Done, Failed, Stopped, HandedOver };

    void configure();
    bool connectToServer();
    Step fetchUpdates(const RunRequest& request);
    Step listAndDownload();
    bool isDue(const QString& name, int index);
    bool refuseUnfit(const QStringList& due);
    void removeStalePartials(const QStringList& due) const;
    // With a vendor key set: SHA256SUMS and its signature fetched, verified and the release
    // accepted; false (after telling the operator) when the run must install nothing.
    bool checkSignedRelease();
    // With a signed release that offers a newer updater: the updater replaced, and the run handed
    // over to the new one.
    Step replaceUpdater();
    // A file of the release as the server holds it: not there, its bytes, or refused for its size.
    struct ReleaseFile
    {
        std::optional<QByteArray> bytes; // nothing: not on the server, or too large
        bool tooLarge = false;
    };
    ReleaseFile fetchReleaseFile(const QString& name);
    void setLamp(int index, int lamp);
    bool downloadFile(const QString& name, int index);
    void receive(const QString& name, const QString& partial, qint64 announcedSize,
                 const QDateTime& modified);
    bool stagedWhole(const QString& name, const QString& staged, qint64 size);

    // The release (update/runrelease.cpp): the program staged, the databases' snapshots, the files
    // put in place, and the end of the transaction.
    Step planSnapshots(const RunRequest& request);
    Step stageProgram(const QString& exe, const QString& unpackerFolder, bool archiveDue);
    // The archive's programs rebuilt from patches instead of the archive fetched: Done once every
    // one is staged and checked, Failed when the run takes the archive.
    Step rebuildProgram(int index);
    // What the patches can do for the archive's programs against the working folder's copies.
    RebuildPlan programPlan();
    Step setOldProgramAside(const QString& exe);
    Step unpackStaged(const QString& archive, const QString& unpackerFolder);
    bool checkUnpacked(const QString& folder);
    Step installRelease(const QString& exe);
    Step takeSnapshots();
    bool removeOldProgram(const QString& exe);
    void endTransaction(const zu::scripts::ScriptsResult& result);
    void putBack();
    void abandonTransaction();
    void showProgress(const QString& what, qint64 done, qint64 total);
    Step runScripts(const RunRequest& request, Outcome& failure);
    // Every text for the operator goes through here.
    void tell(const QString& text, Notice kind = Notice::Message);
    // A failure of the system while staging: the full disk named, any other in its own words.
    void tellLocalFailure(const QString& folder, const zu::Error& error);
    RunResult finish(Outcome outcome);
    // Completes this run's report, with the failure's text when one ended it.
    void endReport(Outcome outcome, const QString& failure = {});

    zu::Operator& m_operator;
    const zu::settings::DeploymentSettings& m_settings;
    zu::scripts::ScriptRunner& m_scripts;
    zu::ftp::FtpClient m_ftp;
    std::stop_source m_stop;
    std::atomic<bool> m_running = false;

    zu::ftp::Listing m_listing;
    std::optional<zu::trust::Sha256Sums> m_releaseSums; // the signed list, with a vendor key set
    QByteArray m_sumsBytes;                             // the list and its signature, kept in staging
    QByteArray m_signatureBytes;
    QString m_previousRelease; // the signed release accepted before this run's
    QString m_offeredUpdater;  // the updater version the signed release offers
    QString m_updaterProgram;  // the running updater, when it may be replaced
    bool m_serverGone = false; // the server stopped answering: the other files wait for the next run
    QString m_executableName;  // the main executable of this run
    std::unique_ptr<DigestCache> m_digests;
    std::unique_ptr<Snapshots> m_snapshots;
    QList<ReleaseJournal::Entry> m_downloads; // staged this run, in listing order
    QList<ReleaseJournal::Entry> m_program;   // the unpacked programs and the new Vostrane.old
    bool m_rebuilt = false;                   // the programs came from patches, not the archive
    zu::delta::RebuildLimits m_rebuildLimits;
    QStringList m_toSnapshot;        // databases with scripts to run, when every one can have a snapshot
    ReleaseJournal::State m_release; // the transaction under way
    bool m_transaction = false;      // its journal is written: the run ends it
    QString m_savedScript;           // the failing script this run saved
    std::unique_ptr<zu::report::RunReport> m_report; // this run's report to the vendor
    QString m_reportedExe;
};

} // namespace zu::update
