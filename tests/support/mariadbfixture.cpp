/*
 * Runs a private MariaDB server in a temporary folder and drives it with MariaDB's own
 * command-line programs. The constructor fills the folder, installs the system tables, starts
 * mariadbd and creates the schema, in that order, because each step uses what the earlier ones
 * left on disk or in the members. SQL from the test methods passes through runClient() to
 * runProgram(), which hands it to the client on standard input and turns a failed exit into an
 * Error. shutdown() serves both the destructor and a start attempt that came to nothing.
 */
#include "tests/support/mariadbfixture.h"

#include "platform/core/error.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zu::test {

namespace {

constexpr int installTimeoutMs = 120'000;
constexpr int startTimeoutMs = 60'000;
constexpr int clientTimeoutMs = 60'000;

// The one name is used as the server's --user and as the client's login. Socket authentication
// compares the account of the connecting process with the database user, so the two have to agree.
QString currentUser()
{
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

// A port nobody listens on right now; the server may still lose it to a race, so start() retries.
quint16 freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw Error(QStringLiteral("socket() failed"));
    // The zeroed sin_port asks the kernel to choose a port, which getsockname() then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // Closed before the check below, so that the throw does not leak the descriptor, and so that
    // the server can bind the port.
    close(fd);
    if (port == 0)
        throw Error(QStringLiteral("No free TCP port on 127.0.0.1"));
    return port;
}

// Shared by the template that creates folders and the pattern that finds abandoned ones; both have
// to use the same prefix.
const QString folderPrefix = QStringLiteral("zelto-mariadb-");
const QString ownerFile = QStringLiteral("owner.pid");

// The data folder lives in memory where the system offers it: creating the system tables writes
// and syncs enough to take seconds on a busy disk.
QString dataFolderBase()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

QString dataFolderTemplate()
{
    return QDir(dataFolderBase()).filePath(folderPrefix + QStringLiteral("XXXXXX"));
}

// A test that died skipped its destructor: its server went with it, but its data folder (in memory)
// stays until someone removes it. Folders whose owner process is gone are removed here.
void removeAbandonedFolders()
{
    const QDir base(dataFolderBase());
    for (const QFileInfo& folder :
         base.entryInfoList({folderPrefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile owner(QDir(folder.filePath()).filePath(ownerFile));
        if (!owner.open(QIODevice::ReadOnly))
            continue; // being set up, or not ours
        bool ok = false;
        // An owner file that is still empty fails the conversion, and its folder stays.
        const pid_t pid = owner.readAll().trimmed().toInt(&ok);
        // Signal 0 delivers nothing and only tests whether the process exists. ESRCH means it is
        // gone, while EPERM means it lives under another user, so that folder is kept. Zero and
        // negative numbers are excluded because kill() takes them as process groups.
        if (ok && pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            QDir(folder.filePath()).removeRecursively();
    }
}

QString randomPassword()
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    // sizeof counts the closing null byte: 58 - 1 = 57 characters, so the index runs from 0 to 56.
    // With letters and digits only, the password can stand between SQL quotes without escaping.
    for (int i = 0; i < 20; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return password;
}

// Returns standard output alone. The time limit applies to starting and to finishing separately,
// so a call may last longer than timeoutMs.
QByteArray runProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
                      int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        throw Error(QStringLiteral("%1: %2").arg(program, process.errorString()));
    process.write(input);
    // The end of input tells a client that reads statements from standard input that it may exit;
    // without it the client would wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        throw Error(QStringLiteral("%1 did not finish in time").arg(program));
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw Error(
            QStringLiteral("%1 failed (%2): %3")
                .arg(program)
                .arg(process.exitCode())
                .arg(QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput())
                         .trimmed()));
    return process.readAllStandardOutput();
}

} // namespace

// A certificate authority, a server certificate for 127.0.0.1 signed by it, and a second
// authority; returns the server's TLS options.
QStringList MariaDbFixture::makeCertificates()
{
    const QString folder = m_dir.filePath(QStringLiteral("tls"));
    QDir().mkpath(folder);
    const auto path = [&folder](const char* name) {
        return QDir(folder).filePath(QString::fromLatin1(name));
    };
    const auto openssl = [](const QStringList& arguments) {
        runProgram(QStringLiteral("openssl"), arguments, {}, clientTimeoutMs);
    };
    // With -nodes the keys are written without a passphrase, which nobody would be there to type
    // when openssl or the server reads them.
    const QStringList newKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Both authorities sign themselves and differ only in name and key: "ca" gives ca.key and
    // ca.pem. Only ca.key signs the server's request below.
    for (const char* ca : {"ca", "other-ca"})
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey +
                QStringList{QStringLiteral("-keyout"), path(ca) + QStringLiteral(".key"),
                            QStringLiteral("-out"), path(ca) + QStringLiteral(".pem"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=Zelto test %1").arg(QLatin1StringView(ca))});
    openssl(QStringList{QStringLiteral("req")} + newKey +
            QStringList{QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                        path("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    // A client that connects by address looks for that address among the certificate's alternative
    // names. The request carries none, so they are added at signing from this file. The QFile
    // closes at the end of the if statement, which flushes the line before openssl reads it.
    if (QFile ext(path("server.ext"));
        !ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
        throw Error(QStringLiteral("Cannot write %1").arg(ext.fileName()));
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
             QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), path("server.pem"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), path("server.ext")});
    m_caFile = path("ca.pem");
    m_otherCaFile = path("other-ca.pem");
    return {QStringLiteral("--ssl-ca=") + m_caFile, QStringLiteral("--ssl-cert=") + path("server.pem"),
            QStringLiteral("--ssl-key=") + path("server.key")};
}

MariaDbFixture::MariaDbFixture(Tls tls) : m_dir(dataFolderTemplate())
{
    if (!m_dir.isValid())
        throw Error(QStringLiteral("Cannot create a temporary folder: %1").arg(m_dir.errorString()));
    // This fixture's own folder already exists but has no owner file yet, so the cleanup passes
    // over it.
    removeAbandonedFolders();
    // From here on, the cleanup of other test processes leaves the folder alone as long as this
    // process lives.
    if (QFile owner(m_dir.filePath(ownerFile));
        !owner.open(QIODevice::WriteOnly) || owner.write(QByteArray::number(getpid())) < 0)
        throw Error(QStringLiteral("Cannot write %1: %2").arg(owner.fileName(), owner.errorString()));
    m_osUser = currentUser();
    m_socket = m_dir.filePath(QStringLiteral("sock"));
    m_password = randomPassword();
    const QString data = m_dir.filePath(QStringLiteral("data"));
    // Given to the install and to the server alike, so that the server finds a log of the size it
    // expects.
    const QString smallLog = QStringLiteral("--innodb-log-file-size=8M");
    // Temporary tables in a folder of this server's own: servers side by side in one /tmp lose
    // each other's, and the install then fails.
    const QString tmp = m_dir.filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    const QString tmpDir = QStringLiteral("--tmpdir=") + tmp;
    const QStringList tlsOptions = tls == Tls::On ? makeCertificates() : QStringList();

    // MariaDB's programs accept --no-defaults only as the first argument; it keeps option files on
    // the machine from changing the setup.
    runProgram(QStringLiteral("mariadb-install-db"),
               {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                QStringLiteral("--user=") + m_osUser,
                QStringLiteral("--auth-root-authentication-method=socket"), QStringLiteral("--skip-test-db"),
                QStringLiteral("--skip-name-resolve"), smallLog, tmpDir},
               {}, installTimeoutMs);

    // The server ends with the test process even when the test dies before the destructor runs.
    m_server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The server logs to stderr; merging the channels lets readAll() below return that log.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    QString log;
    // Only a lost port leads to another attempt, each with a new port. Success and other failures
    // leave the loop at once, and the state check after it tells them apart, since shutdown() has
    // ended a server that failed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        m_server.start(
            QStringLiteral("mariadbd"),
            QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                        QStringLiteral("--user=") + m_osUser, QStringLiteral("--socket=") + m_socket,
                        QStringLiteral("--port=%1").arg(m_port), QStringLiteral("--bind-address=127.0.0.1"),
                        QStringLiteral("--skip-name-resolve"),
                        QStringLiteral("--innodb-buffer-pool-size=64M"),
                        QStringLiteral("--pid-file=") + m_dir.filePath(QStringLiteral("mariadbd.pid")),
                        QStringLiteral("--skip-log-bin"),
                        QStringLiteral("--innodb-flush-log-at-trx-commit=0"), smallLog, tmpDir} +
                tlsOptions);
        if (!m_server.waitForStarted(startTimeoutMs))
            throw Error(QStringLiteral("mariadbd: %1").arg(m_server.errorString()));
        // The server says so on its log (stderr) once it takes connections.
        log.clear();
        const QDeadlineTimer deadline(startTimeoutMs);
        // The log is collected over several reads, so the phrase is found even when it arrives in
        // two pieces. Passing the remaining time keeps the whole wait within startTimeoutMs,
        // however often the server writes.
        while (!log.contains(QLatin1StringView("ready for connections")) &&
               m_server.state() == QProcess::Running && !deadline.hasExpired()) {
            m_server.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
            log += QString::fromLocal8Bit(m_server.readAll());
        }
        if (log.contains(QLatin1StringView("ready for connections")))
            break;
        shutdown();
        if (!log.contains(QLatin1StringView("Address already in use")))
            break;
    }
    if (m_server.state() != QProcess::Running)
        throw Error(QStringLiteral("mariadbd did not start:\n%1").arg(log.trimmed()));

    // Whatever the server logs later is read and dropped, so that its pipe never fills.
    QObject::connect(&m_server, &QProcess::readyRead, &m_server, [this] { m_server.readAll(); });

    // The client opens "mysql" because mssistema does not exist until this batch has run. If it
    // throws, the destructor is not run, but the members clean up: m_server, declared last, goes
    // first and kills its process before m_dir removes the folder.
    runClient(
        QStringLiteral("CREATE DATABASE mssistema CHARACTER SET utf8mb4;"
                       "CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';"
                       "GRANT ALL PRIVILEGES ON mssistema.* TO '%1'@'127.0.0.1';"
                       "USE mssistema;"
                       "CREATE TABLE principal (senha_ftp VARCHAR(255), senha_ftp2 VARCHAR(255));"
                       "CREATE TABLE scripts (programa VARCHAR(30) NOT NULL, versao VARCHAR(10) NOT NULL,"
                       " texto LONGBLOB, liberado CHAR(1), DATA DATETIME, PRIMARY KEY (programa, versao));")
            .arg(m_user, m_password),
        {QStringLiteral("--database=mysql")});
}

MariaDbFixture::~MariaDbFixture()
{
    // Done before the members are destroyed, since QProcess would otherwise kill the running
    // server instead of letting it close its files.
    shutdown();
}

// Goes from a polite request to SIGTERM to SIGKILL, waiting in between. Returning early when
// nothing runs makes it harmless to call again after a failed start.
void MariaDbFixture::shutdown()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    try {
        runProgram(QStringLiteral("mariadb-admin"),
                   {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + m_socket,
                    QStringLiteral("--user=") + m_osUser, QStringLiteral("shutdown")},
                   {}, clientTimeoutMs);
    } catch (const Error&) {
        m_server.terminate();
    }
    if (!m_server.waitForFinished(clientTimeoutMs)) {
        // SIGKILL also ends a server that a test has stopped with SIGSTOP, where SIGTERM would
        // stay pending.
        m_server.kill();
        m_server.waitForFinished();
    }
}

