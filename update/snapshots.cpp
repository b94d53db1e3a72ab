/*
 * Copies a local database file to a snapshot beside it and copies it back, refusing either while
 * other attachments hold the database. Each copy goes block by block into a temporary file that
 * takes the final name only once it is complete. Taking a snapshot yields a text record with its
 * size and digest, and a put-back goes ahead only when the file on disk still matches that record.
 * Locations on a server are recognized by their form and refused, except by the removal, which
 * ignores them.
 */
#include "update/snapshots.h"

#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/system/files.h"
#include "platform/trust/sha256sums.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

// Suffixes add up: for "a.fdb" the snapshot is "a.fdb.zusnap", its unfinished copy
// "a.fdb.zusnap.zutmp", and the unfinished copy of a put-back "a.fdb.zutmp".
const QString snapshotSuffix = u".zusnap"_s;
const QString partSuffix = u".zutmp"_s;
// 4 MiB; also the distance between two looks at the stop token and two progress reports.
constexpr qint64 blockSize = 4 << 20;

// A location behind a server ("host:path", "host/port:path", "\\host\path", "inet://..."), as opposed
// to a file here. A drive letter ("C:\...") is a local path.
bool isRemote(const QString& location)
{
    if (location.startsWith(u"\\\\"_s) || location.startsWith(u"//"_s))
        return true;
    // A protocol prefix ("xnet://" included) is no file path this store can copy.
    return location.contains(u"://"_s) || location.indexOf(u':') > 1;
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
        // Closing writes out what QFile still buffers, so it must come before the flush, and the
        // flush before the rename: the final name must not point to data that is not yet on disk.
        target.close();
        zu::sys::flushToDisk(part);
        zu::sys::replaceFile(part, to);
    } catch (const zu::Error&) {
        // Closed first because Windows does not remove an open file.
        target.close();
        QFile::remove(part);
        throw;
    }
}

// Holds nothing but the credentials: paths come from the location and the expected content from
// the record, so a later run can put back a snapshot that another one took.
class FileSnapshots final : public Snapshots
{
public:
    explicit FileSnapshots(zu::db::ConnectionParams credentials) : m_credentials(std::move(credentials)) {}

    bool handles(const QString& location) const override { return !isRemote(location); }

    bool isRecordOf(const QString& location, const QString& record) const override
    {
        // Judges only the form of the record; whether the file matches it is checked in putBack().
        return handles(location) && recordParts(record).size() == 3;
    }

    SnapshotSpace space(const QString& location) override
    {
        requireLocal(location);
        const QFileInfo database(location);
        SnapshotSpace space;
        // The snapshot, and while it is put back, its copy beside the database.
        space.needed = 2 * database.size();
        space.where = database.absolutePath();
        const QStorageInfo volume(space.where);
        space.free = volume.isValid() ? volume.bytesAvailable() : -1;
        return space;
    }

    QString take(const QString& location, const Progress& progress, std::stop_token stop) override
    {
        requireLocal(location);
        refuseWhenHeld(location);
        const QString path = snapshotPath(location);
        copyWhole(location, path, progress, stop);
        // Size and digest are read from the finished copy, so the record describes what is on
        // disk.
        return u"zusnap %1 %2"_s.arg(QFileInfo(path).size())
            .arg(QString::fromLatin1(zu::trust::sha256OfFile(path).toHex()));
    }

    void putBack(const QString& location, const QString& record, const Progress& progress) override
    {
        requireLocal(location);
        const QStringList parts = recordParts(record);
        const QString path = snapshotPath(location);
        // The order matters: parts[1] and parts[2] exist only once the count is 3, and the digest,
        // which reads the whole file, comes last.
        if (parts.size() != 3 || zu::sys::entryKind(path) != zu::sys::EntryKind::File ||
            QString::number(QFileInfo(path).size()) != parts[1] ||
            QString::fromLatin1(zu::trust::sha256OfFile(path).toHex()) != parts[2])
            throw zu::Error(u"%1: a cópia de segurança não está inteira"_s.arg(path));
        refuseWhenHeld(location);
        // The empty stop token never asks for a stop, so a put-back is not interrupted halfway.
        // The snapshot stays in place and can be copied again.
        copyWhole(path, location, progress, {});
    }

    void remove(const QString& location) override
    {
        if (!handles(location))
            return;
        const QString path = snapshotPath(location);
        zu::sys::removeOwn(path + partSuffix);
        zu::sys::removeOwn(path);
    }

private:
    static QString snapshotPath(const QString& location) { return location + snapshotSuffix; }

    static QStringList recordParts(const QString& record)
    {
        const QStringList parts = record.split(u' ');
        // An empty list stands for a malformed record. Split keeps empty parts, so a doubled space
        // gives four and is rejected too.
        return parts.size() == 3 && parts[0] == u"zusnap"_s && parts[2].size() == 64 ? parts : QStringList();
    }

    void requireLocal(const QString& location) const
    {
        if (isRemote(location))
            throw zu::Error(u"%1: cópia de segurança de um banco em servidor não disponível"_s.arg(location));
    }

    // The other attachments, as the engine's monitoring table shows them.
    QStringList holders(const QString& location)
    {
        zu::db::FirebirdConnection connection;
        connection.params() = m_credentials;
        // Overwrites the first line whatever it holds, so the credentials must have their database
        // entry there.
        connection.params().lines()[0] = u"Database="_s + location;
        connection.open();
        zu::db::FirebirdQuery query(connection);
        // Leaves out this very connection, which would otherwise always count as a holder, and the
        // engine's own attachments.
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
        // Closed before the caller starts copying, so that this check does not itself keep the
        // database attached.
        connection.close();
        return found;
    }

    void refuseWhenHeld(const QString& location)
    {
        if (const QStringList others = holders(location); !others.isEmpty())
            throw DatabaseInUse(u"%1 está em uso: %2"_s.arg(location, others.join(u", "_s)), others);
    }

    zu::db::ConnectionParams m_credentials;
};

} // namespace

std::unique_ptr<Snapshots> fileSnapshots(const zu::db::ConnectionParams& credentials)
{
    // The constructor takes the parameters by value, so the store does not depend on the caller's
    // object.
    return std::make_unique<FileSnapshots>(credentials);
}

} // namespace zu::update
