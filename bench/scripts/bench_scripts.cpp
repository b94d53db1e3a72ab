// The script runner against isql: 1,000 catalogue scripts of 10 statements each, run by the real
// waiting window (Taguarde: catalogue on a MariaDB server, script engine, version table) on one
// embedded Firebird database, against Firebird's isql-fb doing the same job on another copy of the
// same empty database: the same statements with a COMMIT after each, and each script's version
// written to VERSAO in the transaction of its last statement, as the runner writes it.
// Target: runner <= 1.1 x isql.
// Usage: bench_scripts [--scripts N] [--rounds N]; each round measures both, in alternating order,
// on fresh databases; the median of the rounds' ratios is reported. For the record, the script engine alone
// (the same scripts, no catalogue, no window) is timed as well, to show where the runner's time goes.
#include "app/application.h"
#include "platform/core/error.h"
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

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kStatementsPerScript = 10;

QString version(int script)
{
    return QStringLiteral("%1").arg(script, 4, 10, QLatin1Char('0'));
}

// Ten statements of an upgrade script, as the vendor writes them: a table, its rows, changes.
QList<QByteArray> statements(int script)
{
    const QByteArray table = "TB" + version(script).toLatin1();
    QList<QByteArray> list;
    list << "CREATE TABLE " + table +
                " (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), VALOR NUMERIC(15,2))";
    for (int row = 1; row <= 6; ++row)
        list << "INSERT INTO " + table + " (ID, NOME, VALOR) VALUES (" + QByteArray::number(row) +
                    ", 'Item " + QByteArray::number(row) + "', " + QByteArray::number(row * 1.5) + ")";
    list << "UPDATE " + table + " SET VALOR = VALOR * 2 WHERE ID > 3";
    list << "ALTER TABLE " + table + " ADD OBS VARCHAR(20)";
    list << "DELETE FROM " + table + " WHERE ID = 1";
    Q_ASSERT(list.size() == kStatementsPerScript);
    return list;
}

QByteArray scriptText(int script)
{
    QByteArray text;
    for (const QByteArray& statement : statements(script))
        text += statement + ";\r\n";
    return text;
}

void fillCatalogue(const zu::test::MariaDbFixture& mariadb, int scripts)
{
    // One statement per hundred rows: each execute() starts a client process.
    constexpr int kRowsPerInsert = 100;
    for (int first = 1; first <= scripts; first += kRowsPerInsert) {
        QStringList rows;
        for (int script = first; script < first + kRowsPerInsert && script <= scripts; ++script) {
            rows << QStringLiteral("('TARVESSIMORO', '%1', %2, 'S', NOW())")
                        .arg(version(script), zu::test::MariaDbFixture::bytesLiteral(scriptText(script)));
        }
        mariadb.execute(
            QStringLiteral("INSERT INTO mssistema.scripts (programa, versao, texto, liberado, DATA) "
                           "VALUES %1;")
                .arg(rows.join(QLatin1Char(','))));
    }
}

QString scrambled(const QString& plain)
{
    return zu::text::fromAnsi(zu::settings::scrambleAnsi(zu::text::toAnsi(plain), 4));
}

QVariant readValue(const zu::db::ConnectionParams& params, const QString& path, const QByteArray& sql)
{
    zu::db::FirebirdConnection connection;
    connection.params() = params;
    connection.params().lines()[0] = QStringLiteral("Database=") + path;
    connection.open();
    zu::db::FirebirdQuery query(connection);
    query.setSql(sql);
    query.open();
    QVariant value = query.eof() ? QVariant() : query.value(query.columnName(0));
    query.close();
    connection.close();
    return value;
}

// Both ways must leave the same database behind.
void verify(const zu::test::FirebirdFixture& firebird, const QString& path, int scripts, const char* who)
{
    const int tables =
        readValue(firebird.params(), path,
                  "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'TB'")
            .toInt();
    const int rows =
        readValue(firebird.params(), path, "SELECT COUNT(*) FROM TB" + version(scripts).toLatin1()).toInt();
    const QString reached =
        readValue(firebird.params(), path, "SELECT VERSAO FROM VERSAO").toString().trimmed();
    if (tables != scripts || rows != 5 || reached != version(scripts))
        throw zu::Error(
            QStringLiteral(
                "%1 left %2 tables (expected %3), %4 rows in the last (expected 5), VERSAO %5 (expected %6)")
                .arg(QLatin1StringView(who))
                .arg(tables)
                .arg(scripts)
                .arg(rows)
                .arg(reached, version(scripts)));
}

