// Benchmarks of the FTP client over loopback, against the pyftpdlib test server:
//  1. throughput of a 200 MB download, with a work handler that processes pending events on every
//     piece, against the curl command line on the same server in the same run (target: >= 0.95);
//  2. resident memory after a 1 GB download against after a 1 MB download (target: within 20 MB).
// Usage: bench_ftp [--size MB] [--big MB] [--rounds N]. The files live in temporary folders that are
// removed at the end; the throughput downloads land in memory (/dev/shm) so that the disk's
// write-back does not decide the race.
#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"
#include "tests/support/ftpserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using zu::ftp::FtpClient;

namespace {

// Both size options are multiplied by this, so a printed MB means 1,048,576 bytes.
constexpr qint64 kMiB = 1024 * 1024;

// Reads this process's own VmRSS line, or returns -1 if the file or the line cannot be read. The
// whole file is read in one go because files under /proc report a size of zero.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The kernel pads the number and adds a unit: "VmRSS:\t   12345 kB" loses its six-character
    // label, is trimmed to "12345 kB", and its first word gives 12345.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// One whole session, as the update run has it: connect, download, disconnect. Returns seconds.
double clientDownload(const FtpTestServer& server, const QString& name, const QString& target)
{
    // The client lives just for this call, so its buffers are gone before main() samples the
    // resident memory.
    FtpClient client;
    client.setHost(FtpTestServer::host());
    client.setPort(server.port());
    client.setUsername(server.options().user);
    client.setPassword(server.options().password);
    // Without a handler the client would skip the event processing that a real caller pays for,
    // and the comparison with curl would flatter it.
    QObject::connect(&client, &FtpClient::work, &client, [] { QCoreApplication::processEvents(); });
    QElapsedTimer timer;
    // Started after the settings are in place: connecting, logging in and disconnecting count, as
    // they do in curl's time.
    timer.start();
    client.connectToHost();
    client.get(name, target);
    client.disconnectFromHost();
    return timer.nsecsElapsed() / 1e9;
}

// Times a curl process from its launch to its exit, so process start-up is part of the result.
// Throws zu::Error if curl cannot start or returns a nonzero code.
double curlDownload(const FtpTestServer& server, const QString& name, const QString& target)
{
    const QString address =
        QStringLiteral("ftp://%1:%2/%3").arg(FtpTestServer::host()).arg(server.port()).arg(name);
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    // -s drops the progress meter while -S keeps error messages, which the exception below quotes.
    // The "*" for --noproxy makes curl ignore any proxy set in the environment, so the transfer
    // stays on loopback.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                QStringLiteral("--user"), server.options().user + u':' + server.options().password,
                QStringLiteral("-o"), target, address});
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        throw zu::Error(
            QStringLiteral("curl failed: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("throughput file, MB"),
                                        QStringLiteral("MB"), QStringLiteral("200"));
    const QCommandLineOption bigOption(QStringLiteral("big"), QStringLiteral("memory file, MB"),
                                       QStringLiteral("MB"), QStringLiteral("1024"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("throughput rounds"),
                                          QStringLiteral("N"), QStringLiteral("7"));
    parser.addOptions({sizeOption, bigOption, roundsOption});
    parser.process(app);
    const qint64 size = parser.value(sizeOption).toLongLong() * kMiB;
    const qint64 big = parser.value(bigOption).toLongLong() * kMiB;
    // Text that is not a number parses as 0, and one round is the least that the indexing of the
    // sorted times below can work with.
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QTemporaryDir folder;
    // This folder takes the throughput downloads; the general temporary folder is the fallback
    // where /dev/shm does not exist.
    QTemporaryDir memory(QDir(QStringLiteral("/dev/shm")).exists()
                             ? QStringLiteral("/dev/shm/bench_ftp-XXXXXX")
                             : QDir::tempPath() + QStringLiteral("/bench_ftp-XXXXXX"));
    const QString root = folder.filePath(QStringLiteral("root"));
    const QString local = folder.filePath(QStringLiteral("local"));
    // The order matters: the || chain stops at the first failure, so nothing is written unless
    // both temporary folders are valid and root exists.
    if (!folder.isValid() || !memory.isValid() || !QDir().mkpath(root) || !QDir().mkpath(local) ||
        !writeServedFile(root + QStringLiteral("/throughput.bin"), size) ||
        !writeServedFile(root + QStringLiteral("/small.bin"), kMiB) ||
        !writeServedFile(root + QStringLiteral("/big.bin"), big)) {
        std::fprintf(stderr, "cannot create the files in %s\n", qPrintable(folder.path()));
        return 1;
    }
    // Declared after the folders, so it is destroyed before the files it serves are removed.
    FtpTestServer server(root);
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }

    try {
        // Alternating rounds; the machine is shared, so both the best and the median round count.
        QList<double> clientTimes;
        QList<double> curlTimes;
        const QString target = memory.filePath(QStringLiteral("throughput.bin"));
        for (int round = 0; round < rounds; ++round) {
            clientTimes << clientDownload(server, QStringLiteral("throughput.bin"), target);
            // Removing the file makes curl create it afresh just as the client did, and frees the
            // memory it took in /dev/shm.
            QFile::remove(target);
            curlTimes << curlDownload(server, QStringLiteral("throughput.bin"), target);
            QFile::remove(target);
            std::printf("round %d: client %.0f MB/s, curl %.0f MB/s\n", round + 1,
                        size / kMiB / clientTimes.last(), size / kMiB / curlTimes.last());
        }
        // Ascending order puts the fastest round first and the median at rounds / 2: index 3 of
        // the default 7. With an even count that index is the slower of the two middle rounds.
        std::sort(clientTimes.begin(), clientTimes.end());
        std::sort(curlTimes.begin(), curlTimes.end());
        const double mb = double(size / kMiB);
        // Both sides move the same bytes, so curl's time over the client's equals the client's
        // speed over curl's. With curl at 0.50 s and the client at 0.52 s the ratio is 0.96.
        std::printf("throughput, %lld MB, best rounds: client %.0f MB/s, curl %.0f MB/s, ratio %.3f\n",
                    size / kMiB, mb / clientTimes.first(), mb / curlTimes.first(),
                    curlTimes.first() / clientTimes.first());
        std::printf("throughput, %lld MB, median rounds: client %.0f MB/s, curl %.0f MB/s, ratio %.3f "
                    "(target >= 0.95)\n",
                    size / kMiB, mb / clientTimes[rounds / 2], mb / curlTimes[rounds / 2],
                    curlTimes[rounds / 2] / clientTimes[rounds / 2]);

        // The small download goes first so that what any session allocates is already in the
        // baseline, and the difference shows what grows with the file's size.
        clientDownload(server, QStringLiteral("small.bin"), local + QStringLiteral("/small.bin"));
        const qint64 afterSmall = residentKiB();
        clientDownload(server, QStringLiteral("big.bin"), local + QStringLiteral("/big.bin"));
        const qint64 afterBig = residentKiB();
        // A transfer cut short would make the memory figure look better than it is, so the byte
        // count must match before anything is printed.
        if (QFile(local + QStringLiteral("/big.bin")).size() != big)
            throw zu::Error(QStringLiteral("the big download is incomplete"));
        std::printf("resident memory: %.1f MB after 1 MB, %.1f MB after %lld MB, difference %.1f MB "
                    "(target <= 20 MB)\n",
                    afterSmall / 1024.0, afterBig / 1024.0, big / kMiB, (afterBig - afterSmall) / 1024.0);
    } catch (const zu::Error& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
