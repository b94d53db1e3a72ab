// Starting a program that outlives the updater, without waiting for it, while keeping the
// means to learn later how it ended.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace zu::sys {

// What to start. On Windows the command line is "\"" + program + "\" " + windowsArguments, as
// the program receives it; elsewhere `arguments` are handed over one by one (no shell).
struct ProgramCommand
{
    QString program;
    QStringList arguments;
    QString windowsArguments;
    // Variables added to (or replacing in) this process's environment for the program alone.
    QList<std::pair<QString, QString>> environment = {};
};

class StartedProcess
{
public:
    virtual ~StartedProcess() = default;

    virtual qint64 processId() const = 0;
    // True once the program has ended; never blocks.
    virtual bool finished() = 0;
    // The program's exit code once it has ended by itself; empty while it runs, or when it was
    // killed by a signal.
    virtual std::optional<int> exitCode() = 0;
    // Waits until the program ends, at most msecs milliseconds (-1: no limit); true when it ended.
    virtual bool waitForFinished(int msecs = -1) = 0;
    // Ends the program at once (on Linux with every process it started in its group) and waits for
    // its end. Its exit code is then empty on Linux, 1 on Windows; nothing happens once it has ended.
    virtual void kill() = 0;

    // Ended by itself with exit code 0.
    bool endedWell() { return exitCode() == 0; }
};

// Starts the program detached: in its own session with an empty standard input on Linux, in a new
// process group and a normal window on Windows, so that it goes on after the updater ends. The
// working folder is the current one when `workingFolder` is empty. Nothing waits for it; dropping
// the handle does not stop it. Throws zu::Error with the system's text when it cannot start.
std::unique_ptr<StartedProcess> startDetached(const ProgramCommand& command,
                                              const QString& workingFolder = {});

} // namespace zu::sys
