// A local database of the script tests seen from outside the runner: each call attaches afresh and
// detaches again, so that the runner (or a process of its own) may open the file next.
#pragma once

#include "platform/db/firebird.h"
#include "tests/support/firebirdfixture.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>

namespace zu::test {

class LocalDatabase final
{
public:
    // `fixture` gives the user and parameters; `path` the database file.
    LocalDatabase(const FirebirdFixture& fixture, QString path) : m_fixture(fixture), m_path(std::move(path))
    {
    }

    std::unique_ptr<db::FirebirdConnection> attach() const
    {
        auto connection = std::make_unique<db::FirebirdConnection>();
        connection->params() = m_fixture.params();
        connection->params().lines()[0] = QStringLiteral("Database=") + m_path;
        connection->open();
        return connection;
    }
    void execute(const QByteArray& sql) const { attach()->executeImmediate(sql); }
    // The first column of the first row (a null QVariant without a row).
    QVariant value(const QByteArray& sql) const
    {
        auto connection = attach();
        db::FirebirdQuery query(*connection);
        query.setSql(sql);
        query.open();
        return query.eof() ? QVariant() : query.value(query.columnName(0));
    }

private:
    const FirebirdFixture& m_fixture;
    QString m_path;
};

} // namespace zu::test