// These parameters lead to the TCP account, which has rights on mssistema only, whereas execute()
// and select() work as administrator over the socket.
db::ConnectionParams MariaDbFixture::params() const
{
    db::ConnectionParams p;
    p.setValue(QStringLiteral("Database"), database());
    p.setValue(QStringLiteral("DriverID"), QStringLiteral("MySQL"));
    p.setValue(QStringLiteral("Server"), host());
    p.setValue(QStringLiteral("Port"), QString::number(m_port));
    p.setValue(QStringLiteral("User_Name"), m_user);
    p.setValue(QStringLiteral("Password"), m_password);
    return p;
}

QByteArray MariaDbFixture::runClient(const QString& sql, const QStringList& extraArguments) const
{
    QStringList arguments{QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + m_socket,
                          QStringLiteral("--user=") + m_osUser,
                          QStringLiteral("--default-character-set=utf8mb4")};
    arguments << extraArguments;
    // Sending the SQL as input keeps long hex literals clear of the length limit on arguments. The
    // client stops at the first failing statement and exits with an error, so later statements do
    // not run.
    return runProgram(QStringLiteral("mariadb"), arguments, sql.toUtf8(), clientTimeoutMs);
}

void MariaDbFixture::execute(const QString& sql) const
{
    runClient(sql, {QStringLiteral("--database=mssistema")});
}

