// Requests from outside to end the program: SIGINT, SIGTERM and SIGHUP on Linux; on Windows the end
// of the operator's session (WM_ENDSESSION) and the closing of an attached console. They arrive as a
// Qt signal on the thread that made the notifier, from its event loop (nested loops included), so the
// program ends through its own way out: a run under way stops as it does for the close box.
#pragma once

#include <QObject>

#include <memory>

namespace zu::sys {

class TerminationNotifier final : public QObject
{
    Q_OBJECT

public:
    // One per process: installs the handlers, which stay until the notifier is destroyed (the
    // previous ones are put back then). A second notifier while one exists throws zu::Error.
    explicit TerminationNotifier(QObject* parent = nullptr);
    ~TerminationNotifier() override;

    // On Windows the system ends the process soon after the session's end was announced or the console
    // closed; the handler holds it back (for at most about 9 seconds) until the program says it has
    // finished its way out with this. Elsewhere it does nothing.
    void finished();

    // Whether a step that must not be cut is under way (see UncuttableStep).
    static bool uncuttableStepUnderWay();

signals:
    // `what` names the request for the log ("SIGTERM", "fim da sessão", ...). Raised once per request.
    void requested(const QString& what);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Marks, for as long as it lives, a step that must not be cut: a file taking another's place, the
// unpack of the new program, the database scripts. While one is under way, a Windows session that
// wants to end is asked to wait (the query is answered "not yet", with the reason shown to the
// operator) and the program is told to stop at its next safe point. From any thread.
class UncuttableStep final
{
public:
    UncuttableStep();
    ~UncuttableStep();
    UncuttableStep(const UncuttableStep&) = delete;
    UncuttableStep& operator=(const UncuttableStep&) = delete;
};

} // namespace zu::sys
