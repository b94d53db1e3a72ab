/*
 * Runs SQL on a MySQL server as prepared statements, through a client library that is loaded at
 * run time, once per process, when it is first needed. A connection owns the server handle and
 * keeps a list of the queries made on it, so that closing it can release their statements first. A
 * query's open() prepares, binds, executes and copies the whole result into memory; moving through
 * the rows and reading columns then touches only that copy. The connection must be open before a
 * query runs, and a different library can be chosen only before the first load. Failures are
 * thrown as Error with a code where there is one, and a failed statement is released so that the
 * next run prepares it afresh.
 */
#include "platform/mysql/mysql.h"

#include "platform/db/dynlib.h"

#include <mysql.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zu::db {

// ---- The client library ----------------------------------------------------------------------

namespace {

// Every function of the client, resolved from the loaded library; the headers give only the types.
struct Client
{
    DynamicLibrary library;
    QString path;
// One list drives both the declarations and the lookups, so a function added here is declared with
// the header's type and also required at load. A function that some client libraries lack does not
// belong in it, since ZU_RESOLVE refuses a library without it.
#define ZU_MYSQL_FUNCTIONS(X)                                                                                \
    X(mysql_init)                                                                                            \
    X(mysql_options)                                                                                         \
    X(mysql_real_connect)                                                                                    \
    X(mysql_close)                                                                                           \
    X(mysql_error)                                                                                           \
    X(mysql_errno)                                                                                           \
    X(mysql_num_fields)                                                                                      \
    X(mysql_fetch_field_direct)                                                                              \
    X(mysql_free_result)                                                                                     \
    X(mysql_stmt_init)                                                                                       \
    X(mysql_stmt_prepare)                                                                                    \
    X(mysql_stmt_param_count)                                                                                \
    X(mysql_stmt_bind_param)                                                                                 \
    X(mysql_stmt_execute)                                                                                    \
    X(mysql_stmt_result_metadata)                                                                            \
    X(mysql_stmt_bind_result)                                                                                \
    X(mysql_stmt_store_result)                                                                               \
    X(mysql_stmt_fetch)                                                                                      \
    X(mysql_stmt_fetch_column)                                                                               \
    X(mysql_stmt_affected_rows)                                                                              \
    X(mysql_stmt_free_result)                                                                                \
    X(mysql_stmt_close)                                                                                      \
    X(mysql_stmt_error)                                                                                      \
    X(mysql_stmt_errno)
// decltype takes only the type from the header and makes no link-time reference to the function.
// The leading :: is needed because the member has the same name as the function.
#define ZU_DECLARE(name) decltype(&::name) name = nullptr;
    ZU_MYSQL_FUNCTIONS(ZU_DECLARE)
#undef ZU_DECLARE
    // Only for encrypted sessions: the option numbers of TLS differ between MariaDB Connector/C
    // (whose header this file uses) and Oracle's libmysqlclient, so TLS is offered on the former.
    bool isMariaDbConnector = false;
    // May stay null: it is outside the required list, and configureTls() checks it before TLS is
    // used.
    decltype(&::mysql_get_ssl_cipher) mysql_get_ssl_cipher = nullptr;
};

// The mutex guards the other two members. Once set, the client is never replaced or dropped while
// the program runs, which is why client() may hand out a reference that outlives its lock.
struct ClientState
{
    std::mutex mutex;
    // Empty means that the default names are tried in turn.
    QString chosenPath;
    std::unique_ptr<Client> client;
};

ClientState& clientState()
{
    static ClientState state;
    return state;
}

// Works on a Client of its own and returns it only when complete. A throw on the way discards it
// and leaves the shared state as it was.
std::unique_ptr<Client> loadClient(const QString& path)
{
    auto client = std::make_unique<Client>();
    try {
        client->library.load(path);
    } catch (const Error& e) {
        throw Error(
            QStringLiteral("The MySQL client library %1 could not be loaded: %2").arg(path, e.message()),
            {mycode::libraryNotLoaded});
    }
    client->path = path;
    // A library that loads but lacks the API (another product's DLL of the same name) must be
    // refused here, not crash at the first call.
#define ZU_RESOLVE(name)                                                                                     \
    client->name = reinterpret_cast<decltype(client->name)>(client->library.symbol(#name));                  \
    if (!client->name)                                                                                       \
        throw Error(                                                                                         \
            QStringLiteral("%1 is not a MySQL client library (no %2)").arg(path, QStringLiteral(#name)),     \
            {mycode::libraryNotLoaded});
    // Expands to a lookup and a check for each function; the first name not found ends the load.
    ZU_MYSQL_FUNCTIONS(ZU_RESOLVE)
#undef ZU_RESOLVE
    client->isMariaDbConnector = client->library.symbol("mariadb_get_infov") != nullptr;
    // No check here: without this function the library still serves unencrypted sessions.
    client->mysql_get_ssl_cipher = reinterpret_cast<decltype(client->mysql_get_ssl_cipher)>(
        client->library.symbol("mysql_get_ssl_cipher"));
    return client;
}

// The first call loads the library and can throw. loadMySqlClient() has to release the mutex
// before this function locks it, because a std::mutex cannot be locked twice by the same thread.
const Client& client()
{
    loadMySqlClient();
    ClientState& state = clientState();
    const std::lock_guard lock(state.mutex);
    return *state.client;
}

} // namespace

QStringList defaultMySqlVendorLibs()
{
#ifdef _WIN32
    return {QStringLiteral("libmysql.dll")};
#else
    // Tried in this order. The MariaDB library comes first, and it is the one with which
    // UseSSL=True can work.
    return {QStringLiteral("libmariadb.so.3"), QStringLiteral("libmysqlclient.so.21")};
#endif
}

// Before the load any path is taken, and whether it works shows only when it is loaded. Afterwards
// only the same text, or another path to the loaded file, is accepted. With a library loaded from
// a chosen path, an empty path is refused, as it would mean going back to the defaults.
void setMySqlVendorLib(const QString& path)
{
    ClientState& state = clientState();
    const std::lock_guard lock(state.mutex);
    if (state.client && path != state.chosenPath &&
        !(!path.isEmpty() && state.client->library.isLoadedFrom(path)))
        throw Error(
            QStringLiteral("The MySQL client library is loaded already from %1; it cannot change to %2")
                .arg(state.client->path, path.isEmpty() ? QStringLiteral("the default") : path),
            {mycode::libraryNotLoaded});
    state.chosenPath = path;
}

// Returns the choice and not the outcome: it stays empty when a default library was loaded.
QString mySqlVendorLib()
{
    ClientState& state = clientState();
    const std::lock_guard lock(state.mutex);
    return state.chosenPath;
}

// Only looks; asking does not trigger the load.
bool mySqlClientLoaded()
{
    ClientState& state = clientState();
    const std::lock_guard lock(state.mutex);
    return state.client != nullptr;
}

// Does nothing once a library is loaded. A failure leaves the client unset, so a later call tries
// again from the start.
void loadMySqlClient()
{
    ClientState& state = clientState();
    const std::lock_guard lock(state.mutex);
    if (state.client)
        return;
    // A chosen library is the only candidate. Its failure goes to the caller, with no fallback to
    // the defaults.
    if (!state.chosenPath.isEmpty()) {
        state.client = loadClient(state.chosenPath);
        return;
    }
    QStringList failures;
    for (const QString& name : defaultMySqlVendorLibs()) {
        try {
            state.client = loadClient(name);
            return;
        } catch (const Error& e) {
            failures << e.message();
        }
    }
    // Carries the reason for every name tried, since any one of them may be the one the operator
    // has to mend.
    throw Error(failures.join(QStringLiteral("; ")), {mycode::libraryNotLoaded});
}

// ---- Connection ------------------------------------------------------------------------------

struct MySqlConnection::Private
{
    // Null while closed. open() sets it only when the session is fully established.
    MYSQL* handle = nullptr;
    std::vector<MySqlQuery*> queries; // open or not, so that close() can release their statements
};

// The state of one query. The statement belongs to the connection's handle and must be closed
// before it; the result fields are plain copies that need no server.
struct MySqlQuery::Private
{
    // How a result column is held. Bytes and Text are both stored as the raw bytes received; the
    // difference only tells value() whether to decode them as UTF-8.
    enum class Kind { Integer, Double, Bytes, Text };
    // Text and binary values use data, whole numbers use integer, and NULL uses neither.
    struct Param
    {
        enum_field_types type = MYSQL_TYPE_NULL;
        QByteArray data;
        long long integer = 0;
    };

    MYSQL_STMT* statement = nullptr;
    // An empty slot is an index that was never bound, which is an error at run time. A bound NULL
    // is a filled slot of type MYSQL_TYPE_NULL.
    std::vector<std::optional<Param>> params;
    bool active = false;
    QStringList columns;
    std::vector<Kind> kinds;
    // Each row holds one value per column, in the order of columns. SQL NULL is a QVariant left
    // unset.
    std::vector<std::vector<QVariant>> rows;
    // Index of the current row; equal to the number of rows once past the end.
    std::size_t row = 0;

    // The SQL text and the parameters are untouched, so the next run can prepare the statement
    // again.
    void releaseStatement()
    {
        if (statement)
            client().mysql_stmt_close(statement);
        statement = nullptr;
    }
    void clearResult()
    {
        active = false;
        columns.clear();
        kinds.clear();
        rows.clear();
        row = 0;
    }
    // The message and the code are copied out first, because closing the statement frees the place
    // they are read from. Needs an existing statement.
    [[noreturn]] void fail()
    {
        Error error(QString::fromUtf8(client().mysql_stmt_error(statement)),
                    {static_cast<long>(client().mysql_stmt_errno(statement))});
        releaseStatement();
        clearResult();
        throw error;
    }
};

namespace {

// UseSSL=True: TLS is enforced and the server's certificate checked against SSL_ca (or the
// system's authorities). Returns whether TLS was asked for; throws zu::Error for a value it does not
// know, so that a typing mistake cannot quietly leave the session in clear text.
bool configureTls(const Client& c, MYSQL* handle, const ConnectionParams& params)
{
    // A missing or blank value counts as False, and case and surrounding spaces do not matter.
    const QString useSsl = params.value(QStringLiteral("UseSSL")).trimmed();
    if (useSsl.isEmpty() || useSsl.compare(QLatin1StringView("False"), Qt::CaseInsensitive) == 0)
        return false;
    if (useSsl.compare(QLatin1StringView("True"), Qt::CaseInsensitive) != 0)
        throw Error(QStringLiteral("Invalid UseSSL value \"%1\" (True or False)").arg(useSsl),
                    {mycode::tlsFailed});
    if (!c.isMariaDbConnector || !c.mysql_get_ssl_cipher)
        throw Error(
            QStringLiteral("Encrypted connections need MariaDB Connector/C; %1 is another client library")
                .arg(c.path),
            {mycode::tlsFailed});
    const my_bool on = 1;
    // The value is a file name that the client library opens itself, hence the local encoding and
    // not UTF-8. These options take effect only if set before the connection is made.
    const QByteArray ca = params.value(QStringLiteral("SSL_ca")).toLocal8Bit();
    if (c.mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &on) != 0 ||
        c.mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) != 0 ||
        (!ca.isEmpty() && c.mysql_options(handle, MYSQL_OPT_SSL_CA, ca.constData()) != 0))
        throw Error(QStringLiteral("The MySQL client library %1 refused the TLS options").arg(c.path),
                    {mycode::tlsFailed});
    return true;
}

// The client's own errors (lost connection, a limit run out, no answer) do not say which server:
// they get its address, so that the operator's message names it. The server's errors stay as sent.
Error namingServer(const Error& error, const ConnectionParams& params)
{
    // Codes from 2000 to 2999 come from the client library: 2013, a lost connection, gets the
    // address added, while 1064, a syntax error reported by the server, passes unchanged.
    const bool clientError = std::any_of(error.codes().begin(), error.codes().end(),
                                         [](long code) { return code >= 2000 && code < 3000; });
    if (!clientError)
        return error;
    const QString port = params.value(QStringLiteral("Port"));
    const QString server =
        params.value(QStringLiteral("Server")) + u':' + (port.isEmpty() ? QStringLiteral("3306") : port);
    // The codes are carried over, so callers can still tell errors apart by number. With Server
    // "db" and no Port, the text ends in "(MySQL server db:3306)".
    return Error(QStringLiteral("%1 (MySQL server %2)").arg(error.message(), server), error.codes());
}

// For failures where there is no statement to ask, such as mysql_stmt_init() returning null.
[[noreturn]] void throwConnectionError(MYSQL* handle)
{
    throw Error(QString::fromUtf8(client().mysql_error(handle)),
                {static_cast<long>(client().mysql_errno(handle))});
}

} // namespace

MySqlConnection::MySqlConnection() : d(std::make_unique<Private>()) {}

// Queries may outlive their connection. After close() has released their statements, the null
// pointer makes their later runs throw, and keeps their destructors away from the list that is
// going away.
MySqlConnection::~MySqlConnection()
{
    close();
    for (MySqlQuery* query : d->queries)
        query->m_connection = nullptr;
}

// A second call on an open connection returns at once and does not apply changed parameters. Until
// the last line the handle is held only by this function, so each failure path after mysql_init()
// has to close it before throwing.
void MySqlConnection::open()
{
    if (d->handle)
        return;
    const Client& c = client();
    MYSQL* handle = c.mysql_init(nullptr);
    if (!handle)
        throw Error(QStringLiteral("The MySQL client could not start a connection (out of memory)"));

    // The connection is described by host and port: never let "localhost" become a local socket.
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    c.mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
    c.mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Each limit bounds one wait on the socket: a server that stops answering fails the call.
    for (const auto& [name, option] : {std::pair{"LoginTimeout", MYSQL_OPT_CONNECT_TIMEOUT},
                                       std::pair{"ReadTimeout", MYSQL_OPT_READ_TIMEOUT},
                                       std::pair{"WriteTimeout", MYSQL_OPT_WRITE_TIMEOUT}}) {
        // toUInt() gives 0 for a missing, negative or unreadable value, and 0 leaves the client
        // library's own limit in place.
        const unsigned int seconds = m_params.value(QLatin1StringView(name)).toUInt();
        if (seconds > 0)
            c.mysql_options(handle, option, &seconds);
    }

    bool tls = false;
    // configureTls() does not own the handle, so it is closed here before the same error goes on.
    try {
        tls = configureTls(c, handle, m_params);
    } catch (const Error&) {
        c.mysql_close(handle);
        throw;
    }

    // The encoded texts are kept in variables because the connect call receives pointers into
    // them.
    const QByteArray host = m_params.value(QStringLiteral("Server")).toUtf8();
    const QByteArray user = m_params.value(QStringLiteral("User_Name")).toUtf8();
    const QByteArray password = m_params.value(QStringLiteral("Password")).toUtf8();
    const QByteArray database = m_params.value(QStringLiteral("Database")).toUtf8();
    const QString portText = m_params.value(QStringLiteral("Port"));
    unsigned int port = 3306;
    // No port means 3306; "abc", "0" and "70000" are all refused rather than replaced by the
    // default.
    if (!portText.isEmpty()) {
        bool ok = false;
        port = portText.toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            c.mysql_close(handle);
            throw Error(QStringLiteral("Invalid MySQL port \"%1\"").arg(portText));
        }
    }

    if (!c.mysql_real_connect(handle, host.isEmpty() ? nullptr : host.constData(), user.constData(),
                              password.constData(), database.isEmpty() ? nullptr : database.constData(), port,
                              nullptr, 0)) {
        // The error text lives in the handle, so it must be copied before mysql_close().
        const Error error = namingServer(
            Error(QString::fromUtf8(c.mysql_error(handle)), {static_cast<long>(c.mysql_errno(handle))}),
            m_params);
        c.mysql_close(handle);
        throw error;
    }
    // Enforcement is the client's promise; the session itself is the proof.
    if (tls && !c.mysql_get_ssl_cipher(handle)) {
        c.mysql_close(handle);
        throw Error(QStringLiteral("The MySQL connection is not encrypted although TLS was required"),
                    {mycode::tlsFailed});
    }
    // Last on purpose: connected() is true only after the connect and the TLS check have both
    // succeeded.
    d->handle = handle;
}

// The statements go before the handle they were made on. The queries stay in the list with their
// SQL and parameters, so they can run again after a new open(); their rows are dropped.
void MySqlConnection::close()
{
    if (!d->handle)
        return;
    for (MySqlQuery* query : d->queries) {
        query->d->releaseStatement();
        query->d->clearResult();
    }
    client().mysql_close(d->handle);
    d->handle = nullptr;
}

// Tells whether open() succeeded and close() has not been called since. A connection dropped by
// the server still counts as open until a statement fails on it.
bool MySqlConnection::connected() const
{
    return d->handle != nullptr;
}

// ---- Query -----------------------------------------------------------------------------------

MySqlQuery::MySqlQuery(MySqlConnection& connection)
    : m_connection(&connection), d(std::make_unique<Private>())
{
    // The list holds plain addresses and owns nothing; the query's destructor takes its own out.
    connection.d->queries.push_back(this);
}

MySqlQuery::~MySqlQuery()
{
    // With the connection destroyed, its close() has already released the statement and the list
    // no longer exists.
    if (!m_connection)
        return;
    d->releaseStatement();
    auto& queries = m_connection->d->queries;
    queries.erase(std::remove(queries.begin(), queries.end(), this), queries.end());
}

void MySqlQuery::setSql(const QString& sql)
{
    // Drops the rows only; whether the prepared statement stays is decided next, by comparing with
    // the old text before it is overwritten.
    close();
    // The same text again keeps its prepared statement: a run that reads one script after
    // another saves a round trip to the server for each.
    if (sql != m_sql)
        d->releaseStatement();
    // The parameters go even when the text is the same, so they must be bound again after each
    // setSql().
    d->params.clear();
    m_sql = sql;
}

namespace {
// Indexes start at 0 and may be bound in any order. Binding index 2 first grows the list to three
// slots and leaves 0 and 1 empty, which runStatement() refuses until they are filled. Binding an
// index again replaces its value.
void setParam(std::vector<std::optional<MySqlQuery::Private::Param>>& params, int index,
              MySqlQuery::Private::Param param)
{
    if (index < 0)
        throw Error(QStringLiteral("Invalid parameter index %1").arg(index));
    if (params.size() <= static_cast<std::size_t>(index))
        params.resize(static_cast<std::size_t>(index) + 1);
    params[static_cast<std::size_t>(index)] = std::move(param);
}
} // namespace

// UTF-8 matches the utf8mb4 character set that the connection asks for. A null QString is sent as
// an empty string; SQL NULL takes bindNull().
void MySqlQuery::bindText(int index, const QString& value)
{
    setParam(d->params, index, {MYSQL_TYPE_STRING, value.toUtf8(), 0});
}

// The BLOB type marks the value as binary, so its bytes are not treated as text in the session's
// character set.
void MySqlQuery::bindBytes(int index, const QByteArray& value)
{
    setParam(d->params, index, {MYSQL_TYPE_BLOB, value, 0});
}

void MySqlQuery::bindInteger(int index, qint64 value)
{
    setParam(d->params, index, {MYSQL_TYPE_LONGLONG, {}, value});
}

// Fills the slot, so the index counts as bound.
void MySqlQuery::bindNull(int index)
{
    setParam(d->params, index, {MYSQL_TYPE_NULL, {}, 0});
}

// Keeps the prepared statement, so new values can be bound and run without preparing again.
void MySqlQuery::clearParameters()
{
    d->params.clear();
}

namespace {

// Columns of these types are fetched into a 64-bit integer. DECIMAL is left out and ends up as
// text, which keeps its digits exact.
bool isIntegerType(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        return true;
    default:
        return false;
    }
}

// The types for which the character set decides between bytes and text. Dates and decimals can
// carry the binary character set too, yet their values are readable text, so they must not be
// listed.
bool isStringType(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
        return true;
    default:
        return false;
    }
}

