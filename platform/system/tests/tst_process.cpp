// Detached start: own session, arguments handed over as given, the end learnt afterwards.
#include "platform/core/error.h"
#include "platform/system/process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

using namespace zu::sys;

namespace {

// With -c, sh takes the first argument after the script as $0. The fixed "sh" fills that place, so
// extra starts at $1: shell(script, {out}) hands out over as "$1".
ProgramCommand shell(const QString& script, const QStringList& extra = {})
{
    return {QStringLiteral("/bin/sh"),
            QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + extra,
            {}};
}

// A missing file reads as empty, which lets a test poll for a file that the child has yet to
// write.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Running: neither gone nor a zombie waiting for whoever inherited it.
bool running(pid_t pid)
{
    // Signal 0 is not delivered; it only asks whether the process exists. A zombie still exists,
    // hence the look at its state below.
    if (::kill(pid, 0) != 0)
        return false;
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The program name stands in parentheses and may itself hold blanks or a ")", so the last one
    // is sought. In "1234 (sleep) S 1" the state letter is two characters after it. Without a
    // readable stat file, the answer of kill() stands.
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 || stat.mid(end + 2, 1) != "Z";
}

} // namespace

class TestProcess final : public QObject
{
    Q_OBJECT

private slots:
    void exitCodeLearntAfterTheFact_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("code");
        QTest::newRow("ends well") << QStringLiteral("exit 0") << 0;
        QTest::newRow("ends with a failure code") << QStringLiteral("exit 3") << 3;
    }

    void exitCodeLearntAfterTheFact()
    {
        QFETCH(QString, script);
        QFETCH(int, code);
        const auto process = startDetached(shell(script));
        QTRY_VERIFY(process->finished());
        QCOMPARE(process->exitCode(), std::optional<int>(code));
        QCOMPARE(process->endedWell(), code == 0);
        // Asking again gives the same answer: the status is kept once reaped.
        QCOMPARE(process->exitCode(), std::optional<int>(code));
    }

    void runsInItsOwnSessionUntilItEnds()
    {
        const auto process = startDetached({QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, {}});
        const auto pid = static_cast<pid_t>(process->processId());
        QVERIFY(!process->finished());
        QVERIFY(!process->exitCode());
        // A process whose session number is its own pid leads that session, so the end of this
        // program's terminal session does not take it along.
        QCOMPARE(getsid(pid), pid);
        QVERIFY(getpgid(pid) != getpgrp());
        // A wait that runs out returns false and leaves the program running; the signal sent next
        // still finds it.
        QVERIFY(!process->waitForFinished(10));

        QCOMPARE(kill(pid, SIGTERM), 0);
        QVERIFY(process->waitForFinished(10000));
        QVERIFY(!process->exitCode()); // killed: it did not end well
        QVERIFY(!process->endedWell());
    }

    void argumentsReachTheProgramAsGiven()
    {
        QTemporaryDir dir;
        // A shell would split, expand or run each of these if the arguments were ever joined into
        // one command line.
        const QStringList tricky{QStringLiteral("a b"), QStringLiteral("$(touch pwned)"),
                                 QStringLiteral("; rm x"), QStringLiteral("\"q\"")};
        // The relative names "where" and "args" land in the test's folder only if the program was
        // started there. Quoted "$@" prints one line per argument, so four arguments must give
        // four lines.
        const auto process = startDetached(
            shell(QStringLiteral("pwd > where; printf '%s\\n' \"$@\" > args"), tricky), dir.path());
        QVERIFY(process->waitForFinished(10000));
        QVERIFY(process->endedWell());
        QCOMPARE(readAll(dir.filePath(QStringLiteral("where"))).trimmed(), QFile::encodeName(dir.path()));
        QCOMPARE(readAll(dir.filePath(QStringLiteral("args"))), (tricky.join(u'\n') + u'\n').toUtf8());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));
    }

    // A program that would never end is killed with whatever it started: nothing of it is left.
    // The command's own variables reach the program, in place of one of the same name, and this
    // process's environment stays as it was.
    void environmentOfTheCommandAlone()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("env.txt"));
        // Three cases: a variable set here only, one set on both sides and one set by the command
        // only. The child must see "kept", "the child" and "a b".
        qputenv("ZELTO_TEST_OWN", "kept");
        qputenv("ZELTO_TEST_SHARED", "this process");
        ProgramCommand command = shell(
            QStringLiteral(
                "printf '%s|%s|%s' \"$ZELTO_TEST_OWN\" \"$ZELTO_TEST_SHARED\" \"$ZELTO_TEST_NEW\" > \"$1\""),
            {out});
        command.environment = {{QStringLiteral("ZELTO_TEST_SHARED"), QStringLiteral("the child")},
                               {QStringLiteral("ZELTO_TEST_NEW"), QStringLiteral("a b")}};
        const auto process = startDetached(command);
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(readAll(out), QByteArray("kept|the child|a b"));
        QCOMPARE(qgetenv("ZELTO_TEST_SHARED"), QByteArray("this process"));
        QVERIFY(!qEnvironmentVariableIsSet("ZELTO_TEST_NEW"));
    }

    void killEndsItWithItsChildren()
    {
        QTemporaryDir dir;
        const QString childPid = dir.filePath(QStringLiteral("child"));
        // The shell writes the pid of its background sleep to $1 and then waits, so both processes
        // are alive when kill() comes.
        auto process = startDetached(shell(QStringLiteral("sleep 600 & echo $! > \"$1\"; wait"), {childPid}));
        // The redirection creates the file before the pid is in it, so the test waits for
        // contents, not for the file.
        QTRY_VERIFY(!readAll(childPid).trimmed().isEmpty());
        const pid_t child = readAll(childPid).trimmed().toInt();
        process->kill();
        // Checked once, without polling: after kill() returns, the program must already count as
        // ended.
        QVERIFY(process->finished());
        QVERIFY(!process->exitCode());
        QVERIFY(!process->endedWell());
        // The sleep is the shell's child, not this process's, so it cannot be waited for here. Its
        // end is polled, and a zombie counts as gone.
        QTRY_VERIFY(!running(child));
        process->kill(); // once ended, nothing happens
    }

    void missingProgramFailsToStart()
    {
        try {
            // The failure has to come from startDetached() itself, as an exception naming the
            // program, not later as an exit code.
            startDetached({QStringLiteral("/nonexistent/unar"), {}, {}});
            QFAIL("starting a missing program must fail");
        } catch (const zu::Error& error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("/nonexistent/unar: ")),
                     qPrintable(error.message()));
        }
    }
};

// No application object is made, so starting and waiting must work without one.
QTEST_APPLESS_MAIN(TestProcess)
#include "tst_process.moc"
