// The script runner against the engine's own tools: 1,000 catalogue scripts of 10 statements each,
// run by the real waiting window (Taguarde: catalogue on a MariaDB server, script engine, version
// table, the record of progress that lets a cut script resume exactly) on one embedded Firebird
// database, against two references doing the same job on fresh copies of the same empty database:
// Firebird's isql-fb, and a plain loop through the Firebird C API (attach, then for each statement
// start a transaction, execute it immediate, commit). Both references commit after every statement,
// as a run that must resume exactly after any statement would without the runner's record, and
// write each script's version to VERSAO in the transaction of its last statement.
// Targets, with forced writes on (the engine's default, and what a site has): runner <= 1.1 x isql
// and <= 1.15 x the C API loop. The same is measured with forced writes off, for comparison.
// Usage: bench_scripts [--scripts N] [--rounds N] [--forced-writes on|off|both]; each round measures
// the three on fresh databases, in an order that changes from round to round, for each setting; the
// medians of the rounds' times and ratios are reported, with the machine's load before and after.
#include "app/application.h"
#include "platform/core/error.h"
#include "platform/db/dynlib.h"
#include "platform/db/firebird.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "scripts/aguarde.h"
#include "tests/support/firebirdfixture.h"
#include "tests/support/mariadbfixture.h"
#include "tests/support/scriptedoperator.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <ibase.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

// The length of every list from statements(): one CREATE, six INSERTs, then an UPDATE, an ALTER
// and a DELETE. statements() asserts it and the report prints it, so the two must change together.
constexpr int kStatementsPerScript = 10;

// Pads the script number to four digits, so 7 gives "0007". main() limits the count to 9999, which
// keeps every version the same width and makes text order agree with numeric order.
QString version(int script)
{
    return QStringLiteral("%1").arg(script, 4, 10, QLatin1Char('0'));
}

// Ten statements of an upgrade script, as the vendor writes them: a table, its rows, changes.
QList<QByteArray> statements(int script)
{
    // Script 7 works on TB0007. Each script has its own table, so verify() can count finished
    // scripts by counting tables whose names start with TB.
    const QByteArray table = "TB" + version(script).toLatin1();
    QList<QByteArray> list;
    // Firebird makes a new table usable only once its CREATE is committed, so the INSERTs that
    // follow depend on a commit after this statement.
    list << "CREATE TABLE " + table +
                " (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), VALOR NUMERIC(15,2))";
    // VALOR is the row number times 1.5, printed in its shortest form: 1.5 for row 1, 3 for row 2,
    // 9 for row 6.
    for (int row = 1; row <= 6; ++row)
        list << "INSERT INTO " + table + " (ID, NOME, VALOR) VALUES (" + QByteArray::number(row) +
                    ", 'Item " + QByteArray::number(row) + "', " + QByteArray::number(row * 1.5) + ")";
    // Touches rows 4 to 6 only, turning 6, 7.5 and 9 into 12, 15 and 18.
    list << "UPDATE " + table + " SET VALOR = VALOR * 2 WHERE ID > 3";
    list << "ALTER TABLE " + table + " ADD OBS VARCHAR(20)";
    // Leaves rows 2 to 6, the five that verify() expects. As the last statement, it is the one
    // whose transaction also carries the version update in both references.
    list << "DELETE FROM " + table + " WHERE ID = 1";
    // Checked only in builds with assertions on; a release build compiles it out.
    Q_ASSERT(list.size() == kStatementsPerScript);
    return list;
}

// The script as the catalogue stores it. It holds no update of VERSAO, so the version that
// verify() finds after the runner's turn must come from the runner itself.
QByteArray scriptText(int script)
{
    QByteArray text;
    for (const QByteArray& statement : statements(script))
        text += statement + ";\r\n";
    return text;
}

// Has no WHERE clause, because VERSAO is a table of one row: both references insert '0' once and
// overwrite it after each script.
QByteArray versionUpdate(int script)
{
    return "UPDATE VERSAO SET VERSAO = '" + version(script).toLatin1() + "'";
}

