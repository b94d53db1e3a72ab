// The catalogue's reports as the vendor sets them up (platform/report: the tables, the procedures and
// the sites' grants), for the tests that need them on their own server.
#pragma once

#include "tests/support/mariadbfixture.h"

#include <QFile>
#include <QString>

#include <memory>

namespace zu::test {

inline QString reportSourceFile(const QString& name)
{
    QFile file(qEnvironmentVariable("ZELTO_SOURCE_DIR") + QStringLiteral("/platform/report/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("platform/report/%s not found", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// The tables execucoes and contas_sites.
inline QString reportsTableSql()
{
    return reportSourceFile(QStringLiteral("execucoes.sql"));
}

// The procedures, to be run by the server's administrator after the tables.
inline QString reportsProceduresSql()
{
    return reportSourceFile(QStringLiteral("procedures.sql"));
}

// A server of its own with the reports as the vendor sets them up: the tables and the procedures.
// Throws zu::Error when the server does not start.
inline std::unique_ptr<MariaDbFixture> reportsCatalogue()
{
    auto server = std::make_unique<MariaDbFixture>();
    server->execute(reportsTableSql());
    server->execute(reportsProceduresSql());
    return server;
}

// A sites' account on 127.0.0.1 with exactly the documented grants.
inline QString siteAccountSql(const QString& user, const QString& password)
{
    return QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';\n").arg(user, password) +
           reportSourceFile(QStringLiteral("grants.sql"))
               .replace(QStringLiteral("'sites'@'%'"), QStringLiteral("'%1'@'127.0.0.1'").arg(user));
}

} // namespace zu::test
