// Running a script statement by statement on a Firebird connection.
#include "platform/sqlscript/scriptengine.h"

#include "platform/db/firebird.h"

#include <algorithm>
#include <chrono>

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

void ScriptEngine::runInGroup(const ScriptStatement& statement)
{
    if (!m_connection.inTransaction())
        m_connection.startTransaction();
    runStatement(m_connection, statement);
}

bool ScriptEngine::closeGroup(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& error) {
        m_connection.rollback();
        throw ActionFailure{error};
    }
    try {
        m_connection.commit();
    } catch (const Error&) {
        return false; // the layer has rolled the transaction back
    }
    return true;
}

bool ScriptEngine::executeAll()
{
    if (!m_connection.connected())
        throw Error(QStringLiteral("Script run on a closed database connection."));

    const QList<ScriptStatement> statements = splitScript(m_script);
    const qsizetype count = statements.size();
    const qsizetype last = m_onCompletion ? lastSentStatement(statements) : -1;
    // Statements share a transaction only where a record says where to resume, and only in
    // transactions of the engine's own.
    const bool grouping = m_onProgress && !m_connection.inTransaction();
    struct
    {
        qsizetype first = -1; // -1: no group is open
        qsizetype size = 0;
        qsizetype end = 0; // the index after its last statement
        std::chrono::steady_clock::time_point began;
        bool open() const { return first >= 0; }
        bool full() const
        {
            return size >= kGroupStatements ||
                   std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(kGroupMilliseconds);
        }
    } group;
    // The statements up to this index run one at a time: a group that failed, run again.
    qsizetype alone = -1;
    qsizetype i = std::max<qsizetype>(m_first, 0);
    // Starts the failed group again from its first statement, this time one statement at a time up
    // to `until`.
    const auto runAgainAlone = [&](qsizetype until) {
        alone = until;
        i = group.first - 1;
        group = {};
    };
    const auto progressTo = [this](qsizetype done) {
        return [this, done] { m_onProgress(m_connection, done); };
    };
    const auto completion = [this] { m_onCompletion(m_connection); };

    try {
        for (; i <= count; ++i) {
            if (i == count) { // the script's end: a group still open commits with its record
                if (group.open() && !closeGroup(progressTo(group.end)))
                    runAgainAlone(group.end - 1);
                continue;
            }
            const ScriptStatement& statement = statements[i];
            try {
                switch (statement.kind) {
                case StatementKind::Sql:
                    if (grouping && i > alone && sharesTransaction(statement)) {
                        if (!group.open()) {
                            group.first = i;
                            group.began = std::chrono::steady_clock::now();
                        }
                        runInGroup(statement);
                        ++group.size;
                        group.end = i + 1;
                        if (i == last || group.full()) {
                            if (!closeGroup(i == last ? std::function<void()>(completion)
                                                      : progressTo(i + 1)))
                                runAgainAlone(i);
                            else
                                group = {};
                        }
                        break;
                    }
                    if (group.open()) {
                        if (!closeGroup(progressTo(i))) {
                            runAgainAlone(group.end - 1);
                            continue;
                        }
                        group = {};
                    }
                    if (i == last)
                        inOneTransaction(&statement, completion);
                    else if (m_onProgress)
                        inOneTransaction(&statement, progressTo(i + 1));
                    else
                        runStatement(m_connection, statement);
                    break;
                case StatementKind::Commit:
                case StatementKind::Rollback:
                    // Had each statement before it committed on its own, there would be nothing
                    // left to undo: the group commits, with the line counted in it.
                    if (group.open()) {
                        if (!closeGroup(progressTo(i + 1)))
                            runAgainAlone(group.end - 1);
                        else
                            group = {};
                    } else if (statement.kind == StatementKind::Commit) {
                        m_connection.commit();
                    } else {
                        m_connection.rollback();
                    }
                    break;
                case StatementKind::SetTerminator:
                case StatementKind::ClientCommand:
                    break;
                case StatementKind::Exit:
                    i = count - 1;
                    break;
                }
            } catch (const Error& error) {
                if (group.open()) {
                    // Its statements before this one are undone with it: they run again alone,
                    // and this one after them, so that it fails (if it does) as it would alone.
                    m_connection.rollback();
                    if (group.first < i) {
                        runAgainAlone(i);
                        continue;
                    }
                    group = {};
                }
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
            inOneTransaction(nullptr, completion);
    } catch (const ActionFailure& failure) {
        throw failure.error;
    }
    return true;
}

} // namespace zu::sqlscript