void fillCatalogue(const zu::test::MariaDbFixture& mariadb, int scripts)
{
    // One statement per hundred rows: each execute() starts a client process.
    constexpr int kRowsPerInsert = 100;
    // With 250 scripts the batches start at 1, 101 and 201, and the second condition of the inner
    // loop ends the last one after 50 rows. A batch is never empty, since its first script is
    // within the count.
    for (int first = 1; first <= scripts; first += kRowsPerInsert) {
        QStringList rows;
        for (int script = first; script < first + kRowsPerInsert && script <= scripts; ++script) {
            // The script text contains quotes and line breaks, so it goes in through
            // bytesLiteral() and not between plain quotes like the version.
            rows << QStringLiteral("('TARVESSIMORO', '%1', %2, 'S', NOW())")
                        .arg(version(script), zu::test::MariaDbFixture::bytesLiteral(scriptText(script)));
        }
        mariadb.execute(
            QStringLiteral("INSERT INTO mssistema.scripts (programa, versao, texto, liberado, DATA) "
                           "VALUES %1;")
                .arg(rows.join(QLatin1Char(','))));
    }
}

// The deployment settings hold the user and password in scrambled form, so the fixture's plain
// values must pass through here first. Scrambling works on ANSI bytes, hence the conversion before
// and after it.
QString scrambled(const QString& plain)
{
    return zu::text::fromAnsi(zu::settings::scrambleAnsi(zu::text::toAnsi(plain), 4));
}

// The 1, 5 and 15 minute load averages as one string. A system without /proc/loadavg gets
// "unknown", and the benchmark goes on.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QList<QByteArray> fields = file.readLine().split(' ');
    return fields.size() >= 3 ? QString::fromLatin1(fields[0] + ' ' + fields[1] + ' ' + fields[2])
                              : QStringLiteral("unknown");
}

// Opens a connection of its own for each value, so nothing stays attached to the database between
// checks. An empty result gives a null QVariant, which callers turn into 0 or an empty string.
QVariant readValue(const zu::db::ConnectionParams& params, const QString& path, const QByteArray& sql)
{
    zu::db::FirebirdConnection connection;
    connection.params() = params;
    // The database entry is replaced by position: the first line of the copied parameters must be
    // the one that names the database.
    connection.params().lines()[0] = QStringLiteral("Database=") + path;
    connection.open();
    zu::db::FirebirdQuery query(connection);
    query.setSql(sql);
    query.open();
    // The value has to be taken before the query closes.
    QVariant value = query.eof() ? QVariant() : query.value(query.columnName(0));
    query.close();
    connection.close();
    return value;
}

// A fresh copy of the empty database with the forced-writes setting of the measurement.
QString freshDatabase(const zu::test::FirebirdFixture& firebird, const QString& name, bool forcedWrites)
{
    const QString path = firebird.createDatabase(name);
    zu::db::FirebirdConnection connection;
    connection.params() = firebird.params();
    connection.params().lines()[0] = QStringLiteral("Database=") + path;
    connection.params().setValue(QStringLiteral("ForcedWrites"),
                                 forcedWrites ? QStringLiteral("True") : QStringLiteral("False"));
    // Nothing is run here: opening with the parameter is what sets forced writes in the database
    // itself. The setting has to stay there, because isql-fb and the C API loop attach later
    // without asking for it. verify() confirms it.
    connection.open();
    connection.close();
    return path;
}

// Every way must leave the same database behind.
void verify(const zu::test::FirebirdFixture& firebird, const QString& path, int scripts, bool forcedWrites,
            const char* who)
{
    const int tables =
        readValue(firebird.params(), path,
                  "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'TB'")
            .toInt();
    // Only the last script's table is looked into: six rows inserted, one deleted, five left.
    const int rows =
        readValue(firebird.params(), path, "SELECT COUNT(*) FROM TB" + version(scripts).toLatin1()).toInt();
    const QString reached =
        readValue(firebird.params(), path, "SELECT VERSAO FROM VERSAO").toString().trimmed();
    // MON$FORCED_WRITES: the setting the database ran with.
    const int forced =
        readValue(firebird.params(), path, "SELECT MON$FORCED_WRITES FROM MON$DATABASE").toInt();
    // With 1000 scripts and forced writes on, this wants 1000 tables, 5 rows, version "1000" and a
    // setting of 1. Any difference stops the benchmark, since times for unequal work can't be
    // compared.
    if (tables != scripts || rows != 5 || reached != version(scripts) || forced != int(forcedWrites))
        throw zu::Error(QStringLiteral("%1 left %2 tables (expected %3), %4 rows in the last (expected 5), "
                                       "VERSAO %5 (expected %6), forced writes %7 (expected %8)")
                            .arg(QLatin1StringView(who))
                            .arg(tables)
                            .arg(scripts)
                            .arg(rows)
                            .arg(reached, version(scripts))
                            .arg(forced)
                            .arg(int(forcedWrites)));
}

