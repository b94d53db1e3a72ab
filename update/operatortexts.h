// The texts the operator reads about a failure, in one place: each failure family words what the
// program was doing and puts the server's or engine's own text inside. The libraries below keep
// their English texts for the log; what reaches a box is composed here.
#pragma once

#include <QString>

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

} // namespace zu::update::texts
