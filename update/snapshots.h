// Snapshots of the local databases, taken before a release's first script and put back when one of
// its scripts fails. What the release transaction needs of them, and the store it uses until the
// engine's own tools take over: a copy of a database file on this computer made while nothing is
// attached to it.
#pragma once

#include "platform/core/error.h"
#include "platform/db/params.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stop_token>

namespace zu::update {

struct SnapshotSpace
{
    qint64 needed = 0; // bytes the snapshot takes
    qint64 free = -1;  // bytes free where it goes; -1 when that cannot be known
    QString where;     // the folder (or server) it goes to, for the operator
};

// Another attachment holds the database: a put-back would overwrite a database in use.
class DatabaseInUse final : public zu::Error
{
public:
    DatabaseInUse(QString message, QStringList holders)
        : zu::Error(std::move(message)), m_holders(std::move(holders))
    {
    }
    // The computers (and programs) that hold it, one text each.
    const QStringList& holders() const noexcept { return m_holders; }

private:
    QStringList m_holders;
};

class Snapshots
{
public:
    // Bytes done of the total, as the snapshot or the put-back goes.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    virtual ~Snapshots() = default;

    // Whether this store can snapshot the database at `location`.
    virtual bool handles(const QString& location) const = 0;
    // Whether `record` (what take() gave) is a snapshot of `location` at the store's own place: a
    // journal's word for any other file is not taken.
    virtual bool isRecordOf(const QString& location, const QString& record) const = 0;
    // What the snapshot needs and what is free there. Throws zu::Error when it cannot be asked.
    virtual SnapshotSpace space(const QString& location) = 0;
    // Takes the snapshot, replacing an older one, and gives its record (one line of text, kept in
    // the journal). A stop ends it between blocks with zu::Error and leaves no snapshot. Throws
    // zu::Error (the engine's or the system's text) on failure.
    virtual QString take(const QString& location, const Progress& progress, std::stop_token stop) = 0;
    // Makes the database what it was at the snapshot `record`. Throws DatabaseInUse, changing
    // nothing, while another attachment holds it; zu::Error when the snapshot is not whole or the
    // put-back fails. Safe to run again from the start after a cut at any instant.
    virtual void putBack(const QString& location, const QString& record, const Progress& progress) = 0;
    // Removes the snapshot, a cut one included. Throws zu::Error when it cannot.
    virtual void remove(const QString& location) = 0;
};

// The store for databases in a file on this computer: the file copied while no attachment exists
// (the engine has then written every page it holds), under a temporary name, flushed and renamed;
// put back the same way over the database. `credentials` are the local connection's parameters.
std::unique_ptr<Snapshots> fileSnapshots(const zu::db::ConnectionParams& credentials);

} // namespace zu::update
