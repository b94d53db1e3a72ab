// Publishing one release: the checks, the signature, the upload to a staging folder beside the
// product folder, the switch of the two folders by renames, and the release of the scripts in the
// catalogue. Every step can be run again after a failure or a kill: a second run finds what the
// first one left and finishes the same release.
//
// A publication is a list of steps (plan()), run in order, each a function of its own that reads
// what earlier steps left in the run's state (Publisher::Run) and adds what it found or made; each
// printing step is one numbered progress line. A later feature is a step added to the plan.
#pragma once

#include "publish/releasechecks.h"
#include "publish/vendorsettings.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace zu::publish {

struct PublishRequest
{
    QString releaseFolder;     // the files the sites download; unused with withdraw
    QString scriptsFolder;     // NNNN.sql files; empty: no scripts
    QString release;           // the new release number
    QString referenceDatabase; // empty: the scripts are not tried on a reference database
    bool dryRun = false;
    // Publishes the files of the release before the current one (the server's previous folder)
    // again, under `release`.
    bool withdraw = false;
    // The updater's own package to publish with the release (publish/updaterpackage.h); empty: none.
    QString updaterPackage = {};
    QDate date = QDate::currentDate();
    // Where the run keeps its temporary files (ScratchArea); empty: the user's cache folder.
    QString scratchRoot;
};

// What the run did; for the caller's last line and for tests.
struct PublishOutcome
{
    bool filesSwitched = false;  // false when the server already held this release's files
    qint64 gapMicroseconds = -1; // how long no product folder existed during the switch
    QStringList scriptsWritten;
    QStringList scriptsReleased;
};

class Publisher final
{
public:
    using Progress = std::function<void(const QString& line)>;
    using PasswordPrompt = std::function<QByteArray()>;

    Publisher(VendorSettings settings, Progress progress, PasswordPrompt keyPassword);
    ~Publisher();

    // Runs the whole publication. Throws zu::Error with every problem found (each on a line) when
    // a check fails, before anything is changed, or with the server's or catalogue's own message
    // when a later step fails.
    PublishOutcome publish(const PublishRequest& request);

    // The folder names on the server, beside the product folder.
    QString stagingFolder() const { return m_settings.productFolder + QStringLiteral(".novo"); }
    QString previousFolder() const { return m_settings.productFolder + QStringLiteral(".anterior"); }

private:
    struct Run;
    using Step = void (Publisher::*)(Run&);
    struct PlannedStep
    {
        Step run;
        // A check gathers problems; they stop the publication before the next step that is not one.
        bool check = false;
    };
    QList<PlannedStep> plan(const PublishRequest& request) const;

    // The steps, in the order plan() gives them.
    void readKey(Run& run);         // the secret key, its public line
    void readServer(Run& run);      // the three folders of the server, the release published
    void fetchPrevious(Run& run);   // --withdraw: the files to publish again
    void checkFiles(Run& run);      // the release folder's files
    void checkUpdater(Run& run);    // --updater: the updater's own package
    void readScriptFiles(Run& run); // the scripts folder
    void tryOnReference(Run& run);  // the pending scripts on a copy of the reference database
    void checkCatalogue(Run& run);  // the release number, the catalogue's key and rows
    void makePatches(Run& run);     // the patches from the earlier releases, listed in SHA256SUMS
    void sign(Run& run);            // SHA256SUMS and its signature
    void simulate(Run& run);        // --dry-run: what the remaining steps would do
    void writeScripts(Run& run);    // the new scripts, unreleased
    void upload(Run& run);          // the staging folder
    void checkSizes(Run& run);      // the staging folder as uploaded
    void switchFolders(Run& run);   // the two renames
    void releaseScripts(Run& run);  // the scripts released, the last line

    void step(const QString& text); // a numbered progress line
    void note(const QString& line); // a detail under the last step

    VendorSettings m_settings;
    Progress m_progress;
    PasswordPrompt m_keyPassword;
    int m_step = 0;
};

} // namespace zu::publish
