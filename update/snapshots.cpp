#include "update/snapshots.h"

#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/system/files.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

const QString snapshotSuffix = u".zusnap"_s;
const QString partSuffix = u".zutmp"_s;
constexpr qint64 blockSize = 4 << 20;

// A location behind a server ("host:path", "host/port:path"), as opposed to a file here. A drive
// letter ("C:\...") is a local path.
bool isRemote(const QString& location)
{
    const qsizetype colon = location.indexOf(u':');
    return colon > 1;
}

// Copies `from` to `to` through `to` + ".zutmp", flushed and renamed: `to` is either its old self
// or the whole copy.
void copyWhole(const QString& from, const QString& to, const Snapshots::Progress& progress,
               const std::stop_token& stop)
{
    const QString part = to + partSuffix;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw zu::Error(u"%1: %2"_s.arg(from, source.errorString()));
    QFile target(part);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw zu::Error(u"%1: %2"_s.arg(part, target.errorString()));
    const qint64 total = source.size();
    qint64 done = 0;
    QByteArray block(blockSize, Qt::Uninitialized);
    try {
        for (;;) {
            if (stop.stop_requested())
                throw zu::Error(u"interrompido"_s);
            const qint64 got = source.read(block.data(), blockSize);
            if (got < 0)
                throw zu::Error(u"%1: %2"_s.arg(from, source.errorString()));
            if (got == 0)
                break;
            if (target.write(block.constData(), got) != got)
                throw zu::Error(u"%1: %2"_s.arg(part, target.errorString()));
            done += got;
            if (progress)
                progress(done, total);
        }
        target.close();
        zu::sys::flushToDisk(part);
        zu::sys::replaceFile(part, to);
    } catch (const zu::Error&) {
        target.close();
        QFile::remove(part);
        throw;
    }
}

class FileSnapshots final : public Snapshots
{
public:
    explicit FileSnapshots(zu::db::ConnectionParams credentials) : m_credentials(std::move(credentials)) {}

    QString snapshotPath(const QString& location) const override
    {
        return isRemote(location) ? QString() : location + snapshotSuffix;
    }

    SnapshotSpace space(const QString& location) override
    {
        requireLocal(location);
        const QFileInfo database(location);
        SnapshotSpace space;
        space.needed = database.size();
        space.where = database.absolutePath();
        const QStorageInfo volume(space.where);
        space.free = volume.isValid() ? volume.bytesAvailable() : -1;
        return space;
    }

    void take(const QString& location, const Progress& progress, std::stop_token stop) override
    {
        requireLocal(location);
        refuseWhenHeld(location);
        copyWhole(location, snapshotPath(location), progress, stop);
    }

    bool isWhole(const QString& location) override
    {
        const QString path = snapshotPath(location);
        return !path.isEmpty() && zu::sys::entryKind(path) == zu::sys::EntryKind::File &&
               QFileInfo(path).size() > 0;
    }

    QStringList holders(const QString& location) override
    {
        requireLocal(location);
        zu::db::FirebirdConnection connection;
        connection.params() = m_credentials;
        connection.params().lines()[0] = u"Database="_s + location;
        connection.open();
        zu::db::FirebirdQuery query(connection);
        query.setSql(u"SELECT MON$REMOTE_HOST H, MON$REMOTE_ADDRESS A, MON$REMOTE_PROCESS P, MON$USER U "
                     u"FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                     u"AND MON$SYSTEM_FLAG = 0"_s);
        query.open();
        QStringList found;
        for (; !query.eof(); query.next()) {
            const QString host = query.text(u"H"_s).trimmed();
            const QString address = query.text(u"A"_s).trimmed();
            const QString who = host.isEmpty() ? (address.isEmpty() ? u"este computador"_s : address) : host;
            found << u"%1 (%2, usuário %3)"_s.arg(who, query.text(u"P"_s).trimmed(),
                                                  query.text(u"U"_s).trimmed());
        }
        query.close();
        connection.close();
        return found;
    }

    void putBack(const QString& location, const Progress& progress) override
    {
        requireLocal(location);
        if (!isWhole(location))
            throw zu::Error(u"%1: a cópia de segurança não está inteira"_s.arg(snapshotPath(location)));
        refuseWhenHeld(location);
        copyWhole(snapshotPath(location), location, progress, {});
    }

    void remove(const QString& location) override
    {
        const QString path = snapshotPath(location);
        if (path.isEmpty())
            return;
        zu::sys::removeOwn(path + partSuffix);
        zu::sys::removeOwn(path);
    }

private:
    void requireLocal(const QString& location) const
    {
        if (isRemote(location))
            throw zu::Error(u"%1: cópia de segurança de um banco em servidor não disponível"_s.arg(location));
    }

    void refuseWhenHeld(const QString& location)
    {
        if (const QStringList others = holders(location); !others.isEmpty())
            throw zu::Error(u"%1 está em uso: %2"_s.arg(location, others.join(u", "_s)));
    }

    zu::db::ConnectionParams m_credentials;
};

} // namespace

std::unique_ptr<Snapshots> fileSnapshots(const zu::db::ConnectionParams& credentials)
{
    return std::make_unique<FileSnapshots>(credentials);
}

} // namespace zu::update