// The number by which MySQL identifies its "binary" character set.
constexpr unsigned int binaryCharset = 63;

// A BLOB column gives Bytes, a VARCHAR in utf8mb4 gives Text, and a DATETIME gives Text whatever
// its character set.
MySqlQuery::Private::Kind kindOf(const MYSQL_FIELD& field)
{
    using Kind = MySqlQuery::Private::Kind;
    if (isIntegerType(field.type))
        return Kind::Integer;
    if (field.type == MYSQL_TYPE_FLOAT || field.type == MYSQL_TYPE_DOUBLE)
        return Kind::Double;
    return isStringType(field.type) && field.charsetnr == binaryCharset ? Kind::Bytes : Kind::Text;
}

// Prepares (once per statement text and connection), binds the parameters and executes.
void runStatement(MYSQL* handle, MySqlQuery::Private& d, const QString& sql)
{
    const Client& c = client();
    // Comes first, so that a failed run cannot leave the rows of the previous one readable.
    d.clearResult();
    if (!d.statement) {
        d.statement = c.mysql_stmt_init(handle);
        if (!d.statement)
            throwConnectionError(handle);
        const QByteArray text = sql.toUtf8();
        if (c.mysql_stmt_prepare(d.statement, text.constData(), static_cast<unsigned long>(text.size())) != 0)
            d.fail();
    }

    const unsigned long count = c.mysql_stmt_param_count(d.statement);
    // Both too few and too many parameters are refused. With two markers and only index 1 bound,
    // the list has two slots but slot 0 is empty, and the message reports 2 parameters and 1
    // bound.
    if (d.params.size() != count ||
        std::any_of(d.params.begin(), d.params.end(), [](const auto& p) { return !p; })) {
        d.releaseStatement();
        throw Error(QStringLiteral("The statement has %1 parameter(s) but %2 were bound: %3")
                        .arg(count)
                        .arg(std::count_if(d.params.begin(), d.params.end(),
                                           [](const auto& p) { return p.has_value(); }))
                        .arg(sql));
    }
    // Zero-filled on creation, so fields not set below are off. These arrays hold addresses of
    // each other and of the parameters, and must stay alive and in place until the execute call
    // returns.
    std::vector<MYSQL_BIND> binds(count);
    std::vector<unsigned long> lengths(count);
    for (unsigned long i = 0; i < count; ++i) {
        // A reference and not a copy: the buffers below point into the stored parameter.
        auto& param = *d.params[i];
        MYSQL_BIND& bind = binds[i];
        bind.buffer_type = param.type;
        if (param.type == MYSQL_TYPE_LONGLONG) {
            bind.buffer = &param.integer;
        } else if (param.type != MYSQL_TYPE_NULL) {
            bind.buffer = param.data.data();
            bind.buffer_length = lengths[i] = static_cast<unsigned long>(param.data.size());
            bind.length = &lengths[i];
        }
    }
    if (count > 0 && c.mysql_stmt_bind_param(d.statement, binds.data()) != 0)
        d.fail();
    if (c.mysql_stmt_execute(d.statement) != 0)
        d.fail();
}

