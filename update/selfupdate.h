// The updater's replacement of itself by a newer version signed with the release: the package is
// fetched from the product folder's subfolder "zeltoupdate" into a staging folder inside the
// updater's folder and checked against the signed list, the installed files are set aside and the
// new ones put in their place, and the new updater is started in the same working folder. The old
// one waits for it to confirm its start; a new updater that ends or stays silent before that is put
// back and never taken again. Every step is written down first in a record of its own in the
// updater's folder, so that whatever start comes after a power cut finishes or undoes it.
//
// The steps of one replacement:
//   1. the package is fetched and checked (nothing installed is touched);
//   2. Replacing: each changed file of the installation is set aside (the program last), and the
//      new one takes its place;
//   3. Started: the new updater runs with a one-time token in its environment, whose digest the
//      record holds: only that start skips the gate and carries on with the run;
//   4. Confirmed: written by the new updater once its settings are read and its first window is
//      made; the old one then removes the record and ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

namespace zu {
class Operator;
}
namespace zu::ftp {
class FtpClient;
}
namespace zu::trust {
class Sha256Sums;
struct ReleaseInfo;
} // namespace zu::trust

namespace zu::update {

// The record of a replacement, in the updater's folder; written atomically.
class UpdaterJournal
{
public:
    enum class Stage { None, Replacing, Started, Confirmed };

    struct State
    {
        Stage stage = Stage::None;
        QString from;           // the version replaced
        QString to;             // the version that replaces it
        QStringList files;      // the installation's files being replaced, relative, "/"-separated
        QStringList added;      // those of them that did not exist before
        QByteArray tokenDigest; // SHA-256 of the token the new updater was started with
        qint64 report = 0;      // the run's report row, which the new updater completes
        QString confirmed;      // the version that confirmed its start
    };

    // `folder`: the updater's folder.
    explicit UpdaterJournal(QString folder);

    // The record as the last step left it; a record that is missing, cannot be read or makes no
    // sense (a name outside the folder) reads as None.
    State read() const;
    // Throws zu::Error when the record cannot be written: the step it announces must not be taken.
    void write(const State& state) const;
    // Removes the record and the staging folder.
    void clear() const;
    bool exists() const;

    const QString& folder() const { return m_folder; }
    QString path() const;
    QString stagingFolder() const; // the new package, fetched and checked
    QString asideFolder() const;   // the installed files it replaced
    QString discardFolder() const; // files on their way out

    static constexpr const char* fileName = "zeltoupdate.troca";
    static constexpr const char* stagingName = "zeltoupdate.nova";
    static constexpr const char* asideName = "zeltoupdate.anterior";
    static constexpr const char* discardName = "zeltoupdate.descarte";

private:
    QString m_folder;
};

// Versions of the updater that failed to start here, never taken again; a file of the updater's
// folder, "zeltoupdate.recusadas", one "version reason" per line.
class RefusedUpdaters
{
public:
    explicit RefusedUpdaters(QString folder);
    // The reason a version was refused; empty when it was not.
    QString reason(const QString& version) const;
    // Throws zu::Error when the file cannot be written.
    void add(const QString& version, const QString& reason) const;

    static constexpr const char* fileName = "zeltoupdate.recusadas";

private:
    QString m_path;
};

// The running updater, as its replacement needs to know it.
struct UpdaterInstallation
{
    QString program;           // the running updater's executable, absolute
    QString version;           // its version
    QStringList keep;          // files of the site that no package may replace (the settings file...)
    int startTimeout = 60;     // seconds the new updater has to confirm its start; 0: no limit
    QString reportSecret = {}; // the run's report secret, handed to the new updater with the token
};

class SelfUpdate
{
public:
    enum class Result {
        NotOffered, // the release offers no newer updater
        Refused,    // offered, and not taken: older, refused before, not whole, or it failed to start
        Kept,       // offered and sound, but the updater's folder cannot take it (or the transfer failed)
        HandedOver, // the new updater runs and confirmed its start: this one ends
        Stopped,    // the run was asked to stop
    };
    struct Outcome
    {
        Result result = Result::NotOffered;
        QString offered; // the version offered
        QString reason;  // for the log and the report, in Portuguese
    };
    // What the operator's status line should read meanwhile (empty: the wait is over).
    using Status = std::function<void(const QString& text)>;

    // `ftp` is logged in with the product folder as its current folder.
    SelfUpdate(zu::Operator& op, zu::ftp::FtpClient& ftp, UpdaterInstallation installation,
               std::stop_token stop);

    // Takes the updater offered by the signed release `release` with its list `sums`, when it is
    // newer than the installed one. `reportRow` is the run's report, carried on by the new updater.
    // Throws only what the run cannot go on from (none of the failures of the replacement itself).
    Outcome run(const zu::trust::ReleaseInfo& release, const zu::trust::Sha256Sums& sums, qint64 reportRow,
                const Status& status);

    // The folder of the product folder that holds the package on the server, and the prefix of
    // its files' names in the signed list.
    static constexpr const char* packageFolder = "zeltoupdate";
    // The environment variable that carries the token to the new updater.
    static constexpr const char* tokenVariable = "ZELTOUPDATE_TROCA";
    // The one that carries the run's report secret: the row is completed only with it.
    static constexpr const char* reportSecretVariable = "ZELTOUPDATE_RELATORIO";

private:
    Outcome refuse(const QString& offered, QString reason);
    bool startAndWait(const QString& offered, const QString& token, QString& failure, const Status& status);

    zu::Operator& m_operator;
    zu::ftp::FtpClient& m_ftp;
    UpdaterInstallation m_installation;
    std::stop_token m_stop;
};

// What the start of the program makes of a replacement recorded in its folder.
struct UpdaterStart
{
    bool handedOver = false; // started by its predecessor's run: no gate, and the run goes on by itself
    qint64 report = 0;       // the run's report row to carry on
    QString from;            // the predecessor's version
    // Another program to start in this one's place before it ends: the installed updater, once an
    // unconfirmed replacement was undone under this (new) one.
    QString restart;
    // >= 0: this start must end at once with that exit code (a new updater that is not the
    // version announced, or a record that could be neither finished nor undone).
    int exitCode = -1;
};

// Reads the record of the updater's folder (the folder of `program`, running at `version`) at the
// start: with the token the record was made for, this start is the new updater's handed-over one.
// Otherwise a replacement under way is finished when this program is the new one and every file
// is in place, and undone in every other case; a confirmed one is only tidied up.
UpdaterStart beginUpdaterStart(const QString& program, const QString& version, const QString& token);

// The new updater's confirmation that it started, once its settings are read and its first window
// made. Throws zu::Error when the record cannot be written.
void confirmUpdaterStart(const QString& program, const QString& version);

} // namespace zu::update
