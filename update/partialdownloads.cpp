#include "update/partialdownloads.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

const QString kSuffix = u".zupart"_s;

} // namespace

PartialDownloads::PartialDownloads(QString folder) : m_folder(std::move(folder)) {}

QString PartialDownloads::pathFor(const QString& name, qint64 size, const QDateTime& modified) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(name.toUtf8());
    hash.addData(QByteArrayView("\n"));
    hash.addData(QByteArray::number(size));
    hash.addData(QByteArrayView("\n"));
    hash.addData(modified.toUTC().toString(u"yyyy-MM-ddTHH:mm"_s).toLatin1());
    const QString fileName = QString::fromLatin1(hash.result().toHex().left(16)) + kSuffix;
    return m_folder.isEmpty() ? fileName : QDir(m_folder).filePath(fileName);
}

QStringList PartialDownloads::removeAllBut(const QStringList& keep) const
{
    QStringList kept;
    for (const QString& path : keep)
        kept << QFileInfo(path).fileName();
    QStringList removed;
    const QDir folder(m_folder.isEmpty() ? u"."_s : m_folder);
    for (const QString& fileName : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (kept.contains(fileName) || !isPartialName(fileName))
            continue;
        if (QFile::remove(folder.filePath(fileName)))
            removed << fileName;
    }
    return removed;
}

qint64 PartialDownloads::resumableLength(const QString& path, qint64 size)
{
    const QFileInfo info(path);
    if (!info.exists())
        return 0;
    if (size >= 0 && info.isFile() && info.size() < size)
        return info.size();
    QFile::remove(path);
    return 0;
}

bool PartialDownloads::isPartialName(QStringView name)
{
    return name.endsWith(kSuffix, Qt::CaseInsensitive);
}

} // namespace zu::update
