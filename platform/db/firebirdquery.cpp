// Statements on a Firebird connection: prepared with positional parameters, results read through
// the XSQLDA that the engine describes.
#include "platform/db/firebird_p.h"

#include "platform/text/codepage.h"

#include <QDateTime>
#include <QHash>

#include <cstring>
#include <optional>

namespace zu::db {

namespace {

// An XSQLDA with room for a given number of variables, on suitably aligned storage.
class Descriptor final
{
public:
    Descriptor() { resize(1); }
    // Clears the whole block, so a descriptor must be described again after each resize, and
    // pointers or references into the old storage no longer hold. sqln tells the engine how many
    // variables fit; sqld, which the engine fills in, tells how many the statement has.
    void resize(int count)
    {
        const size_t bytes = XSQLDA_LENGTH(count);
        // Rounds up to whole units: with 16-byte units, 100 bytes take (100 + 15) / 16 = 7 units,
        // 112 bytes in all.
        m_storage.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), {});
        get()->version = SQLDA_VERSION1;
        get()->sqln = static_cast<ISC_SHORT>(count);
    }
    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(m_storage.data()); }
    const XSQLDA* get() const { return reinterpret_cast<const XSQLDA*>(m_storage.data()); }
    int count() const { return get()->sqld; }
    XSQLVAR& operator[](int i) { return get()->sqlvar[i]; }
    const XSQLVAR& operator[](int i) const { return get()->sqlvar[i]; }

private:
    std::vector<std::max_align_t> m_storage;
};

// Copies the bytes out instead of casting the pointer, so neither alignment nor aliasing rules
// matter for data in a raw row buffer.
template <typename T> T read(const char* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// The low bit of sqltype says that the column may be null; without clearing it, a nullable column
// would match none of the SQL_ constants.
int baseType(const XSQLVAR& var)
{
    return var.sqltype & ~1;
}

// Little-endian integer of an information buffer.
int infoInteger(const char* data, int length)
{
    // The first byte is the lowest: the bytes 1 and 2 give 1 + 2 * 256 = 513.
    int value = 0;
    for (int i = 0; i < length; ++i)
        value |= static_cast<int>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}

QDate dateOf(ISC_DATE days)
{
    // Day 40587 becomes Julian day 2440588, which is 1970-01-01.
    return QDate::fromJulianDay(qint64(days) + 2400001); // the engine counts days from 1858-11-17
}

QTime timeOf(ISC_TIME tenThousandths)
{
    // QTime holds milliseconds, so the last digit is dropped: 123456 becomes 12345 ms, or
    // 00:00:12.345.
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(tenThousandths / 10));
}

// The engine stores a decimal as an integer with a negative scale: 12345 with scale -2 is divided
// by ten twice and gives 123.45. A scale of zero or more leaves the value as it is.
double scaled(qint64 value, int scale)
{
    double result = double(value);
    for (int i = 0; i < -scale; ++i)
        result /= 10;
    return result;
}

// Piece size for reading and writing blobs. It must fit the unsigned 16-bit segment length of the
// client calls.
constexpr int blobChunk = 32768;

} // namespace

struct FirebirdQuery::Private
{
    struct Parameter
    {
        // Unset marks a gap left by binding a higher index first; bind() reports it rather than
        // sending a null.
        enum Kind { Unset, Null, Bytes, Integer } kind = Unset;
        QByteArray bytes;
        qint64 integer = 0;
    };

    // Once bind() has run, the input descriptor points into these elements, so they must stay
    // unchanged until the statement has executed.
    std::vector<Parameter> parameters;
    isc_stmt_handle statement = 0;
    int statementType = 0;
    Descriptor input;
    Descriptor output;
    std::vector<qint64> inputNull; // indicators and blob ids, 8-byte aligned
    std::vector<ISC_QUAD> blobIds;
    // The output descriptor points into this buffer and into rowNull; each fetch overwrites both
    // in place.
    std::vector<qint64> row; // the output buffers of every column
    std::vector<short> rowNull;
    QHash<QString, int> columnIndex; // upper-cased names
    bool cursor = false;             // an engine cursor is open (a select)
    // Set together with one count in the connection's openCursors; closeCursor() takes that count
    // back. It is also set for a procedure's single row, where `cursor` stays false.
    bool result = false;             // a result is open and holds the transaction context
    bool eof = true;