double runIsql(const zu::test::FirebirdFixture& firebird, const QString& path, const QString& scriptFile)
{
    QProcess isql;
    QElapsedTimer timer;
    timer.start();
    isql.start(QStringLiteral("isql-fb"),
               {QStringLiteral("-user"), firebird.params().value(QStringLiteral("User_Name")),
                QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-i"), scriptFile, path});
    if (!isql.waitForFinished(-1) || isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0)
        throw zu::Error(
            QStringLiteral("isql-fb failed: %1")
                .arg(QString::fromLocal8Bit(isql.readAllStandardError() + isql.readAllStandardOutput())));
    return timer.nsecsElapsed() / 1e9;
}

double runEngine(const zu::test::FirebirdFixture& firebird, const QString& path, int scripts)
{
    zu::db::FirebirdConnection connection;
    connection.params() = firebird.params();
    connection.params().lines()[0] = QStringLiteral("Database=") + path;
    QElapsedTimer timer;
    timer.start();
    connection.open();
    zu::sqlscript::ScriptEngine engine(connection);
    engine.setScript(
        QByteArray("CREATE TABLE VERSAO (VERSAO VARCHAR(10));\nINSERT INTO VERSAO VALUES ('0');\n"));
    engine.executeAll();
    for (int script = 1; script <= scripts; ++script) {
        engine.setScript(scriptText(script));
        engine.setCompletionAction([versao = version(script)](zu::db::FirebirdConnection& on) {
            zu::db::FirebirdQuery query(on);
            query.setSql(QStringLiteral("update versao set versao = ?"));
            query.bindText(0, versao);
            query.exec();
        });
        engine.executeAll();
    }
    connection.close();
    return timer.nsecsElapsed() / 1e9;
}

struct RunnerTimes
{
    double run = 0;       // the whole run, as the operator waits for it
    double catalogue = 0; // reading every script's text from the catalogue again, alone
};

RunnerTimes runRunner(ScriptedOperator& op, const zu::settings::DeploymentSettings& settings,
                      const QString& path, int scripts)
{
    zu::scripts::ScriptRunner runner(settings);
    Taguarde aguarde(nullptr, op, runner);
    aguarde.runner().catalogue().open(); // as the preparation leaves it
    QElapsedTimer timer;
    timer.start();
    runner.run({path}, {});
    RunnerTimes times;
    times.run = timer.nsecsElapsed() / 1e9;
    if (aguarde.tag() != 0 || !aguarde.runCompleted() || !op.messages.isEmpty())
        throw zu::Error(QStringLiteral("the runner failed: %1").arg(op.messages.join(QLatin1Char('\n'))));
    aguarde.runner().localDatabase().params().lines()[0] = QStringLiteral("Database=") + path;
    aguarde.runner().localDatabase().open();
    zu::db::FirebirdQuery query(aguarde.runner().localDatabase());
    query.setSql(QByteArray("select versao from versao"));
    query.open();
    const QString reached = query.eof() ? QString() : query.text(QStringLiteral("versao"));
    query.close();
    aguarde.runner().localDatabase().close();
    if (reached != version(scripts))
        throw zu::Error(QStringLiteral("VERSAO is %1, expected %2").arg(reached, version(scripts)));

    // The share of the catalogue: every script's text read by its key, one query each, as the run does.
    zu::db::MySqlQuery text(aguarde.runner().catalogue());
    text.setSql(QStringLiteral("select texto from scripts where programa = ? and versao = ?"));
    qsizetype bytes = 0;
    timer.restart();
    for (int script = 1; script <= scripts; ++script) {
        text.bindText(0, QStringLiteral("TARVESSIMORO"));
        text.bindText(1, version(script));
        text.open();
        bytes += text.eof() ? 0 : text.bytes(QStringLiteral("texto")).size();
        text.close();
    }
    if (bytes == 0)
        throw zu::Error(QStringLiteral("the catalogue gave no script text"));
    times.catalogue = timer.nsecsElapsed() / 1e9;
    return times;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The window needs no screen: it is shown while the runner works and closes itself.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ScriptedOperator op;
    ZeltoApplication app(argc, argv, op);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("scripts"), QStringLiteral("Catalogue scripts."), QStringLiteral("N"),
                      QStringLiteral("1000")});
    parser.addOption(
        {QStringLiteral("rounds"), QStringLiteral("Rounds."), QStringLiteral("N"), QStringLiteral("5")});
    parser.process(app);
    const int scripts = std::clamp(parser.value(QStringLiteral("scripts")).toInt(), 1, 9999);
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

    try {
        // Creating the window first settles the client library before anything loads it.
        {
            Taguarde probe(nullptr, op, {});
        }
        zu::test::MariaDbFixture mariadb;
        zu::test::FirebirdFixture firebird(QStringLiteral("SYSDBA"));
        fillCatalogue(mariadb, scripts);

        zu::settings::DeploymentSettings settings;
        settings.scriptsHost = zu::test::MariaDbFixture::host();
        settings.scriptsPort = mariadb.port();
        settings.scriptsUser = scrambled(mariadb.user());
        settings.scriptsPassword = scrambled(mariadb.password());
        settings.localUser = QStringLiteral("SYSDBA");

        // The same statements for isql, each committed, in a dialect 1 session.
        const QString scriptFile = firebird.folder() + QStringLiteral("/all.sql");
        {
            QFile file(scriptFile);
            if (!file.open(QIODevice::WriteOnly))
                throw zu::Error(QStringLiteral("cannot write %1").arg(scriptFile));
            file.write("SET SQL DIALECT 1;\nSET AUTODDL OFF;\n"
                       "CREATE TABLE VERSAO (VERSAO VARCHAR(10));\nCOMMIT;\nINSERT INTO VERSAO VALUES "
                       "('0');\nCOMMIT;\n");
            for (int script = 1; script <= scripts; ++script) {
                const QList<QByteArray> list = statements(script);
                for (qsizetype i = 0; i < list.size(); ++i) {
                    file.write(list[i] + ";\n");
                    if (i + 1 == list.size())
                        file.write("UPDATE VERSAO SET VERSAO = '" + version(script).toLatin1() + "';\n");
                    file.write("COMMIT;\n");
                }
            }
        }

        std::printf("%d scripts of %d statements, %d round(s)\n", scripts, kStatementsPerScript, rounds);
        std::vector<double> isqlTimes, runnerTimes, engineTimes, catalogueTimes, ratios, ownShares;
        for (int round = 0; round < rounds; ++round) {
            const QString isqlDb = firebird.createDatabase(QStringLiteral("isql%1.fdb").arg(round));
            const QString runnerDb = firebird.createDatabase(QStringLiteral("runner%1.fdb").arg(round));
            const QString engineDb = firebird.createDatabase(QStringLiteral("engine%1.fdb").arg(round));
            double isql = 0;
            double engine = 0;
            RunnerTimes runner;
            if (round % 2 == 0) {
                isql = runIsql(firebird, isqlDb, scriptFile);
                runner = runRunner(op, settings, runnerDb, scripts);
                engine = runEngine(firebird, engineDb, scripts);
            } else {
                engine = runEngine(firebird, engineDb, scripts);
                runner = runRunner(op, settings, runnerDb, scripts);
                isql = runIsql(firebird, isqlDb, scriptFile);
            }
            verify(firebird, isqlDb, scripts, "isql");
            verify(firebird, runnerDb, scripts, "the runner");
            verify(firebird, engineDb, scripts, "the engine");
            // The runner's own work: what it costs beyond the engine running the same statements.
            const double ownShare = (runner.run - engine) / engine;
            std::printf(
                "round %d: isql-fb %.2f s, runner %.2f s (%.3f x); engine alone %.2f s, runner's own work "
                "%.1f %% of it; catalogue reads alone %.2f s\n",
                round + 1, isql, runner.run, runner.run / isql, engine, ownShare * 100, runner.catalogue);
            isqlTimes.push_back(isql);
            runnerTimes.push_back(runner.run);
            engineTimes.push_back(engine);
            catalogueTimes.push_back(runner.catalogue);
            ratios.push_back(runner.run / isql);
            ownShares.push_back(ownShare);
        }
        const double ratio = median(ratios);
        const double ownShare = median(ownShares);
        std::printf(
            "medians: isql-fb %.2f s, runner %.2f s; engine alone %.2f s (%.3f x isql), catalogue reads "
            "alone %.2f s\n",
            median(isqlTimes), median(runnerTimes), median(engineTimes),
            median(engineTimes) / median(isqlTimes), median(catalogueTimes));
        std::printf("runner's own work: %.1f %% of the statements' (target < 10 %%: %s)\n", ownShare * 100,
                    ownShare < 0.10 ? "met" : "NOT met");
        std::printf("ratio runner/isql, median of %d: %.3f (target <= 1.10: %s)\n", rounds, ratio,
                    ratio <= 1.10 ? "met" : "NOT met");
        return 0;
    } catch (const zu::Error& e) {
        std::fprintf(stderr, "bench_scripts: %s\n", qPrintable(e.message()));
        return 1;
    }
}