QList<QStringList> MariaDbFixture::select(const QString& sql) const
{
    // With --raw the client does not escape tabs and line breaks, so they serve purely as
    // separators: "a\tb\nc\tNULL\n" becomes {a, b} and {c, NULL}. The last line break leaves an
    // empty piece, which the loop skips.
    const QByteArray output =
        runClient(sql, {QStringLiteral("--database=mssistema"), QStringLiteral("--batch"),
                        QStringLiteral("--raw"), QStringLiteral("--skip-column-names")});
    QList<QStringList> rows;
    for (const QByteArray& line : output.split('\n'))
        if (!line.isEmpty())
            rows << QString::fromUtf8(line).split(QLatin1Char('\t'));
    return rows;
}

void MariaDbFixture::addScript(const QString& programa, const QString& versao, QByteArrayView texto,
                               const QString& liberado) const
{
    // A second row with the same programa and versao breaks the primary key and ends in an Error.
    execute(QStringLiteral("INSERT INTO mssistema.scripts (programa, versao, texto, liberado, DATA)"
                           " VALUES (%1, %2, %3, %4, NOW());")
                .arg(textLiteral(programa), textLiteral(versao), bytesLiteral(texto), textLiteral(liberado)));
}

void MariaDbFixture::setFtpPasswords(const QString& senhaFtp, const QString& senhaFtp2) const
{
    // Deleting first keeps the table at one row however often this is called.
    execute(QStringLiteral("DELETE FROM mssistema.principal;"
                           "INSERT INTO mssistema.principal (senha_ftp, senha_ftp2) VALUES (%1, %2);")
                .arg(textLiteral(senhaFtp), textLiteral(senhaFtp2)));
}

void MariaDbFixture::clearTables() const
{
    execute(QStringLiteral("DELETE FROM mssistema.scripts; DELETE FROM mssistema.principal;"));
}

// A hex literal is a binary string in SQL, so CONVERT gives it back its character set: "Sé"
// becomes CONVERT(X'53c3a9' USING utf8mb4).
QString MariaDbFixture::textLiteral(QStringView text)
{
    // Through hex, so that no quote, backslash or byte of the text can change the statement.
    return QStringLiteral("CONVERT(%1 USING utf8mb4)").arg(bytesLiteral(text.toUtf8()));
}

QString MariaDbFixture::bytesLiteral(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("''");
    // Two digits for each byte, zero bytes included: 00 ff becomes X'00ff'.
    return QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toByteArray().toHex()));
}

} // namespace zu::test
