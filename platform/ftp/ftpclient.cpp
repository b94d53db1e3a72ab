#include "platform/ftp/ftpclient.h"

#include <QFile>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

using namespace Qt::StringLiterals;

namespace zu::ftp {

namespace {

using Clock = std::chrono::steady_clock;

// "No limit": the longest that libcurl accepts (about 24 days); 0 would mean its own defaults.
constexpr long kNoLimitSeconds = INT_MAX / 1000;
// libcurl's default 16 KB receive buffer costs a tenth or more of the throughput on a fast link.
constexpr long kReceiveBufferBytes = 256 * 1024;
// How often the calling thread reports progress while data flows, and at the latest when none does.
constexpr auto kWorkInterval = std::chrono::milliseconds(30);
constexpr auto kIdleWorkInterval = std::chrono::milliseconds(100);
// The longest the worker waits for its sockets before it looks again. curl_easy_perform waits up to
// a second at a time, and a readiness that the wait misses (under wine nearly every small file)
// costs that second; the same handle through the multi interface with this bound costs at most this.
constexpr int kPollMilliseconds = 10;
// How long a data connection may stay open once every byte the server announced has arrived. A
// server that closes it does so within a round trip; one that does not (vsftpd waiting for the TLS
// close under schannel) would hold the file until the stall limit. Once a server did it, the later
// files of the session end as soon as they are whole.
constexpr auto kHeldOpenGrace = std::chrono::seconds(1);
// A listing has no announced size. Over TLS, one that ends with a line end and then stays silent
// this long while its data connection is open is whole (vsftpd over TLS waits for the client's end
// of it, which schannel under wine never gives). Without TLS the server's close is what ends it:
// a pause on a slow link must never cut a listing short, or the files after the cut would look up
// to date.
constexpr auto kListingIdle = std::chrono::seconds(5);
// libcurl reads a connection only once its socket turns readable. Over TLS, schannel reads all that
// has arrived: the last read of a data connection's handshake can take the file's first records
// (a small file whole), which then wait in the TLS layer while the socket stays silent for good.
// A transfer over TLS whose data has not begun to arrive is made to read every so often, whatever
// the socket says. (Once data flows, libcurl drains what the TLS layer holds by itself.)
constexpr auto kTlsRecheck = std::chrono::milliseconds(100);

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

// CURLM and CURL are both void: a deleter of its own.
struct MultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

QString curlText(const char* text)
{
    return QString::fromUtf8(text).trimmed();
}

bool isUtf8(const QByteArray& bytes)
{
    return !QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter);
}

// The size in "(1234 bytes)" of a 125/150 reply, or 0. Read without QRegularExpression: this runs
// on the worker thread, and in a MinGW build a match leaves a thread-local object in Qt's library
// whose destructor crashes the program when the thread ends.
qint64 announcedSize(QStringView text)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    for (qsizetype end = text.indexOf(u" bytes)"); end > 0; end = text.indexOf(u" bytes)", end + 1)) {
        qsizetype start = end;
        while (start > 0 && isDigit(text[start - 1]))
            --start;
        if (start < end && start > 0 && text[start - 1] == u'(')
            return text.sliced(start, end - start).toLongLong();
    }
    return 0;
}

// The text of a 213 reply to SIZE as a size: plain decimal digits, nothing else, up to MaxFileSize.
// libcurl reads the last run of digits of the reply instead, which makes 5 of "-5" and keeps 2^63-1.
std::optional<qint64> strictSize(QStringView text)
{
    const QStringView digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 19)
        return std::nullopt;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 size = digits.toLongLong(&ok);
    if (!ok || size > MaxFileSize)
        return std::nullopt;
    return size;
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
        throw FtpError(FtpFailure::Other,
                       u"The FTP library refused option %1: %2"_s.arg(int(option))
                           .arg(curlText(curl_easy_strerror(code))),
                       {long(code)});
}