// The time covers the whole process: start, attach, reading the script file, every statement and
// exit.
double runIsql(const zu::test::FirebirdFixture& firebird, const QString& path, const QString& scriptFile)
{
    QProcess isql;
    QElapsedTimer timer;
    timer.start();
    // With -bail isql-fb stops at the first failing statement and exits with an error code;
    // without it a broken run could carry on and be timed as if complete.
    isql.start(QStringLiteral("isql-fb"),
               {QStringLiteral("-user"), firebird.params().value(QStringLiteral("User_Name")),
                QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-i"), scriptFile, path});
    // The -1 removes the 30 second limit that waitForFinished() has by default, which a long run
    // could exceed. A process that could not start also ends up here, as the wait then returns
    // false.
    if (!isql.waitForFinished(-1) || isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0)
        throw zu::Error(
            QStringLiteral("isql-fb failed: %1")
                .arg(QString::fromLocal8Bit(isql.readAllStandardError() + isql.readAllStandardOutput())));
    return timer.nsecsElapsed() / 1e9;
}

// The least a program can do for the same job through the client library: no layer, no parsing,
// one transaction per statement.
class CApiLoop final
{
public:
    // Loads the library and finds its functions once, outside any measured time. A library chosen
    // explicitly wins over the default one.
    CApiLoop()
    {
        const QString chosen = zu::db::firebirdVendorLib();
        m_library.load(chosen.isEmpty() ? zu::db::defaultFirebirdVendorLib() : chosen);
        resolve(m_attach, "isc_attach_database");
        resolve(m_detach, "isc_detach_database");
        resolve(m_start, "isc_start_multiple");
        resolve(m_commit, "isc_commit_transaction");
        resolve(m_immediate, "isc_dsql_execute_immediate");
        resolve(m_interpret, "fb_interpret");
    }

    // Does one full run on an existing empty database and returns its seconds, attach and detach
    // included, as isql-fb's time includes them. For 1000 scripts it makes 2 + 10 x 1000 = 10,002
    // commits, the same number as the isql script.
    double run(const QString& path, const QString& user, int scripts)
    {
        QElapsedTimer timer;
        timer.start();
        const QByteArray location = QFile::encodeName(path);
        const QByteArray name = user.toLatin1();
        // The parameter block is a version byte followed by items of tag, length and value. The
        // length is a single byte, so the user name may have at most 255; "SYSDBA" gives 6.
        QByteArray dpb(1, char(isc_dpb_version1));
        dpb += char(isc_dpb_user_name);
        dpb += char(name.size());
        dpb += name;
        dpb += char(isc_dpb_sql_dialect);
        dpb += char(4);
        // Dialect 1 as four bytes, lowest first. The explicit length is needed because the zero
        // bytes would otherwise end the string after the first.
        dpb += QByteArray("\x01\x00\x00\x00", 4);
        // The client library requires a handle to be zero before it attaches; the same holds for
        // the transaction handle below.
        isc_db_handle db = 0;
        check(m_attach(m_status, short(location.size()), location.constData(), &db, short(dpb.size()),
                       dpb.constData()));
        // Creating the table and filling it are separate transactions, because the INSERT can't
        // see the table until the CREATE is committed.
        inTransaction(db, {"CREATE TABLE VERSAO (VERSAO VARCHAR(10))"});
        inTransaction(db, {"INSERT INTO VERSAO VALUES ('0')"});
        for (int script = 1; script <= scripts; ++script) {
            const QList<QByteArray> list = statements(script);
            // Runs all statements but the last, each in its own transaction: indexes 0 to 8 of
            // ten. The tenth goes with the version update, so the version never runs ahead of the
            // script's work.
            for (qsizetype i = 0; i + 1 < list.size(); ++i)
                inTransaction(db, {list[i]});
            inTransaction(db, {list.last(), versionUpdate(script)});
        }
        check(m_detach(m_status, &db));
        return timer.nsecsElapsed() / 1e9;
    }

private:
    // Takes the function's type from the member it fills. A missing symbol throws during
    // construction, before any database is touched.
    template <typename F> void resolve(F& function, const char* symbol)
    {
        function = reinterpret_cast<F>(m_library.symbol(symbol));
        if (!function)
            throw zu::Error(QStringLiteral("the client library has no %1").arg(QLatin1StringView(symbol)));
    }

    // Runs the given statements in one transaction and commits it. A failing statement throws from
    // check(), so the commit is not reached.
    void inTransaction(isc_db_handle& db, const QList<QByteArray>& sql)
    {
        static constexpr char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                       isc_tpb_rec_version, isc_tpb_wait};
        // The client library reads this as raw memory, so the order and types of the fields must
        // stay as isc_start_multiple expects: database handle, length of the parameter block, its
        // address.
        struct
        {
            isc_db_handle* db;
            int length;
            const char* tpb;
        } teb{&db, sizeof tpb, tpb};
        isc_tr_handle tr = 0;
        check(m_start(m_status, &tr, 1, &teb));
        // Length 0 tells the library that the statement ends at its null byte, which QByteArray
        // supplies. The 1 is the SQL dialect, the same as in the isql script, and the null pointer
        // means no parameters.
        for (const QByteArray& statement : sql)
            check(m_immediate(m_status, &db, &tr, 0, statement.constData(), 1, nullptr));
        check(m_commit(m_status, &tr));
    }

    // Must follow its call directly: the details of an error are in m_status, which the next call
    // overwrites.
    void check(ISC_STATUS ret)
    {
        if (ret == 0)
            return;
        char text[512];
        // fb_interpret moves this pointer on by one message per call and returns 0 at the end, so
        // the loop gathers the whole chain of errors and m_status itself stays put.
        const ISC_STATUS* vector = m_status;
        QString message;
        while (m_interpret(text, sizeof text, &vector) > 0)
            message += QString::fromLocal8Bit(text) + QLatin1Char(' ');
        throw zu::Error(QStringLiteral("C API loop: %1").arg(message));
    }

    // The pointers below lead into this library and are valid only while it is loaded.
    zu::db::DynamicLibrary m_library;
    // The signatures come from ibase.h through decltype, which does not use the functions
    // themselves, so the program needs no link to the client library for them.
    decltype(&::isc_attach_database) m_attach = nullptr;
    decltype(&::isc_detach_database) m_detach = nullptr;
    decltype(&::isc_start_multiple) m_start = nullptr;
    decltype(&::isc_commit_transaction) m_commit = nullptr;
    decltype(&::isc_dsql_execute_immediate) m_immediate = nullptr;
    decltype(&::fb_interpret) m_interpret = nullptr;
    ISC_STATUS_ARRAY m_status{};
};

// Builds a new runner and window for each run, so no state of theirs passes from one round to the
// next. The database must not contain VERSAO yet, as the references create that table on equal
// copies.
double runRunner(ScriptedOperator& op, const zu::settings::DeploymentSettings& settings, const QString& path)
{
    zu::scripts::ScriptRunner runner(settings);
    Taguarde aguarde(nullptr, op, runner);
    runner.catalogue().open(); // as the preparation leaves it
    // Started after the catalogue is open, so connecting to MariaDB is not counted, while fetching
    // the scripts during the run is.
    QElapsedTimer timer;
    timer.start();
    runner.run({path}, {});
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The operator is shared by all rounds, so one message from any run counts as a failure; as
    // that ends the benchmark, each run starts with an empty list.
    if (aguarde.tag() != 0 || !aguarde.runCompleted() || !op.messages.isEmpty())
        throw zu::Error(QStringLiteral("the runner failed: %1").arg(op.messages.join(QLatin1Char('\n'))));
    return seconds;
}

// Takes a copy, since sorting would break the match between the vectors of a Figures. Needs at
// least one value, which main() ensures with its minimum of one round. Seven values give the
// fourth; 1.0 and 1.2 give 1.1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The results for one forced-writes setting, with one entry per round in each vector. Ratios are
// kept per round because their median differs from the ratio of the medians: runner 10, 12, 30
// against isql 10, 10, 30 gives ratios 1.0, 1.2, 1.0 and a median of 1.0, while the medians 12 and
// 10 would give 1.2.
struct Figures
{
    std::vector<double> isql, runner, loop, toIsql, toLoop;
};

} // namespace

