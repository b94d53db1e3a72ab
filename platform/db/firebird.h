// The InterBase/Firebird side of the database layer: the client library chosen at run time,
// a connection configured by named parameters, and queries on it. Every call of the client goes
// through the library loaded here (legacy C API); failures throw zu::Error with the client's
// own interpretation of the status vector and its codes.
#pragma once

#include "platform/core/error.h"
#include "platform/db/params.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace zu::db {

// ---- The client library ----------------------------------------------------------------------

// The library loaded when no path was chosen: libfbclient.so.2 on Linux (the loader's own search),
// fbclient.dll on Windows.
QString defaultFirebirdVendorLib();

// The client library of the Firebird driver, for the whole process (the driver link's VendorLib);
// empty means the default library. It is loaded when the first connection opens (or a database is
// created). Before that, the path may change freely; a load that failed does not settle it, so a
// corrected path is tried at the next open. Once a library has loaded, changing to another path
// throws zu::Error and keeps the loaded one (a loaded client cannot be swapped safely); setting
// the same path again is accepted.
void setFirebirdVendorLib(const QString& path);
QString firebirdVendorLib();
// Whether a client library is loaded in this process (from firebirdVendorLib(), or the default).
bool firebirdClientLoaded();
// Loads the chosen library now, if not loaded yet; throws zu::Error when the file is missing or is
// not a Firebird client library. Opening a connection does this by itself.
void loadFirebirdClient();

// Engine codes (isc_arg_gds entries of the status vector, as kept in zu::Error::codes()) that
// callers classify errors by. The values are the client's own and never change between versions.
namespace fbcode {
inline constexpr long dsqlError = 335544569;            // "Dynamic SQL Error"
inline constexpr long sqlError = 335544436;             // "SQL error code = ..."
inline constexpr long tokenUnknown = 335544634;         // syntax error: "Token unknown"
inline constexpr long tableUnknown = 335544580;         // "Table unknown"
inline constexpr long columnUnknown = 335544578;        // "Column unknown"
inline constexpr long procedureUnknown = 335544581;     // "Procedure unknown"
inline constexpr long metadataUpdateFailed = 335544351; // "unsuccessful metadata update"
inline constexpr long objectInUse = 335544453;          // "object ... is in use"
inline constexpr long uniqueKeyViolation = 335544665;   // "violation of PRIMARY or UNIQUE KEY constraint"
inline constexpr long duplicateValue = 335544349;       // "attempt to store duplicate value" (unique index)
inline constexpr long foreignKey = 335544466;           // "violation of FOREIGN KEY constraint"
inline constexpr long lockConflict = 335544345;         // "lock conflict on no wait transaction"
inline constexpr long deadlock = 335544336;
inline constexpr long updateConflict = 335544451;
inline constexpr long ioError = 335544344;      // file missing or not accessible
inline constexpr long notADatabase = 335544323; // "file ... is not a valid database"
inline constexpr long loginFailed = 335544472;  // "Your user name and password are not defined"
} // namespace fbcode

// True for the error of a DDL statement on an object that does not exist (table, view, column,
// index, procedure, trigger, generator, domain, exception, function, role). A script passes over
// such an error only for a DROP statement: the caller checks that the statement was one.
bool isMissingObjectError(const Error& error);

class FirebirdQuery;

// ---- Connection ------------------------------------------------------------------------------

// One attachment to a database. Parameters (names ignore letter case):
//   Database    the location: a plain file path opens the file with the embedded engine;
//               "server:path" (or "server/port:path") goes through the network as the client decides
//   User_Name, Password   sent as given (the embedded engine does not check the password)
//   SQLDialect  1 unless set; PageSize  used only when creating a database (4096 unless set)
//   ForcedWrites  True/False: changes the database's synchronous writes (owner only); unset keeps them
//   DriverID    informative ("IB"); other names are kept but not used
// The connection character set is NONE: statement text, parameters and values pass to and from the
// engine as bytes, unchanged; text is converted with the system's 8-bit code page at the edges.
//
// Transactions: each statement runs in the connection's default transaction (read committed,
// record versions, wait on lock) and is committed as soon as it completes (automatic commit), so
// a DDL statement is visible to the statements after it; a failing statement is rolled back. A
// query's open cursor keeps its transaction context: statements completed meanwhile are committed
// with "commit retaining", and the transaction ends when the last cursor closes. startTransaction()
// suspends automatic commit until commit() or rollback().
class FirebirdConnection final
{
public:
    FirebirdConnection();
    ~FirebirdConnection(); // closes; a failure to detach is ignored here
    FirebirdConnection(const FirebirdConnection&) = delete;
    FirebirdConnection& operator=(const FirebirdConnection&) = delete;

    ConnectionParams& params() { return m_params; }
    const ConnectionParams& params() const { return m_params; }

