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

// Whether `statement` may share a transaction with the statements around it: plain data changes
// (INSERT, UPDATE, DELETE, MERGE) that name no sequence (GEN_ID, NEXT VALUE FOR), whose whole effect a
// rollback undoes and which need nothing committed by the statement before them. Everything else
// runs in a transaction of its own: DDL (an object created in a transaction cannot be used before it
// commits, and much of DDL's work is done at commit), SELECT and EXECUTE (a procedure may move a
// sequence or commit an autonomous transaction of its own), SET GENERATOR and the other statements.
bool sharesTransaction(const ScriptStatement& statement);

// Runs a script on an open connection, one statement after the other. Every statement is committed
// when it completes, so DDL is visible to the statements after it; with a progress action the
// statements commit in groups, each group together with one call of the action, and the group of
// the last statement together with the completion action (see setProgressAction()).
// A DROP of an object that does not exist is not a failure: the script goes on with the next
// statement (recognised by the engine's error codes). The first other failing statement stops the
// script; the statements before it stay committed. A statement holding a NUL byte is a failure
// without being sent (the engine would read it only up to that byte).
class ScriptEngine final
{
public:
    // A group of statements sharing a transaction ends after this many statements, or after the
    // first statement that ends this long after the group began: a cut costs at most that much work
    // done again, and no transaction grows without bound.
    static constexpr qsizetype kGroupStatements = 250;
    static constexpr int kGroupMilliseconds = 500;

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

    // Work that records how far the script got, called with the number of statements done (the
    // index after the last one) in the transaction of the statements it counts, so that a process
    // that dies at any instant leaves those statements and their record all committed or none.
    // With an action the statements commit in groups: consecutive statements that share a
    // transaction (sharesTransaction()) run in one, up to the group's bounds, and the action is
    // called once at the group's end, before its commit; any other statement is a group of its own.
    // A script's own COMMIT or ROLLBACK ends the group, committed (had each statement before it
    // committed on its own, a ROLLBACK would find nothing to undo), and so does the last statement,
    // whose group commits with the completion action instead. A group whose statement or commit
    // fails is rolled back and run again one statement at a time, each committed with its own call
    // of the action, so that the failing statement is reported as it is alone and the ones before
    // it stay committed. The statements are grouped only when the connection has no transaction of
    // the caller's open: inside one, each statement joins it with a call of the action. A failure
    // of the action rolls back its group and is thrown as it is, without the error handler: no
    // statement failed.
    using ProgressAction = std::function<void(db::FirebirdConnection& connection, qsizetype done)>;
    void setProgressAction(ProgressAction action) { m_onProgress = std::move(action); }

    // Work that belongs to the script's end, such as recording that the script was applied. It runs
    // in one transaction with the script's last statement (and the rest of its group), with the same
    // guarantee as the progress action. A script without statements (left) runs it in a transaction
    // of its own. Its failure is thrown as the progress action's.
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
    // Runs one statement of a group in the group's transaction, starting it for the first one.
    void runInGroup(const ScriptStatement& statement);
    // Ends the open group with `action` and a commit; on a failure of the commit the group is
    // rolled back and false returned.
    bool closeGroup(const std::function<void()>& action);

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
