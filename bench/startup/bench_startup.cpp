// Start-up: from the start of the updater's process to the gate's window being mapped, seen from
// outside on the X server of a private Xvfb, against a minimal Qt Widgets program that shows one
// dialog with the gate's texts (target: <= 1.3 x; bench_startup_reference_empty, given as
// --reference, shows an empty one). The window is caught by the server's own map event (MapNotify on the
// root window, which is every top-level window's parent without a window manager): polling with
// `xdotool search --sync` would only look every 0.5 s.
// Usage: bench_startup [--rounds N] [--updater PATH --title TITLE] [--reference PATH]; the two
// programs alternate, after a warm-up round each, and the medians are compared. The paths let a
// variant of either program be measured the same way.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/select.h>

// Xlib last: its macros (None, Bool, Status...) would clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

struct Program
{
    const char* label;
    QString path;
    std::string title; // UTF-8, as _NET_WM_NAME carries it
    std::vector<double> times;
};

// Reads a UTF-8 string property; empty when absent.
std::string textProperty(Display* display, Window window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr && format == 8)
        value.assign(reinterpret_cast<const char*>(data), items);
    if (data != nullptr)
        XFree(data);
    return value;
}

class XWatcher
{
public:
    explicit XWatcher(const QString& display)
    {
        m_display = XOpenDisplay(display.toLocal8Bit().constData());
        if (m_display == nullptr)
            throw std::runtime_error("cannot open the display");
        XSelectInput(m_display, XDefaultRootWindow(m_display), SubstructureNotifyMask);
        m_netWmName = XInternAtom(m_display, "_NET_WM_NAME", False);
        XSync(m_display, False);
    }
    ~XWatcher() { XCloseDisplay(m_display); }
    XWatcher(const XWatcher&) = delete;
    XWatcher& operator=(const XWatcher&) = delete;

    // Waits for a top-level window titled `title` to be mapped; false after timeoutMs.
    bool waitForMap(const std::string& title, const QElapsedTimer& clock, qint64 timeoutMs)
    {
        while (clock.elapsed() < timeoutMs) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == MapNotify &&
                    textProperty(m_display, event.xmap.window, m_netWmName) == title)
                    return true;
            }
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(XConnectionNumber(m_display), &fds);
            timeval wait{0, 20'000};
            select(XConnectionNumber(m_display) + 1, &fds, nullptr, nullptr, &wait);
        }
        return false;
    }

    void drain()
    {
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

private:
    Display* m_display = nullptr;
    Atom m_netWmName = 0;
};

// Starts the program, waits for its window, ends it. Seconds from start to map.
double measure(XWatcher& watcher, const Program& program, const QProcessEnvironment& env,
               const QString& folder)
{
    watcher.drain();
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program.path, {});
    const bool mapped = watcher.waitForMap(program.title, clock, 30'000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    process.kill();
    process.waitForFinished();
    if (!mapped)
        throw std::runtime_error(std::string(program.label) + ": no window within 30 s");
    return seconds;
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
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Measured rounds."), QStringLiteral("N"),
                      QStringLiteral("15")});
    parser.addOption({QStringLiteral("updater"), QStringLiteral("The program measured."),
                      QStringLiteral("PATH"), QStringLiteral(ZELTO_UPDATER)});
    parser.addOption({QStringLiteral("title"), QStringLiteral("Its window's title."), QStringLiteral("TITLE"),
                      QStringLiteral("Atualização")});
    parser.addOption({QStringLiteral("reference"), QStringLiteral("The reference program."),
                      QStringLiteral("PATH"), QStringLiteral(ZELTO_REFERENCE)});
    parser.process(app);
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

    QTemporaryDir folder; // an empty working folder: no saved script, so the gate shows normally
    QDir(folder.path()).mkpath(QStringLiteral("xdg"));
    // The updater ends before its gate without a usable settings file: the two hosts it cannot do
    // without are enough.
    QFile settings(folder.filePath(QStringLiteral("zeltoupdate.ini")));
    if (!settings.open(QIODevice::WriteOnly) ||
        settings.write("[ftp]\nhost=127.0.0.1\n[scripts]\nhost=127.0.0.1\n") < 0) {
        std::fprintf(stderr, "bench_startup: cannot write the settings file\n");
        return 1;
    }
    settings.close();
    settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(folder.filePath(QStringLiteral("xdg")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // -displayfd 1: Xvfb picks a free display and writes its number on its standard output.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    QByteArray number;
    while (!number.contains('\n') && xvfb.waitForReadyRead(30'000))
        number += xvfb.readAllStandardOutput();
    if (!number.contains('\n')) {
        std::fprintf(stderr, "bench_startup: Xvfb did not start\n");
        return 1;
    }
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("xdg")));
    env.insert(QStringLiteral("ZELTOUPDATE_INI"), folder.filePath(QStringLiteral("zeltoupdate.ini")));

    Program updater{"zeltoupdate",
                    parser.value(QStringLiteral("updater")),
                    parser.value(QStringLiteral("title")).toStdString(),
                    {}};
    Program reference{"reference", parser.value(QStringLiteral("reference")), "Referência", {}};
    int status = 0;
    try {
        XWatcher watcher(display);
        // Warm-up: libraries and fonts into the page cache.
        measure(watcher, updater, env, folder.path());
        measure(watcher, reference, env, folder.path());
        for (int round = 0; round < rounds; ++round) {
            Program& first = round % 2 ? reference : updater;
            Program& second = round % 2 ? updater : reference;
            first.times.push_back(measure(watcher, first, env, folder.path()));
            second.times.push_back(measure(watcher, second, env, folder.path()));
        }
        const double u = median(updater.times);
        const double r = median(reference.times);
        std::printf("start to window mapped, median of %d: zeltoupdate %.1f ms, reference %.1f ms\n", rounds,
                    u * 1000, r * 1000);
        std::printf("ratio zeltoupdate/reference: %.3f (target <= 1.30: %s)\n", u / r,
                    u / r <= 1.30 ? "met" : "NOT met");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        status = 1;
    }
    xvfb.terminate();
    xvfb.waitForFinished();
    return status;
}
