#include "update/digestcache.h"

#include "platform/core/error.h"
#include "platform/log/runlog.h"
#include "platform/trust/sha256sums.h"
#include "update/releasejournal.h"

#include <QDateTime>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

// Coarser than any file system's time step the sites use (FAT keeps 2 s).
constexpr qint64 racyNs = 3LL * 1000 * 1000 * 1000;

qint64 nowNs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000 * 1000;
}

} // namespace

DigestCache::DigestCache(QString folder) : m_folder(std::move(folder))
{
    if (!m_folder.isEmpty() && !m_folder.endsWith(u'/'))
        m_folder += u'/';
}

QString DigestCache::path() const
{
    return m_folder + QLatin1StringView(own::digests);
}

void DigestCache::load()
{
    m_entries.clear();
    if (zu::sys::entryKind(path()) == zu::sys::EntryKind::Missing)
        return;
    QByteArray bytes;
    try {
        bytes = zu::sys::readOwnFile(path(), maxSize);
    } catch (const zu::Error& e) {
        zu::log::runLog().write(u"Cache de resumos ignorado: "_s + e.message());
        return;
    }
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.isEmpty() || !lines[0].startsWith("zeltoupdate-resumos 1 "))
        return;
    m_savedNs = lines[0].mid(22).toLongLong();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields.size() != 4 || fields[2].size() != 64)
            continue;
        const QString name = QString::fromUtf8(fields[3]);
        m_entries.insert(name,
                         {{fields[0].toLongLong(), fields[1].toLongLong()}, QByteArray::fromHex(fields[2])});
    }
}

QByteArray DigestCache::digestOf(const QString& name)
{
    const QString file = m_folder + name;
    const std::optional<zu::sys::FileStamp> stamp = zu::sys::fileStamp(file);
    if (!stamp) {
        m_entries.remove(name);
        return {};
    }
    if (const auto found = m_entries.constFind(name);
        found != m_entries.cend() && found->stamp == *stamp && m_savedNs - stamp->modifiedNs > racyNs)
        return found->digest;
    const QByteArray digest = zu::trust::sha256OfFile(file);
    m_entries.insert(name, {*stamp, digest});
    return digest;
}

void DigestCache::remember(const QString& name, const QByteArray& digest)
{
    // Installed by a rename, a file keeps the staged copy's date: its stamp may well be the one the
    // old file had, so the entry is replaced whatever the stamp says.
    if (const std::optional<zu::sys::FileStamp> stamp = zu::sys::fileStamp(m_folder + name))
        m_entries.insert(name, {*stamp, digest});
    else
        m_entries.remove(name);
}

void DigestCache::forget(const QString& name)
{
    m_entries.remove(name);
}

void DigestCache::save() const
{
    // Only the signed list's comparison by digest fills it.
    if (m_entries.isEmpty() && zu::sys::entryKind(path()) == zu::sys::EntryKind::Missing)
        return;
    QByteArray text = "zeltoupdate-resumos 1 " + QByteArray::number(nowNs()) + '\n';
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        text += QByteArray::number(it->stamp.size) + '\t' + QByteArray::number(it->stamp.modifiedNs) + '\t' +
                it->digest.toHex() + '\t' + it.key().toUtf8() + '\n';
    try {
        if (zu::sys::entryKind(path()) == zu::sys::EntryKind::Missing ||
            zu::sys::entryKind(path()) == zu::sys::EntryKind::File)
            zu::sys::writeFileAtomically(path(), text);
    } catch (const zu::Error& e) {
        zu::log::runLog().write(u"Cache de resumos não gravado: "_s + e.message());
    }
}

} // namespace zu::update
