// The SQL script engine: reads a script the way Firebird's isql does (terminator, SET TERM,
// strings, comments, client-side commands) and runs it statement by statement on a connection.
#pragma once

#include "platform/core/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

namespace zu::db {
class FirebirdConnection;
}

namespace zu::sqlscript {

enum class StatementKind {
    Sql,           // sent to the engine as written
    Commit,        // COMMIT [WORK] [RETAIN]: done through the client API, never sent as text
    Rollback,      // ROLLBACK [WORK] [RETAIN]: likewise
    SetTerminator, // SET TERM / SET TERMINATOR: already applied while reading; nothing to run
    ClientCommand, // isql's own commands (SET AUTODDL, SET NAMES, SET SQL DIALECT, SHOW ...): not sent
    Exit,          // EXIT / QUIT: the script ends here, successfully
};

struct ScriptStatement
{
    StatementKind kind = StatementKind::Sql;
    // The statement's bytes as written, from its first word to its terminator (both excluded),
    // without the blanks and comments before it and the blanks after it. Comments inside stay.
    QByteArray text;
    // 1-based line of the statement's first word.
    int line = 0;

    bool operator==(const ScriptStatement&) const = default;
};

// Splits a script into statements. Statements end with the current terminator (";" at first) only
// outside '...' and "..." literals (doubled quotes inside), q'{...}' alternative quoting, "--" line
// comments and /* */ comments. "SET TERM x" (SET followed by at least the first four letters of
// TERMINATOR, any case), itself ended by the current terminator, makes x the terminator for the
// statements after it. A terminator made of word characters (letters, digits, _ and $) does not end a
// statement in the middle of a word: with "$" as terminator, RDB$RELATIONS stays whole. Text after
// the last terminator is a last statement; statements holding only blanks and comments are dropped.
// An unclosed literal or comment runs to the end of the script (the engine then reports it).
// Linear in the script's length; never fails.
QList<ScriptStatement> splitScript(QByteArrayView script);

// Runs a script on an open connection, one statement after the other. Every statement is committed
// when it completes, so DDL is visible to the statements after it; with a progress action each
// statement commits together with it, and the last one together with the completion action.
// A DROP of an object that does not exist is not a failure: the script goes on with the next
// statement (recognised by the engine's error codes). The first other failing statement stops the
// script; the statements before it stay committed. A statement holding a NUL byte is a failure
// without being sent (the engine would read it only up to that byte).
class ScriptEngine final
{
public:
    // Called for the failing statement before the failure is passed on. `failure` holds the engine's
    // own error (message and codes); the handler may leave it, replace it, or clear it (reset()).
    using ErrorHandler = std::function<void(ScriptEngine& engine, const ScriptStatement& statement,
                                            std::optional<Error>& failure)>;

    explicit ScriptEngine(db::FirebirdConnection& connection) : m_connection(connection) {}

    // The script to run, as bytes: they reach the engine unchanged (no re-encoding). Resets the
    // first statement to 0.
    void setScript(QByteArray script)
    {
        m_script = std::move(script);
        m_first = 0;
    }
    const QByteArray& script() const { return m_script; }

    // The statements before `first` (counted as splitScript() lists them, SET TERM and COMMIT
    // included) are taken as done: the run starts at statement `first`. Splitting still reads the
    // whole script, so a terminator set earlier holds.
    void setFirstStatement(qsizetype first) { m_first = first; }

    void setErrorHandler(ErrorHandler handler) { m_onError = std::move(handler); }

    // Work that records how far the script got: called in the transaction of every statement that
    // reaches the engine except the last, with the number of statements done (the index after it),
    // so that a process that dies at any instant leaves the statement and its record both committed
    // or neither. A failure of the action rolls back the statement with it and is thrown as it is,
    // without the error handler: the statement itself did not fail.
    using ProgressAction = std::function<void(db::FirebirdConnection& connection, qsizetype done)>;
    void setProgressAction(ProgressAction action) { m_onProgress = std::move(action); }

    // Work that belongs to the script's end, such as recording that the script was applied. It runs
    // in one transaction with the script's last statement, with the same guarantee as the progress
    // action. A script without statements (left) runs it in a transaction of its own. Its failure
    // is thrown as the progress action's.
    using CompletionAction = std::function<void(db::FirebirdConnection& connection)>;
    void setCompletionAction(CompletionAction action) { m_onCompletion = std::move(action); }

    // Runs the script from its first statement on; an empty script succeeds. Returns true when no
    // statement failed. On the first failing statement: calls the error handler, stops, and then
    // throws the failure as the handler left it (zu::Error), or returns false when the handler
    // cleared it. Also throws zu::Error when the connection is not open.
    bool executeAll();

private:
    // Runs `statement` (when given) and `action` in one transaction.
    void inOneTransaction(const ScriptStatement* statement, const std::function<void()>& action);

    db::FirebirdConnection& m_connection;
    QByteArray m_script;
    qsizetype m_first = 0;
    ErrorHandler m_onError;
    ProgressAction m_onProgress;
    CompletionAction m_onCompletion;
};

// Whether `statement` drops an object (a DROP statement) and `error` says that object does not exist.
bool isMissingObjectDrop(const ScriptStatement& statement, const Error& error);

} // namespace zu::sqlscript
