// A Firebird attachment with its one default transaction and automatic commit.
#include "platform/db/firebird_p.h"

#include "platform/text/codepage.h"

#include <optional>

#ifndef _WIN32
#include <signal.h>
#endif

namespace zu::db {

namespace {

// Transaction parameters: read committed, seeing the latest committed version of a record, waiting
// on locks (the client's own default).
constexpr char transactionParameters[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                          isc_tpb_rec_version, isc_tpb_wait};

// One database of a transaction, as isc_start_multiple reads it.
struct TransactionBlock
{
    isc_db_handle* database;
    int length;
    const char* parameters;
};

// The embedded engine takes SIGINT and SIGTERM for its own shutdown when it first opens a database,
// after which the process no longer ends on them. The program decides what those signals do: whatever
// was in place before a call into the engine is put back after it.
class KeepTerminationSignals
{
public:
#ifndef _WIN32
    KeepTerminationSignals()
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], nullptr, &m_saved[i]);
    }
    ~KeepTerminationSignals()
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &m_saved[i], nullptr);
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_saved[std::size(kSignals)];
#endif
};

void appendText(QByteArray& dpb, char tag, const QByteArray& value, const char* what)
{
    if (value.size() > 255)
        throw Error(QStringLiteral("The %1 is too long (at most 255 bytes).").arg(QLatin1StringView(what)));
    dpb.append(tag);
    dpb.append(static_cast<char>(value.size()));
    dpb.append(value);
}

void appendNumber(QByteArray& dpb, char tag, quint32 value)
{
    dpb.append(tag);
    dpb.append(char(4));
    for (int i = 0; i < 4; ++i)
        dpb.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

unsigned short dialectOf(const ConnectionParams& params)
{
    const QString value = params.value(QStringLiteral("SQLDialect")).trimmed();
    if (value.isEmpty())
        return 1;
    bool ok = false;
    const int dialect = value.toInt(&ok);
    if (!ok || dialect < 1 || dialect > 3)
        throw Error(QStringLiteral("Invalid SQL dialect: %1").arg(value));
    return static_cast<unsigned short>(dialect);
}

// A name with a letter outside ASCII goes to the client in UTF-8, flagged in the parameters
// (isc_dpb_utf8_filename), so that it does not hang on what the client takes for this system's
// 8-bit code page: the client converts it for a local file (Windows' ANSI code page, the locale's
// character set on Linux), and a server receives it in UTF-8 and converts it for its own files.
// With the flag the client reads the user and password as UTF-8 too. Plain ASCII names go as they
// always did, without the flag: their bytes are the same either way, and a client older than
// Firebird 2.5 (or an InterBase gds32) does not know it.
bool namesInUtf8(const ConnectionParams& params)
{
    for (const char* key : {"Database", "User_Name", "Password"}) {
        const QString value = params.value(QLatin1StringView(key));
        for (const QChar c : value)
            if (c.unicode() > 0x7F)
                return true;
    }
    return false;
}

QByteArray locationOf(const ConnectionParams& params, bool utf8)
{
    const QString location = params.value(QStringLiteral("Database"));
    if (location.isEmpty())
        throw Error(QStringLiteral("No database given to open."));
    return utf8 ? location.toUtf8() : location.toLocal8Bit(); // as the client reads an unflagged name
}

// The parameters of an attachment or a new database: the user and password of the parameters,
// no character set (texts travel as stored), the dialect, and the file name's flag when needed.
QByteArray attachParameters(const ConnectionParams& params, unsigned short dialect, bool utf8)
{
    QByteArray dpb(1, char(isc_dpb_version1));
    if (utf8) {
        dpb.append(char(isc_dpb_utf8_filename));
        dpb.append(char(0));
    }
    const auto encoded = [utf8](const QString& value) { return utf8 ? value.toUtf8() : text::toAnsi(value); };
    const QString user = params.value(QStringLiteral("User_Name"));
    if (!user.isEmpty())
        appendText(dpb, isc_dpb_user_name, encoded(user), "user name");
    const QString password = params.value(QStringLiteral("Password"));
    if (!password.isEmpty())
        appendText(dpb, isc_dpb_password, encoded(password), "password");
    appendText(dpb, isc_dpb_lc_ctype, QByteArrayLiteral("NONE"), "character set");
    appendNumber(dpb, isc_dpb_sql_dialect, dialect);
    return dpb;
}

// Statement text for the client: its length travels in 16 bits, and 0 makes the client measure
// the (NUL-terminated) text itself.
unsigned short sqlLength(const QByteArray& sql)
{
    return sql.size() > 0xFFFF ? 0 : static_cast<unsigned short>(sql.size());
}

} // namespace

FirebirdConnection::FirebirdConnection() : d(std::make_unique<Private>()) {}

FirebirdConnection::~FirebirdConnection()
{
    try {
        close();
    } catch (const Error&) {
        // Nothing to report to from a destructor; the attachment is gone either way.
    }
    for (FirebirdQuery* query : d->queries)
        query->m_connection = nullptr;
}

void FirebirdConnection::open()
{
    if (connected())
        return;
    const unsigned short dialect = dialectOf(m_params);
    const bool utf8 = namesInUtf8(m_params);
    const QByteArray location = locationOf(m_params, utf8);
    QByteArray dpb = attachParameters(m_params, dialect, utf8);
    const QString forcedWrites = m_params.value(QStringLiteral("ForcedWrites")).trimmed();
    if (!forcedWrites.isEmpty())
        appendNumber(dpb, isc_dpb_force_write,
                     forcedWrites.compare(QStringLiteral("False"), Qt::CaseInsensitive) != 0);

    d->client = &firebirdClient();
    d->dialect = dialect;
    [[maybe_unused]] const KeepTerminationSignals keepSignals; // an empty guard on Windows
    d->check(d->client->isc_attach_database(d->status, static_cast<short>(location.size()),
                                            location.constData(), &d->db, static_cast<short>(dpb.size()),
                                            dpb.constData()));
}

