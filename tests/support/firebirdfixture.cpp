// A private lock folder for the process and an empty database file per fixture.
#include "tests/support/firebirdfixture.h"

#include "platform/core/error.h"
#include "platform/db/firebird.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace zu::test {

namespace {

// The engine reads FIREBIRD_LOCK once, when the client library loads, so one folder serves the
// whole process; it lives until the process ends, with the empty database that fixtures copy.
const QTemporaryDir& processFolder()
{
    static const QTemporaryDir dir = [] {
        QTemporaryDir made(QDir::tempPath() + QStringLiteral("/zelto-fblock-XXXXXX"));
        if (!made.isValid())
            throw Error(QStringLiteral("Cannot make a lock folder for Firebird: %1").arg(made.errorString()));
        if (db::firebirdClientLoaded())
            qWarning("FirebirdFixture: the client library is already loaded; FIREBIRD_LOCK comes too late");
        qputenv("FIREBIRD_LOCK", QFile::encodeName(made.path()));
        return made;
    }();
    return dir;
}

db::ConnectionParams paramsFor(const QString& path, const QString& user)
{
    db::ConnectionParams params;
    params.setValue(QStringLiteral("Database"), path);
    params.setValue(QStringLiteral("DriverID"), QStringLiteral("IB"));
    params.setValue(QStringLiteral("User_Name"), user);
    params.setValue(QStringLiteral("SQLDialect"), QStringLiteral("1"));
    params.setValue(QStringLiteral("PageSize"), QStringLiteral("4096"));
    return params;
}

// CREATE DATABASE costs a few hundred milliseconds: it runs once per owner, and each fixture copies
// the file. Forced writes are off, as a test's data need not survive a power cut.
QString emptyDatabase(const QString& owner)
{
    static QHash<QString, QString> made;
    if (const auto found = made.constFind(owner); found != made.constEnd())
        return *found;
    const QString path = processFolder().filePath(QStringLiteral("empty-%1.fdb").arg(made.size()));
    db::FirebirdConnection connection;
    connection.params() = paramsFor(path, owner);
    connection.createDatabase();
    connection.close();
    connection.params().setValue(QStringLiteral("ForcedWrites"), QStringLiteral("False"));
    connection.open();
    connection.close();
    made.insert(owner, path);
    return path;
}

// Reads the first column of the first row with a connection of its own; empty when there is no row.
template <typename Read> auto firstValue(const db::ConnectionParams& params, const QByteArray& sql, Read read)
{
    db::FirebirdConnection connection;
    connection.params() = params;
    connection.open();
    db::FirebirdQuery query(connection);
    query.setSql(sql);
    query.open();
    auto result = query.eof() ? decltype(read(query, QString()))() : read(query, query.columnName(0));
    query.close();
    connection.close();
    return result;
}

} // namespace

FirebirdFixture::FirebirdFixture(const QString& user)
    : m_dir(QDir::tempPath() + QStringLiteral("/zelto-fbdb-XXXXXX")), m_user(user)
{
    if (!m_dir.isValid())
        throw Error(
            QStringLiteral("Cannot make a folder for the test database: %1").arg(m_dir.errorString()));
    m_path = createDatabase(QStringLiteral("test.fdb"));
}

FirebirdFixture::~FirebirdFixture() = default;

db::ConnectionParams FirebirdFixture::params() const
{
    return paramsFor(m_path, m_user);
}

QString FirebirdFixture::createDatabase(const QString& fileName) const
{
    const QString path = m_dir.filePath(fileName);
    if (!QFile::copy(emptyDatabase(m_user), path))
        throw Error(QStringLiteral("Cannot create the test database %1.").arg(path));
    return path;
}

void FirebirdFixture::execute(const QByteArray& sql) const
{
    db::FirebirdConnection connection;
    connection.params() = params();
    connection.open();
    connection.executeImmediate(sql);
    connection.close();
}

QVariant FirebirdFixture::readValue(const QByteArray& sql) const
{
    return firstValue(params(), sql, [](const db::FirebirdQuery& query, const QString& column) {
        return query.value(column);
    });
}

QByteArray FirebirdFixture::readBytes(const QByteArray& sql) const
{
    return firstValue(params(), sql, [](const db::FirebirdQuery& query, const QString& column) {
        return query.bytes(column);
    });
}

QString FirebirdFixture::versionOf(const QString& path) const
{
    if (!QFile::exists(path))
        return {};
    db::FirebirdConnection connection;
    connection.params() = params();
    connection.params().lines()[0] = QStringLiteral("Database=") + path;
    connection.open();
    db::FirebirdQuery query(connection);
    query.setSql(QByteArray("select count(*) from rdb$relations where rdb$relation_name = 'VERSAO'"));
    query.open();
    const bool hasTable = query.value(query.columnName(0)).toInt() > 0;
    query.close();
    if (!hasTable)
        return {};
    query.setSql(QByteArray("select versao from versao"));
    query.open();
    return query.eof() ? QString() : query.text(QStringLiteral("versao"));
}

} // namespace zu::test
