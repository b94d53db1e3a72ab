// The end of the operator's session reaches a windowed program as WM_ENDSESSION, sent to its
// windows: the program is told once, and the message is answered only once the program has
// finished its way out, since Windows ends the process as soon as it is answered. A session end
// that is called off tells nothing. Runs under wine in tools/windows/test.sh.
#include "platform/system/termination.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <windows.h>

class TestSessionEnd final : public QObject
{
    Q_OBJECT

private slots:
    void sessionEndWaitsForTheWayOut()
    {
        zu::sys::TerminationNotifier notifier;
        QSignalSpy requests(&notifier, &zu::sys::TerminationNotifier::requested);
        // The program stops from its event loop, a while after being told.
        connect(&notifier, &zu::sys::TerminationNotifier::requested, this,
                [&notifier] { QTimer::singleShot(300, &notifier, [&notifier] { notifier.finished(); }); });

        QWidget window;
        window.setWindowTitle(QStringLiteral("Atualização de Sistema"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto hwnd = reinterpret_cast<HWND>(window.winId());

        SendMessageW(hwnd, WM_ENDSESSION, FALSE, 0);
        QCOMPARE(requests.size(), 0);

        QElapsedTimer clock;
        clock.start();
        SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
        const qint64 answeredAfter = clock.elapsed();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().first().toString(), QStringLiteral("fim da sessão"));
        // Held until the program had finished, and not a moment longer than that.
        QVERIFY2(answeredAfter >= 250 && answeredAfter < 5000, qPrintable(QString::number(answeredAfter)));

        SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
        QCOMPARE(requests.size(), 1);
    }
};

QTEST_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
