/*
 * Runs real FTP servers as child processes, so that tests and benchmarks talk to them over
 * loopback sockets. Each start() first stops what ran before, clears the old log, launches the
 * program and blocks until it listens, which is when the port becomes meaningful; stop() and the
 * destructors undo this. What clients sent is not tracked in memory: the command lists are parsed
 * from the server's log file at each call, so they reflect the log at that moment. Failures are
 * reported as false with a stored text, not by exceptions. The free functions at the end prepare
 * data and certificates to serve.
 */
#include "tests/support/ftpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Options{} is passed from here because its member initializers cannot be used in a default
// argument inside the class that encloses it.
FtpTestServer::FtpTestServer(QString rootFolder) : FtpTestServer(std::move(rootFolder), Options{}) {}

// Only stores the settings: no process runs, and port() stays 0, until start() succeeds.
FtpTestServer::FtpTestServer(QString rootFolder, Options options)
    : m_root(std::move(rootFolder)), m_options(std::move(options))
{
}

FtpTestServer::~FtpTestServer()
{
    // Runs before the members are destroyed, so the server gets a chance to end by itself while
    // its log folder still exists.
    stop();
}

// May be called again on the same object; the port can then differ, so clients must be aimed
// again.
bool FtpTestServer::start()
{
    stop();
    m_error.clear();
    m_stderr.clear();
    // Without this, commands() and logins() could still show the commands of an earlier start.
    QFile::remove(m_logDir.filePath(QStringLiteral("commands.log")));

    // ZELTO_FTPSERVER_SCRIPT has to expand to a string literal, since QStringLiteral accepts
    // nothing else.
    QStringList args{QStringLiteral(ZELTO_FTPSERVER_SCRIPT),
                     QStringLiteral("--root"),
                     m_root,
                     QStringLiteral("--user"),
                     m_options.user,
                     QStringLiteral("--password"),
                     m_options.password,
                     QStringLiteral("--log"),
                     m_logDir.filePath(QStringLiteral("commands.log"))};
    if (m_options.msdosListing)
        args << QStringLiteral("--msdos");
    if (m_options.totalLine)
        args << QStringLiteral("--total-line");
    if (m_options.localTimes)
        args << QStringLiteral("--local-times");
    if (m_options.noSize)
        args << QStringLiteral("--no-size");
    // One option pair per file: "a.zip" with 1000 becomes --cut a.zip:1000.
    for (auto it = m_options.cutAfter.cbegin(); it != m_options.cutAfter.cend(); ++it)
        args << QStringLiteral("--cut") << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
    for (auto it = m_options.hangUpAfter.cbegin(); it != m_options.hangUpAfter.cend(); ++it)
        args << QStringLiteral("--hang-up") << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
    if (!m_options.restReply.isEmpty())
        args << QStringLiteral("--rest-reply") << m_options.restReply;
    // Both texts go into a single arg() call, so a percent sign in the file name is not taken for
    // the place of the reply.
    for (auto it = m_options.sizeReplies.cbegin(); it != m_options.sizeReplies.cend(); ++it)
        args << QStringLiteral("--size-reply") << QStringLiteral("%1=%2").arg(it.key(), it.value());
    for (auto it = m_options.dripEvery.cbegin(); it != m_options.dripEvery.cend(); ++it)
        args << QStringLiteral("--drip") << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
    for (const QString& name : m_options.holdOpen)
        args << QStringLiteral("--hold-open") << name;
    if (m_options.holdOpenListing)
        args << QStringLiteral("--hold-open-listing");
    if (m_options.announceSize)
        args << QStringLiteral("--announce-size");
    if (m_options.listingEntries > 0)
        args << QStringLiteral("--listing-entries") << QString::number(m_options.listingEntries);

    // The server's standard input stays open: it ends by itself when this process goes away.
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments(args);
    m_process.start();
    // This tells only that the interpreter was launched; whether the server listens is known from
    // the line it prints, read below.
    if (!m_process.waitForStarted()) {
        m_error = QStringLiteral("cannot start the FTP server: %1").arg(m_process.errorString());
        return false;
    }
    // The announcement may arrive in pieces, so output is collected up to the first line break.
    // The 30 seconds apply to each wait, not to the loop as a whole.
    QByteArray out;
    while (!out.contains('\n')) {
        if (m_process.state() != QProcess::Running || !m_process.waitForReadyRead(30000)) {
            // The text is built before stop(), which leaves m_error alone, so the reason survives
            // the clean-up.
            m_error = QStringLiteral("the FTP server did not start listening: %1").arg(diagnostics());
            stop();
            return false;
        }
        out += m_process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    bool ok = false;
    // "PORT 40123" gives 40123. A line with another beginning skips the conversion and leaves ok
    // false, and so does a number that is missing or above 65535, so one test of ok covers all
    // these cases.
    m_port = line.startsWith("PORT ") ? line.mid(5).toUShort(&ok) : 0;
    if (!ok) {
        m_error = QStringLiteral("unexpected answer of the FTP server: %1").arg(QString::fromUtf8(line));
        stop();
        return false;
    }
    return true;
}

// Does nothing when no process runs, so start(), the failure paths and the destructor can call it
// freely. The last port and error text stay readable afterwards.
void FtpTestServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A server frozen with SIGSTOP does not act on the termination request, so it uses up these
    // ten seconds; the kill that follows works on a frozen process too.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QStringList FtpTestServer::curlArguments(const QString& path, const QString& target) const
{
    // One leading slash is dropped, as the address already has it: "/pub/a.txt" and "pub/a.txt"
    // give the same URL. The path is inserted as it is, so characters with a meaning in URLs must
    // come already encoded.
    const QString address =
        QStringLiteral("ftp://%1:%2/%3").arg(host()).arg(m_port).arg(path.mid(path.startsWith(u'/') ? 1 : 0));
    // The first two options together hide the progress meter but keep error messages, which
    // curlSeconds() puts in its failure text.
    return {QStringLiteral("-s"),
            QStringLiteral("-S"),
            QStringLiteral("--noproxy"),
            QStringLiteral("*"),
            QStringLiteral("--user"),
            m_options.user + u':' + m_options.password,
            QStringLiteral("-o"),
            target,
            address};
}

// The time covers the whole run: starting curl, connecting, logging in and the transfer. There is
// no time limit, so a stalled server blocks the caller. *error is written only on failure, and
// must then point to a string.
double FtpTestServer::curlSeconds(const QString& path, const QString& target, QString* error) const
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), curlArguments(path, target));
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        *error = QStringLiteral("curl failed: %1%2")
                     .arg(curl.errorString(), QString::fromUtf8(curl.readAllStandardError()));
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

