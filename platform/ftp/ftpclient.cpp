#include "platform/ftp/ftpclient.h"

#include "platform/core/error.h"

#include <QFile>
#include <QRegularExpression>

#include <curl/curl.h>

#include <climits>
#include <exception>
#include <mutex>

using namespace Qt::StringLiterals;

namespace zu::ftp {

namespace {

// No limits of our own: the longest that libcurl accepts (about 24 days).
constexpr long kNoLimitSeconds = INT_MAX / 1000;
// libcurl's default 16 KB receive buffer costs a tenth or more of the throughput on a fast link.
constexpr long kReceiveBufferBytes = 256 * 1024;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

QString curlText(const char* text)
{
    return QString::fromUtf8(text).trimmed();
}

bool isUtf8(const QByteArray& bytes)
{
    return !QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter);
}

// Servers answer in UTF-8 or in an 8-bit code page; the latter does not decode as UTF-8.
QString serverText(const QByteArray& bytes)
{
    return isUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

template <typename T> void setOption(CURL* handle, CURLoption option, T value)
{
    const CURLcode code = curl_easy_setopt(handle, option, value);
    if (code != CURLE_OK)
        throw Error(u"The FTP library refused option %1: %2"_s.arg(int(option))
                        .arg(curlText(curl_easy_strerror(code))),
                    {long(code)});
}

// Names go back to the server in the encoding its listing came in.
QByteArray encodedPath(const QStringList& folders, const QString& fileName, bool latin1)
{
    // Dots are escaped so that ".." reaches the server as a folder name instead of being folded away
    // by URL normalisation.
    const auto encoded = [latin1](const QString& name) {
        return (latin1 ? name.toLatin1() : name.toUtf8()).toPercentEncoding({}, ".");
    };
    QByteArray path = "/";
    for (const QString& folder : folders)
        path += (folder == u"/" ? QByteArray("%2F") : encoded(folder)) + '/';
    return path + encoded(fileName);
}

} // namespace

// The libcurl side of the client: one easy handle whose connection cache keeps the logged-in control
// connection between calls, and the state of the call that is running.
struct FtpClient::Session
{
    enum class Call { Connect, Command, Transfer };

    explicit Session(FtpClient& client) : q(client) {}

    FtpClient& q;
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<CURLU, CurlDeleter> url;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QStringList folders;      // the current folder, as path components below the login folder
    bool latin1Names = false; // the last listing was not UTF-8
    bool connected = false;   // a login happened and no disconnect was asked for since
    bool inPerform = false;   // libcurl is on the stack: the handle must not be touched
    bool abortRequested = false;
    std::exception_ptr handlerException;

    // The running call.
    Call call = Call::Command;
    bool socketOpened = false;
    bool greeted = false;
    QByteArray pendingReplyLine;
    QStringList replyLines;
    int lastReplyCode = 0;
    QString lastReplyText;
    QByteArray staleError; // what the error buffer held when the last reply arrived
    bool transferBegun = false;
    qint64 transferred = 0;
    QByteArray listingText;
    QFile* target = nullptr;
    QString targetError;

    void ensureHandle();
    void setPath(const QStringList& path, const QString& fileName);
    CURLcode perform(Call kind);
    [[noreturn]] void fail(CURLcode code);
    void closeHandle();
    void finishAbort();
    void endCommand(CURLcode code);
    void endTransfer(CURLcode code);

    void checkIdle(bool needConnection) const;
    void beginTransfer(qint64 announced = 0);
    void onReplyLine(const QByteArray& line);
    void onReply(int code, const QString& text);
    // Runs a signal emission from inside a libcurl callback: nothing may unwind through C code.
    template <typename F> bool guarded(F&& emitSignal)
    {
        try {
            emitSignal();
        } catch (...) {
            if (!handlerException)
                handlerException = std::current_exception();
        }
        return !abortRequested && !handlerException;
    }

