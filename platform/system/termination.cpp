#include "platform/system/termination.h"

#include "platform/core/error.h"

#include <QCoreApplication>

#include <atomic>

#ifdef _WIN32
#include <QAbstractNativeEventFilter>

#include <windows.h>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zu::sys {

namespace {
std::atomic<TerminationNotifier*> g_instance{nullptr};
std::atomic<int> g_uncuttable{0};
} // namespace

UncuttableStep::UncuttableStep()
{
    ++g_uncuttable;
}

UncuttableStep::~UncuttableStep()
{
    --g_uncuttable;
}

bool TerminationNotifier::uncuttableStepUnderWay()
{
    return g_uncuttable.load() > 0;
}

#ifdef _WIN32

namespace {

HANDLE g_finished = nullptr; // set once the program has finished its way out

void announce(const QString& what)
{
    if (TerminationNotifier* notifier = g_instance.load())
        QMetaObject::invokeMethod(notifier, "requested", Qt::QueuedConnection, Q_ARG(QString, what));
}

// Runs on a thread of its own that the system starts; returning lets the system end the process.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        announce(QStringLiteral("console event %1").arg(event));
        WaitForSingleObject(g_finished, 9000);
        return TRUE;
    default:
        return FALSE;
    }
}

// Shown by Windows beside the program while it asks the session to wait.
const wchar_t kBlockReason[] = L"Atualização em andamento: aguarde o fim da etapa atual.";

// The session's end reaches a windowed program as messages to its windows: first the question
// (WM_QUERYENDSESSION), then the end itself (WM_ENDSESSION).
class SessionEndFilter final : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            // In the middle of a step that must not be cut: not yet, and why; the program is told
            // now, stops at its next safe point and ends, and Windows then goes on with the
            // session's end. Otherwise the session may end, and the program hears of it only if it
            // does (WM_ENDSESSION): another program may still call it off.
            if (TerminationNotifier::uncuttableStepUnderWay()) {
                announce();
                if (ShutdownBlockReasonCreate(msg->hwnd, kBlockReason))
                    m_blocked = msg->hwnd;
                *result = FALSE;
            } else {
                *result = TRUE;
            }
            return true;
        }
        if (msg->message != WM_ENDSESSION || !msg->wParam || m_ended)
            return false;
        m_ended = true;
        announce();
        // The process ends when this message has been answered: let the program stop first.
        const DWORD start = GetTickCount();
        while (WaitForSingleObject(g_finished, 0) == WAIT_TIMEOUT && GetTickCount() - start < 9000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        *result = 0;
        return true;
    }

    void unblock()
    {
        if (m_blocked) {
            ShutdownBlockReasonDestroy(m_blocked);
            m_blocked = nullptr;
        }
    }

private:
    void announce()
    {
        if (m_announced)
            return;
        m_announced = true;
        if (TerminationNotifier* notifier = g_instance.load())
            emit notifier->requested(QStringLiteral("fim da sessão"));
    }

    bool m_announced = false;
    bool m_ended = false;
    HWND m_blocked = nullptr;
};

} // namespace

struct TerminationNotifier::Private
{
    SessionEndFilter filter;
};

TerminationNotifier::TerminationNotifier(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    TerminationNotifier* expected = nullptr;
    if (!g_instance.compare_exchange_strong(expected, this))
        throw Error(QStringLiteral("A termination notifier exists already."));
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installNativeEventFilter(&d->filter);
}

TerminationNotifier::~TerminationNotifier()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(&d->filter);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    finished();
    g_instance = nullptr;
    CloseHandle(g_finished);
    g_finished = nullptr;
}

void TerminationNotifier::finished()
{
    d->filter.unblock();
    if (g_finished)
        SetEvent(g_finished);
}

#else

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int g_pipe[2] = {-1, -1}; // the handler writes the signal's number, the event loop reads it

void onSignal(int signal)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace

struct TerminationNotifier::Private
{
    std::unique_ptr<QSocketNotifier> reader;
    struct sigaction previous[std::size(kSignals)] = {};
};

TerminationNotifier::TerminationNotifier(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    TerminationNotifier* expected = nullptr;
    if (!g_instance.compare_exchange_strong(expected, this))
        throw Error(QStringLiteral("A termination notifier exists already."));
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_instance = nullptr;
        throw Error(QStringLiteral("Cannot watch for termination signals: %1").arg(qt_error_string(errno)));
    }
    d->reader = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(d->reader.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1)
            emit requested(signalName(static_cast<unsigned char>(byte)));
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &d->previous[i]);
}

TerminationNotifier::~TerminationNotifier()
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &d->previous[i], nullptr);
    d->reader.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_instance = nullptr;
}

void TerminationNotifier::finished() {}

#endif

} // namespace zu::sys
