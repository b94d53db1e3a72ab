// Loading of the Firebird client library for the whole process, and the client's error texts.
#include "platform/db/firebird_p.h"

#include "platform/text/codepage.h"

#include <QFileInfo>
#include <QStringList>

#include <iberror.h>

#include <memory>
#include <mutex>

namespace zu::db {

// Keeps one Firebird client library for the whole process, loaded when a caller first needs it.
// setFirebirdVendorLib() only records a path; firebirdClient() then loads that library, resolves
// its functions and hands out the same instance from then on. The path and the instance share one
// mutex. Once loaded, the client is not replaced, so a path has to be chosen before first use. The
// status helpers turn the client's error vectors into Error, whose codes isMissingObjectError()
// searches. The assertion stops the build if an fbcode constant differs from iberror.h.
static_assert(fbcode::dsqlError == isc_dsql_error && fbcode::sqlError == isc_sqlerr &&
              fbcode::tokenUnknown == isc_dsql_token_unk_err &&
              fbcode::tableUnknown == isc_dsql_relation_err && fbcode::columnUnknown == isc_dsql_field_err &&
              fbcode::procedureUnknown == isc_dsql_procedure_err &&
              fbcode::metadataUpdateFailed == isc_no_meta_update && fbcode::objectInUse == isc_obj_in_use &&
              fbcode::uniqueKeyViolation == isc_unique_key_violation &&
              fbcode::duplicateValue == isc_no_dup && fbcode::foreignKey == isc_foreign_key &&
              fbcode::lockConflict == isc_lock_conflict && fbcode::deadlock == isc_deadlock &&
              fbcode::updateConflict == isc_update_conflict && fbcode::ioError == isc_io_error &&
              fbcode::notADatabase == isc_bad_db_format && fbcode::loginFailed == isc_login);

namespace {

// The mutex guards both other fields. An empty chosenPath means the platform's default library,
// and a null client means that no load has succeeded yet.
struct ClientState
{
    std::mutex mutex;
    QString chosenPath;
    std::unique_ptr<FirebirdClient> client;
};

ClientState& state()
{
    static ClientState s;
    return s;
}

// Runs under the lock taken by firebirdClient(). The client is built in a local pointer, so a
// throw at any step discards it and leaves the shared state as it was.
std::unique_ptr<FirebirdClient> loadClient(const QString& chosenPath)
{
    const QString path = chosenPath.isEmpty() ? defaultFirebirdVendorLib() : chosenPath;
    // A chosen path names a file; only the default goes through the loader's own search.
    if (!chosenPath.isEmpty() && !QFileInfo(chosenPath).isFile())
        throw Error(QStringLiteral("Firebird client library not found: %1").arg(chosenPath));

    auto client = std::make_unique<FirebirdClient>();
    // Keeps the path as chosen, empty for the default, because setFirebirdVendorLib() compares it
    // with later choices.
    client->path = chosenPath;
    try {
        client->library.load(path);
    } catch (const Error& e) {
        throw Error(
            QStringLiteral("The Firebird client library %1 could not be loaded: %2").arg(path, e.message()),
            e.codes());
    }
// The function's name serves both as the member to fill and, through #name, as the symbol to look
// up. One missing symbol rejects the whole library, so no member stays null in a client that is
// returned.
#define ZU_FIREBIRD_RESOLVE(name)                                                                            \
    client->name = reinterpret_cast<decltype(client->name)>(client->library.symbol(#name));                  \
    if (!client->name)                                                                                       \
        throw Error(QStringLiteral("%1 is not a Firebird client library (it has no %2).")                    \
                        .arg(path, QLatin1StringView(#name)));
    ZU_FIREBIRD_FUNCTIONS(ZU_FIREBIRD_RESOLVE)
#undef ZU_FIREBIRD_RESOLVE
    return client;
}

} // namespace

QString defaultFirebirdVendorLib()
{
#ifdef _WIN32
    return QStringLiteral("fbclient.dll");
#else
    return QStringLiteral("libfbclient.so.2");
#endif
}

void setFirebirdVendorLib(const QString& path)
{
    ClientState& s = state();
    const std::lock_guard lock(s.mutex);
    // Once a client is loaded, a different path passes only if the library reports that it was
    // loaded from there. Before that, any path is accepted unchecked, and a wrong one shows up at
    // the load.
    if (s.client && s.client->path != path &&
        !s.client->library.isLoadedFrom(path.isEmpty() ? defaultFirebirdVendorLib() : path))
        throw Error(
            QStringLiteral("The Firebird client library is already loaded from %1; it cannot change to %2.")
                .arg(s.client->path.isEmpty() ? defaultFirebirdVendorLib() : s.client->path,
                     path.isEmpty() ? defaultFirebirdVendorLib() : path));
    s.chosenPath = path;
}

QString firebirdVendorLib()
{
    ClientState& s = state();
    const std::lock_guard lock(s.mutex);
    return s.chosenPath;
}

bool firebirdClientLoaded()
{
    ClientState& s = state();
    const std::lock_guard lock(s.mutex);
    return s.client != nullptr;
}

void loadFirebirdClient()
{
    firebirdClient();
}

// The lock is held during the load, so two threads cannot load twice. The reference stays usable
// after the lock is released because nothing here resets the client.
const FirebirdClient& firebirdClient()
{
    ClientState& s = state();
    const std::lock_guard lock(s.mutex);
    if (!s.client)
        s.client = loadClient(s.chosenPath); // a failure leaves nothing loaded, so a new path can be tried
    return *s.client;
}

Error FirebirdClient::statusError(const ISC_STATUS* status) const
{
    std::vector<long> codes;
    // A cstring argument takes three slots (tag, length, pointer), the others two. For
    // {isc_arg_gds, code, isc_arg_cstring, 3, text, isc_arg_end} the walk visits slots 0, 2 and 5
    // and collects one code.
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        if (*p == isc_arg_gds)
            codes.push_back(static_cast<long>(p[1]));
        p += *p == isc_arg_cstring ? 3 : 2;
    }

    QStringList lines;
    char buffer[1024];
    // fb_interpret() advances this cursor by one message per call and returns 0 at the end, so the
    // caller's pointer is left alone.
    const ISC_STATUS* cursor = status;
    while (fb_interpret(buffer, sizeof buffer, &cursor) > 0)
        lines << text::fromAnsi(buffer);
    if (lines.isEmpty())
        lines << QStringLiteral("Firebird error %1").arg(codes.empty() ? 0L : codes.front());
    return Error(lines.join(QLatin1Char('\n')), std::move(codes));
}

void FirebirdClient::throwStatus(const ISC_STATUS* status) const
{
    throw statusError(status);
}

// Looks for the specific codes beneath a failed DDL statement, since the general
// isc_no_meta_update also covers other failures. A SELECT from a missing table reports
// isc_dsql_relation_err, which is not listed, and so gives false.
bool isMissingObjectError(const Error& error)
{
    static constexpr long missing[] = {
        isc_dsql_table_not_found,      isc_dsql_view_not_found,
        isc_dyn_table_not_found,       isc_dyn_view_not_found,
        isc_dyn_column_does_not_exist, isc_dyn_index_not_found,
        isc_dyn_proc_not_found,        isc_dyn_trig_not_found,
        isc_dyn_gen_not_found,         isc_gennotdef,
        isc_dyn_domain_not_found,      isc_dyn_exception_not_found,
        isc_dyn_func_not_found,        isc_dyn_role_not_found,
        isc_dyn_role_does_not_exist,   isc_dyn_filter_not_found,
        isc_dyn_package_not_found,     isc_dyn_charset_not_found,
        isc_dyn_collation_not_found,   isc_dsql_domain_not_found,
    };
    for (long code : missing)
        if (error.hasCode(code))
            return true;
    return false;
}

} // namespace zu::db