// Reads the whole result into d.rows; values that do not fit the empty buffers are fetched
// column by column at their full length.
void readResult(MySqlQuery::Private& d)
{
    const Client& c = client();
    MYSQL_RES* metadata = c.mysql_stmt_result_metadata(d.statement);
    // Set before the metadata is looked at, so a statement without a result, such as an UPDATE run
    // through open(), counts as active with no columns and no rows.
    d.active = true;
    if (!metadata)
        return;
    const unsigned int count = c.mysql_num_fields(metadata);
    std::vector<my_bool> isUnsigned(count);
    for (unsigned int i = 0; i < count; ++i) {
        const MYSQL_FIELD* field = c.mysql_fetch_field_direct(metadata, i);
        // Copied, because the field belongs to the metadata that is freed after the loop.
        d.columns << QString::fromUtf8(field->name, static_cast<qsizetype>(field->name_length));
        d.kinds.push_back(kindOf(*field));
        isUnsigned[i] = (field->flags & UNSIGNED_FLAG) != 0;
    }
    c.mysql_free_result(metadata);

    // Sized once and never grown, since the client library writes each fetched row through the
    // addresses taken here.
    std::vector<MYSQL_BIND> binds(count);
    std::vector<unsigned long> lengths(count);
    std::vector<my_bool> nulls(count);
    std::vector<long long> integers(count);
    std::vector<double> doubles(count);
    // Shared by all text and binary columns. With a buffer length of 0 nothing is stored in it,
    // and the fetch reports only each value's real length.
    char empty = 0;
    for (unsigned int i = 0; i < count; ++i) {
        MYSQL_BIND& bind = binds[i];
        bind.length = &lengths[i];
        bind.is_null = &nulls[i];
        if (d.kinds[i] == MySqlQuery::Private::Kind::Integer) {
            // Every integer width is widened to 64 bits by the client, so one buffer type serves
            // them all.
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &integers[i];
            bind.is_unsigned = isUnsigned[i];
        } else if (d.kinds[i] == MySqlQuery::Private::Kind::Double) {
            // Not as text: the client's conversion sizes its digits by the (empty) buffer.
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &doubles[i];
        } else {
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = &empty;
            bind.buffer_length = 0;
        }
    }
    if (c.mysql_stmt_bind_result(d.statement, binds.data()) != 0 ||
        c.mysql_stmt_store_result(d.statement) != 0)
        d.fail();

    for (;;) {
        // Truncation is the normal case here: "abc" does not fit a buffer of length 0, so the
        // fetch reports truncation and sets the length to 3, and the loop below reads the value.
        const int status = c.mysql_stmt_fetch(d.statement);
        if (status == MYSQL_NO_DATA)
            break;
        if (status != 0 && status != MYSQL_DATA_TRUNCATED)
            d.fail();
        std::vector<QVariant> row(count);
        for (unsigned int i = 0; i < count; ++i) {
            if (nulls[i])
                continue;
            if (d.kinds[i] == MySqlQuery::Private::Kind::Integer) {
                // An unsigned value above the signed range shows up as negative in the buffer:
                // 18446744073709551615 arrives as -1 and is turned back by the cast. Smaller
                // unsigned values are kept as signed ones.
                row[i] = isUnsigned[i] && integers[i] < 0 ? QVariant(static_cast<qulonglong>(integers[i]))
                                                          : QVariant(static_cast<qlonglong>(integers[i]));
                continue;
            }
            if (d.kinds[i] == MySqlQuery::Private::Kind::Double) {
                row[i] = doubles[i];
                continue;
            }
            // Allocated at the length just reported and filled by the second fetch. An empty value
            // skips that fetch and stays an empty byte array, distinct from NULL.
            QByteArray value(static_cast<qsizetype>(lengths[i]), Qt::Uninitialized);
            if (lengths[i] > 0) {
                MYSQL_BIND whole{};
                whole.buffer_type = MYSQL_TYPE_STRING;
                whole.buffer = value.data();
                whole.buffer_length = lengths[i];
                unsigned long length = 0;
                whole.length = &length;
                if (c.mysql_stmt_fetch_column(d.statement, &whole, i, 0) != 0)
                    d.fail();
            }
            row[i] = value;
        }
        d.rows.push_back(std::move(row));
    }
    // Frees the rows buffered by the client library but keeps the statement prepared for another
    // run.
    c.mysql_stmt_free_result(d.statement);
}