    void setParameter(int index, Parameter parameter)
    {
        if (index < 0)
            throw Error(QStringLiteral("Invalid parameter number %1.").arg(index));
        // Parameters may come in any order: binding index 2 first makes three entries, with 0 and
        // 1 still Unset.
        if (size_t(index) >= parameters.size())
            parameters.resize(size_t(index) + 1);
        parameters[size_t(index)] = std::move(parameter);
    }
};

FirebirdQuery::FirebirdQuery(FirebirdConnection& connection)
    : m_connection(&connection), d(std::make_unique<Private>())
{
    // The connection reaches its queries through this list: to close their cursors when a
    // transaction ends, to release their statements before it detaches, and to clear m_connection
    // when it is destroyed.
    connection.d->queries.push_back(this);
}

FirebirdQuery::~FirebirdQuery()
{
    try {
        close();
    } catch (const Error&) {
        // A failed commit of a read has nothing to lose; nobody to tell from here.
    }
    // A null m_connection means that the connection was destroyed first, and its list with it.
    if (m_connection) {
        auto& queries = m_connection->d->queries;
        std::erase(queries, this);
    }
}

void FirebirdQuery::setSql(const QByteArray& sql)
{
    close();
    // The same text keeps a prepared statement that close() has left in place, so repeated runs
    // need no new prepare. The parameters are dropped either way and must be bound again.
    if (sql != m_sql)
        releaseStatement();
    m_sql = sql;
    clearParameters();
}

void FirebirdQuery::setSql(const QString& sql)
{
    setSql(text::toAnsi(sql));
}

void FirebirdQuery::bindText(int index, const QString& value)
{
    bindBytes(index, text::toAnsi(value));
}

void FirebirdQuery::bindBytes(int index, const QByteArray& value)
{
    // Text and raw bytes share one kind. Whether the value travels as characters or as a blob is
    // decided in bind(), once the engine has described the parameter.
    d->setParameter(index, {Private::Parameter::Bytes, value, 0});
}

void FirebirdQuery::bindInteger(int index, qint64 value)
{
    d->setParameter(index, {Private::Parameter::Integer, {}, value});
}

void FirebirdQuery::bindNull(int index)
{
    d->setParameter(index, {Private::Parameter::Null, {}, 0});
}

void FirebirdQuery::clearParameters()
{
    d->parameters.clear();
}

namespace {

// The work of one run of a statement, with the connection's state at hand.
class Run final
{
public:
    Run(FirebirdConnection::Private& c, FirebirdQuery::Private& q) : c(c), q(q) {}

    // Allocates and prepares the statement, then learns its columns, parameters and type. On
    // failure the handle may already be allocated; open() and exec() release it in their handlers.
    void prepare(const QByteArray& sql)
    {
        if (sql.trimmed().isEmpty())
            throw Error(QStringLiteral("No SQL statement to run."));
        c.check(c.client->isc_dsql_allocate_statement(c.status, &c.db, &q.statement));
        const unsigned short length = sql.size() > 0xFFFF ? 0 : static_cast<unsigned short>(sql.size());
        // One slot is enough to ask: the engine reports the true column count in sqld even when
        // the columns do not fit. A statement with three columns is then described a second time
        // into three slots.
        q.output.resize(1);
        c.check(c.client->isc_dsql_prepare(c.status, c.transaction(), &q.statement, length, sql.constData(),
                                           c.dialect, q.output.get()));
        if (q.output.count() > 1) {
            // The count is passed by value, so it is read before resize() wipes the descriptor
            // that holds it.
            q.output.resize(q.output.count());
            c.check(c.client->isc_dsql_describe(c.status, &q.statement, SQLDA_VERSION1, q.output.get()));
        }
        describeParameters();

        // The reply is the item code, a two-byte length, then the value. A select gives the length
        // bytes 4, 0 and the value bytes 1, 0, 0, 0, so the inner call yields 4 and the outer one
        // 1. Any other first byte gives type 0, which execute() treats as a statement without a
        // cursor.
        const char item = isc_info_sql_stmt_type;
        char info[16] = {};
        c.check(c.client->isc_dsql_sql_info(c.status, &q.statement, 1, &item, sizeof info, info));
        q.statementType =
            info[0] == isc_info_sql_stmt_type ? infoInteger(info + 3, infoInteger(info + 1, 2)) : 0;
    }

