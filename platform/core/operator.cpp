#include "platform/core/operator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zu {

bool Operator::removeFile(const QString& path)
{
    return QFile::remove(path);
}

bool Operator::copyFile(const QString& from, const QString& to)
{
    // Refuses an existing target, like CopyFile with bFailIfExists. The copy is written under a
    // partial name and renamed once whole: a process that dies meanwhile leaves only that partial
    // copy, which the next run's cleanup of partial files removes (QFile::copy would leave a
    // "qt_temp.XXXXXX" behind for ever).
    if (QFileInfo::exists(to))
        return false;
    QFile source(from);
    const QString partial = to + QStringLiteral(".zupart");
    QFile target(partial);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bool ok = true;
    QByteArray block;
    while (ok && !source.atEnd()) {
        block = source.read(1 << 20);
        ok = !block.isEmpty() && target.write(block) == block.size();
    }
    ok = ok && target.flush();
    target.close();
    ok = ok && target.error() == QFileDevice::NoError && target.setPermissions(source.permissions()) &&
         QFile::rename(partial, to);
    if (!ok)
        QFile::remove(partial);
    return ok;
}

QStringList Operator::folderEntries(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return {};
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace zu
