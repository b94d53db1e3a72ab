// Termination signals reach the program as a Qt signal from its event loop, once per request, and
// the handlers that were there before come back when the notifier goes.
#include "platform/core/error.h"
#include "platform/system/termination.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {
volatile sig_atomic_t g_previous = 0;
void previousHandler(int signal)
{
    g_previous = signal;
}
} // namespace

class TestTermination final : public QObject
{
    Q_OBJECT

private slots:
    void signalsBecomeRequests_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
        QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
        QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
    }

    void signalsBecomeRequests()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);

        g_previous = 0;
        struct sigaction previous = {};
        previous.sa_handler = previousHandler;
        sigemptyset(&previous.sa_mask);
        sigaction(signal, &previous, nullptr);
        {
            zu::sys::TerminationNotifier notifier;
            QSignalSpy requests(&notifier, &zu::sys::TerminationNotifier::requested);
            // Only one watcher per process: the signals have one handler.
            QVERIFY_THROWS_EXCEPTION(zu::Error, zu::sys::TerminationNotifier());

            ::raise(signal);
            ::raise(signal);
            QTRY_COMPARE(requests.size(), 2);
            QCOMPARE(requests.at(0).at(0).toString(), name);
            QCOMPARE(int(g_previous), 0);
        }
        g_previous = 0;
        ::raise(signal);
        QCOMPARE(int(g_previous), signal);
    }
};

QTEST_GUILESS_MAIN(TestTermination)
#include "tst_termination.moc"