    void describeParameters()
    {
        q.input.resize(1);
        c.check(c.client->isc_dsql_describe_bind(c.status, &q.statement, SQLDA_VERSION1, q.input.get()));
        if (q.input.count() > 1) {
            q.input.resize(q.input.count());
            c.check(c.client->isc_dsql_describe_bind(c.status, &q.statement, SQLDA_VERSION1, q.input.get()));
        }
    }

    // Points the input descriptor at the parameter values without copying them. The declared types
    // are replaced by those of the given values, and the engine converts them to what the
    // statement needs.
    void bind()
    {
        const int count = q.input.count();
        // The highest bound index counts: binding index 3 for a statement with two parameters
        // reports four given.
        if (q.parameters.size() != size_t(count))
            throw Error(QStringLiteral("The statement has %1 parameters, but %2 were given.")
                            .arg(count)
                            .arg(q.parameters.size()));
        // Both vectors get their full size before the loop, because the descriptor keeps addresses
        // of their elements and a later growth would move them.
        q.inputNull.assign(size_t(count), 0);
        q.blobIds.assign(size_t(count), ISC_QUAD{});
        for (int i = 0; i < count; ++i) {
            XSQLVAR& var = q.input[i];
            FirebirdQuery::Private::Parameter& p = q.parameters[size_t(i)];
            auto* indicator = reinterpret_cast<short*>(&q.inputNull[size_t(i)]);
            var.sqlind = indicator;
            // Asked before the switch, since the cases below overwrite the described type.
            const bool blob = baseType(var) == SQL_BLOB;
            switch (p.kind) {
            case FirebirdQuery::Private::Parameter::Unset:
                throw Error(QStringLiteral("Parameter %1 of the statement was not given.").arg(i));
            case FirebirdQuery::Private::Parameter::Null:
                // The engine reads no data for a null, but wants a place for it all the same.
                var.sqltype = SQL_TEXT | 1;
                var.sqllen = 0;
                // Even an empty QByteArray yields a usable address here.
                var.sqldata = p.bytes.data();
                *indicator = -1;
                break;
            case FirebirdQuery::Private::Parameter::Integer:
                if (blob) {
                    setBlob(var, i, QByteArray::number(p.integer));
                } else {
                    var.sqltype = SQL_INT64 | 1;
                    // The described scale must go: for a column with two decimals it is -2, and
                    // the integer 5 would be taken as 0.05.
                    var.sqlscale = 0;
                    var.sqllen = sizeof p.integer;
                    var.sqldata = reinterpret_cast<char*>(&p.integer);
                }
                break;
            case FirebirdQuery::Private::Parameter::Bytes:
                if (blob) {
                    setBlob(var, i, p.bytes);
                } else {
                    // sqllen is a signed 16-bit field, so 32767 is the largest length it can
                    // carry.
                    if (p.bytes.size() > 32767)
                        throw Error(QStringLiteral("Parameter %1 is too long (%2 bytes).")
                                        .arg(i)
                                        .arg(p.bytes.size()));
                    // Character set NONE: the bytes reach the column as they are.
                    var.sqltype = SQL_TEXT | 1;
                    var.sqlsubtype = 0;
                    var.sqlscale = 0;
                    var.sqllen = static_cast<ISC_SHORT>(p.bytes.size());
                    var.sqldata = p.bytes.data();
                }
                break;
            }
        }
    }

