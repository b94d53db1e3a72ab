// The patches a release offers the sites: for each earlier release the publisher can read, a binary
// patch per file of Vostrane.rar that changed, and the lines of the signed SHA256SUMS that name them
// and the digest of every file the archive holds. A site that knows none of it takes the archive.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace zu::publish {

// The folder of the product folder on the server that holds the patches.
inline const QString deltasFolder = QStringLiteral("deltas");

struct EarlierRelease
{
    QString release;     // its number, for the progress lines
    QString archivePath; // its Vostrane.rar, on this machine
};

struct DeltaRequest
{
    QString newArchive;            // the new release's Vostrane.rar
    QList<EarlierRelease> earlier; // newest first; the first `keep` are used
    int keep = 3;
    QString outputFolder; // where the patch files are written (made when missing)
    QString unar;         // the unpacker
    int level = 19;       // the patches' compression level (zu::delta::defaultLevel)
};

struct DeltaPatch
{
    QString name; // the file's name in the folder `deltas`: "<base sha256>-<new sha256>.delta"
    QString path; // the patch file in the output folder
    // The archive's files it rebuilds, with "/" between folders: more than one when the archive
    // holds the same file twice.
    QStringList members;
    QStringList releases; // the earlier releases whose copy it applies to
    qint64 size = 0;
    qint64 compressedMemberSize = 0; // what it is measured against
};

struct DeltaPlan
{
    QList<DeltaPatch> patches; // to upload into `deltas` of the product folder
    // Added to the release's SHA256SUMS: "<sha256>  Vostrane.rar/<member>" for every file the archive
    // holds, then "<sha256>  deltas/<patch>" for every patch, each list sorted by name.
    QByteArray sumsLines;
    QStringList notes; // one line per patch made or left out, for the progress lines
};

// The member's size when it is compressed as a whole download would be (zstd at the patches' level
// with a long window): a patch is kept only when it is at least 30 % smaller than that.
inline constexpr int minimumSavingPercent = 30;

// Unpacks every archive with `unar` into temporary folders (removed before it returns), computes the
// SHA-256 of every member, and for each member that changed against each of the first `keep`
// earlier releases that hold it, makes the patch from that release's copy: one patch for each pair
// of digests, whichever releases and members share it, so that no name is listed twice. Throws zu::Error when
// an archive cannot be unpacked, a member's name cannot stand on a line of SHA256SUMS, or a patch cannot be
// written.
DeltaPlan makeDeltas(const DeltaRequest& request);

// SHA256SUMS without the lines makeDeltas adds (the archive's files and the patches): the lines of
// the release's own files, as the publisher compares a published list with the one it would sign.
QByteArray withoutPatchLines(const QByteArray& sums);

// The earlier releases kept in a local folder, one subfolder per release named by its number and
// holding its Vostrane.rar, newest first, without `newRelease` and any number above it.
QList<EarlierRelease> earlierReleasesIn(const QString& folder, const QString& newRelease);

} // namespace zu::publish
