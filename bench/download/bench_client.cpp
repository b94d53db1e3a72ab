// Where a download's time goes, the FTP client alone against vsftpd on loopback into /dev/shm, with
// the curl command line as the reference in the same run (alternating rounds, rates as vsftpd logs
// them):
//   quiet    the client with no work handler;
//   window   a work handler that keeps the thread busy for --handler-ms on every work event, as a
//            window that repaints does: the bytes keep coming on the worker thread meanwhile.
// Also how many work events a download raises. Runs as root (vsftpd logs in a throw-away user).
// Usage: bench_client [--size MB] [--rounds N] [--handler-ms MS]
#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"
#include "tests/support/ftpserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using zu::ftp::FtpClient;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The rate vsftpd logged for its last download, in MB/s.
double lastRate(const VsftpdTestServer& server)
{
    static const QRegularExpression rate(QStringLiteral(R"(OK DOWNLOAD: .* ([0-9.]+)Kbyte/sec)"));
    double kb = 0;
    // Every matching line overwrites the value, so the last download in the log wins; with no
    // match the rate stays 0.
    for (const QString& line : server.log().split(u'\n')) {
        const QRegularExpressionMatch m = rate.match(line);
        if (m.hasMatch())
            kb = m.captured(1).toDouble();
    }
    return kb / 1024;
}

// Sorts its own copy of the list, which must not be empty. Three values give the one at index 1;
// four give the mean of those at indexes 1 and 2.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("file size in MB"),
                                        QStringLiteral("MB"), QStringLiteral("1024"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("rounds"),
                                          QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption handlerOption(QStringLiteral("handler-ms"),
                                           QStringLiteral("busy time of the window handler per work event"),
                                           QStringLiteral("MS"), QStringLiteral("5"));
    parser.addOptions({sizeOption, roundsOption, handlerOption});
    parser.process(app);
    const qint64 size = parser.value(sizeOption).toLongLong() * kMiB;
    // Zero, a negative number or text that is no number ends up as one round, so last() and
    // median() below have a value to work on.
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int handlerMs = parser.value(handlerOption).toInt();

    QString why;
    if (!VsftpdTestServer::available(&why)) {
        std::fprintf(stderr, "bench_client: %s\n", qPrintable(why));
        return 1;
    }
    // Both folders lie in memory, which keeps disk speed out of the rates. They are declared
    // before the server and so are removed after it is destroyed, on the early returns too.
    QTemporaryDir served(QStringLiteral("/dev/shm/zelto-bench-client-XXXXXX"));
    QTemporaryDir target(QStringLiteral("/dev/shm/zelto-bench-target-XXXXXX"));
    // The checks run in this order: valid folders, then permissions, then the file. QTemporaryDir
    // gives access to its owner alone, so others must be allowed to enter and list the folder
    // before another user can be served from it.
    if (!served.isValid() || !target.isValid() ||
        !QFile::setPermissions(served.path(),
                               QFile::permissions(served.path()) | QFile::ExeOther | QFile::ReadOther) ||
        !writeServedFile(served.filePath(QStringLiteral("Base.dat")), size)) {
        std::fprintf(stderr, "bench_client: cannot make the file in /dev/shm\n");
        return 1;
    }
    VsftpdTestServer server(served.path());
    if (!server.start()) {
        std::fprintf(stderr, "bench_client: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString local = target.filePath(QStringLiteral("Base.dat"));

    const auto curlRound = [&] {
        QFile::remove(local);
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-u"), server.user() + u':' + server.password(),
                    QStringLiteral("-o"), local,
                    QStringLiteral("ftp://127.0.0.1:%1/Base.dat").arg(server.port())});
        // -1 waits without a time limit, as a large file may take longer than the default 30
        // seconds. A failure is thrown as zu::Error and ends the benchmark in main()'s handler.
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
            throw zu::Error(
                QStringLiteral("curl failed: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
        return lastRate(server);
    };
    // Shared by all client rounds and reset by each one, so a count that is still needed must be
    // copied before the next round starts.
    int workEvents = 0;
    const auto clientRound = [&](bool window) {
        QFile::remove(local);
        FtpClient client;
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(server.port());
        client.setUsername(server.user());
        client.setPassword(server.password());
        workEvents = 0;
        // The quiet round is connected as well, but its handler only counts and returns.
        QObject::connect(&client, &FtpClient::work, &client, [&](FtpClient::WorkMode, qint64) {
            ++workEvents;
            if (!window)
                return;
            QElapsedTimer busy;
            busy.start();
            // Spins instead of sleeping, so the thread stays occupied as it would be while
            // painting. With 5 ms, 200 events add up to at least one second of busy time.
            while (busy.elapsed() < handlerMs) {
            }
            // Delivers what queued up during the busy time, as a window's handler would.
            QCoreApplication::processEvents();
        });
        client.connectToHost();
        client.get(QStringLiteral("Base.dat"), local);
        client.disconnectFromHost();
        return lastRate(server);
    };

    try {
        QList<double> quiet, window, reference;
        int quietEvents = 0;
        for (int round = 0; round < rounds; ++round) {
            // Alternating order, so that neither side always runs on a warmer machine.
            if (round % 2 == 0) {
                reference << curlRound();
                quiet << clientRound(false);
                // Copied at once: in even rounds the window round that follows resets the counter.
                quietEvents = workEvents;
                window << clientRound(true);
            } else {
                window << clientRound(true);
                quiet << clientRound(false);
                quietEvents = workEvents;
                reference << curlRound();
            }
            std::printf(
                "round %d: curl %.0f MB/s, client quiet %.0f MB/s, client with a %d ms handler %.0f MB/s\n",
                round + 1, reference.last(), quiet.last(), handlerMs, window.last());
            // Shows each round as it ends, even when the output goes to a pipe or a file, where it
            // would otherwise be buffered.
            std::fflush(stdout);
        }
        QList<double> quietRatios, windowRatios;
        for (int i = 0; i < rounds; ++i) {
            // Each round appends one value to each list, so index i is the same round in all
            // three. Dividing within a round cancels slow drifts of the machine's speed: 1900 MB/s
            // against curl's 2000 gives 0.95.
            quietRatios << quiet[i] / reference[i];
            windowRatios << window[i] / reference[i];
        }
        std::printf("%lld MB from vsftpd into /dev/shm, %d rounds, median ratios against curl:\n",
                    size / kMiB, rounds);
        // The figure is the median of the ratios, not the ratio of two medians, so one disturbed
        // round among several hardly moves it. The event count comes from the last quiet round
        // alone.
        std::printf("  client, no handler:              %.3f (%d work events in the last download)\n",
                    median(quietRatios), quietEvents);
        std::printf("  client, %2d ms busy per event:    %.3f\n", handlerMs, median(windowRatios));
    } catch (const zu::Error& e) {
        // An error in any round skips the summary; the lines of the rounds already finished have
        // been printed.
        std::fprintf(stderr, "bench_client: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
