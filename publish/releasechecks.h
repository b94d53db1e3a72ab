// What is checked before anything is published: the release folder (names a site can hold, the
// archive with the program), the scripts (read by the updater's own script reader) and, on a copy
// of a reference database, the scripts run through the updater's own script engine.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace zu::publish {

// One reason not to publish, about one file (and one line of it, for a script).
struct Problem
{
    QString file;
    int line = 0;
    QString message;

    QString text() const;
};

struct ReleaseFile
{
    QString name;
    QString path;
    qint64 size = 0;
};

struct Script
{
    QString version; // the file name without ".sql"
    QString fileName;
    QByteArray text; // the bytes as they go to the catalogue
};

inline const QString archiveName = QStringLiteral("Vostrane.rar");
inline const QString programName = QStringLiteral("Vostrane.exe");
inline const QString sumsName = QStringLiteral("SHA256SUMS");
inline const QString signatureName = QStringLiteral("SHA256SUMS.minisig");

// The longest path Windows takes (MAX_PATH less its terminating NUL), and the longest working
// folder a site may have (docs/vendor.md, docs/instalacao.md): every file name of a release fits
// in "<working folder>\<name>" within the limit.
inline constexpr int WindowsPathLimit = 259;
inline constexpr int SiteFolderLength = 100;
inline constexpr int LongestFileName = WindowsPathLimit - SiteFolderLength - 1;

// The files of a release folder, sorted by name. Problems: a folder inside; a name a site cannot
// hold as it is (the updater's rule: device names, characters Windows refuses), one the updater
// keeps for itself in the working folder, one longer than LongestFileName, one that differs from
// another only in letter case (Windows holds one file for both), one that holds a blank (the sites
// take a listing's last word as the name) or a letter outside ASCII; SHA256SUMS or its signature
// (made by the tool); no Vostrane.rar, or an archive that `unar` cannot open or that holds no
// Vostrane.exe at its top. The archive is unpacked into a folder under `scratch`.
QList<Problem> checkReleaseFolder(const QString& folder, QList<ReleaseFile>& files, const QString& unar,
                                  const QString& scratch);

// The scripts of a folder ("NNNN.sql", 1 to 10 digits), in version order. Problems: another name,
// a file that cannot be read, a NUL byte, text in UTF-8 rather than the 8-bit code page, a script
// without any statement.
QList<Problem> readScripts(const QString& folder, QList<Script>& scripts);

// Runs, in version order, the scripts later than the version recorded in the reference database
// (its table VERSAO; "0" without it, as a site starts) on a copy of it (in a folder under
// `scratch`), through the script engine the updater's runner uses, as `user`. The reference itself
// is never opened. A copy owned by another user than `user` is a problem before any script runs:
// the scripts would run without the owner's rights. A failing script is a problem with its line
// and the engine's message (a refused right names the setting `[reference] user`); no script runs
// after it. `ran` receives the versions run.
QList<Problem> checkAgainstReference(const QString& referenceDatabase, const QString& user,
                                     const QList<Script>& scripts, const QString& scratch,
                                     QStringList* ran = nullptr);

// SHA256SUMS of the files, as sha256sum writes it ("<hex>  <name>" lines, LF).
QByteArray makeSha256Sums(const QList<ReleaseFile>& files);

} // namespace zu::publish
