// The texts the operator reads about a failure, in one place: each failure family words what the
// program was doing and puts the server's or engine's own text inside. The libraries below keep
// their English texts for the log; what reaches a box is composed here.
#pragma once

#include <QString>
#include <QStringList>

namespace zu {
class Error;
}

namespace zu::update::texts {

// ---- FTP ---------------------------------------------------------------------------------------

// What the run was doing with the FTP server when a call failed.
enum class FtpStep {
    Connecting, // connecting and logging in
    EnteringFolder,
    Listing,
    AskingSize,  // SIZE of a file
    Downloading, // RETR of a file
};

// The box shown when the connection cannot be made: the fixed opening ("Não foi possível
// estabelecer conexão ftp." ... "TENTE MAIS TARDE.") followed by the worded failure.
QString ftpConnectionFailed(const zu::Error& error);

// A sentence for any FTP failure: what was being done (with `file` for a file's steps), why it
// failed by the client's failure kind, and the server's own reply or libcurl's text.
QString ftpFailure(FtpStep step, const zu::Error& error, const QString& file = {});

// The server has no product folder: a publication switches its folders at that instant, or the
// folder is gone. Nothing was fetched; the operator tries again in a moment.
QString productFolderMissing(const QString& folder);

// A downloaded file shorter or longer than the server announced.
QString incompleteTransfer(const QString& file, qint64 received, qint64 announced);

// A server name that would reach outside the working folder or take the form of a partial copy.
QString hostileFileNames(const QStringList& files);
// Files the signed list names that the server does not offer: the release cannot be installed whole.
QString missingFromServer(const QStringList& files);

// ---- Signed releases --------------------------------------------------------------------------

// The file that keeps the last accepted release cannot be read or written.
QString releaseStateUnusable(const QString& path, const zu::Error& error);
// A received file that could not be read back to check its digest.
QString digestUnchecked(const QString& file, const zu::Error& error);

// ---- Local files ------------------------------------------------------------------------------

// A file of the working folder that could not be written or put in its place: the system's own
// text after it.
QString notWritten(const QString& file, const zu::Error& error);

// ---- The main executable -------------------------------------------------------------------------

// The unpacker of `archive` could not be started: the system's own text after it.
QString unpackerNotStarted(const QString& archive, const QString& systemText);

// ---- The release as one transaction --------------------------------------------------------------

// Something that is not the updater's own stands where it keeps its files (`path`).
QString foreignOwnEntry(const QString& path);
// The disk of `folder` is full: the system's own text goes to the log.
QString diskFull(const QString& folder);
// The snapshot of `database` does not fit: the bytes it needs and the bytes free.
QString snapshotDoesNotFit(const QString& database, const QString& where, qint64 needed, qint64 free);
// The snapshot of `database` could not be taken: nothing was installed.
QString snapshotFailed(const QString& database, const QString& systemText);
// Another computer holds `database`: the put-back waits for the operator.
QString databaseHeld(const QString& database, const QStringList& holders);
// The put-back could not be finished: the next start tries again.
QString putBackFailed(const QString& systemText);
// What the start found under way and could not finish.
QString healingFailed(const QString& systemText);
// Added to a saved failing script's comment once the site is back as it was.
QString restoredNote(const QString& previousRelease, const QStringList& versions);
// A second start in a folder where the update already runs.
QString alreadyRunning(const QString& folder);

} // namespace zu::update::texts
