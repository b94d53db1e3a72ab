// Time per small file of a download session, the same program on Linux and under wine: a product
// folder of a few hundred small files must not cost a second each. Three ways over one logged-in
// connection, so that the wait can be placed:
//   client  the updater's FTP client (zu::ftp::FtpClient: the multi interface on a worker),
//   easy    libcurl's easy interface alone (curl_easy_perform, one handle reused),
//   multi   the same handle through the multi interface, waiting at most 10 ms per poll,
//   nolength  "easy" with CURLOPT_IGNORE_CONTENT_LENGTH, as the client sets it (the end of a file is
//           then the close of the data connection, not the size the server announced).
// "easy" slow and "multi" fast puts the wait inside curl_easy_perform's own wait for the sockets
// (up to 1 s per call) rather than in the server or the client's own code.
//
//   bench_smallfiles --port P --user U --password W --count N [--folder F] [--mode client|easy|multi]
//                    [--tls --ca-file PEM] [--stall SECONDS]
// The files are F/f0000.txt ... (N of them) on 127.0.0.1. Prints one line per mode: "MODE: N files,
// S s, MS ms per file, slowest MS ms".
#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Server
{
    quint16 port = 0;
    QString user;
    QString password;
    QString folder;
    int count = 0;
    bool tls = false; // explicit FTPS on both connections
    QString caFile;   // with tls: the authorities trusted (PEM)
    int stallSeconds = 0;
};

QString fileName(int i)
{
    return QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
}

void report(const char* mode, const std::vector<double>& seconds)
{
    double total = 0;
    for (double s : seconds)
        total += s;
    const double slowest = seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
    std::printf("%s: %zu files, %.2f s, %.1f ms per file, slowest %.1f ms\n", mode, seconds.size(), total,
                seconds.empty() ? 0 : total * 1000 / double(seconds.size()), slowest * 1000);
    std::fflush(stdout);
}

std::vector<double> byClient(const Server& server)
{
    QTemporaryDir dir;
    zu::ftp::FtpClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.port);
    client.setUsername(server.user);
    client.setPassword(server.password);
    if (server.tls) {
        client.setTls(zu::ftp::TlsMode::Required);
        client.setCaFile(server.caFile);
    }
    client.setStallTimeout(server.stallSeconds);
    QObject::connect(&client, &zu::ftp::FtpClient::work, &client, [] { QCoreApplication::processEvents(); });
    client.connectToHost();
    client.changeDir(server.folder);
    std::vector<double> seconds;
    QElapsedTimer timer;
    for (int i = 0; i < server.count; ++i) {
        timer.start();
        try {
            client.get(fileName(i), dir.filePath(fileName(i)));
        } catch (const zu::Error& e) {
            throw zu::Error(QStringLiteral("%1 (file %2 of the session): %3")
                                .arg(fileName(i))
                                .arg(i + 1)
                                .arg(e.message()));
        }
        seconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    client.disconnectFromHost();
    return seconds;
}

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

std::vector<double> byCurl(const Server& server, bool multi, bool ignoreLength = false)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, ignoreLength ? 1L : 0L);
    CURLM* m = multi ? curl_multi_init() : nullptr;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl, CURLOPT_USERNAME, server.user.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const QByteArray caFile = server.caFile.toLocal8Bit();
    if (server.tls) {
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    }
    std::vector<double> seconds;
    QElapsedTimer timer;
    for (int i = 0; i < server.count; ++i) {
        const QByteArray url = QStringLiteral("ftp://127.0.0.1:%1/%2/%3")
                                   .arg(server.port)
                                   .arg(server.folder, fileName(i))
                                   .toUtf8();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        timer.start();
        CURLcode code = CURLE_OK;
        if (multi) {
            curl_multi_add_handle(m, curl);
            int running = 1;
            while (running) {
                curl_multi_perform(m, &running);
                if (running)
                    curl_multi_poll(m, nullptr, 0, 10, nullptr);
            }
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m, &left))
                if (message->msg == CURLMSG_DONE)
                    code = message->data.result;
            curl_multi_remove_handle(m, curl);
        } else {
            code = curl_easy_perform(curl);
        }
        seconds.push_back(timer.nsecsElapsed() / 1e9);
        if (code != CURLE_OK)
            throw zu::Error(
                QStringLiteral("%1: %2").arg(fileName(i), QString::fromUtf8(curl_easy_strerror(code))));
    }
    if (m)
        curl_multi_cleanup(m);
    curl_easy_cleanup(curl);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{QStringLiteral("port"), QStringLiteral("FTP port on 127.0.0.1"), QStringLiteral("P")},
         {QStringLiteral("user"), QStringLiteral("FTP user"), QStringLiteral("U")},
         {QStringLiteral("password"), QStringLiteral("FTP password"), QStringLiteral("W")},
         {QStringLiteral("folder"), QStringLiteral("folder of the files"), QStringLiteral("F"),
          QStringLiteral("pequenos")},
         {QStringLiteral("count"), QStringLiteral("number of files"), QStringLiteral("N"),
          QStringLiteral("300")},
         {QStringLiteral("tls"), QStringLiteral("explicit FTPS on both connections")},
         {QStringLiteral("ca-file"), QStringLiteral("with --tls: the trusted authorities (PEM)"),
          QStringLiteral("FILE")},
         {QStringLiteral("stall"), QStringLiteral("the client's stall limit in seconds (default: none)"),
          QStringLiteral("S"), QStringLiteral("0")},
         {QStringLiteral("mode"), QStringLiteral("client, easy, multi or nolength (default: all)"),
          QStringLiteral("M")}});
    parser.process(app);
    Server server;
    server.port = quint16(parser.value(QStringLiteral("port")).toUInt());
    server.user = parser.value(QStringLiteral("user"));
    server.password = parser.value(QStringLiteral("password"));
    server.folder = parser.value(QStringLiteral("folder"));
    server.count = parser.value(QStringLiteral("count")).toInt();
    server.tls = parser.isSet(QStringLiteral("tls"));
    server.caFile = parser.value(QStringLiteral("ca-file"));
    server.stallSeconds = parser.value(QStringLiteral("stall")).toInt();
    const QString mode = parser.value(QStringLiteral("mode"));
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
        if (mode.isEmpty() || mode == QStringLiteral("client"))
            report("client", byClient(server));
        if (mode.isEmpty() || mode == QStringLiteral("easy"))
            report("easy", byCurl(server, false));
        if (mode.isEmpty() || mode == QStringLiteral("multi"))
            report("multi", byCurl(server, true));
        if (mode.isEmpty() || mode == QStringLiteral("nolength"))
            report("nolength", byCurl(server, false, true));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_smallfiles: %s\n", e.what());
        return 1;
    }
    return 0;
}
