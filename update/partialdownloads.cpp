#include "update/partialdownloads.h"

#include "platform/system/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

const QString kSuffix = u".zupart"_s;
const QString kFinished = u".zuok"_s;

} // namespace

PartialDownloads::PartialDownloads(QString folder) : m_folder(std::move(folder)) {}

QString PartialDownloads::pathFor(const QString& name, qint64 size, const QDateTime& modified) const
{
    // The line feeds keep the fields apart: "a1" with size 2 and "a" with size 12 would otherwise
    // hash alike. The time counts in UTC and to the minute.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(name.toUtf8());
    hash.addData(QByteArrayView("\n"));
    hash.addData(QByteArray::number(size));
    hash.addData(QByteArrayView("\n"));
    hash.addData(modified.toUTC().toString(u"yyyy-MM-ddTHH:mm"_s).toLatin1());
    const QString fileName = QString::fromLatin1(hash.result().toHex().left(16)) + kSuffix;
    return m_folder.isEmpty() ? fileName : QDir(m_folder).filePath(fileName);
}

QString PartialDownloads::finishedPath(const QString& partialPath)
{
    return partialPath.left(partialPath.size() - kSuffix.size()) + kFinished;
}

QStringList PartialDownloads::removeAllBut(const QStringList& keep) const
{
    QSet<QString> kept;
    for (const QString& path : keep)
        kept.insert(QFileInfo(path).fileName());
    QStringList removed;
    const QDir folder(m_folder.isEmpty() ? u"."_s : m_folder);
    for (const QString& fileName : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (kept.contains(fileName) ||
            !(isPartialName(fileName) || fileName.endsWith(kFinished, Qt::CaseInsensitive)) ||
            zu::sys::entryKind(folder.filePath(fileName)) != zu::sys::EntryKind::File)
            continue;
        if (QFile::remove(folder.filePath(fileName)))
            removed << fileName;
    }
    return removed;
}

qint64 PartialDownloads::resumableLength(const QString& path, qint64 size)
{
    const QFileInfo info(path);
    const zu::sys::EntryKind kind = zu::sys::entryKind(path);
    if (kind == zu::sys::EntryKind::Missing)
        return 0;
    if (kind != zu::sys::EntryKind::File)
        zu::sys::removeOwn(path); // throws, naming it: nothing else is ever resumed into
    if (size >= 0 && info.size() < size)
        return info.size();
    QFile::remove(path);
    return 0;
}

bool PartialDownloads::isPartialName(QStringView name)
{
    return name.endsWith(kSuffix, Qt::CaseInsensitive);
}

} // namespace zu::update