// The missing connection is tested first, because the caller then passes a null handle too and
// would otherwise get the wrong message.
MYSQL* checkedHandle(const MySqlConnection* connection, MYSQL* handle)
{
    if (!connection)
        throw Error(QStringLiteral("The query's connection no longer exists"));
    if (!handle)
        throw Error(QStringLiteral("The MySQL connection is not open"), {mycode::serverGone});
    return handle;
}

} // namespace

void MySqlQuery::open()
{
    try {
        // The pointer is also tested in the argument, since the arguments are evaluated before
        // checkedHandle() can refuse a missing connection.
        runStatement(checkedHandle(m_connection, m_connection ? m_connection->d->handle : nullptr), *d,
                     m_sql);
        readResult(*d);
    } catch (const Error& error) {
        throw m_connection ? namingServer(error, m_connection->params()) : error;
    }
}

// Returns the number of affected rows and keeps no result, so active() is false afterwards. An
// UPDATE that writes the values already there counts 0 rows, as the connection does not ask for
// matched rows.
quint64 MySqlQuery::exec()
{
    try {
        runStatement(checkedHandle(m_connection, m_connection ? m_connection->d->handle : nullptr), *d,
                     m_sql);
        const Client& c = client();
        // Read straight after the execution, before draining a result can change what the
        // statement reports.
        const quint64 changed = c.mysql_stmt_affected_rows(d->statement);
        // A statement that returns rows anyway: drain them so the connection is free for the next one.
        if (MYSQL_RES* metadata = c.mysql_stmt_result_metadata(d->statement)) {
            c.mysql_free_result(metadata);
            if (c.mysql_stmt_store_result(d->statement) != 0)
                d->fail();
            c.mysql_stmt_free_result(d->statement);
        }
        return changed;
    } catch (const Error& error) {
        throw m_connection ? namingServer(error, m_connection->params()) : error;
    }
}

