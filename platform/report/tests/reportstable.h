// The catalogue's table of reports as the vendor creates it (platform/report/execucoes.sql), for the
// tests that need it on their own server.
#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace zu::test {

// The statement, comments removed: the fixture's client takes it as one argument.
inline QString reportsTableSql()
{
    QFile file(qEnvironmentVariable("ZELTO_SOURCE_DIR") + QStringLiteral("/platform/report/execucoes.sql"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("execucoes.sql not found");
    QString sql = QString::fromUtf8(file.readAll());
    sql.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
    return sql;
}

} // namespace zu::test
