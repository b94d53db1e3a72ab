// Partial copies of server files: a download goes into a partial copy in the working folder and
// replaces the local file only once it is complete. A copy that a cut link or a killed program left
// behind is resumed by the next run when the server still offers the same file (same name, size and
// date); any other is removed, so nothing of the updater's outlives the files it belongs to.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace zu::update {

class PartialDownloads
{
public:
    // `folder`: where the partial copies live (the working folder); empty for the current folder.
    explicit PartialDownloads(QString folder = {});

    // The partial copy of the server's file `name` of `size` bytes (-1: unknown) dated `modified`:
    // one name per server copy, "<16 hex digits>.zupart". A product file never ends in ".zupart"
    // (isPartialName() refuses such server names), so it cannot be taken for one.
    QString pathFor(const QString& name, qint64 size, const QDateTime& modified) const;

    // The name a partial copy takes once it is whole and checked (".zuok" for ".zupart").
    static QString finishedPath(const QString& partialPath);

    // Removes every partial and finished copy in the folder but those in `keep` (paths given by
    // pathFor() and finishedPath()), regular files only. Returns what it removed.
    QStringList removeAllBut(const QStringList& keep) const;

    // The length of `path` that a download can resume from: its size when it exists and is shorter
    // than the server's `size`, else 0 (and a copy that cannot be resumed, such as one at least as long
    // as the server's file or of a file whose size is unknown, is removed).
    static qint64 resumableLength(const QString& path, qint64 size);

    // Whether a server file name has the form of a partial copy (refused as a product file).
    static bool isPartialName(QStringView name);

private:
    QString m_folder;
};

} // namespace zu::update
