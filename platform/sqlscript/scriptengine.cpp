// Running a script statement by statement on a Firebird connection.
#include "platform/sqlscript/scriptengine.h"

#include "platform/db/firebird.h"

namespace zu::sqlscript {

bool isMissingObjectDrop(const ScriptStatement& statement, const Error& error)
{
    // Only a DROP statement may pass over a missing object: the same codes from ALTER TABLE of a
    // missing table, say, are real failures.
    const QByteArray& text = statement.text;
    const bool drops = statement.kind == StatementKind::Sql && text.size() > 4 &&
                       qstrnicmp(text.constData(), "DROP", 4) == 0 &&
                       QByteArrayView(" \t\r\n/-").contains(text[4]);
    return drops && db::isMissingObjectError(error);
}

bool ScriptEngine::executeAll()
{
    if (!m_connection.connected())
        throw Error(QStringLiteral("Script run on a closed database connection."));

    const QList<ScriptStatement> statements = splitScript(m_script);
    for (const ScriptStatement& statement : statements) {
        try {
            switch (statement.kind) {
            case StatementKind::Sql: {
                // The client and the engine both end the text at a NUL byte and would run only the
                // part before it.
                if (statement.text.contains('\0'))
                    throw Error(QStringLiteral("The statement at line %1 holds a NUL byte; it was not run.")
                                    .arg(statement.line));
                // Prepared rather than run "immediate": the client's own pre-reading of immediate
                // statements does not know q'{...}' quoting and rejects an odd number of apostrophes.
                db::FirebirdQuery query(m_connection);
                query.setSql(statement.text);
                query.exec();
                break;
            }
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