void FirebirdConnection::createDatabase()
{
    if (connected())
        throw Error(QStringLiteral("The connection is already open."));
    const unsigned short dialect = dialectOf(m_params);
    const bool utf8 = namesInUtf8(m_params);
    const QByteArray location = locationOf(m_params, utf8);
    const QString pageSize = m_params.value(QStringLiteral("PageSize")).trimmed();
    bool ok = true;
    const int pageBytes = pageSize.isEmpty() ? 4096 : pageSize.toInt(&ok);
    if (!ok || pageBytes <= 0)
        throw Error(QStringLiteral("Invalid page size: %1").arg(pageSize));

    QByteArray dpb = attachParameters(m_params, dialect, utf8);
    appendNumber(dpb, isc_dpb_page_size, static_cast<quint32>(pageBytes));

    d->client = &firebirdClient();
    d->dialect = dialect;
    [[maybe_unused]] const KeepTerminationSignals keepSignals; // an empty guard on Windows
    d->check(d->client->isc_create_database(d->status, static_cast<short>(location.size()),
                                            location.constData(), &d->db, static_cast<short>(dpb.size()),
                                            dpb.constData(), 0));
}

void FirebirdConnection::close()
{
    if (!connected())
        return;
    std::optional<Error> failure;
    if (d->tr) {
        try {
            d->endTransaction(true);
        } catch (const Error& error) {
            failure = error;
        }
    }
    d->closeCursors();
    for (FirebirdQuery* query : d->queries)
        query->releaseStatement();
    // A failed detach (a lost server) leaves nothing that could still be used: drop the handle.
    d->client->isc_detach_database(d->status, &d->db);
    d->db = 0;
    d->tr = 0;
    d->explicitTransaction = false;
    d->openCursors = 0;
    if (failure)
        throw *failure;
}

bool FirebirdConnection::connected() const
{
    return d->db != 0;
}

int FirebirdConnection::dialect() const
{
    return connected() ? d->dialect : dialectOf(m_params);
}

void FirebirdConnection::executeImmediate(const QByteArray& sql)
{
    if (!connected())
        throw Error(QStringLiteral("The database is not open."));
    const ISC_STATUS ret = d->client->isc_dsql_execute_immediate(
        d->status, &d->db, d->transaction(), sqlLength(sql), sql.constData(), d->dialect, nullptr);
    if (ret != 0) {
        const Error error = d->client->statusError(d->status);
        d->statementDone(false);
        throw error;
    }
    if (!d->tr) // the text was a COMMIT or ROLLBACK, which ends the transaction through its handle
        d->explicitTransaction = false;
    d->statementDone(true);
}

void FirebirdConnection::executeImmediate(const QString& sql)
{
    executeImmediate(text::toAnsi(sql));
}

void FirebirdConnection::startTransaction()
{
    if (!connected())
        throw Error(QStringLiteral("The database is not open."));
    if (d->explicitTransaction)
        throw Error(QStringLiteral("A transaction is already running."));
    // Work still pending under automatic commit belongs to no one: commit it first.
    if (d->tr)
        d->endTransaction(true);
    d->transaction();
    d->explicitTransaction = true;
}

void FirebirdConnection::commit()
{
    if (connected() && d->tr)
        d->endTransaction(true);
}

void FirebirdConnection::rollback()
{
    if (connected() && d->tr)
        d->endTransaction(false);
}

bool FirebirdConnection::inTransaction() const
{
    return d->explicitTransaction;
}

isc_tr_handle* FirebirdConnection::Private::transaction()
{
    if (!tr) {
        TransactionBlock teb{&db, sizeof transactionParameters, transactionParameters};
        check(client->isc_start_multiple(status, &tr, 1, &teb));
    }
    return &tr;
}

void FirebirdConnection::Private::statementDone(bool succeeded)
{
    if (explicitTransaction || !tr)
        return;
    if (openCursors > 0) {
        // Keep the transaction context of the open cursors; commit or undo only this statement.
        if (!succeeded)
            return; // the engine has already undone the failed statement
        if (client->isc_commit_retaining(status, &tr) != 0) {
            const Error error = client->statusError(status);
            ISC_STATUS_ARRAY ignored{};
            client->isc_rollback_retaining(ignored, &tr);
            throw error;
        }
        return;
    }
    endTransaction(succeeded);
}

void FirebirdConnection::Private::endTransaction(bool commit)
{
    closeCursors();
    explicitTransaction = false;
    if (!tr)
        return;
    if (!commit) {
        if (client->isc_rollback_transaction(status, &tr) != 0)
            tr = 0; // a transaction that cannot be rolled back is dead with its attachment
        return;
    }
    // Deferred work (most of DDL) runs at commit and may fail there: report it as the statement's
    // failure and leave nothing of it behind.
    if (client->isc_commit_transaction(status, &tr) != 0) {
        const Error error = client->statusError(status);
        ISC_STATUS_ARRAY ignored{};
        if (client->isc_rollback_transaction(ignored, &tr) != 0)
            tr = 0;
        throw error;
    }
}

void FirebirdConnection::Private::closeCursors()
{
    for (FirebirdQuery* query : queries)
        query->closeCursor();
    openCursors = 0;
}

} // namespace zu::db
