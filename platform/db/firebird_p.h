// Inside the Firebird client layer: the entry points resolved from the loaded library, the
// status-vector check, and the state shared by a connection and its queries.
#pragma once

#include "platform/db/dynlib.h"
#include "platform/db/firebird.h"

#include <ibase.h>

#include <vector>

namespace zu::db {

// Every function of the client that this layer calls; each becomes a member of FirebirdClient with
// the type ibase.h declares.
#define ZU_FIREBIRD_FUNCTIONS(X)                                                                             \
    X(isc_attach_database)                                                                                   \
    X(isc_create_database)                                                                                   \
    X(isc_detach_database)                                                                                   \
    X(isc_start_multiple)                                                                                    \
    X(isc_commit_transaction)                                                                                \
    X(isc_commit_retaining)                                                                                  \
    X(isc_rollback_transaction)                                                                              \
    X(isc_rollback_retaining)                                                                                \
    X(isc_dsql_execute_immediate)                                                                            \
    X(isc_dsql_allocate_statement)                                                                           \
    X(isc_dsql_prepare)                                                                                      \
    X(isc_dsql_describe)                                                                                     \
    X(isc_dsql_describe_bind)                                                                                \
    X(isc_dsql_execute)                                                                                      \
    X(isc_dsql_execute2)                                                                                     \
    X(isc_dsql_fetch)                                                                                        \
    X(isc_dsql_free_statement)                                                                               \
    X(isc_dsql_sql_info)                                                                                     \
    X(isc_open_blob2)                                                                                        \
    X(isc_create_blob2)                                                                                      \
    X(isc_get_segment)                                                                                       \
    X(isc_put_segment)                                                                                       \
    X(isc_close_blob)                                                                                        \
    X(isc_cancel_blob)                                                                                       \
    X(fb_interpret)

struct FirebirdClient final
{
#define ZU_FIREBIRD_MEMBER(name) decltype(&::name) name = nullptr;
    ZU_FIREBIRD_FUNCTIONS(ZU_FIREBIRD_MEMBER)
#undef ZU_FIREBIRD_MEMBER

    DynamicLibrary library;
    QString path; // as chosen; empty for the default library

    // Throws the error that the status vector describes when ret is not 0.
    void check(ISC_STATUS ret, const ISC_STATUS* status) const
    {
        if (ret != 0)
            throwStatus(status);
    }
    [[noreturn]] void throwStatus(const ISC_STATUS* status) const;
    Error statusError(const ISC_STATUS* status) const;
};

// The process's client, loading it on first use; throws zu::Error when it cannot be loaded.
const FirebirdClient& firebirdClient();

struct FirebirdConnection::Private
{
    const FirebirdClient* client = nullptr;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    ISC_STATUS_ARRAY status{};
    bool explicitTransaction = false;
    int openCursors = 0;
    unsigned short dialect = 1;
    std::vector<FirebirdQuery*> queries; // registered by the queries themselves, not owned

    void check(ISC_STATUS ret) const { client->check(ret, status); }
    // The running transaction, started on demand.
    isc_tr_handle* transaction();
    // Called when a statement has completed: commits it under automatic commit, or on failure
    // undoes what is left of it. A failed commit is rolled back and thrown.
    void statementDone(bool succeeded);
    // Ends the transaction (commit or rollback) after closing every cursor of the connection.
    void endTransaction(bool commit);
    void closeCursors();
};

} // namespace zu::db
