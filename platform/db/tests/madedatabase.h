// What the Firebird tests of a database's path share: make a database where the parameters say,
// leave a row in it, open it again and read back the row and the name the engine holds.
#pragma once

#include "platform/db/firebird.h"

#include <QByteArray>
#include <QString>

namespace zu::test {

struct MadeDatabase
{
    QString row;         // the row left in it, read back
    QByteArray nameHeld; // MON$DATABASE_NAME, as stored bytes
};

inline MadeDatabase makeAndReopen(const db::ConnectionParams& params)
{
    db::FirebirdConnection made;
    made.params() = params;
    made.createDatabase();
    made.executeImmediate(QByteArrayLiteral("CREATE TABLE LOJA (NOME VARCHAR(20))"));
    made.executeImmediate(QByteArrayLiteral("INSERT INTO LOJA VALUES ('Matriz')"));
    made.close();

    db::FirebirdConnection opened;
    opened.params() = params;
    opened.open();
    db::FirebirdQuery query(opened);
    query.setSql(QByteArrayLiteral("SELECT NOME FROM LOJA"));
    query.open();
    MadeDatabase result;
    result.row = query.text(QStringLiteral("NOME"));
    query.setSql(QByteArrayLiteral("SELECT MON$DATABASE_NAME FROM MON$DATABASE"));
    query.open();
    result.nameHeld = query.bytes(QStringLiteral("MON$DATABASE_NAME")).trimmed();
    return result;
}

} // namespace zu::test