int main(int argc, char** argv)
{
    // The window needs no screen: it is shown while the runner works and closes itself.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ScriptedOperator op;
    // Qt chooses its platform plugin while the application object is built, so the variable above
    // must be set before this line. The operator is declared earlier so that it outlives the
    // application.
    ZeltoApplication app(argc, argv, op);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("scripts"), QStringLiteral("Catalogue scripts."), QStringLiteral("N"),
                      QStringLiteral("1000")});
    parser.addOption(
        {QStringLiteral("rounds"), QStringLiteral("Rounds."), QStringLiteral("N"), QStringLiteral("7")});
    parser.addOption({QStringLiteral("forced-writes"), QStringLiteral("Forced writes: on, off or both."),
                      QStringLiteral("SETTING"), QStringLiteral("both")});
    parser.process(app);
    // Text that is no number becomes 0 and is raised to 1. The upper limit is the largest version
    // that fits four digits.
    const int scripts = std::clamp(parser.value(QStringLiteral("scripts")).toInt(), 1, 9999);
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    const QString forcedWrites = parser.value(QStringLiteral("forced-writes"));
    // "both" passes both tests below and gives on, then off. An unknown word passes neither, and
    // the empty list is then reported as a usage error with exit code 2.
    std::vector<bool> settingsMeasured;
    if (forcedWrites == QStringLiteral("on") || forcedWrites == QStringLiteral("both"))
        settingsMeasured.push_back(true);
    if (forcedWrites == QStringLiteral("off") || forcedWrites == QStringLiteral("both"))
        settingsMeasured.push_back(false);
    if (settingsMeasured.empty()) {
        std::fprintf(stderr, "bench_scripts: --forced-writes takes on, off or both\n");
        return 2;
    }

    try {
        // Creating the window first settles the client library before anything loads it.
        {
            zu::scripts::ScriptRunner probeRunner({});
            Taguarde probe(nullptr, op, probeRunner);
        }
        zu::test::MariaDbFixture mariadb;
        zu::test::FirebirdFixture firebird(QStringLiteral("SYSDBA"));
        fillCatalogue(mariadb, scripts);
        // Must stay after the probe window, because its constructor loads the client library.
        CApiLoop loop;

        zu::settings::DeploymentSettings settings;
        settings.scriptsHost = zu::test::MariaDbFixture::host();
        settings.scriptsPort = mariadb.port();
        settings.scriptsUser = scrambled(mariadb.user());
        settings.scriptsPassword = scrambled(mariadb.password());
        settings.localUser = QStringLiteral("SYSDBA");

        // The same statements for isql, each committed, in a dialect 1 session.
        const QString scriptFile = firebird.folder() + QStringLiteral("/all.sql");
        {
            // The inner block closes the file, which writes out what is still buffered before
            // isql-fb reads it.
            QFile file(scriptFile);
            if (!file.open(QIODevice::WriteOnly))
                throw zu::Error(QStringLiteral("cannot write %1").arg(scriptFile));
            // With AUTODDL on, isql would commit each CREATE and ALTER by itself; off, the COMMIT
            // lines alone decide where transactions end, as in the C API loop.
            file.write("SET SQL DIALECT 1;\nSET AUTODDL OFF;\n"
                       "CREATE TABLE VERSAO (VERSAO VARCHAR(10));\nCOMMIT;\nINSERT INTO VERSAO VALUES "
                       "('0');\nCOMMIT;\n");
            for (int script = 1; script <= scripts; ++script) {
                const QList<QByteArray> list = statements(script);
                for (qsizetype i = 0; i < list.size(); ++i) {
                    file.write(list[i] + ";\n");
                    // Written before the COMMIT of the tenth statement, so both belong to one
                    // transaction.
                    if (i + 1 == list.size())
                        file.write(versionUpdate(script) + ";\n");
                    file.write("COMMIT;\n");
                }
            }
        }

        std::printf("%d scripts of %d statements, %d round(s), forced writes %s; load average before: %s\n",
                    scripts, kStatementsPerScript, rounds, qPrintable(forcedWrites),
                    qPrintable(loadAverage()));
        std::map<bool, Figures> figures;
        for (int round = 0; round < rounds; ++round) {
            // Odd rounds take the settings in reverse, so with "both" round 0 measures on then
            // off, and round 1 off then on.
            std::vector<bool> order = settingsMeasured;
            if (round % 2)
                std::reverse(order.begin(), order.end());
            for (const bool forced : order) {
                // Setting and round together, such as "on-0", keep the database names of all
                // measurements apart.
                const QString tag = QStringLiteral("%1-%2").arg(forced ? u"on" : u"off").arg(round);
                const QString isqlDb =
                    freshDatabase(firebird, QStringLiteral("isql-%1.fdb").arg(tag), forced);
                const QString runnerDb =
                    freshDatabase(firebird, QStringLiteral("runner-%1.fdb").arg(tag), forced);
                const QString loopDb =
                    freshDatabase(firebird, QStringLiteral("loop-%1.fdb").arg(tag), forced);
                double isql = 0, runner = 0, capi = 0;
                // Each entry stores its time in the variable it captures, so the results stay
                // correctly labelled whatever order the array is put in.
                std::array<std::function<void()>, 3> ways{
                    [&] { isql = runIsql(firebird, isqlDb, scriptFile); },
                    [&] { runner = runRunner(op, settings, runnerDb); },
                    [&] { capi = loop.run(loopDb, QStringLiteral("SYSDBA"), scripts); }};
                // Six orders in turn, so that no way always comes first or last.
                std::rotate(ways.begin(), ways.begin() + round % 3, ways.end());
                // Rounds 0 to 2 start with isql, the runner and the loop in turn; rounds 3 to 5
                // use the same three orders backwards, so round 3 is loop, runner, isql. Round 6
                // begins again with the order of round 0.
                if ((round / 3) % 2)
                    std::reverse(ways.begin(), ways.end());
                for (const auto& way : ways)
                    way();
                // Checked after all three have run, so these queries fall between no two
                // measurements of a round.
                verify(firebird, isqlDb, scripts, forced, "isql");
                verify(firebird, runnerDb, scripts, forced, "the runner");
                verify(firebird, loopDb, scripts, forced, "the C API loop");
                for (const QString& path : {isqlDb, runnerDb, loopDb})
                    QFile::remove(path);
                std::printf("round %d, forced writes %s: isql-fb %.2f s, C API loop %.2f s, runner %.2f s "
                            "(%.3f x isql, %.3f x the loop)\n",
                            round + 1, forced ? "on" : "off", isql, capi, runner, runner / isql,
                            runner / capi);
                // Output to a pipe or file is held back in a buffer, so this makes each round
                // visible as it finishes.
                std::fflush(stdout);
                Figures& f = figures[forced];
                f.isql.push_back(isql);
                f.runner.push_back(runner);
                f.loop.push_back(capi);
                f.toIsql.push_back(runner / isql);
                f.toLoop.push_back(runner / capi);
            }
        }
        std::printf("load average after: %s\n", qPrintable(loadAverage()));
        for (const bool forced : settingsMeasured) {
            const Figures& f = figures[forced];
            const double toIsql = median(f.toIsql);
            const double toLoop = median(f.toLoop);
            std::printf("forced writes %s, medians of %d: isql-fb %.2f s, C API loop %.2f s, runner %.2f s; "
                        "runner/isql %.3f, runner/loop %.3f",
                        forced ? "on" : "off", rounds, median(f.isql), median(f.loop), median(f.runner),
                        toIsql, toLoop);
            // The targets apply to forced writes on only. A missed one is printed but leaves the
            // exit code at 0, so a script that calls this must read the text.
            if (forced)
                std::printf(" (targets <= 1.10: %s, <= 1.15: %s)", toIsql <= 1.10 ? "met" : "NOT met",
                            toLoop <= 1.15 ? "met" : "NOT met");
            std::printf("\n");
        }
        return 0;
    } catch (const zu::Error& e) {
        std::fprintf(stderr, "bench_scripts: %s\n", qPrintable(e.message()));
        return 1;
    }
}
