/*
 * Turns the built-in SQL script into a list of statements for one account, after both name checks
 * pass, and throws on a refused name or unreadable script.
 */
#include "platform/report/grants.h"

#include "platform/core/error.h"

#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace zu::report {

bool isPlainAccountName(const QString& user)
{
    static const QRegularExpression plain(u"^[a-z][a-z0-9_]{0,31}$"_s);
    return plain.match(user).hasMatch();
}

bool isPlainAccountHost(const QString& host)
{
    static const QRegularExpression plain(u"^[A-Za-z0-9.%_:-]{1,255}$"_s);
    return plain.match(host).hasMatch();
}

QStringList siteGrantStatements(const QString& user, const QString& host)
{
    if (!isPlainAccountName(user) || !isPlainAccountHost(host))
        throw Error(u"Conta inválida: %1@%2"_s.arg(user, host));
    QFile file(u":/report/grants.sql"_s);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"grants.sql não está no programa: %1"_s.arg(file.errorString()));
    // Comment lines go before the split, so a semicolon inside one cannot cut a statement in two.
    QString text;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (!line.trimmed().startsWith(u"--"_s))
            text += line + u'\n';
    QStringList statements;
    // The two-argument arg() substitutes in one pass, so a host such as "10.%1" keeps its "%1"
    // instead of receiving the user name.
    const QString account = u"'%1'@'%2'"_s.arg(user, host);
    for (const QString& statement : text.split(u';'))
        if (!statement.trimmed().isEmpty())
            statements << QString(statement.trimmed()).replace(u"'sites'@'%'"_s, account);
    return statements;
}

} // namespace zu::report
