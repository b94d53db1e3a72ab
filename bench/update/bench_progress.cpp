// Throughput of a download over loopback through the update window's FTP client, with its progress
// handlers on a shown window, against a client with nothing connected, in the same run. Target:
// ratio >= 0.95. Written on every piece (as first built), the labels and the pending events cost
// about half the speed here; hence the handler refreshes them at most every 20 ms.
// Usage: bench_progress [--size MB] [--rounds N]. Files live in temporary folders removed at the
// end; the downloads land in memory (/dev/shm) so that the disk's write-back does not decide.
#include "platform/core/error.h"
#include "platform/core/operator.h"
#include "platform/ftp/ftpclient.h"
#include "platform/settings/settings.h"
#include "tests/support/ftpserver.h"
#include "update/frmzeltoupdate.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using zu::ftp::FtpClient;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

class SilentOperator final : public zu::Operator
{
public:
    void showMessage(const QString&) override {}
    void showInformation(const QString&) override {}
    void openAddress(const QString&) override {}
    void sleep(int) override {}
    [[noreturn]] void exitProcess(int code) override { throw zu::ProcessExit(code); }
};

// Keeps the window open: its preparation, without a gate, would close it.
class KeepOpen final : public QObject
{
protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Close; }
};

void open(FtpClient& client, const FtpTestServer& server)
{
    client.setHost(FtpTestServer::host());
    client.setPort(server.port());
    client.setUsername(server.options().user);
    client.setPassword(server.options().password);
    client.connectToHost();
    client.changeDir(QStringLiteral("tarvessimoro"));
}

double timedGet(FtpClient& client, const QString& target)
{
    QElapsedTimer timer;
    timer.start();
    client.get(QStringLiteral("big.bin"), target);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile::remove(target);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("size"), QStringLiteral("file size in MB"), QStringLiteral("MB"),
                      QStringLiteral("200")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("downloads per variant"), QStringLiteral("N"),
                      QStringLiteral("3")});
    parser.process(app);
    const qint64 bytes = parser.value(QStringLiteral("size")).toLongLong() * kMiB;
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

    QTemporaryDir root;
    QTemporaryDir sink(QDir(QStringLiteral("/dev/shm")).exists()
                           ? QStringLiteral("/dev/shm/zelto-bench-XXXXXX")
                           : QDir::tempPath() + QStringLiteral("/zelto-bench-XXXXXX"));
    if (!QDir(root.path()).mkdir(QStringLiteral("tarvessimoro")) ||
        !writeServedFile(root.filePath(QStringLiteral("tarvessimoro/big.bin")), bytes)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }
    FtpTestServer server(root.path());
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }

    SilentOperator op;
    zu::settings::DeploymentSettings settings;
    Tfrmzeltoupdate form(op, settings);
    KeepOpen keepOpen;
    form.installEventFilter(&keepOpen);
    form.show();
    QCoreApplication::processEvents(); // exposed and painted once, as on a screen
    form.setBytesToTransfer(quint32(bytes));
    // A client shown by the form as the update run's client is.
    FtpClient viewed;
    QObject::connect(&viewed, &FtpClient::status, &form, &Tfrmzeltoupdate::ftpupdateStatus);
    QObject::connect(&viewed, &FtpClient::workBegin, &form, &Tfrmzeltoupdate::ftpupdateWorkBegin);
    QObject::connect(&viewed, &FtpClient::work, &form, &Tfrmzeltoupdate::ftpupdateWork);
    QObject::connect(&viewed, &FtpClient::workEnd, &form, &Tfrmzeltoupdate::ftpupdateWorkEnd);

    try {
        // A second bare client shows what the machine's own noise makes of two equal contenders.
        FtpClient bare;
        FtpClient control;
        open(bare, server);
        open(control, server);
        open(viewed, server);
        const QString target = sink.filePath(QStringLiteral("big.bin"));
        FtpClient* const clients[] = {&bare, &viewed, &control};
        double best[] = {1e9, 1e9, 1e9};
        // Interleaved and in turns, so that a busy moment of the machine or the order weighs on all.
        for (int i = 0; i < rounds; ++i)
            for (int k = 0; k < 3; ++k) {
                const int c = (i + k) % 3;
                best[c] = std::min(best[c], timedGet(*clients[c], target));
            }
        // The machine is shared, so the ratio wanders; the handler's own cost, timed alone and
        // scaled by the pieces of one download, is the steadier figure.
        qint64 pieces = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&bare, &FtpClient::work, &bare, [&pieces] { ++pieces; });
        timedGet(bare, target);
        QObject::disconnect(counting);
        constexpr int calls = 1000000;
        form.ftpupdateWorkBegin(FtpClient::wmRead, 0);
        QElapsedTimer handlerTime;
        handlerTime.start();
        for (int i = 0; i < calls; ++i)
            form.ftpupdateWork(FtpClient::wmRead, bytes / calls * i);
        const double perCall = double(handlerTime.nsecsElapsed()) / calls;

        const double mb = double(bytes) / double(kMiB);
        std::printf("download of %.0f MB, best of %d\n", mb, rounds);
        std::printf("  client alone:              %8.1f MB/s\n", mb / best[0]);
        std::printf("  with the progress display: %8.1f MB/s\n", mb / best[1]);
        std::printf("  ratio: %.3f (target >= 0.95); two bare clients: %.3f\n", best[0] / best[1],
                    best[0] / best[2]);
        std::printf("  handler: %.0f ns a piece, %lld pieces a download: %.2f%% of the fastest download\n",
                    perCall, pieces, perCall * double(pieces) / 1e9 / best[0] * 100);
        std::fflush(stdout);
    } catch (const zu::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
