// A hostile listing over loopback: the pyftpdlib test server lists N made-up entries (100,000 by
// default), fetched and parsed by FtpClient::list() against the same listing fetched by the curl
// command line (LIST, written to /dev/null) in the same run, alternating. Prints the median times,
// their ratio (client / curl) and the peak memory of each: the client's as the growth of this
// process's high-water mark over its size before the first listing, curl's as its own maximum
// resident size. Targets: seconds, not minutes, and well under 100 MB.
// Usage: bench_listing [--entries N] [--rounds N]
#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"
#include "tests/support/ftpserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

using zu::ftp::FtpClient;

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// One session as the update run has it: connect, list, disconnect. Returns seconds.
double clientList(const FtpTestServer& server, size_t expected)
{
    FtpClient client;
    server.aim(client);
    QElapsedTimer timer;
    timer.start();
    client.connectToHost();
    const zu::ftp::Listing listing = client.list();
    client.disconnectFromHost();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (listing.entries.size() != expected)
        throw zu::Error(QStringLiteral("the client listed %1 entries").arg(listing.entries.size()));
    return seconds;
}

double curlList(const FtpTestServer& server)
{
    QString error;
    const double seconds = server.curlSeconds(QStringLiteral("/"), QStringLiteral("/dev/null"), &error);
    if (seconds < 0)
        throw zu::Error(error);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption entriesOption(QStringLiteral("entries"), QStringLiteral("entries listed"),
                                           QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("rounds"),
                                          QStringLiteral("N"), QStringLiteral("5"));
    parser.addOptions({entriesOption, roundsOption});
    parser.process(app);
    const int entries = std::max(1, parser.value(entriesOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QTemporaryDir root;
    FtpTestServer::Options options;
    options.listingEntries = entries;
    FtpTestServer server(root.path(), options);
    if (!root.isValid() || !server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }

    try {
        const qint64 before = statusKiB("VmRSS");
        QList<double> clientTimes;
        QList<double> curlTimes;
        for (int round = 0; round < rounds; ++round) {
            clientTimes << clientList(server, size_t(entries));
            curlTimes << curlList(server);
            std::printf("round %d: client %.2f s, curl %.2f s\n", round + 1, clientTimes.last(),
                        curlTimes.last());
        }
        const qint64 peak = statusKiB("VmHWM");
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children); // curl's rounds; the server is still running
        std::sort(clientTimes.begin(), clientTimes.end());
        std::sort(curlTimes.begin(), curlTimes.end());
        const double client = clientTimes[rounds / 2];
        const double curl = curlTimes[rounds / 2];
        std::printf("listing of %d entries, median of %d rounds: client %.2f s, curl %.2f s, ratio %.2f "
                    "(client / curl)\n",
                    entries, rounds, client, curl, client / curl);
        std::printf(
            "peak memory: client +%.1f MB over its %.1f MB before listing (target well under 100 MB), "
            "curl %.1f MB\n",
            (peak - before) / 1024.0, before / 1024.0, children.ru_maxrss / 1024.0);
    } catch (const zu::Error& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
