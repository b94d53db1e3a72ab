#include "platform/core/operator.h"

#include <QDir>
#include <QFile>

namespace zu {

bool Operator::removeFile(const QString& path)
{
    return QFile::remove(path);
}

bool Operator::copyFile(const QString& from, const QString& to)
{
    // QFile::copy refuses an existing target, like CopyFile with bFailIfExists.
    return QFile::copy(from, to);
}

QStringList Operator::folderEntries(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return {};
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace zu