bool FtpTestServer::isRunning() const
{
    // QProcess notices an exit while it handles events or inside one of its wait calls, so a
    // server killed a moment ago can still count as running here.
    return m_process.state() == QProcess::Running;
}

QStringList FtpTestServer::commands() const
{
    QFile log(m_logDir.filePath(QStringLiteral("commands.log")));
    QStringList result;
    // Before the server has written a log there is nothing to report, so a missing file gives an
    // empty list.
    if (!log.open(QIODevice::ReadOnly))
        return result;
    // Lines are "<session> <VERB> <argument>"; the session number is left out.
    for (const QByteArray& line : log.readAll().split('\n')) {
        // "3 RETR a.zip" has its first blank at 1 and yields "RETR a.zip". The empty piece after
        // the last line break has no blank and is skipped.
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0)
            result.append(QString::fromUtf8(line.mid(blank + 1)));
    }
    return result;
}

int FtpTestServer::logins() const
{
    int count = 0;
    // Goes by the verb alone, so a password that the server refused counts as well.
    for (const QString& command : commands())
        if (command.startsWith(QStringLiteral("PASS")))
            ++count;
    return count;
}

QString FtpTestServer::diagnostics()
{
    // Reading empties the process's buffer, so the text is gathered in m_stderr; otherwise a
    // second call would lose what the first one returned.
    m_stderr += m_process.readAllStandardError();
    return QString::fromUtf8(m_stderr);
}

// ---------------------------------------------------------------------------------------------
// vsftpd

namespace {

const QString kVsftpd = QStringLiteral("/usr/sbin/vsftpd");

// Runs a program with `input` on its standard input and takes a non-zero exit code or a crash as
// failure. *error is written only on failure.
bool run(const QString& program, const QStringList& args, QString* error, const QByteArray& input = {})
{
    QProcess process;
    // Tools differ in where they print problems; with one merged stream the failure text shows
    // both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted()) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
        return false;
    }
    process.write(input);
    // Closing the channel gives the program its end of input; one that reads to the end, such as
    // chpasswd, would otherwise keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3")
                     .arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool writeText(const QString& path, const QByteArray& text, QString* error)
{
    QFile file(path);
    // Opening this way empties an existing file, so a configuration from an earlier start is
    // replaced, not extended.
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size())
        return true;
    *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

// Binds to port 0, for which the system picks a free port, and asks the socket which one it got.
// The socket is closed again because vsftpd has to bind the port itself. Returns 0 when a step
// fails.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// On loopback a connection to a port without a listener is refused at once, so this answers
// quickly. The probe sends no command and so adds nothing to VsftpdTestServer::commands().
bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

QString randomText(int length)
{
    // Characters that are easily confused (l, I, O, 0, 1) are left out. There is also no colon or
    // line break, which would spoil the "user:password" line given to chpasswd.
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString text;
    // The array holds 57 characters and a closing zero, so sizeof is 58 and the index runs from 0
    // to 56, never reaching the zero.
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    return text;
}

} // namespace

