// The embedded engine must not take the process's termination signals: after a database was created,
// opened, used and closed, SIGINT, SIGTERM and SIGHUP do what the program set them to do.
#include "platform/db/firebird.h"
#include "tests/support/firebirdfixture.h"

#include <QTest>

#include <signal.h>

namespace {
volatile sig_atomic_t g_received = 0;
void onSignal(int signal)
{
    g_received = signal;
}
} // namespace

class TestFirebirdSignals final : public QObject
{
    Q_OBJECT

private slots:
    // The first attachment of the process is the one that starts the engine: this is the only case.
    void theProgramKeepsItsSignals()
    {
        struct sigaction ours = {};
        ours.sa_handler = onSignal;
        sigemptyset(&ours.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            QCOMPARE(sigaction(signal, &ours, nullptr), 0);

        zu::test::FirebirdFixture fixture;
        zu::db::FirebirdConnection connection;
        connection.params() = fixture.params();
        connection.params().setValue(QStringLiteral("Database"),
                                     fixture.createDatabase(QStringLiteral("s.fdb")));
        connection.open();
        connection.executeImmediate(QByteArray("create table t (n integer)"));
        connection.close();

        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction now = {};
            QCOMPARE(sigaction(signal, nullptr, &now), 0);
            QVERIFY2(now.sa_handler == onSignal, qPrintable(QStringLiteral("signal %1").arg(signal)));
            g_received = 0;
            raise(signal);
            QCOMPARE(int(g_received), signal);
        }
    }
};

QTEST_APPLESS_MAIN(TestFirebirdSignals)
#include "tst_fbsignals.moc"
