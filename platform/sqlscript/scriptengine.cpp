// Running a script statement by statement on a Firebird connection.
#include "platform/sqlscript/scriptengine.h"

#include "platform/db/firebird.h"

namespace zu::sqlscript {

bool isMissingObjectDrop(const ScriptStatement& statement, const Error& error)
{
    // Only a DROP statement may pass over a missing object: the same codes from ALTER TABLE of a
    // missing table, say, are real failures.
    QByteArrayView text(statement.text);
    if (statement.kind != StatementKind::Sql || text.size() < 5 || !text.first(4).toByteArray().toUpper().startsWith("DROP")
        || !(text[4] == ' ' || text[4] == '\t' || text[4] == '\r' || text[4] == '\n'))
        return false;
    return db::isMissingObjectError(error);
}

bool ScriptEngine::executeAll()
{
    m_failed = {};
    if (!m_connection.connected())
        throw Error(QStringLiteral("Script run on a closed database connection."));

    const QList<ScriptStatement> statements = splitScript(m_script);
    for (const ScriptStatement& statement : statements) {
        try {
            switch (statement.kind) {
            case StatementKind::Sql:
                m_connection.executeImmediate(statement.text);
                break;
            case StatementKind::Commit:
                m_connection.commit();
                break;
            case StatementKind::Rollback:
                m_connection.rollback();
                break;
            case StatementKind::SetTerminator:
            case StatementKind::ClientCommand:
                break;
            case StatementKind::Exit:
                return true;
            }
        } catch (const Error& error) {
            if (isMissingObjectDrop(statement, error))
                continue;
            m_failed = statement;
            std::optional<Error> failure = error;
            if (m_onError)
                m_onError(*this, statement, failure);
            if (failure)
                throw *failure;
            return false;
        }
    }
    return true;
}

} // namespace zu::sqlscript