    static size_t onData(char* data, size_t size, size_t count, void* self);
    // Set while a command without a data transfer runs: libcurl hands such a command's made-up
    // header lines (SIZE gives "Content-Length: ...") to the data callback, and they are no data.
    bool discardData = false;
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static int onSocket(void* self, curl_socket_t, curlsocktype purpose);
};

void FtpClient::Session::ensureHandle()
{
    if (curl)
        return;
    initCurlOnce();
    curl.reset(curl_easy_init());
    url.reset(curl_url());
    if (!curl || !url)
        throw Error(u"The FTP library could not be initialised."_s);

    CURL* h = curl.get();
    setOption(h, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(h, CURLOPT_NOSIGNAL, 1L);
    setOption(h, CURLOPT_PROTOCOLS_STR, "ftp");
    setOption(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    // Environment proxies (ftp_proxy, all_proxy) must not redirect the update.
    setOption(h, CURLOPT_PROXY, "");
    setOption(h, CURLOPT_NOPROXY, "*");
    setOption(h, CURLOPT_CONNECTTIMEOUT, kNoLimitSeconds);
    setOption(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kNoLimitSeconds);
    setOption(h, CURLOPT_ACCEPTTIMEOUT_MS, kNoLimitSeconds * 1000L);
    setOption(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    setOption(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
    setOption(h, CURLOPT_TRANSFERTEXT, 0L);
    // RETR straight away, without a SIZE of libcurl's own first: a refused SIZE would otherwise stop
    // the download before RETR is even sent. A short file is still caught by the final reply.
    setOption(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);

    setOption(h, CURLOPT_WRITEFUNCTION, &Session::onData);
    setOption(h, CURLOPT_WRITEDATA, this);
    setOption(h, CURLOPT_NOPROGRESS, 0L);
    setOption(h, CURLOPT_XFERINFOFUNCTION, &Session::onProgress);
    setOption(h, CURLOPT_XFERINFODATA, this);
    setOption(h, CURLOPT_SOCKOPTFUNCTION, &Session::onSocket);
    setOption(h, CURLOPT_SOCKOPTDATA, this);
    // The server's replies are read through the debug hook: libcurl's own error texts do not carry
    // them ("Access denied: 530"), and the operator must see what the server said.
    setOption(h, CURLOPT_DEBUGFUNCTION, &Session::onDebug);
    setOption(h, CURLOPT_DEBUGDATA, this);
    setOption(h, CURLOPT_VERBOSE, 1L);
}

void FtpClient::Session::setPath(const QStringList& path, const QString& fileName)
{
    if (curl_url_set(url.get(), CURLUPART_PATH, encodedPath(path, fileName, latin1Names).constData(), 0) !=
        CURLUE_OK)
        throw Error(u"Invalid file or folder name: %1"_s.arg(fileName));
    setOption(curl.get(), CURLOPT_CURLU, url.get());
}

CURLcode FtpClient::Session::perform(Call kind)
{
    call = kind;
    socketOpened = false;
    greeted = false;
    pendingReplyLine.clear();
    replyLines.clear();
    lastReplyCode = 0;
    lastReplyText.clear();
    staleError.clear();
    transferBegun = false;
    transferred = 0;
    listingText.clear();
    targetError.clear();
    errorBuffer[0] = '\0';
    abortRequested = false;
    handlerException = nullptr;

    inPerform = true;
    const CURLcode code = curl_easy_perform(curl.get());
    inPerform = false;
    return code;
}

// Throws the error of a failed perform, with the most telling text there is.
void FtpClient::Session::fail(CURLcode code)
{
    if (handlerException)
        std::rethrow_exception(handlerException);
    std::vector<long> codes{static_cast<long>(code)};
    if (abortRequested)
        throw Error(u"Aborted: the connection was closed on request."_s, codes);
    if (!targetError.isEmpty())
        throw Error(targetError, codes);
    if (lastReplyCode >= 400) {
        codes.push_back(lastReplyCode);
        throw Error(lastReplyText, codes);
    }
    // libcurl keeps only the first text of a call in the buffer, and in active mode that is a harmless
    // complaint made while setting up EPRT. A text that was already there before the server's last
    // reply is not the cause of the failure: the code's own description is then the best there is.
    const QByteArray buffered(errorBuffer);
    const bool fresh = !buffered.isEmpty() && buffered != staleError;
    throw Error(curlText(fresh ? errorBuffer : curl_easy_strerror(code)), codes);
}

void FtpClient::Session::closeHandle()
{
    // Cleaning up the handle closes its cached control connection, with QUIT when it is still usable.
    curl.reset();
    url.reset();
    folders.clear();
    latin1Names = false;
    connected = false;
}

// The end of a call during which a handler asked for a disconnect.
void FtpClient::Session::finishAbort()
{
    closeHandle();
    emit q.status(hsDisconnected, u"Not connected."_s);
}

// After a command without data: throws if it failed or a disconnect was asked for meanwhile.
void FtpClient::Session::endCommand(CURLcode code)
{
    if (abortRequested)
        finishAbort();
    if (code != CURLE_OK || abortRequested || handlerException)
        fail(code);
}

// After a data transfer: workEnd and ftpReady or ftpAborted for one that began, then as endCommand.
void FtpClient::Session::endTransfer(CURLcode code)
{
    const bool ok = code == CURLE_OK && !abortRequested && !handlerException;
    if (ok)
        beginTransfer(); // an empty listing or file moves no data but is a transfer all the same
    if (transferBegun) {
        emit q.workEnd(wmRead);
        emit q.status(ok ? ftpReady : ftpAborted, ok ? u"Transfer complete."_s : u"Transfer aborted."_s);
    }
    endCommand(code);
}

// Every command refuses to run inside another (a handler calling back into the client).
void FtpClient::Session::checkIdle(bool needConnection) const
{
    if (inPerform)
        throw Error(u"The FTP client is busy with another command."_s);
    if (needConnection && !connected)
        throw Error(u"Not connected."_s);
}

void FtpClient::Session::beginTransfer(qint64 announced)
{
    if (transferBegun)
        return;
    transferBegun = true;
    emit q.status(ftpTransfer, u"Starting FTP transfer."_s);
    emit q.workBegin(wmRead, announced);
}

void FtpClient::Session::onReplyLine(const QByteArray& line)
{
    const QString text = serverText(line);
    replyLines.append(text);
    // A reply ends with "ddd text" carrying the code it began with; "ddd-" lines continue it.
    const bool lastLine = text.size() >= 3 && text.left(3).toInt() >= 100 &&
                          (text.size() == 3 || text.at(3) == u' ') &&
                          text.left(3) == replyLines.first().left(3);
    if (!lastLine)
        return;
    const int code = text.left(3).toInt();
    QStringList parts;
    for (const QString& part : std::as_const(replyLines)) {
        const bool coded =
            part.size() >= 4 && part.left(3) == text.left(3) && (part.at(3) == u' ' || part.at(3) == u'-');
        parts.append((coded ? part.mid(4) : part).trimmed());
    }
    replyLines.clear();
    onReply(code, parts.join(u'\n'));
}

void FtpClient::Session::onReply(int code, const QString& text)
{
    lastReplyCode = code;
    lastReplyText = text;
    staleError = QByteArray(errorBuffer);
    if (call == Call::Connect && !greeted) {
        greeted = true;
        guarded([&] { emit q.status(hsConnected, u"Connected."_s); });
    }
    // 125/150: the server accepted RETR or LIST and the data starts to flow. Many servers announce
    // the size there: "150 Opening BINARY mode data connection for x (1234 bytes)".
    if (call == Call::Transfer && (code == 125 || code == 150)) {
        static const QRegularExpression announcedSize(uR"(\((\d+) bytes\))"_s);
        const QRegularExpressionMatch m = announcedSize.match(text);
        guarded([&] { beginTransfer(m.hasMatch() ? m.capturedView(1).toLongLong() : 0); });
    }
}

size_t FtpClient::Session::onData(char* data, size_t size, size_t count, void* self)
{
    auto& s = *static_cast<Session*>(self);
    const size_t bytes = size * count;
    if (s.abortRequested || s.handlerException)
        return 0;
    if (s.discardData)
        return bytes;
    if (s.target) {
        if (s.target->write(data, qint64(bytes)) != qint64(bytes)) {
            s.targetError = u"Cannot write %1: %2"_s.arg(s.target->fileName(), s.target->errorString());
            return 0;
        }
    } else {
        s.listingText.append(data, qsizetype(bytes));
    }
    s.transferred += qint64(bytes);
    if (!s.guarded([&] {
            s.beginTransfer();
            emit s.q.work(wmRead, s.transferred);
        }))
        return 0;
    return bytes;
}

int FtpClient::Session::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& s = *static_cast<Session*>(self);
    return s.abortRequested || s.handlerException ? 1 : 0;
}

int FtpClient::Session::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self)
{
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto& s = *static_cast<Session*>(self);
    s.pendingReplyLine.append(data, qsizetype(size));
    qsizetype end;
    while ((end = s.pendingReplyLine.indexOf('\n')) >= 0) {
        QByteArray line = s.pendingReplyLine.left(end);
        s.pendingReplyLine.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        s.onReplyLine(line);
    }
    return 0;
}

int FtpClient::Session::onSocket(void* self, curl_socket_t, curlsocktype purpose)
{
    auto& s = *static_cast<Session*>(self);
    if (s.call == Call::Connect && purpose == CURLSOCKTYPE_IPCXN && !s.socketOpened) {
        s.socketOpened = true;
        s.guarded([&] { emit s.q.status(hsConnecting, u"Connecting to %1."_s.arg(s.q.m_host)); });
    }
    return CURL_SOCKOPT_OK;
}

FtpClient::FtpClient(QObject* parent) : QObject(parent), m_session(std::make_unique<Session>(*this)) {}

FtpClient::~FtpClient() = default;

void FtpClient::setHost(const QString& host)
{
    m_host = host;
}

void FtpClient::setPort(quint16 port)
{
    m_port = port;
}

void FtpClient::setUsername(const QString& userName)
{
    m_userName = userName;
}

void FtpClient::setPassword(const QString& password)
{
    m_password = password;
}

void FtpClient::setPassive(bool passive)
{
    m_passive = passive;
}

bool FtpClient::isConnected() const
{
    return m_session->connected;
}

void FtpClient::connectToHost()
{
    Session& s = *m_session;
    s.checkIdle(false);
    if (s.connected)
        throw Error(u"Already connected."_s);
    s.closeHandle();
    s.ensureHandle();

    const QByteArray host = m_host.toUtf8();
    const QByteArray port = QByteArray::number(m_port);
    if (curl_url_set(s.url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        curl_url_set(s.url.get(), CURLUPART_HOST, host.constData(), 0) != CURLUE_OK ||
        curl_url_set(s.url.get(), CURLUPART_PORT, port.constData(), 0) != CURLUE_OK) {
        s.closeHandle();
        throw Error(u"Invalid FTP server address: %1:%2"_s.arg(m_host).arg(m_port));
    }
    CURL* h = s.curl.get();
    const QByteArray user = m_userName.toUtf8();
    const QByteArray password = m_password.toUtf8();
    setOption(h, CURLOPT_USERNAME, user.constData());
    setOption(h, CURLOPT_PASSWORD, password.constData());
    // "-": the address of the control connection, a port of the system's choosing.
    setOption(h, CURLOPT_FTPPORT, m_passive ? nullptr : "-");
    setOption(h, CURLOPT_NOBODY, 1L);
    s.setPath({}, {});

    emit status(hsResolving, u"Resolving hostname %1."_s.arg(m_host));
    const CURLcode code = s.perform(Session::Call::Connect);
    if (code != CURLE_OK || s.abortRequested || s.handlerException) {
        const bool wasGreeted = s.greeted;
        const bool aborted = s.abortRequested;
        try {
            s.fail(code);
        } catch (...) {
            s.closeHandle();
            if (aborted)
                emit status(hsDisconnected, u"Not connected."_s);
            else if (wasGreeted) {
                emit status(hsDisconnecting, u"Disconnecting."_s);
                emit status(hsDisconnected, u"Not connected."_s);
            }
            throw;
        }
    }
    s.connected = true;
    emit status(ftpReady, u"Connection established."_s);
}

void FtpClient::changeDir(const QString& folder)
{
    Session& s = *m_session;
    s.checkIdle(true);
    QStringList target = folder.startsWith(u'/') ? QStringList{u"/"_s} : s.folders;
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    target.append(parts);

    setOption(s.curl.get(), CURLOPT_NOBODY, 1L);
    s.setPath(target, {});
    s.endCommand(s.perform(Session::Call::Command));
    s.folders = target;
}

Listing FtpClient::list()
{
    Session& s = *m_session;
    s.checkIdle(true);
    setOption(s.curl.get(), CURLOPT_NOBODY, 0L);
    s.setPath(s.folders, {});
    s.target = nullptr;
    s.endTransfer(s.perform(Session::Call::Transfer));
    const QByteArray raw = std::exchange(s.listingText, {});
    s.latin1Names = !isUtf8(raw);
    return parseListing(serverText(raw), QDateTime::currentDateTime());
}

qint64 FtpClient::size(const QString& fileName)
{
    Session& s = *m_session;
    s.checkIdle(true);
    setOption(s.curl.get(), CURLOPT_NOBODY, 1L);
    s.setPath(s.folders, fileName);
    s.discardData = true;
    const CURLcode code = s.perform(Session::Call::Command);
    s.discardData = false;
    if (code == CURLE_REMOTE_FILE_NOT_FOUND && !s.abortRequested && !s.handlerException)
        return -1;
    s.endCommand(code);
    // Without a 213 reply libcurl goes on and leaves the length unknown (-1).
    curl_off_t length = -1;
    curl_easy_getinfo(s.curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
}

void FtpClient::get(const QString& remoteName, const QString& localPath)
{
    Session& s = *m_session;
    s.checkIdle(true);

    QFile file(localPath);
    if (file.exists() && !file.remove())
        throw Error(u"Cannot replace %1: %2"_s.arg(localPath, file.errorString()));
    // Unbuffered: each piece goes to the system as it arrives, so memory stays flat.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Error(u"Cannot create %1: %2"_s.arg(localPath, file.errorString()));

    setOption(s.curl.get(), CURLOPT_NOBODY, 0L);
    s.setPath(s.folders, remoteName);
    s.target = &file;
    CURLcode code = s.perform(Session::Call::Transfer);
    s.target = nullptr;
    file.close();
    if (code == CURLE_OK && file.error() != QFileDevice::NoError) {
        s.targetError = u"Cannot write %1: %2"_s.arg(localPath, file.errorString());
        code = CURLE_WRITE_ERROR;
    }
    s.endTransfer(code);
}

void FtpClient::disconnectFromHost()
{
    Session& s = *m_session;
    if (s.inPerform) {
        // libcurl is on the stack: stop the call at the next callback and close afterwards.
        if (!s.abortRequested) {
            s.abortRequested = true;
            s.connected = false;
            emit status(hsDisconnecting, u"Disconnecting."_s);
        }
        return;
    }
    if (!s.curl)
        return;
    emit status(hsDisconnecting, u"Disconnecting."_s);
    s.closeHandle();
    emit status(hsDisconnected, u"Not connected."_s);
}

} // namespace zu::ftp
