// The general error handler: an error escaping an event handler is shown, the handler does not
// resume, and the program goes on. A request to end the program closes the windows.
#include "platform/core/error.h"
#include "tests/support/testmain.h"

#include <QDialog>
#include <QTimer>

#include <csignal>
#include <stdexcept>

class ApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { testOperator() = ScriptedOperator(); }

    void errorsAreShownAndTheProgramGoesOn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("platform error") << 0 << QStringList{QStringLiteral("Arquivo inválido: ç")};
        QTest::newRow("standard exception") << 1 << QStringList{QStringLiteral("bad thing")};
        QTest::newRow("process end is silent") << 2 << QStringList{};
    }
    void errorsAreShownAndTheProgramGoesOn()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, shown);
        bool later = false;
        QTimer::singleShot(0, this, [&] {
            if (kind == 0)
                throw zu::Error(QStringLiteral("Arquivo inválido: ç"));
            if (kind == 1)
                throw std::runtime_error("bad thing");
            throw zu::ProcessExit(2);
        });
        QTimer::singleShot(0, this, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(testOperator().messages, shown);
    }

    // A request from outside to end the program closes every window as its close box would, a modal
    // one included: its modal run returns.
    void endRequestClosesEveryWindow()
    {
#ifdef _WIN32
        QSKIP("no SIGTERM on Windows: the session's end arrives as WM_ENDSESSION");
#endif
        QWidget window;
        window.show();
        QDialog dialog;
        QTimer::singleShot(50, this, [] { std::raise(SIGTERM); });
        QTimer::singleShot(5000, &dialog, &QDialog::accept); // only if the request went unheard
        dialog.exec();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!window.isVisible());
    }
};

ZELTO_TEST_MAIN(ApplicationTest)
#include "tst_application.moc"