long limitSeconds(int seconds)
{
    return seconds > 0 ? long(seconds) : kNoLimitSeconds;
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

// libcurl 7.87 and 7.88 lost TLS on active-mode data connections: the transfer hangs after the
// server connects (curl issue 10666, mended in 8.0.0).
bool activeTlsBroken()
{
    const unsigned version = curl_version_info(CURLVERSION_NOW)->version_num;
    return version >= 0x075700 && version < 0x080000;
}

bool isTlsSetupFailure(CURLcode code)
{
    switch (code) {
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return true;
    default:
        return false;
    }
}

bool isTlsVerifyFailure(CURLcode code)
{
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

} // namespace

FtpError::FtpError(FtpFailure failure, QString message, std::vector<long> codes, int replyCode,
                   QString replyText)
    : Error(std::move(message), std::move(codes)), m_failure(failure), m_replyCode(replyCode),
      m_replyText(std::move(replyText))
{
}

FtpFailure failureOf(const zu::Error& error)
{
    const auto* ftp = dynamic_cast<const FtpError*>(&error);
    return ftp ? ftp->failure() : FtpFailure::Other;
}

// The libcurl side of the client: one easy handle, driven through a multi handle whose connection
// cache keeps the logged-in control connection between calls, and the state of the call that is
// running.
//
// libcurl runs on a worker thread for the length of each call; the calling thread waits for it and
// meanwhile raises the client's signals. The worker never emits: it queues what happened (a status,
// the beginning of a transfer) and counts the bytes; the calling thread drains the queue. Fields
// marked "worker" are written only by the worker while a call runs and read by the calling thread
// only after it has joined the worker.
struct FtpClient::Session
{
    enum class Call { Connect, Command, Transfer };

    struct Event
    {
        bool begin = false; // workBegin(countMax), else status(status, text)
        Status status = hsStatusText;
        QString text;
        qint64 countMax = 0;
    };

    explicit Session(FtpClient& client) : q(client) {}

    FtpClient& q;
    std::unique_ptr<CURLM, MultiDeleter> multi; // declared first: it outlives the easy handle
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<CURLU, CurlDeleter> url;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QStringList folders;      // the current folder, as path components below the login folder
    bool latin1Names = false; // the last listing was not UTF-8
    bool connected = false;   // a login happened and no disconnect was asked for since
    bool inPerform = false;   // a call is running: the handle must not be touched
    std::exception_ptr handlerException;
    int stallSeconds = 0;
    // The server kept a data connection open after the whole file: later files end once whole.
    bool serverHoldsData = false;
    bool protectedData = false; // the data connections are TLS

    // Shared by both threads while a call runs.
    std::atomic<bool> abortRequested{false}; // a disconnect was asked for
    std::atomic<bool> stopRequested{false};  // the worker must end the call (abort, handler failure)
    std::atomic<qint64> transferred{0};      // bytes of the whole file so far (a resumed part included)
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Event> events; // guarded by mutex
    bool finished = false;    // guarded by mutex: the worker is done

    // The running call (worker).
    Call call = Call::Command;
    bool socketOpened = false;
    bool greeted = false;
    QByteArray pendingReplyLine;
    QStringList replyLines;
    int lastReplyCode = 0;
    QString lastReplyText;
    QByteArray staleError; // what the error buffer held when the last reply arrived
    bool transferBegun = false;
    bool dataArrived = false; // the transfer's first bytes came
    bool stalled = false;
    Clock::time_point lastActivity;
    QByteArray listingText;
    bool listingTooLarge = false;
    QFile* target = nullptr;
    QString targetError;
    // The size of the whole file: the caller's, else the one the server announced (its 213 reply to
    // libcurl's own SIZE before a resumed RETR, or the 150 reply); -1: unknown. The target may hold
    // no more, and a transfer that ends with less is cut.
    qint64 sizeLimit = -1;
    bool oversized = false;  // the server sent past sizeLimit
    bool endedWhole = false; // the client ended the transfer: whole, and the server held it open
    QString incompleteText;  // the transfer ended with fewer bytes than sizeLimit
    // The last 213 reply of the call (to SIZE): libcurl's own reading of it is too lenient.
    std::optional<QString> sizeReply;
    // Set while a command without a data transfer runs: libcurl hands such a command's made-up
    // header lines (SIZE gives "Content-Length: ...") to the data callback, and they are no data.
    bool discardData = false;
    qint64 resumeBase = 0; // what a resumed download already held

    void ensureHandle();
    void setPath(const QStringList& path, const QString& fileName);
    CURLcode perform(Call kind);
    CURLcode drive();
    bool heldOpenWhole(std::optional<Clock::time_point>& wholeSince) const;
    void raiseEvents(bool& begun, qint64& reported, Clock::time_point& reportedAt, bool last);
    FtpFailure classify(CURLcode code) const;
    [[noreturn]] void fail(CURLcode code);
    void closeHandle();
    void finishAbort();
    void endCommand(CURLcode code);
    void endTransfer(CURLcode code);

    void checkIdle(bool needConnection) const;
    void post(Event event);
    void beginTransfer(qint64 announced = 0);
    void recheckTls(Clock::time_point& lastRecheck);
    void onReplyLine(const QByteArray& line);
    void onReply(int code, const QString& text);

    static size_t onData(char* data, size_t size, size_t count, void* self);
    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static int onSocket(void* self, curl_socket_t, curlsocktype purpose);
};

void FtpClient::Session::ensureHandle()
{
    if (curl)
        return;
    initCurlOnce();
    multi.reset(curl_multi_init());
    curl.reset(curl_easy_init());
    url.reset(curl_url());
    if (!multi || !curl || !url)
        throw FtpError(FtpFailure::Other, u"The FTP library could not be initialised."_s);

    CURL* h = curl.get();
    setOption(h, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(h, CURLOPT_NOSIGNAL, 1L);
    setOption(h, CURLOPT_PROTOCOLS_STR, "ftp");
    setOption(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    // Environment proxies (ftp_proxy, all_proxy) must not redirect the update.
    setOption(h, CURLOPT_PROXY, "");
    setOption(h, CURLOPT_NOPROXY, "*");
    setOption(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    setOption(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
    setOption(h, CURLOPT_TRANSFERTEXT, 0L);
    // RETR straight away, without a SIZE of libcurl's own first: a refused SIZE would otherwise stop
    // the download before RETR is even sent. A short file is still caught by the final reply.
    setOption(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);

    setOption(h, CURLOPT_WRITEFUNCTION, &Session::onData);
    setOption(h, CURLOPT_WRITEDATA, this);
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
        throw FtpError(FtpFailure::Other, u"Invalid file or folder name: %1"_s.arg(fileName));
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
    dataArrived = false;
    stalled = false;
    lastActivity = Clock::now();
    transferred = resumeBase;
    listingText.clear();
    listingTooLarge = false;
    oversized = false;
    endedWhole = false;
    incompleteText.clear();
    sizeReply.reset();
    targetError.clear();
    errorBuffer[0] = '\0';
    abortRequested = false;
    stopRequested = false;
    handlerException = nullptr;
    events.clear();
    finished = false;

    CURLcode code = CURLE_OK;
    std::thread worker;
    try {
        worker = std::thread([this, &code] {
            code = drive();
            const std::lock_guard lock(mutex);
            finished = true;
            wake.notify_one();
        });
    } catch (const std::system_error& e) {
        throw FtpError(FtpFailure::Other,
                       u"Cannot start the transfer: %1"_s.arg(QString::fromLocal8Bit(e.what())));
    }
    inPerform = true;

    bool begun = false;
    qint64 reported = resumeBase;
    Clock::time_point reportedAt = Clock::now();
    std::unique_lock lock(mutex);
    while (!finished) {
        wake.wait_for(lock, kWorkInterval, [this] { return finished || !events.empty(); });
        if (finished)
            break;
        lock.unlock();
        raiseEvents(begun, reported, reportedAt, false);
        lock.lock();
    }
    lock.unlock();
    worker.join();
    raiseEvents(begun, reported, reportedAt, true);
    inPerform = false;
    return code;
}

// The worker's loop: the call through the multi interface, its sockets polled at most
// kPollMilliseconds apart, so that neither a missed readiness nor a stop request waits long. The loop
// also ends a call that stalls, and a download that is whole while the server holds its data
// connection open. Ending a transfer early takes the control connection with it (libcurl cannot
// tell which replies are still due); the next command logs in again by itself.
CURLcode FtpClient::Session::drive()
{
    CURLM* m = multi.get();
    CURL* h = curl.get();
    if (curl_multi_add_handle(m, h) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    std::optional<Clock::time_point> wholeSince;
    Clock::time_point lastRecheck;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        bool done = running == 0;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                code = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (stopRequested) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Connecting and logging in are under the connect timeout instead.
        if (stallSeconds > 0 && call != Call::Connect &&
            Clock::now() - lastActivity >= std::chrono::seconds(stallSeconds)) {
            stalled = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (heldOpenWhole(wholeSince)) {
            endedWhole = true;
            code = CURLE_OK;
            break;
        }
        recheckTls(lastRecheck);
        curl_multi_poll(m, nullptr, 0, kPollMilliseconds, nullptr);
    }
    // After the end this only detaches the handle; before it, it ends the transfer and closes the
    // connection.
    curl_multi_remove_handle(m, h);
    return code;
}

// A transfer over TLS still waiting for its first data: pausing and resuming it is libcurl's own way
// to have it read the connection at the next step, since bytes may already be off the socket.
// (Resuming also restarts libcurl's low-speed clock; until data arrives the stall limit, which
// counts from the last reply, stops a silent server as soon.)
void FtpClient::Session::recheckTls(Clock::time_point& lastRecheck)
{
    const Clock::time_point now = Clock::now();
    if (!protectedData || call != Call::Transfer || !transferBegun || dataArrived ||
        now - lastRecheck < kTlsRecheck)
        return;
    lastRecheck = now;
    curl_easy_pause(curl.get(), CURLPAUSE_RECV);
    curl_easy_pause(curl.get(), CURLPAUSE_CONT);
}

// Whether every byte of a transfer is in while the server holds its data connection open: a
// download once its whole size is (for the grace, or at once when the server is known to hold it;
// wholeSince keeps the moment it became whole), a listing that has no size once it ends with a
// line end and nothing more came for kListingIdle.
bool FtpClient::Session::heldOpenWhole(std::optional<Clock::time_point>& wholeSince) const
{
    if (call != Call::Transfer || !transferBegun)
        return false;
    const Clock::time_point now = Clock::now();
    if (!target)
        return protectedData && listingText.endsWith('\n') && now - lastActivity >= kListingIdle;
    if (sizeLimit < 0 || transferred < sizeLimit) {
        wholeSince.reset();
        return false;
    }
    if (!wholeSince)
        wholeSince = now;
    return serverHoldsData || now - *wholeSince >= kHeldOpenGrace;
}

// Emits, on the calling thread, what the worker queued and the progress made since the last report.
// Once a handler failed or a disconnect was asked for, the call is ending: no more work events.
void FtpClient::Session::raiseEvents(bool& begun, qint64& reported, Clock::time_point& reportedAt, bool last)
{
    // The count first: every byte in it came after the workBegin that the queue already holds.
    const qint64 count = transferred;
    std::deque<Event> pending;
    {
        const std::lock_guard lock(mutex);
        pending.swap(events);
    }
    const auto stopping = [this] { return abortRequested || handlerException; };
    for (const Event& event : pending) {
        if (handlerException)
            break;
        try {
            if (event.begin) {
                begun = true;
                emit q.workBegin(wmRead, event.countMax);
            } else {
                emit q.status(event.status, event.text);
            }
        } catch (...) {
            handlerException = std::current_exception();
        }
    }
    const Clock::time_point now = Clock::now();
    const bool due = last ? count != reported
                          : (count != reported && now - reportedAt >= kWorkInterval) ||
                                now - reportedAt >= kIdleWorkInterval;
    if (begun && due && !stopping()) {
        reported = count;
        reportedAt = now;
        try {
            emit q.work(wmRead, count);
        } catch (...) {
            handlerException = std::current_exception();
        }
    }
    if (stopping())
        stopRequested = true;
}

FtpFailure FtpClient::Session::classify(CURLcode code) const
{
    if (abortRequested)
        return FtpFailure::Aborted;
    if (!targetError.isEmpty())
        return FtpFailure::LocalWrite;
    if (stalled)
        return FtpFailure::Stalled;
    if (oversized)
        return FtpFailure::Oversized;
    if (listingTooLarge)
        return FtpFailure::BadReply;
    if (isTlsVerifyFailure(code))
        return FtpFailure::TlsVerify;
    if (isTlsSetupFailure(code))
        return FtpFailure::Tls;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return FtpFailure::Resolve;
    case CURLE_COULDNT_CONNECT:
        return FtpFailure::Connect;
    case CURLE_LOGIN_DENIED:
        return FtpFailure::Login;
    case CURLE_OPERATION_TIMEDOUT:
        // Before the login the connect timeout ran out; after it, a reply did not come in time.
        return call == Call::Connect ? FtpFailure::Timeout : FtpFailure::Stalled;
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return FtpFailure::Stalled;
    case CURLE_FTP_COULDNT_USE_REST:
        return FtpFailure::ResumeRefused;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
        return FtpFailure::NotFound;
    case CURLE_WRITE_ERROR:
        return FtpFailure::LocalWrite;
    default:
        return call == Call::Transfer && transferBegun ? FtpFailure::TransferCut : FtpFailure::Other;
    }
}

// Throws the error of a failed perform, with the most telling text there is.
void FtpClient::Session::fail(CURLcode code)
{
    if (handlerException)
        std::rethrow_exception(handlerException);
    std::vector<long> codes{static_cast<long>(code)};
    const FtpFailure failure = classify(code);
    if (failure == FtpFailure::Aborted)
        throw FtpError(failure, u"Aborted: the connection was closed on request."_s, codes);
    if (failure == FtpFailure::LocalWrite && !targetError.isEmpty())
        throw FtpError(failure, targetError, codes);
    if (stalled)
        throw FtpError(failure, u"The server sent nothing for %1 seconds."_s.arg(stallSeconds), codes);
    if (oversized)
        throw FtpError(
            failure,
            u"The server sent more than the %1 bytes the file has; the transfer was stopped there."_s.arg(
                sizeLimit),
            codes);
    if (listingTooLarge)
        throw FtpError(failure,
                       u"The listing is larger than %1 MB; it was refused."_s.arg(MaxListingBytes >> 20),
                       codes);
    if (!incompleteText.isEmpty())
        throw FtpError(failure, incompleteText, codes);
    const int replyCode = lastReplyCode >= 400 ? lastReplyCode : 0;
    if (replyCode != 0)
        codes.push_back(replyCode);
    // libcurl keeps only the first text of a call in the buffer, and in active mode that is a harmless
    // complaint made while setting up EPRT. A text that was already there before the server's last
    // reply is not the cause of the failure: the code's own description is then the best there is.
    const QByteArray buffered(errorBuffer);
    const bool fresh = !buffered.isEmpty() && buffered != staleError;
    const QString libraryText = curlText(fresh ? errorBuffer : curl_easy_strerror(code));
    if (failure == FtpFailure::Tls || failure == FtpFailure::TlsVerify) {
        // A server that refuses AUTH TLS answers with a reply; the library's text says what it means.
        const QString text =
            replyCode != 0 ? u"%1 (the server answered: %2)"_s.arg(libraryText, lastReplyText) : libraryText;
        throw FtpError(failure, text, codes, replyCode, replyCode != 0 ? lastReplyText : QString());
    }
    if (replyCode != 0)
        throw FtpError(failure, lastReplyText, codes, replyCode, lastReplyText);
    throw FtpError(failure, libraryText, codes);
}

void FtpClient::Session::closeHandle()
{
    // Cleaning up the multi handle closes its cached control connection, with QUIT when it is still
    // usable.
    curl.reset();
    url.reset();
    multi.reset();
    serverHoldsData = false;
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
    if (ok && !transferBegun) {
        // An empty listing or file moves no data but is a transfer all the same.
        transferBegun = true;
        emit q.status(ftpTransfer, u"Starting FTP transfer."_s);
        emit q.workBegin(wmRead, 0);
        if (transferred > 0)
            emit q.work(wmRead, transferred); // a resumed file that was already complete
    }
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
        throw FtpError(FtpFailure::Other, u"The FTP client is busy with another command."_s);
    if (needConnection && !connected)
        throw FtpError(FtpFailure::Other, u"Not connected."_s);
}

void FtpClient::Session::post(Event event)
{
    const std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    wake.notify_one();
}

void FtpClient::Session::beginTransfer(qint64 announced)
{
    if (transferBegun)
        return;
    transferBegun = true;
    post({false, ftpTransfer, u"Starting FTP transfer."_s, 0});
    post({true, hsStatusText, {}, announced});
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
        post({false, hsConnected, u"Connected."_s, 0});
    }
    // 125/150: the server accepted RETR or LIST and the data starts to flow. Many servers announce
    // the size there: "150 Opening BINARY mode data connection for x (1234 bytes)".
    if (call == Call::Transfer && (code == 125 || code == 150)) {
        const qint64 announced = announcedSize(text);
        // After REST some servers announce what is left, others the whole file: only a fresh
        // download takes it as the file's size.
        if (target && sizeLimit < 0 && resumeBase == 0 && announced > 0)
            sizeLimit = announced;
        beginTransfer(announced);
    }
    if (code == 213) {
        sizeReply = text;
        // libcurl's own SIZE before a resumed RETR: the whole file's size.
        if (call == Call::Transfer && target && sizeLimit < 0)
            if (const std::optional<qint64> size = strictSize(text))
                sizeLimit = *size;
    }
}

size_t FtpClient::Session::onData(char* data, size_t size, size_t count, void* self)
{
    auto& s = *static_cast<Session*>(self);
    const size_t bytes = size * count;
    if (s.stopRequested)
        return 0;
    if (s.discardData)
        return bytes;
    s.lastActivity = Clock::now();
    s.dataArrived = true;
    qint64 kept = qint64(bytes);
    if (s.target) {
        // Past the expected size nothing is written: the bytes up to it, then the transfer stops.
        if (s.sizeLimit >= 0 && s.transferred + kept > s.sizeLimit) {
            kept = std::max<qint64>(s.sizeLimit - s.transferred, 0);
            s.oversized = true;
        }
        if (const qint64 written = s.target->write(data, kept); written != kept) {
            // A short write records no reason ("Unknown error"); the rest written once more fails
            // with the system's own ("No space left on device").
            if (written >= 0)
                s.target->write(data + written, kept - written);
            s.targetError = u"Cannot write %1: %2"_s.arg(s.target->fileName(), s.target->errorString());
            return 0;
        }
    } else {
        if (s.listingText.size() + kept > MaxListingBytes) {
            s.listingTooLarge = true;
            return 0;
        }
        s.listingText.append(data, qsizetype(kept));
    }
    s.beginTransfer();
    s.transferred += kept;
    return s.oversized ? 0 : bytes;
}

int FtpClient::Session::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self)
{
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto& s = *static_cast<Session*>(self);
    s.lastActivity = Clock::now();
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
        s.post({false, hsConnecting, u"Connecting to %1."_s.arg(s.q.m_host), 0});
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

void FtpClient::setConnectTimeout(int seconds)
{
    m_connectTimeout = std::max(seconds, 0);
}

void FtpClient::setStallTimeout(int seconds)
{
    m_stallTimeout = std::max(seconds, 0);
}

void FtpClient::setTls(TlsMode mode)
{
    m_tls = mode;
}

void FtpClient::setCaFile(const QString& path)
{
    m_caFile = path;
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
        throw FtpError(FtpFailure::Other, u"Already connected."_s);
    s.closeHandle();
    s.ensureHandle();

    const QByteArray host = m_host.toUtf8();
    const QByteArray port = QByteArray::number(m_port);
    if (curl_url_set(s.url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        curl_url_set(s.url.get(), CURLUPART_HOST, host.constData(), 0) != CURLUE_OK ||
        curl_url_set(s.url.get(), CURLUPART_PORT, port.constData(), 0) != CURLUE_OK) {
        s.closeHandle();
        throw FtpError(FtpFailure::Other, u"Invalid FTP server address: %1:%2"_s.arg(m_host).arg(m_port));
    }
    CURL* h = s.curl.get();
    // The limits hold for the whole session, a silent reconnection included.
    setOption(h, CURLOPT_CONNECTTIMEOUT, limitSeconds(m_connectTimeout));
    setOption(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, limitSeconds(m_stallTimeout));
    setOption(h, CURLOPT_ACCEPTTIMEOUT_MS, limitSeconds(m_stallTimeout) * 1000L);
    // A drip of data keeps the stall check above quiet; the floor rate catches it.
    setOption(h, CURLOPT_LOW_SPEED_LIMIT, m_stallTimeout > 0 ? MinTransferRate : 0L);
    setOption(h, CURLOPT_LOW_SPEED_TIME, m_stallTimeout > 0 ? long(m_stallTimeout) : 0L);
    s.stallSeconds = m_stallTimeout;
    s.protectedData = m_tls == TlsMode::Required;
    if (m_tls == TlsMode::Required && !m_passive && activeTlsBroken()) {
        s.closeHandle();
        throw FtpError(FtpFailure::Tls,
                       u"Active mode over TLS does not work with libcurl %1; use passive mode."_s.arg(
                           QString::fromLatin1(curl_version_info(CURLVERSION_NOW)->version)));
    }
    if (m_tls == TlsMode::Required) {
        // AUTH TLS comes before USER, and anything short of TLS on both connections fails the call.
        setOption(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        setOption(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        setOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
        setOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
        const QByteArray caFile = QFile::encodeName(m_caFile);
        if (!m_caFile.isEmpty())
            setOption(h, CURLOPT_CAINFO, caFile.constData());
#ifdef _WIN32
        else
            setOption(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    } else {
        setOption(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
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
    // Counted before anything is parsed: each line costs far more once it is an entry.
    if (raw.count('\n') + (raw.endsWith('\n') ? 0 : 1) > MaxListingEntries)
        throw FtpError(FtpFailure::BadReply,
                       u"The listing has more than %1 entries; it was refused."_s.arg(MaxListingEntries));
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
    // Without a 213 reply libcurl goes on and leaves the length unknown.
    if (!s.sizeReply)
        return -1;
    if (const std::optional<qint64> size = strictSize(*s.sizeReply))
        return *size;
    throw FtpError(FtpFailure::BadReply,
                   u"The server's SIZE reply is not a file size: %1"_s.arg(*s.sizeReply),
                   {long(CURLE_OK), 213L}, 213, *s.sizeReply);
}

void FtpClient::get(const QString& remoteName, const QString& localPath, qint64 resumeFrom,
                    qint64 expectedSize)
{
    Session& s = *m_session;
    s.checkIdle(true);

    QFile file(localPath);
    const auto cannot = [&](const QString& what) {
        return FtpError(FtpFailure::LocalWrite,
                        u"Cannot %1 %2: %3"_s.arg(what, localPath, file.errorString()));
    };
    if (resumeFrom > 0) {
        // Unbuffered: each piece goes to the system as it arrives, so memory stays flat.
        if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            throw cannot(u"open"_s);
        if (file.size() < resumeFrom)
            throw FtpError(FtpFailure::LocalWrite,
                           u"Cannot resume %1 at byte %2: it holds %3 bytes"_s.arg(localPath)
                               .arg(resumeFrom)
                               .arg(file.size()));
        if (!file.resize(resumeFrom) || !file.seek(resumeFrom))
            throw cannot(u"resume"_s);
    } else {
        if (file.exists() && !file.remove())
            throw cannot(u"replace"_s);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw cannot(u"create"_s);
    }

    setOption(s.curl.get(), CURLOPT_NOBODY, 0L);
    s.setPath(s.folders, remoteName);
    // A resumed RETR needs libcurl's SIZE first: without it libcurl sends no REST.
    setOption(s.curl.get(), CURLOPT_RESUME_FROM_LARGE, curl_off_t(std::max<qint64>(resumeFrom, 0)));
    setOption(s.curl.get(), CURLOPT_IGNORE_CONTENT_LENGTH, resumeFrom > 0 ? 0L : 1L);
    s.target = &file;
    s.resumeBase = std::max<qint64>(resumeFrom, 0);
    s.sizeLimit = expectedSize;
    CURLcode code = s.perform(Session::Call::Transfer);
    s.target = nullptr;
    s.resumeBase = 0;
    const qint64 announced = s.sizeLimit;
    if (s.endedWhole)
        s.serverHoldsData = true;
    curl_easy_setopt(s.curl.get(), CURLOPT_RESUME_FROM_LARGE, curl_off_t(0));
    curl_easy_setopt(s.curl.get(), CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    file.close();
    if (code == CURLE_OK && file.error() != QFileDevice::NoError) {
        s.targetError = u"Cannot write %1: %2"_s.arg(localPath, file.errorString());
        code = CURLE_WRITE_ERROR;
    }
    if (code == CURLE_OK && announced >= 0 && s.transferred < announced) {
        // The server closed the data connection early and still said 226.
        s.incompleteText =
            u"The transfer ended after %1 of the %2 bytes of the file."_s.arg(qint64(s.transferred))
                .arg(announced);
        code = CURLE_PARTIAL_FILE;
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
