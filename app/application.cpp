#include "app/application.h"

#include "platform/core/error.h"
#include "platform/core/operator.h"
#include "platform/log/runlog.h"
#include "platform/system/termination.h"

#include <QPointer>
#include <QWidget>

#include <exception>

ZeltoApplication::ZeltoApplication(int& argc, char** argv, zu::Operator& op)
    : QApplication(argc, argv), m_operator(op)
{
    // The title every message box carries. No display name: on X11 it would be appended to
    // every window title.
    setApplicationName(QStringLiteral("ZeltoUpdate"));

    auto* termination = new zu::sys::TerminationNotifier(this);
    connect(termination, &zu::sys::TerminationNotifier::requested, this, &ZeltoApplication::endOnRequest);
    // The last window closes only once a run under way has stopped: the way out is then done, and
    // a session that waited for it may end.
    connect(this, &QGuiApplication::lastWindowClosed, termination, &zu::sys::TerminationNotifier::finished);
}

void ZeltoApplication::endOnRequest(const QString& what)
{
    zu::log::runLog().write(QStringLiteral("Pedido de término (%1): as janelas são fechadas").arg(what));
    // The main form stops a run under way when it closes and ends the program once the run has
    // stopped. Every window is asked, not only until the first refuses: the waiting window refuses
    // while the scripts run, and the main form must still hear it.
    // A window that closes may destroy others (the main form frees the waiting window).
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : topLevelWidgets())
        windows << window;
    for (const QPointer<QWidget>& window : std::as_const(windows))
        if (window && window->isVisible())
            window->close();
}

bool ZeltoApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleCurrentException();
        return false;
    }
}

void ZeltoApplication::handleCurrentException()
{
    try {
        throw;
    } catch (const zu::ProcessExit&) {
        // A test's operator ends the process this way: there is nothing to show.
    } catch (const zu::Error& e) {
        m_operator.showMessage(e.message());
    } catch (const std::exception& e) {
        m_operator.showMessage(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        m_operator.showMessage(QStringLiteral("Erro desconhecido."));
    }
}
