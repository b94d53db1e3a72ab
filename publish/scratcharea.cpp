#include "publish/scratcharea.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace zu::publish {

namespace {

constexpr QLatin1StringView runPrefix{"run-"};
constexpr QLatin1StringView lockSuffix{".lock"};

// A lock that is never given up for its age: a publication may upload for hours. It is stale only
// when the process that took it is gone.
std::unique_ptr<QLockFile> lockOf(const QString& folder)
{
    auto lock = std::make_unique<QLockFile>(folder + lockSuffix);
    lock->setStaleLockTime(0);
    return lock;
}

// Removes each run folder whose lock nobody holds. A live run takes its lock before it makes its
// folder and removes the folder before it lets the lock go, so only dead runs' folders go.
void clearDeadRuns(const QDir& root)
{
    QStringList runs;
    const QFileInfoList entries = root.entryInfoList(
        {runPrefix + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        QString name = entry.fileName();
        if (name.endsWith(lockSuffix))
            name.chop(lockSuffix.size());
        if (!runs.contains(name))
            runs << name;
    }
    for (const QString& name : std::as_const(runs)) {
        const QString folder = root.filePath(name);
        const auto lock = lockOf(folder);
        if (!lock->tryLock(0))
            continue;
        QDir(folder).removeRecursively();
        lock->unlock();
    }
}

} // namespace

ScratchArea::ScratchArea(const QString& root)
{
    if (!QDir().mkpath(root))
        throw Error(u"Não foi possível criar a pasta temporária %1"_s.arg(root));
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDir rootDir(root);
    clearDeadRuns(rootDir);
    for (int attempt = 0; attempt < 100 && !m_lock; ++attempt) {
        const QString folder =
            rootDir.filePath(runPrefix + QString::number(QRandomGenerator::global()->generate64(), 36));
        auto lock = lockOf(folder);
        if (QFileInfo::exists(folder) || !lock->tryLock(0))
            continue;
        if (!QDir().mkdir(folder)) {
            lock->unlock();
            throw Error(u"Não foi possível criar a pasta temporária %1"_s.arg(folder));
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = folder;
        m_lock = std::move(lock);
    }
    if (!m_lock)
        throw Error(u"Não foi possível criar uma pasta temporária em %1"_s.arg(root));
}

ScratchArea::~ScratchArea()
{
    QDir(m_path).removeRecursively();
    m_lock->unlock();
}

QString ScratchArea::defaultRoot()
{
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::tempPath();
    return QDir(cache).filePath(u"zeltoupdate-publish"_s);
}

} // namespace zu::publish
