// The MySQL/MariaDB side of the database layer: the client library chosen at run time, a connection
// configured by named parameters, and prepared queries on it. Every call of the client goes through
// the library loaded here (MariaDB Connector/C or libmysqlclient, same C API); failures throw
// zu::Error with the server's or the client's own message and its error number as the code.
#pragma once

#include "platform/core/error.h"
#include "platform/db/params.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace zu::db {

// ---- The client library ----------------------------------------------------------------------

// The names tried, in order, when no path was chosen: libmariadb.so.3, then libmysqlclient.so.21 on
// Linux (through the loader's own search); libmysql.dll on Windows.
QStringList defaultMySqlVendorLibs();

// The client library of the MySQL driver, for the whole process (the driver link's VendorLib);
// empty means the default names above. It is loaded when the first connection opens. Before that,
// the path may change freely; a load that failed does not settle it, so a corrected path is tried
// at the next open. Once a library has loaded, changing to another path throws zu::Error and keeps
// the loaded one; setting the same path again is accepted.
void setMySqlVendorLib(const QString& path);
QString mySqlVendorLib();
// Whether a client library is loaded in this process.
bool mySqlClientLoaded();
// Loads the chosen library now, if not loaded yet; throws zu::Error when the file is missing or is
// not a MySQL client library. Opening a connection does this by itself.
void loadMySqlClient();

// Client error numbers (zu::Error::codes()) that callers may classify by; server errors carry the
// server's own numbers (1045 access denied, 1146 table missing, 1064 syntax, ...).
namespace mycode {
inline constexpr long libraryNotLoaded = 0; // the client library could not be loaded
inline constexpr long accessDenied = 1045;  // wrong user name or password
inline constexpr long unknownDatabase = 1049;
inline constexpr long syntaxError = 1064;
inline constexpr long tableMissing = 1146;
inline constexpr long cannotConnect = 2002;    // nothing answers at host:port (MariaDB Connector/C)
inline constexpr long cannotConnectTcp = 2003; // the same from libmysqlclient
inline constexpr long unknownHost = 2005;
inline constexpr long serverGone = 2006;
inline constexpr long lostConnection = 2013;
inline constexpr long tlsFailed = 2026; // no encrypted session, or the server's certificate failed its check
} // namespace mycode

class MySqlQuery;

// ---- Connection ------------------------------------------------------------------------------

// One session with a server. Parameters (names ignore letter case):
//   Server      host name or address; always reached over TCP, also for "localhost"
//   Port        3306 unless set
//   Database    "mssistema" for the scripts server; empty selects none
//   User_Name, Password   sent as given (UTF-8)
//   LoginTimeout          seconds to wait for the server to answer the connection; the client's
//                         default when not set or 0
//   ReadTimeout, WriteTimeout   seconds one read or write on the connection may wait; none when not
//                         set or 0. Either run out, the call fails (lost connection) and the
//                         connection is of no further use.
// The client's own errors (codes 2000 to 2999: no answer, lost connection) name the server
// ("... (MySQL server host:port)"); the server's errors come as it sent them.
//   DriverID    informative ("MySQL"); other names are kept but not used
//   UseSSL      "True": the session is encrypted and the server's certificate verified (its chain
//               up to a trusted authority and its host name), or the connection fails with
//               mycode::tlsFailed; never a fall-back to a plain session. Empty or "False": plain.
//               Needs MariaDB Connector/C as the client library.
//   SSL_ca      with UseSSL: the PEM file of the authorities to trust; empty: the system's store
// The connection character set is utf8mb4: text goes to and comes from the server as UTF-8, and
// each statement is committed as it completes (the server's automatic commit).
class MySqlConnection final
{
public:
    MySqlConnection();
    ~MySqlConnection(); // closes
    MySqlConnection(const MySqlConnection&) = delete;
    MySqlConnection& operator=(const MySqlConnection&) = delete;

    ConnectionParams& params() { return m_params; }
    const ConnectionParams& params() const { return m_params; }

    // Loads the client library if needed and connects; does nothing when already open.
    void open();
    // Closes every query of this connection and disconnects. Does nothing when closed.
    void close();
    bool connected() const;

    struct Private;

private:
    friend class MySqlQuery;
    ConnectionParams m_params;
    std::unique_ptr<Private> d;
};

// ---- Query -----------------------------------------------------------------------------------

// A prepared statement on a connection, used as a dataset: open() runs a select, fetches the whole
// result to the client (so other statements may run on the connection meanwhile) and stands on the
// first row (eof() when there is none); first() goes back to it, next() moves on; values are read by
// column name (the name or alias the server reports; letter case ignored). exec() runs a statement
// that returns no rows. Parameters are bound by position to the "?" marks, from 0, before open() or
// exec(); they stay bound for the next run until clearParameters() or setSql().
//
// value() gives qlonglong for integer columns (qulonglong above its range), double for floating
// point, QByteArray for binary strings and BLOBs, QString (from UTF-8) for every other column,
// including text, decimals and dates as the server writes them; a null QVariant for NULL. bytes()
// gives the bytes of a text or BLOB column as the server sent them, whole whatever the length (a
// BLOB of any size is read in one piece), and numbers as text.
//
// Closing the connection closes its queries.
class MySqlQuery final
{
public:
    explicit MySqlQuery(MySqlConnection& connection);
    ~MySqlQuery();
    MySqlQuery(const MySqlQuery&) = delete;
    MySqlQuery& operator=(const MySqlQuery&) = delete;

    // Sets the statement (closes the query and clears the parameters).
    void setSql(const QString& sql);
    const QString& sql() const { return m_sql; }

    void bindText(int index, const QString& value); // sent as UTF-8 text; a null QString is ''
    void bindBytes(int index, const QByteArray& value);
    void bindInteger(int index, qint64 value);
    void bindNull(int index);
    void clearParameters();

    // Runs the statement and stands on the first row. Throws zu::Error on failure, leaving the
    // query closed. A statement without a result set leaves the query active and at eof().
    void open();
    // Runs a statement that returns no rows (DML, DDL); returns the number of rows it changed.
    quint64 exec();
    bool active() const;
    bool eof() const;
    void first();
    void next();
    void close();

    // Columns of the current result (valid after open()).
    int columnCount() const;
    QString columnName(int index) const;

    // Values of the current row; reading on eof or an unknown column throws zu::Error.
    bool isNull(const QString& column) const;
    QVariant value(const QString& column) const;
    QByteArray bytes(const QString& column) const;
    QString text(const QString& column) const;   // value() as text (bytes as UTF-8); empty for NULL
    qint64 integer(const QString& column) const; // 0 for NULL; throws for non-numeric text

    struct Private;

private:
    friend class MySqlConnection;
    MySqlConnection* m_connection = nullptr;
    QString m_sql;
    std::unique_ptr<Private> d;
};

} // namespace zu::db