bool MySqlQuery::active() const
{
    return d->active;
}

// Also true when there is no result at all, so a loop that runs until the end simply does nothing.
bool MySqlQuery::eof() const
{
    return d->row >= d->rows.size();
}

// Rewinds within the rows in memory; the statement is not run again.
void MySqlQuery::first()
{
    d->row = 0;
}

// Stops one past the last row, so further calls change nothing.
void MySqlQuery::next()
{
    if (d->row < d->rows.size())
        ++d->row;
}

// Keeps the SQL, the parameters and the prepared statement: a following open() runs the same
// statement again.
void MySqlQuery::close()
{
    d->clearResult();
}

int MySqlQuery::columnCount() const
{
    return static_cast<int>(d->columns.size());
}

// An index out of range gives an empty name instead of an error.
QString MySqlQuery::columnName(int index) const
{
    return d->columns.value(index);
}

namespace {

// Refers to the value inside the stored rows, so it is valid only until the result is cleared.
struct Cell
{
    const QVariant& value;
    MySqlQuery::Private::Kind kind;
};

// Names are matched without regard to case, and the first column wins when two share a name.
// Throws when there is no current row or no such column, and the readers below all inherit that.
Cell cellOf(const MySqlQuery::Private& d, const QString& column)
{
    if (d.row >= d.rows.size())
        throw Error(QStringLiteral("No current row to read \"%1\" from").arg(column));
    for (qsizetype i = 0; i < d.columns.size(); ++i)
        if (d.columns[i].compare(column, Qt::CaseInsensitive) == 0)
            return {d.rows[d.row][static_cast<std::size_t>(i)], d.kinds[static_cast<std::size_t>(i)]};
    throw Error(QStringLiteral("Column \"%1\" not found").arg(column));
}

} // namespace

