// The application object and its general error handler: no exception crosses the event loop.
// An error that escapes an event handler is shown through the operator; the handler that threw
// does not resume and the program goes on.
// A request from outside to end the program (SIGTERM, SIGINT, SIGHUP; on Windows the end of the
// session or the console's closing) closes every window, as the operator would with their close
// boxes: an update run under way stops, and the program ends the way it does for "Sair".
#pragma once

#include <QApplication>

namespace zu {
class Operator;
}

class ZeltoApplication final : public QApplication
{
    Q_OBJECT
public:
    ZeltoApplication(int& argc, char** argv, zu::Operator& op);

    bool notify(QObject* receiver, QEvent* event) override;

    zu::Operator& operatorSeam() const { return m_operator; }
    // Runs a piece of work the way an event handler runs: errors end up in the general handler.
    template <typename F> void guarded(F&& work)
    {
        try {
            work();
        } catch (...) {
            handleCurrentException();
        }
    }
    void handleCurrentException();

private:
    void endOnRequest(const QString& what);

    zu::Operator& m_operator;
};