    // Room for every column of a row, each at an 8-byte boundary.
    void describeRow()
    {
        const int count = q.output.count();
        // Offsets first, addresses later: the buffer can be allocated only when the total is
        // known.
        std::vector<size_t> offsets(static_cast<size_t>(count));
        size_t total = 0;
        for (int i = 0; i < count; ++i) {
            const XSQLVAR& var = q.output[i];
            offsets[size_t(i)] = total;
            // sqllen of a VARCHAR leaves out its two-byte length prefix. VARCHAR(10) in a
            // single-byte character set needs 12 bytes and takes 16 after rounding up.
            const size_t bytes = size_t(var.sqllen) + (baseType(var) == SQL_VARYING ? 2 : 0);
            total += (bytes + 7) / 8 * 8;
        }
        // The extra element keeps the buffer from being empty when the column lengths add up to
        // zero.
        q.row.assign(total / 8 + 1, 0);
        q.rowNull.assign(size_t(count), 0);
        q.columnIndex.clear();
        for (int i = 0; i < count; ++i) {
            XSQLVAR& var = q.output[i];
            var.sqldata = reinterpret_cast<char*>(q.row.data()) + offsets[size_t(i)];
            var.sqlind = &q.rowNull[size_t(i)];
            // The alias is what the statement calls the column, so it comes before the name of the
            // underlying field.
            QString name = QString::fromLatin1(var.aliasname, var.aliasname_length);
            if (name.isEmpty())
                name = QString::fromLatin1(var.sqlname, var.sqlname_length);
            const QString key = name.toUpper();
            if (!q.columnIndex.contains(key)) // of two columns with one name, the first answers
                q.columnIndex.insert(key, i);
        }
    }

    // Runs the prepared statement: a select opens its cursor (true); anything else completes,
    // leaving its one row, if it gives one, in `output`.
    bool execute(XSQLDA* output)
    {
        // A select delivers its rows through isc_dsql_fetch, so no output descriptor is passed
        // here. With execute2 the row arrives during the call itself.
        if (q.statementType == isc_info_sql_stmt_select ||
            q.statementType == isc_info_sql_stmt_select_for_upd) {
            c.check(c.client->isc_dsql_execute(c.status, c.transaction(), &q.statement, SQLDA_VERSION1,
                                               q.input.get()));
            return true;
        }
        c.check(c.client->isc_dsql_execute2(c.status, c.transaction(), &q.statement, SQLDA_VERSION1,
                                            q.input.get(), output));
        return false;
    }

private:
    // Stores the data as a new blob in the current transaction and binds its id in place of the
    // data. Empty data skips the loop and makes an empty blob, which is not the same as null.
    void setBlob(XSQLVAR& var, int i, const QByteArray& data)
    {
        isc_blob_handle blob = 0;
        ISC_QUAD& id = q.blobIds[size_t(i)];
        c.check(c.client->isc_create_blob2(c.status, &c.db, c.transaction(), &blob, &id, 0, nullptr));
        // 70000 bytes go out as segments of 32768, 32768 and 4464.
        for (qsizetype at = 0; at < data.size(); at += blobChunk) {
            const auto length = static_cast<unsigned short>(std::min<qsizetype>(blobChunk, data.size() - at));
            if (c.client->isc_put_segment(c.status, &blob, length, data.constData() + at) != 0) {
                // The message is taken before the cleanup, which reports into a status array of
                // its own so that the first failure is the one thrown.
                const Error error = c.client->statusError(c.status);
                ISC_STATUS_ARRAY ignored{};
                c.client->isc_cancel_blob(ignored, &blob);
                throw error;
            }
        }
        c.check(c.client->isc_close_blob(c.status, &blob));
        var.sqltype = SQL_BLOB | 1;
        var.sqllen = sizeof id;
        // The id lives in q.blobIds, not on the stack, because the engine reads it later, when the
        // statement executes.
        var.sqldata = reinterpret_cast<char*>(&id);
    }

    FirebirdConnection::Private& c;
    FirebirdQuery::Private& q;
};

} // namespace

FirebirdConnection::Private& FirebirdQuery::connectionForRun()
{
    // Ends this query's earlier result before a new run. That can commit pending work, and so can
    // throw, when it was the last open result under automatic commit.
    close();
    if (!m_connection || !m_connection->connected())
        throw Error(QStringLiteral("The database is not open."));
    return *m_connection->d;
}