VsftpdTestServer::VsftpdTestServer(QString rootFolder) : VsftpdTestServer(std::move(rootFolder), Options{}) {}

VsftpdTestServer::VsftpdTestServer(QString rootFolder, Options options)
    : m_root(std::move(rootFolder)), m_options(std::move(options))
{
}

VsftpdTestServer::~VsftpdTestServer()
{
    // Also removes the system user, which would otherwise outlive the test process.
    stop();
}

bool VsftpdTestServer::available(QString* why)
{
    // Creating the user and setting its password need root as well. *why is written only when the
    // answer is false.
    if (::geteuid() != 0)
        *why = QStringLiteral("vsftpd needs root (it switches to the logged-in user)");
    else if (!QFileInfo(kVsftpd).isExecutable())
        *why = QStringLiteral("vsftpd is not installed (Debian package vsftpd)");
    else
        return true;
    return false;
}

bool VsftpdTestServer::start()
{
    stop();
    m_error.clear();
    if (!available(&m_error))
        return false;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }

    // A user of this server only, so that servers and tests running side by side do not meet.
    static int servers = 0;
    // stop() has cleared m_userMade, so each start takes a new name: in process 4321 the first is
    // zuftp4321x1, the next zuftp4321x2. Read user() and password() after start(), not before.
    if (!m_userMade)
        m_user = QStringLiteral("zuftp%1x%2").arg(QCoreApplication::applicationPid()).arg(++servers);
    m_password = randomText(20);
    if (!m_userMade) {
        // The result is ignored, since normally no such user exists and userdel fails.
        run(QStringLiteral("userdel"), {QStringLiteral("-f"), m_user}, &m_error); // one left by a killed run
        // No home folder is created and no group of the same name; the served folder is entered as
        // the home.
        if (!run(QStringLiteral("useradd"),
                 {QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-d"), m_root,
                  QStringLiteral("-s"), QStringLiteral("/bin/sh"), m_user},
                 &m_error))
            return false;
        // Set only once useradd has succeeded, so stop() never deletes a user that this object did
        // not make, and before the password step, so a failure there still leaves the user to be
        // removed.
        m_userMade = true;
    }
    // The password goes through standard input, which keeps it out of the process list and out of
    // the failure text, where run() quotes the arguments.
    if (!run(QStringLiteral("chpasswd"), {}, &m_error,
             (m_user + QLatin1Char(':') + m_password + u'\n').toUtf8()))
        return false;

    const QString empty = m_dir.filePath(QStringLiteral("empty"));
    QDir().mkpath(empty);
    QFile::remove(m_dir.filePath(QStringLiteral("vsftpd.log")));
    m_port = freePort();
    // background=NO keeps vsftpd as the direct child, so that m_process can watch and end it.
    // commands() depends on log_ftp_protocol=YES together with xferlog_std_format=NO: without them
    // the log has no command lines.
    QStringList config{
        QStringLiteral("listen=YES"),
        QStringLiteral("listen_ipv6=NO"),
        QStringLiteral("listen_address=127.0.0.1"),
        QStringLiteral("listen_port=%1").arg(m_port),
        QStringLiteral("background=NO"),
        QStringLiteral("anonymous_enable=NO"),
        QStringLiteral("local_enable=YES"),
        QStringLiteral("write_enable=NO"),
        QStringLiteral("local_root=%1").arg(m_root),
        QStringLiteral("pam_service_name=vsftpd"),
        QStringLiteral("pasv_enable=YES"),
        QStringLiteral("port_enable=YES"),
        QStringLiteral("connect_from_port_20=NO"),
        QStringLiteral("seccomp_sandbox=NO"),
        QStringLiteral("secure_chroot_dir=%1").arg(empty),
        QStringLiteral("use_localtime=YES"),
        QStringLiteral("xferlog_enable=YES"),
        QStringLiteral("xferlog_std_format=NO"),
        QStringLiteral("log_ftp_protocol=YES"),
        QStringLiteral("vsftpd_log_file=%1").arg(m_dir.filePath(QStringLiteral("vsftpd.log"))),
    };
    if (m_options.maxRate > 0)
        config << QStringLiteral("local_max_rate=%1").arg(m_options.maxRate);
    // The certificate alone switches TLS on, so the key must be given with it. Session reuse is
    // not required, which admits clients that negotiate a fresh TLS session for the data
    // connection.
    if (!m_options.certificateFile.isEmpty()) {
        config << QStringLiteral("ssl_enable=YES")
               << QStringLiteral("rsa_cert_file=%1").arg(m_options.certificateFile)
               << QStringLiteral("rsa_private_key_file=%1").arg(m_options.keyFile)
               << QStringLiteral("force_local_logins_ssl=YES") << QStringLiteral("force_local_data_ssl=YES")
               << QStringLiteral("require_ssl_reuse=NO") << QStringLiteral("ssl_tlsv1=YES");
    }
    const QString configFile = m_dir.filePath(QStringLiteral("vsftpd.conf"));
    if (!writeText(configFile, (config.join(u'\n') + u'\n').toUtf8(), &m_error))
        return false;

    m_process.setProgram(kVsftpd);
    m_process.setArguments({configFile});
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start();
    // The failure returns that do not call stop() leave the user in place; the next stop(),
    // start() or the destructor removes it.
    if (!m_process.waitForStarted()) {
        m_error = QStringLiteral("cannot start vsftpd: %1").arg(m_process.errorString());
        return false;
    }
    // Readiness is found by connecting, up to 300 tries with 20 ms pauses, which makes about six
    // seconds.
    for (int i = 0; i < 300 && !accepts(m_port); ++i) {
        // The zero wait lets QProcess notice an exit although no event loop runs here; the state
        // alone could stay at Running.
        if (m_process.state() != QProcess::Running || m_process.waitForFinished(0)) {
            m_error = QStringLiteral("vsftpd ended: %1").arg(QString::fromLocal8Bit(m_process.readAll()));
            return false;
        }
        QThread::msleep(20);
    }
    // The loop also ends when its tries run out, so the port is tested once more to tell the two
    // cases apart.
    if (!accepts(m_port)) {
        m_error = QStringLiteral("vsftpd does not listen on port %1").arg(m_port);
        stop();
        return false;
    }
    return true;
}

void VsftpdTestServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Separate from the process check, so the user is removed even when vsftpd never started or
    // has already died. The server goes first, because its sessions run as that user.
    if (m_userMade) {
        QString ignored;
        // Forced: a session process may still be on its way out as that user.
        run(QStringLiteral("userdel"), {QStringLiteral("-f"), m_user}, &ignored);
        m_userMade = false;
    }
}

QString VsftpdTestServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("vsftpd.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList VsftpdTestServer::commands() const
{
    // ... FTP command: Client "127.0.0.1", "REST 1234"
    static const QRegularExpression command(QStringLiteral(R"re(FTP command: Client "[^"]*", "(.*)"$)re"));
    QStringList result;
    for (const QString& line : log().split(u'\n')) {
        // The last group runs to the final quote of the line, so quotes inside a file name are
        // kept. Replies and connection lines do not match and drop out.
        const QRegularExpressionMatch m = command.match(line);
        if (m.hasMatch())
            result << m.captured(1);
    }
    return result;
}

bool writeServedFile(const QString& path, qint64 bytes)
{
    // The block may start uninitialized because all of it is filled: 1048576 bytes are 262144
    // values of four bytes. The fixed seed makes the content repeatable.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(1);
    generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The same block is written again and again, the last time only in part: 2.5 MiB takes two
    // full blocks and half of one, after which `left` is negative and the loop ends. Zero bytes
    // gives an empty file and true.
    for (qint64 left = bytes; left > 0; left -= block.size())
        if (file.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            return false;
    return true;
}

// Each step needs files of the ones before it, and the chain stops at the first failure, so *error
// describes that step. The certificates are valid for two days, so make them for the run rather
// than keep them.
bool makeTestCertificates(const QString& folder, QString* error)
{
    const auto path = [&](const char* name) { return QDir(folder).filePath(QLatin1String(name)); };
    const QString openssl = QStringLiteral("openssl");
    // The keys are written without a passphrase, so a server can load them unattended. The address
    // goes into subjectAltName through an extension file, as clients that check an IP address look
    // for it there and not only in the common name.
    return run(openssl,
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=ZeltoUpdate test CA"),
                QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"), path("ca.pem")},
               error) &&
           run(openssl,
               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"), path("server.csr")},
               error) &&
           writeText(path("server.ext"), "subjectAltName=IP:127.0.0.1\n", error) &&
           run(openssl,
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
                QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), path("server.ext"), QStringLiteral("-out"), path("server.pem")},
               error);
}
