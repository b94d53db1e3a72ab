// Running a script statement by statement on a Firebird connection.
#include "platform/sqlscript/scriptengine.h"

#include "platform/db/firebird.h"

#include <algorithm>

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

namespace {

void runStatement(db::FirebirdConnection& connection, const ScriptStatement& statement)
{
    // The client and the engine both end the text at a NUL byte and would run only the part before it.
    if (statement.text.contains('\0'))
        throw Error(
            QStringLiteral("The statement at line %1 holds a NUL byte; it was not run.").arg(statement.line));
    // Prepared rather than run "immediate": the client's own pre-reading of immediate statements does
    // not know q'{...}' quoting and rejects an odd number of apostrophes.
    db::FirebirdQuery query(connection);
    query.setSql(statement.text);
    query.exec();
}

// The last statement that reaches the engine before the script ends (an EXIT ends it early), or -1.
qsizetype lastSentStatement(const QList<ScriptStatement>& statements)
{
    qsizetype last = -1;
    for (qsizetype i = 0; i < statements.size() && statements[i].kind != StatementKind::Exit; ++i)
        if (statements[i].kind == StatementKind::Sql)
            last = i;
    return last;
}

// A progress or completion action's own failure, kept apart from the statements' failures on its
// way out.
struct ActionFailure
{
    Error error;
};

} // namespace

void ScriptEngine::inOneTransaction(const ScriptStatement* statement, const std::function<void()>& action)
{
    // Inside a transaction the script itself left open, both simply join it.
    const bool ownTransaction = !m_connection.inTransaction();
    if (ownTransaction)
        m_connection.startTransaction();
    const auto abandon = [&] {
        if (ownTransaction)
            m_connection.rollback();
    };
    if (statement) {
        try {
            runStatement(m_connection, *statement);
        } catch (const Error& error) {
            if (!isMissingObjectDrop(*statement, error)) {
                abandon();
                throw;
            }
        }
    }
    try {
        action();
    } catch (const Error& error) {
        abandon();
        throw ActionFailure{error};
    }
    // Deferred DDL of the statement fails here at the earliest: the statement's own failure, with
    // nothing of either left behind.
    if (ownTransaction)
        m_connection.commit();
}

bool ScriptEngine::executeAll()
{
    if (!m_connection.connected())
        throw Error(QStringLiteral("Script run on a closed database connection."));

    const QList<ScriptStatement> statements = splitScript(m_script);
    const qsizetype last = m_onCompletion ? lastSentStatement(statements) : -1;
    try {
        for (qsizetype i = std::max<qsizetype>(m_first, 0); i < statements.size(); ++i) {
            const ScriptStatement& statement = statements[i];
            try {
                switch (statement.kind) {
                case StatementKind::Sql:
                    if (i == last)
                        inOneTransaction(&statement, [&] { m_onCompletion(m_connection); });
                    else if (m_onProgress)
                        inOneTransaction(&statement, [&] { m_onProgress(m_connection, i + 1); });
                    else
                        runStatement(m_connection, statement);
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
                    i = statements.size();
                    break;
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
        if (m_onCompletion && last < m_first)
            inOneTransaction(nullptr, [&] { m_onCompletion(m_connection); });
    } catch (const ActionFailure& failure) {
        throw failure.error;
    }
    return true;
}

} // namespace zu::sqlscript
