// Detached start: posix_spawn into a new session on POSIX systems, CreateProcessW on Windows.
// The child stays ours, so its end can be learnt later (waitpid / the process handle).
#include "platform/system/process.h"

#include "platform/core/error.h"
#include "platform/system/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;
#endif

namespace zu::sys {

#ifdef _WIN32

namespace {

class WindowsProcess final : public StartedProcess
{
public:
    // Takes ownership of the process handle, which the destructor closes. Closing it does not end
    // the program. Copying is disabled because two owners would close the same handle twice.
    WindowsProcess(HANDLE process, DWORD id) : m_process(process), m_id(id) {}
    ~WindowsProcess() override { CloseHandle(m_process); }
    WindowsProcess(const WindowsProcess&) = delete;
    WindowsProcess& operator=(const WindowsProcess&) = delete;

    qint64 processId() const override { return m_id; }
    bool finished() override { return WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0; }
    std::optional<int> exitCode() override
    {
        // A running process would report STILL_ACTIVE (259) as its code, which looks like a real
        // exit code, so the end is checked first.
        if (!finished())
            return std::nullopt;
        DWORD code = 0;
        if (!GetExitCodeProcess(m_process, &code))
            return std::nullopt;
        return static_cast<int>(code);
    }
    bool waitForFinished(int msecs) override
    {
        return WaitForSingleObject(m_process, msecs < 0 ? INFINITE : static_cast<DWORD>(msecs)) ==
               WAIT_OBJECT_0;
    }
    void kill() override
    {
        if (finished())
            return;
        TerminateProcess(m_process, 1);
        // TerminateProcess only starts the termination, so this wait makes sure the process has
        // ended before kill() returns.
        WaitForSingleObject(m_process, INFINITE);
    }

private:
    HANDLE m_process;
    DWORD m_id;
};

} // namespace

// The block CreateProcessW takes: "NAME=value" strings, each ended by a zero, and one zero more.
std::wstring environmentBlock(const QList<std::pair<QString, QString>>& added)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : added)
        environment.insert(name, value);
    std::wstring block;
    for (const QString& entry : environment.toStringList()) {
        block += entry.toStdWString();
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

std::unique_ptr<StartedProcess> startDetached(const ProgramCommand& command, const QString& workingFolder)
{
    const QString program = QDir::toNativeSeparators(command.program);
    // The program sees its own quoted path as the first word, then the argument text as given.
    QString commandLine = u'"' + program + u'"';
    if (!command.windowsArguments.isEmpty())
        commandLine += u' ' + command.windowsArguments;
    std::wstring line = commandLine.toStdWString();
    const std::wstring application = program.toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(workingFolder).toStdWString();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    std::wstring environment;
    if (!command.environment.isEmpty())
        environment = environmentBlock(command.environment);
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : environment.data(),
                        workingFolder.isEmpty() ? nullptr : folder.c_str(), &startup, &info)) {
        const long code = static_cast<long>(GetLastError());
        throw zu::Error(command.program + QStringLiteral(": ") + systemErrorText(code), {code});
    }
    CloseHandle(info.hThread);
    return std::make_unique<WindowsProcess>(info.hProcess, info.dwProcessId);
}

#else

namespace {

class PosixProcess final : public StartedProcess
{
public:
    explicit PosixProcess(pid_t pid) : m_pid(pid) {}
    ~PosixProcess() override
    {
        // Reap it if it is already gone; a running child is left alone and outlives us.
        finished();
    }
    PosixProcess(const PosixProcess&) = delete;
    PosixProcess& operator=(const PosixProcess&) = delete;

    qint64 processId() const override { return m_pid; }

    // Once the end is recorded, waitpid is not called again: after reaping, the system may give
    // the same pid to another process.
    bool finished() override
    {
        if (!m_ended)
            reap(WNOHANG);
        return m_ended;
    }

    std::optional<int> exitCode() override
    {
        // `m_status` stays empty when the child was reaped elsewhere, and WIFEXITED is false after
        // a signal. A program that calls exit(3) gives 3; one ended by SIGKILL gives an empty
        // result.
        if (!finished() || !m_status || !WIFEXITED(*m_status))
            return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

    bool waitForFinished(int msecs) override
    {
        if (finished())
            return true;
        if (msecs < 0) {
            // With options 0 waitpid blocks until the child ends, which serves as the unlimited
            // wait.
            reap(0);
            return m_ended;
        }
#ifdef SYS_pidfd_open
        // A pidfd lets us wait with a limit without polling in a loop.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        // A pidfd becomes readable when its process ends. If the kernel offers none, the timed
        // loop below takes over.
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            int ready = 0;
            do
                ready = poll(&entry, 1, msecs);
            while (ready < 0 && errno == EINTR);
            close(pidfd);
            // The result of poll() is not used directly: finished() also reaps the child and
            // records its status, and gives false after a timeout.
            return finished();
        }
#endif
        // The steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
        while (!finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // One more check catches a child that ended during the last sleep.
        return finished();
    }

    void kill() override
    {
        // A reaped pid may already belong to another process, so no signal is sent once the end is
        // known. Until it is reaped, the child keeps its pid reserved.
        if (finished())
            return;
        // The leader of its own session and group: whatever it started goes with it.
        ::kill(-m_pid, SIGKILL);
        reap(0);
    }

private:
    void reap(int options)
    {
        int status = 0;
        pid_t result = 0;
        do
            result = waitpid(m_pid, &status, options);
        while (result < 0 && errno == EINTR);
        // With WNOHANG waitpid returns 0 while the child still runs; neither branch then applies
        // and the state stays as it is.
        if (result == m_pid) {
            m_ended = true;
            m_status = status;
        } else if (result < 0 && errno == ECHILD) {
            m_ended = true; // reaped elsewhere: how it ended can no longer be known
        }
    }

    pid_t m_pid;
    bool m_ended = false;
    std::optional<int> m_status;
};

// Ties both spawn objects to a scope, so they are released on a normal return and also when
// startDetached throws.
class SpawnSettings final
{
public:
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

} // namespace

std::unique_ptr<StartedProcess> startDetached(const ProgramCommand& command, const QString& workingFolder)
{
    // Resolved here: the working-folder change happens in the child before the program is found.
    const QByteArray program = QFile::encodeName(QFileInfo(command.program).absoluteFilePath());
    std::vector<QByteArray> arguments{program};
    for (const QString& argument : command.arguments)
        arguments.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    SpawnSettings settings;
    // Its own session: no terminal hang-up or group signal aimed at the updater reaches it.
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setflags(&settings.attributes, flags);
    posix_spawnattr_setsigmask(&settings.attributes, &none);
    posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
    posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray folder = QFile::encodeName(workingFolder);
    if (!workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&settings.actions, folder.constData());

    // This process's environment, with the command's own variables in place of any of the same name.
    std::vector<QByteArray> variables;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        const QByteArray name = variable.left(variable.indexOf('='));
        const bool replaced =
            std::any_of(command.environment.begin(), command.environment.end(),
                        [&name](const auto& added) { return added.first.toLocal8Bit() == name; });
        if (!replaced)
            variables.push_back(variable);
    }
    for (const auto& [name, value] : command.environment)
        variables.push_back(name.toLocal8Bit() + '=' + value.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.constData(), &settings.actions, &settings.attributes,
                                   argv.data(), envp.data());
    if (failed != 0)
        throw zu::Error(
            command.program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(failed)), {failed});
    return std::make_unique<PosixProcess>(pid);
}

#endif

} // namespace zu::sys
