// An empty Firebird database for tests: a file of its own in a temporary folder, opened by the
// embedded engine (no server), with the engine's lock files in a private folder so that the tests
// run as any user.
//
// Create the fixture before any Firebird connection opens in the process: the lock folder
// (FIREBIRD_LOCK) is read once, when the client library loads. Close every connection to the
// database before another process opens it (the embedded engine opens the file exclusively).
#pragma once

#include "platform/db/params.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace zu::test {

class FirebirdFixture final
{
public:
    // Creates "test.fdb" (dialect 1, page size 4096, forced writes off) as a copy of an empty
    // database that the first fixture of the process makes; throws zu::Error on failure.
    // The embedded engine takes any password but applies SQL privileges: only the database's owner
    // (and SYSDBA) may create tables, and tables made by one user are closed to another. `user`
    // owns the database and is the one that params() and the helpers below connect as: make it the
    // user the code under test connects as (the updater's default is "root").
    explicit FirebirdFixture(const QString& user = QStringLiteral("SYSDBA"));
    ~FirebirdFixture();
    FirebirdFixture(const FirebirdFixture&) = delete;
    FirebirdFixture& operator=(const FirebirdFixture&) = delete;

    // Full path of the database file.
    QString databasePath() const { return m_path; }
    // The temporary folder that holds it; removed with the fixture, free for a test's other files.
    QString folder() const { return m_dir.path(); }
    // Parameters that open the database: Database=<path> first, DriverID=IB, User_Name=<user>,
    // SQLDialect=1, PageSize=4096.
    db::ConnectionParams params() const;

    // Creates another empty database in the folder and returns its path.
    QString createDatabase(const QString& fileName) const;

    // With a fresh connection (opened and closed here): runs one statement that returns no rows
    // and commits it.
    void execute(const QByteArray& sql) const;
    // With a fresh connection: the first column of the first row of a select (a null QVariant when
    // there is no row), and the same as stored bytes.
    QVariant readValue(const QByteArray& sql) const;
    QByteArray readBytes(const QByteArray& sql) const;
    // The version recorded in the table VERSAO of the database at `path` (a fresh connection);
    // "" when the file or the table is missing, or the table has no row.
    QString versionOf(const QString& path) const;

private:
    QTemporaryDir m_dir;
    QString m_user;
    QString m_path;
};

} // namespace zu::test
