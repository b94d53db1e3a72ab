// The end of the operator's session reaches a windowed program as WM_QUERYENDSESSION, then
// WM_ENDSESSION, sent to its windows. With the program's own application object: the question is
// answered "not yet" while a step that must not be cut is under way, and the request stops the work
// at its next safe point; the end itself is answered only once the program has finished its way out
// (its last window closed), since Windows ends the process as soon as it is answered. A session
// end that is called off tells nothing. Runs under wine in tools/windows/test.sh.
#include "platform/system/termination.h"
#include "tests/support/testmain.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include <windows.h>

namespace {

zu::sys::TerminationNotifier* programNotifier()
{
    return qApp->findChild<zu::sys::TerminationNotifier*>();
}

// A window that, like the update window during a run, closes only once the work has stopped: a
// request to close asks the work to stop.
class WorkWindow final : public QWidget
{
public:
    std::atomic<bool> stopAsked = false;
    std::atomic<bool> workOver = true;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (workOver) {
            QWidget::closeEvent(event);
            return;
        }
        stopAsked = true;
        event->ignore();
    }
};

} // namespace

class TestSessionEnd final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(programNotifier()); }

    void uncuttableStepHoldsTheSession()
    {
        QSignalSpy requests(programNotifier(), &zu::sys::TerminationNotifier::requested);
        WorkWindow window;
        window.setWindowTitle(QStringLiteral("Atualização de Sistema"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto hwnd = reinterpret_cast<HWND>(window.winId());

        // No step under way: the session may end, and the program hears of it only when it does.
        QCOMPARE(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), LRESULT(TRUE));
        QCOMPARE(requests.size(), 0);

        // A step on a thread of its own that ends a while after it is asked to stop.
        window.workOver = false;
        std::atomic<bool> holding = false;
        std::thread work([&] {
            const zu::sys::UncuttableStep step;
            holding = true;
            while (!window.stopAsked)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        QTRY_VERIFY(holding.load());
        QVERIFY(zu::sys::TerminationNotifier::uncuttableStepUnderWay());

        QCOMPARE(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), LRESULT(FALSE));
        // Told once, and the program's request to its windows asked the work to stop.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().first().toString(), QStringLiteral("fim da sessão"));
        QVERIFY(window.stopAsked.load());
        work.join();
        QVERIFY(!zu::sys::TerminationNotifier::uncuttableStepUnderWay());
        window.workOver = true;

        // The session's end: answered only once the last window has closed, inside the program's
        // own event loop (the way out ends there), and not a moment longer than that.
        qint64 answeredAfter = -1;
        QTimer::singleShot(0, &window, [&] {
            QTimer::singleShot(300, &window, [&window] { window.close(); });
            QElapsedTimer clock;
            clock.start();
            SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
            answeredAfter = clock.elapsed();
            qApp->exit();
        });
        qApp->exec();
        QVERIFY2(answeredAfter >= 250 && answeredAfter < 5000, qPrintable(QString::number(answeredAfter)));
        QCOMPARE(requests.size(), 1);
    }

    void calledOffTellsNothing()
    {
        QSignalSpy requests(programNotifier(), &zu::sys::TerminationNotifier::requested);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SendMessageW(reinterpret_cast<HWND>(window.winId()), WM_ENDSESSION, FALSE, 0);
        QCOMPARE(requests.size(), 0);
    }
};

ZELTO_TEST_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
