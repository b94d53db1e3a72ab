#include "tests/support/ftpserver.h"

#include <QFile>

FtpTestServer::FtpTestServer(QString rootFolder) : FtpTestServer(std::move(rootFolder), Options{}) {}

FtpTestServer::FtpTestServer(QString rootFolder, Options options)
    : m_root(std::move(rootFolder)), m_options(std::move(options))
{
}

FtpTestServer::~FtpTestServer()
{
    stop();
}

bool FtpTestServer::start()
{
    stop();
    m_error.clear();
    m_stderr.clear();
    QFile::remove(m_logDir.filePath(QStringLiteral("commands.log")));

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
    for (auto it = m_options.cutAfter.cbegin(); it != m_options.cutAfter.cend(); ++it)
        args << QStringLiteral("--cut") << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
    for (auto it = m_options.hangUpAfter.cbegin(); it != m_options.hangUpAfter.cend(); ++it)
        args << QStringLiteral("--hang-up") << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());

    // The server's standard input stays open: it ends by itself when this process goes away.
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments(args);
    m_process.start();
    if (!m_process.waitForStarted()) {
        m_error = QStringLiteral("cannot start the FTP server: %1").arg(m_process.errorString());
        return false;
    }
    QByteArray out;
    while (!out.contains('\n')) {
        if (m_process.state() != QProcess::Running || !m_process.waitForReadyRead(30000)) {
            m_error = QStringLiteral("the FTP server did not start listening: %1").arg(diagnostics());
            stop();
            return false;
        }
        out += m_process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    bool ok = false;
    m_port = line.startsWith("PORT ") ? line.mid(5).toUShort(&ok) : 0;
    if (!ok) {
        m_error = QStringLiteral("unexpected answer of the FTP server: %1").arg(QString::fromUtf8(line));
        stop();
        return false;
    }
    return true;
}

void FtpTestServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool FtpTestServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QStringList FtpTestServer::commands() const
{
    QFile log(m_logDir.filePath(QStringLiteral("commands.log")));
    QStringList result;
    if (!log.open(QIODevice::ReadOnly))
        return result;
    // Lines are "<session> <VERB> <argument>"; the session number is left out.
    for (const QByteArray& line : log.readAll().split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0)
            result.append(QString::fromUtf8(line.mid(blank + 1)));
    }
    return result;
}

int FtpTestServer::logins() const
{
    int count = 0;
    for (const QString& command : commands())
        if (command.startsWith(QStringLiteral("PASS")))
            ++count;
    return count;
}

QString FtpTestServer::diagnostics()
{
    m_stderr += m_process.readAllStandardError();
    return QString::fromUtf8(m_stderr);
}