    // Loads the client library if needed and attaches; does nothing when already open.
    void open();
    // Creates the database file named by Database= (with the user, password, dialect and page size
    // of the parameters) and leaves the connection open on it.
    void createDatabase();
    // Closes every query of this connection, ends the transaction (committing it) and detaches.
    // Does nothing when closed. A commit that fails here is rolled back and thrown, after detaching.
    void close();
    bool connected() const;

    // Runs one statement that returns no rows, without preparing it; any length (statements over
    // 64 KB are passed with length 0, so the text must hold no NUL byte). Transaction statements
    // of a script (COMMIT, ROLLBACK, SET TRANSACTION) belong to commit(), rollback() and
    // startTransaction(): as text they act on the transaction handle behind this layer's back.
    void executeImmediate(const QByteArray& sql);
    void executeImmediate(const QString& sql); // converted with the 8-bit code page

    // Explicit transaction control, for the COMMIT / ROLLBACK lines of a script. commit() and
    // rollback() end the current transaction if there is one (open cursors close with it) and
    // return to automatic commit; without a transaction they do nothing.
    void startTransaction();
    void commit();
    void rollback();
    bool inTransaction() const; // an explicit transaction is running

    // The SQL dialect in effect (from SQLDialect=, 1 by default).
    int dialect() const;

    struct Private; // inside the layer only

private:
    friend class FirebirdQuery;
    ConnectionParams m_params;
    std::unique_ptr<Private> d;
};

// ---- Query -----------------------------------------------------------------------------------

// A statement on a connection, used as a dataset: open() runs a select and stands on its first row
// (eof() when there is none), next() moves on, values are read by column name (the name or alias
// the engine reports; letter case ignored). exec() runs a statement that returns no rows, with
// automatic commit. Parameters are bound by position to the "?" marks, from 0, before open() or
// exec(); they stay bound for the next run until clearParameters() or setSql().
//
// Values as stored: CHAR columns come back blank-padded to their length in bytes (with character set
// NONE a CHAR(31) of the catalogue, UNICODE_FSS, holds 93 bytes), nothing is trimmed.
// value() gives int/qlonglong (integers), double (floating point and scaled numbers), QDateTime
// (TIMESTAMP, and DATE in dialect 1), QDate, QTime, QString (text and text BLOBs, decoded with the
// 8-bit code page), QByteArray (binary BLOBs), and a null QVariant for NULL. bytes() gives the
// stored bytes of a text or BLOB column unchanged.
//
// The query may outlive a close()/open() of its connection (closing the connection closes it), and
// the connection itself (it then refuses to run).
class FirebirdQuery final
{
public:
    explicit FirebirdQuery(FirebirdConnection& connection);
    ~FirebirdQuery();
    FirebirdQuery(const FirebirdQuery&) = delete;
    FirebirdQuery& operator=(const FirebirdQuery&) = delete;

    // Sets the statement (closes the query and clears the parameters).
    void setSql(const QByteArray& sql);
    void setSql(const QString& sql); // converted with the 8-bit code page
    const QByteArray& sql() const { return m_sql; }

    void bindText(int index, const QString& value); // converted with the 8-bit code page
    void bindBytes(int index, const QByteArray& value);
    void bindInteger(int index, qint64 value);
    void bindNull(int index);
    void clearParameters();

    // Runs the statement (a select, or a procedure that returns one row) and stands on the first
    // row. Throws zu::Error on failure, leaving the query closed.
    void open();
    // Runs a statement that returns no rows (DML, DDL) and commits it (automatic commit).
    void exec();
    // Keeps the statement prepared after exec() for the next exec() of the same text, so that a
    // statement run after every other one costs an execute and no parse. Off by default: a kept
    // statement holds its tables in use, which stops DDL on them from other attachments.
    void setKeepPrepared(bool keep);
    bool active() const;
    bool eof() const;
    void next();
    // Closes the cursor; ends the transaction when automatic commit is on and no cursor is open.
    void close();

    // Columns of the current result (valid after open()).
    int columnCount() const;
    QString columnName(int index) const;

    // Values of the current row; reading on eof or an unknown column throws zu::Error.
    bool isNull(const QString& column) const;
    QVariant value(const QString& column) const;
    QByteArray bytes(const QString& column) const;
    QString text(const QString& column) const;   // as value(), converted to text; empty for NULL
    qint64 integer(const QString& column) const; // 0 for NULL; throws for non-numeric text

    struct Private; // inside the layer only

private:
    friend class FirebirdConnection;
    FirebirdConnection::Private& connectionForRun(); // closes; throws when the database is not open
    void closeCursor();                              // ends the cursor, keeping the prepared statement
    void releaseStatement();                         // frees the statement (the connection is closing)

    FirebirdConnection* m_connection = nullptr;
    QByteArray m_sql;
    bool m_keepPrepared = false;
    std::unique_ptr<Private> d;
};

} // namespace zu::db