void FirebirdQuery::open()
{
    FirebirdConnection::Private& c = connectionForRun();
    releaseStatement(); // a statement kept for exec() would be lost under the new one
    Run run(c, *d);
    try {
        run.prepare(m_sql);
        run.bind();
        // Checked before execution, so a statement without columns is refused without having run.
        if (d->output.count() == 0)
            throw Error(QStringLiteral("The statement returns no rows."));
        run.describeRow();
        // Counted before the execution, so that closeCursor() in the handler takes back exactly
        // what was added if the engine refuses the statement.
        d->result = true;
        ++c.openCursors;
        d->cursor = run.execute(d->output.get()); // a procedure gives its one row at once
        // Must come before next(), which returns at once while eof is set. After open() the query
        // stands on its first row, or at eof if there is none.
        d->eof = false;
        if (d->cursor)
            next();
    } catch (const Error&) {
        // The order matters: the count must be given back first, because statementDone() rolls
        // back an automatic transaction only when no result is open on the connection.
        closeCursor();
        releaseStatement();
        c.statementDone(false);
        throw;
    }
}

void FirebirdQuery::setKeepPrepared(bool keep)
{
    m_keepPrepared = keep;
    if (!keep)
        releaseStatement();
}

void FirebirdQuery::exec()
{
    FirebirdConnection::Private& c = connectionForRun();
    Run run(c, *d);
    try {
        // A kept statement skips the prepare. Its parameters need a fresh description, because
        // bind() decides between blob and plain value by the described type.
        if (d->statement)
            run.describeParameters(); // bind() rewrote the types of the last run
        else
            run.prepare(m_sql);
        run.bind();
        // A statement that returns a row without a cursor, such as INSERT with RETURNING, writes
        // through these buffers. `result` stays false, so the column readers still refuse to read
        // it.
        if (d->output.count() > 0)
            run.describeRow();
        run.execute(d->output.count() > 0 ? d->output.get() : nullptr);
    } catch (const Error&) {
        // A failed run drops even a kept statement; the next exec() prepares it anew.
        releaseStatement();
        c.statementDone(false);
        throw;
    }
    if (!m_keepPrepared)
        releaseStatement();
    // Comes last because it may commit, and a commit can fail and throw; by then an unkept
    // statement is already released.
    c.statementDone(true);
}

bool FirebirdQuery::active() const
{
    return d->result;
}

bool FirebirdQuery::eof() const
{
    return d->eof;
}

void FirebirdQuery::next()
{
    if (!d->result || d->eof)
        return;
    if (!d->cursor) { // the one row of a procedure
        d->eof = true;
        return;
    }
    FirebirdConnection::Private& c = *m_connection->d;
    // Fetch returns 0 with a row in the buffers and 100 after the last row; other values are
    // errors.
    const ISC_STATUS ret = c.client->isc_dsql_fetch(c.status, &d->statement, SQLDA_VERSION1, d->output.get());
    if (ret == 100) {
        d->eof = true;
    } else if (ret != 0) {
        // Set before throwing, so the buffers of a failed fetch cannot be read as a current row.
        d->eof = true;
        c.client->throwStatus(c.status);
    }
}

void FirebirdQuery::close()
{
    // Remembered now, because closeCursor() clears it. With two results open, closing the first
    // leaves the count at 1 and the transaction running; closing the second brings it to 0 and
    // lets statementDone() commit. A query that held no result triggers no commit.
    const bool held = d->result;
    closeCursor();
    if (!m_keepPrepared)
        releaseStatement();
    if (held && m_connection && m_connection->d->openCursors == 0)
        m_connection->d->statementDone(true);
}

// Also called from the connection while it ends a transaction, so it must not end one itself, nor
// change the list of queries being walked. Closing with DSQL_close leaves the statement prepared;
// a failure to close is ignored.
void FirebirdQuery::closeCursor()
{
    if (d->cursor && m_connection && m_connection->d->db) {
        ISC_STATUS_ARRAY ignored{};
        m_connection->d->client->isc_dsql_free_statement(ignored, &d->statement, DSQL_close);
    }
    // Tied to `result`, so a second call does not lower the count again.
    if (d->result && m_connection && m_connection->d->openCursors > 0)
        --m_connection->d->openCursors;
    d->cursor = false;
    d->result = false;
    d->eof = true;
}