bool MySqlQuery::isNull(const QString& column) const
{
    return cellOf(*d, column).value.isNull();
}

QVariant MySqlQuery::value(const QString& column) const
{
    const Cell cell = cellOf(*d, column);
    // Only Text is decoded. Bytes columns come back as a byte array, numbers as numbers, and NULL
    // as an unset QVariant.
    if (cell.kind == Private::Kind::Text && !cell.value.isNull())
        return QString::fromUtf8(cell.value.toByteArray());
    return cell.value;
}

QByteArray MySqlQuery::bytes(const QString& column) const
{
    // Numbers are kept as numbers; every other value as the bytes the server sent.
    const QVariant& value = cellOf(*d, column).value;
    // The number 42 becomes "42". NULL gives an empty array, the same as an empty value; isNull()
    // tells them apart.
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
}

// Decodes Bytes columns as UTF-8 too, unlike value(). NULL gives an empty string.
QString MySqlQuery::text(const QString& column) const
{
    const QVariant& value = cellOf(*d, column).value;
    return value.typeId() == QMetaType::QByteArray ? QString::fromUtf8(value.toByteArray())
                                                   : value.toString();
}

// NULL reads as 0. Columns that are not integers go through their text: " 12 " gives 12, while
// "12.5" and an empty string throw.
qint64 MySqlQuery::integer(const QString& column) const
{
    const Cell cell = cellOf(*d, column);
    if (cell.value.isNull())
        return 0;
    if (cell.kind == Private::Kind::Integer)
        return cell.value.toLongLong();
    bool ok = false;
    const QString value = text(column);
    const qint64 number = value.trimmed().toLongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("Column \"%1\" holds \"%2\", not a whole number").arg(column, value));
    return number;
}

} // namespace zu::db