void FirebirdQuery::releaseStatement()
{
    if (d->statement && m_connection && m_connection->d->db) {
        ISC_STATUS_ARRAY ignored{};
        m_connection->d->client->isc_dsql_free_statement(ignored, &d->statement, DSQL_drop);
    }
    // Zeroed even if the drop failed or the connection is gone: exec() takes a nonzero handle for
    // a prepared statement, and the client expects zero when it allocates a new one.
    d->statement = 0;
    d->cursor = false;
    d->result = false;
    d->eof = true;
}

int FirebirdQuery::columnCount() const
{
    // The descriptor of a kept statement still lists columns after close(), hence the check for an
    // open result.
    return d->result ? d->output.count() : 0;
}

QString FirebirdQuery::columnName(int index) const
{
    if (index < 0 || index >= columnCount())
        return {};
    const XSQLVAR& var = d->output[index];
    return var.aliasname_length > 0 ? QString::fromLatin1(var.aliasname, var.aliasname_length)
                                    : QString::fromLatin1(var.sqlname, var.sqlname_length);
}

namespace {

// Finds the column regardless of letter case. The reference points into the output descriptor, so
// it holds until that is resized for another statement.
const XSQLVAR& columnOf(const FirebirdQuery::Private& q, const QString& name)
{
    if (!q.result || q.eof)
        throw Error(QStringLiteral("There is no current row to read %1 from.").arg(name));
    const auto found = q.columnIndex.constFind(name.toUpper());
    if (found == q.columnIndex.constEnd())
        throw Error(QStringLiteral("Field '%1' not found.").arg(name));
    return q.output[*found];
}

bool isNullValue(const XSQLVAR& var)
{
    // The indicator has a meaning only for a column described as nullable.
    return (var.sqltype & 1) && *var.sqlind < 0;
}

QByteArray readBlob(FirebirdConnection::Private& c, const XSQLVAR& var)
{
    // The row holds just the blob's id; the contents are fetched here, on each call, in the
    // connection's current transaction.
    auto id = read<ISC_QUAD>(var.sqldata);
    isc_blob_handle blob = 0;
    c.check(c.client->isc_open_blob2(c.status, &c.db, c.transaction(), &blob, &id, 0, nullptr));
    QByteArray data;
    std::vector<char> buffer(blobChunk);
    for (;;) {
        unsigned short length = 0;
        const ISC_STATUS ret = c.client->isc_get_segment(
            c.status, &blob, &length, static_cast<unsigned short>(buffer.size()), buffer.data());
        // isc_segment means that the segment is longer than the buffer: the part read is valid and
        // the next call continues it. A segment of 50000 bytes arrives as 32768 and then 17232.
        if (ret == 0 || c.status[1] == isc_segment) {
            data.append(buffer.data(), length);
        } else if (c.status[1] == isc_segstr_eof) {
            break;
        } else {
            const Error error = c.client->statusError(c.status);
            ISC_STATUS_ARRAY ignored{};
            c.client->isc_close_blob(ignored, &blob);
            throw error;
        }
    }
    c.check(c.client->isc_close_blob(c.status, &blob));
    return data;
}

} // namespace

bool FirebirdQuery::isNull(const QString& columnName) const
{
    return isNullValue(columnOf(*d, columnName));
}

QVariant FirebirdQuery::value(const QString& columnName) const
{
    const XSQLVAR& var = columnOf(*d, columnName);
    // Null becomes an invalid QVariant, which integer() turns into 0 and text() into an empty
    // string; isNull() tells these apart from real values.
    if (isNullValue(var))
        return {};
    const char* data = var.sqldata;
    switch (baseType(var)) {
    case SQL_TEXT:
    case SQL_VARYING: {
        // bytes() reads these two types straight from the row. It goes through text() and back to
        // value() for other types, so the two do not call each other in a circle.
        const QByteArray stored = bytes(columnName);
        // For character columns the low byte of the subtype is the character set. OCTETS is binary
        // data and must not go through a text conversion.
        if ((var.sqlsubtype & 0xFF) == 1) // OCTETS
            return stored;
        return text::fromAnsi(stored);
    }
    case SQL_SHORT:
        // A decimal column is returned as a double: 1999 with scale -2 reads as 19.99. Without a
        // scale the value stays an integer.
        return var.sqlscale < 0 ? QVariant(scaled(read<ISC_SHORT>(data), var.sqlscale))
                                : QVariant(int(read<ISC_SHORT>(data)));
    case SQL_LONG:
        return var.sqlscale < 0 ? QVariant(scaled(read<ISC_LONG>(data), var.sqlscale))
                                : QVariant(int(read<ISC_LONG>(data)));
    case SQL_INT64:
        return var.sqlscale < 0 ? QVariant(scaled(read<ISC_INT64>(data), var.sqlscale))
                                : QVariant(qlonglong(read<ISC_INT64>(data)));
    case SQL_FLOAT:
        return double(read<float>(data));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return read<double>(data);
    case SQL_TIMESTAMP: {
        const auto stamp = read<ISC_TIMESTAMP>(data);
        return QDateTime(dateOf(stamp.timestamp_date), timeOf(stamp.timestamp_time));
    }
    case SQL_TYPE_DATE:
        return dateOf(read<ISC_DATE>(data));
    case SQL_TYPE_TIME:
        return timeOf(read<ISC_TIME>(data));
    case SQL_BOOLEAN:
        return read<FB_BOOLEAN>(data) != 0;
    case SQL_BLOB: {
        const QByteArray stored = readBlob(*m_connection->d, var);
        // Subtype 1 marks a text blob; other subtypes are returned as raw bytes.
        if (var.sqlsubtype == 1) // text
            return text::fromAnsi(stored);
        return stored;
    }
    case SQL_NULL:
        return {};
    default:
        throw Error(QStringLiteral("Field '%1' has a type that cannot be read (%2).")
                        .arg(columnName)
                        .arg(baseType(var)));
    }
}

QByteArray FirebirdQuery::bytes(const QString& columnName) const
{
    const XSQLVAR& var = columnOf(*d, columnName);
    if (isNullValue(var))
        return {};
    switch (baseType(var)) {
    case SQL_TEXT:
        // A CHAR column comes at its full declared length, trailing blanks included: "ab" in a
        // single-byte CHAR(5) gives five bytes.
        return QByteArray(var.sqldata, var.sqllen);
    case SQL_VARYING:
        // The two-byte prefix holds the length in use, which may be shorter than sqllen; what
        // follows it may be left from an earlier row.
        return QByteArray(var.sqldata + 2, read<ISC_SHORT>(var.sqldata));
    case SQL_BLOB:
        return readBlob(*m_connection->d, var);
    default:
        return text::toAnsi(text(columnName));
    }
}

QString FirebirdQuery::text(const QString& columnName) const
{
    const QVariant v = value(columnName);
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        // Binary values, such as OCTETS columns and blobs that are not text, are read as ANSI text
        // here.
        return text::fromAnsi(v.toByteArray());
    case QMetaType::QDateTime:
        return v.toDateTime().toString(Qt::ISODate);
    default:
        return v.toString();
    }
}

qint64 FirebirdQuery::integer(const QString& columnName) const
{
    const QVariant v = value(columnName);
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double:
        // Fractions are rounded, not cut off: 19.99 gives 20.
        return qRound64(v.toDouble());
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    default: {
        bool ok = false;
        // Trimmed because of CHAR padding, so "42   " reads as 42. Empty text, other characters or
        // a number beyond 64 bits end in the error below.
        const qint64 result = text(columnName).trimmed().toLongLong(&ok);
        if (!ok)
            throw Error(QStringLiteral("Field '%1' does not hold a whole number.").arg(columnName));
        return result;
    }
    }
}

} // namespace zu::db
