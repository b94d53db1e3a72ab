/*
 * Runs FTP commands and transfers over one libcurl easy handle. Each request is set up by
 * prepare(), which wipes the handle's options and sets URL, login, TLS and callbacks anew; the
 * operation then adds its own options and calls perform(). Data passes through the callbacks into
 * a byte array or an open file, and a failed request leaves as an exception through fail().
 * Commands such as MKD or RNFR travel as a quote list on a request without a body. The operations
 * share the handle, the URL and the error buffer, so they must not overlap.
 */
#include "platform/ftp/ftpupload.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace zu::ftp {

namespace {

void globalInit()
{
    // libcurl's global setup has to come before the first handle; the flag keeps it to one call
    // however many uploaders are built.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A path of the login folder as a URL path: each part percent-encoded, so that a name with blanks
// or '#' reaches the server as written.
QByteArray urlPath(const QString& path)
{
    // Empty parts are skipped, so "a//b c/" becomes "/a/b%20c" and an empty path gives an empty
    // array.
    QByteArray encoded;
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts)
        encoded += '/' + QUrl::toPercentEncoding(part);
    return encoded;
}

// Owns a quote list. libcurl keeps just the pointer it is given, so the object must outlive the
// perform() that uses it.
struct SList
{
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const QByteArray& line) { list = curl_slist_append(list, line.constData()); }
};

// libcurl may deliver the data in many pieces, so each is appended. A return value other than the
// size offered would abort the transfer.
size_t toBuffer(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
    return size * count;
}

// Without a receiver of its own, libcurl prints what a SIZE brings ("Content-Length: ...") on
// standard output.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// A short write, or the -1 of a failed one, differs from the size offered, and libcurl then ends
// the transfer with a write error.
size_t toFile(char* data, size_t size, size_t count, void* user)
{
    return size_t(static_cast<QFile*>(user)->write(data, qint64(size * count)));
}

// A return of 0 at the end of the file tells libcurl that the data is complete. The -1 of a failed
// read needs its own code, because as a size_t it would be a huge count.
size_t fromFile(char* data, size_t size, size_t count, void* user)
{
    const qint64 read = static_cast<QFile*>(user)->read(data, qint64(size * count));
    return read < 0 ? CURL_READFUNC_ABORT : size_t(read);
}

// Times of the server's replies to RNTO, for the length of the renames' gap.
struct ReplyClock
{
    QElapsedTimer clock;
    QList<qint64> renamedAt;
};

// Gets the server's reply lines while CURLOPT_VERBOSE is on. The data has no terminating null,
// hence the length test and the bounded compare. The blank after 250 leaves out "250-" lines, so a
// multi-line reply is stamped once, at its last line.
int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    if (type == CURLINFO_HEADER_IN && size >= 4 && qstrncmp(data, "250 ", 4) == 0) {
        auto* replies = static_cast<ReplyClock*>(user);
        replies->renamedAt << replies->clock.nsecsElapsed();
    }
    return 0;
}

} // namespace

struct FtpUploader::Private
{
    UploadServer server;
    CURL* handle = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray url;

    // Resets the handle to the session's settings; the connection itself is kept and reused.
    void prepare(const QString& path, bool folder)
    {
        // The reset also drops the pointers to the previous operation's locals, such as its
        // buffer, file or quote list.
        curl_easy_reset(handle);
        // A trailing slash makes libcurl take the URL as a folder; without it the last part is a
        // file name.
        QByteArray target = urlPath(path);
        if (folder)
            target += '/';
        url = "ftp://" + server.host.toUtf8() + ':' + QByteArray::number(server.port) + target;
        if (server.host.contains(u':'))
            url = "ftp://[" + server.host.toLatin1() + "]:" + QByteArray::number(server.port) + target;
        // libcurl does not fill the buffer for every error, and fail() must not show the text of
        // an earlier one.
        errorBuffer[0] = '\0';
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, discard);
        // libcurl copies string options, so these byte arrays may end with the function.
        const QByteArray user = server.user.toUtf8();
        const QByteArray password = server.password.toUtf8();
        curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
        // Paths go whole into each command and the session stays in the login folder, which the
        // relative paths in quote() and renames() depend on.
        curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, server.connectTimeoutSeconds);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
        if (!server.passive)
            curl_easy_setopt(handle, CURLOPT_FTPPORT, "-");
        if (server.tls) {
            // The request fails when TLS cannot be had for the control or the data connection.
            curl_easy_setopt(handle, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!server.caFile.isEmpty()) {
                const QByteArray ca = server.caFile.toLocal8Bit();
                curl_easy_setopt(handle, CURLOPT_CAINFO, ca.constData());
            }
        }
    }

    CURLcode perform() { return curl_easy_perform(handle); }

    // Reads the last reply code and the error text from the handle, so it has to be called before
    // the next prepare().
    [[noreturn]] void fail(CURLcode code, const QString& what)
    {
        long reply = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
        const QString text = QString::fromLocal8Bit(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
        throw Error(QStringLiteral("%1: %2").arg(what, text), {long(code), reply});
    }

    // Runs raw commands in order; the first one refused ends the request, and the rest are not
    // sent.
    void quote(const QList<QByteArray>& commands, const QString& what)
    {
        prepare({}, true);
        SList list;
        for (const QByteArray& command : commands)
            list.add(command);
        curl_easy_setopt(handle, CURLOPT_QUOTE, list.list);
        // Without a body libcurl does not go on to list the folder that the URL names.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        const CURLcode code = perform();
        if (code != CURLE_OK)
            fail(code, what);
    }

    // False when the server has no such file; any other failure throws.
    bool performUnlessMissing(const QString& what)
    {
        const CURLcode code = perform();
        if (code == CURLE_OK)
            return true;
        long reply = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
        if (code == CURLE_REMOTE_FILE_NOT_FOUND || reply == 550)
            return false;
        fail(code, what);
    }
};

FtpUploader::FtpUploader(UploadServer server) : d(std::make_unique<Private>())
{
    globalInit();
    d->server = std::move(server);
    // If this throws, the destructor does not run; the unique_ptr member still frees Private.
    d->handle = curl_easy_init();
    if (!d->handle)
        throw Error(QStringLiteral("libcurl could not make a handle"));
}

FtpUploader::~FtpUploader()
{
    curl_easy_cleanup(d->handle);
}

QStringList FtpUploader::names(const QString& folder)
{
    d->prepare(folder, true);
    QByteArray listing;
    curl_easy_setopt(d->handle, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(d->handle, CURLOPT_WRITEFUNCTION, toBuffer);
    curl_easy_setopt(d->handle, CURLOPT_WRITEDATA, &listing);
    const CURLcode code = d->perform();
    if (code != CURLE_OK)
        d->fail(code, QStringLiteral("NLST %1").arg(folder));
    QStringList result;
    // Splitting at LF leaves the CR of a CRLF line end to trimmed(): "docs/a.txt\r" comes out as
    // "a.txt".
    for (QByteArray line : listing.split('\n')) {
        line = line.trimmed();
        // Some servers answer NLST of a folder with "folder/name".
        const qsizetype slash = line.lastIndexOf('/');
        if (slash >= 0)
            line = line.mid(slash + 1);
        if (line.isEmpty() || line == "." || line == "..")
            continue;
        // Names go back to the server inside commands (DELE, RMD): a control character could
        // end one command and start another.
        if (std::any_of(line.begin(), line.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            throw Error(
                QStringLiteral("NLST %1: the server lists a name with a control character").arg(folder));
        result << QString::fromUtf8(line);
    }
    return result;
}

bool FtpUploader::exists(const QString& name)
{
    // Compares whole names with case. names() cuts everything up to the last slash, so a name
    // containing a slash is not found.
    return names().contains(name);
}

std::optional<qint64> FtpUploader::size(const QString& path)
{
    d->prepare(path, false);
    curl_easy_setopt(d->handle, CURLOPT_NOBODY, 1L);
    if (!d->performUnlessMissing(QStringLiteral("SIZE %1").arg(path)))
        return std::nullopt;
    // libcurl gives -1 when it knows no length; an empty file gives 0 and is a valid answer.
    curl_off_t length = -1;
    curl_easy_getinfo(d->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0)
        throw Error(QStringLiteral("SIZE %1: the server gave no size").arg(path));
    return qint64(length);
}

std::optional<QByteArray> FtpUploader::fetch(const QString& path)
{
    d->prepare(path, false);
    QByteArray bytes;
    curl_easy_setopt(d->handle, CURLOPT_WRITEFUNCTION, toBuffer);
    curl_easy_setopt(d->handle, CURLOPT_WRITEDATA, &bytes);
    // Only small files (lists, signatures) are read this way.
    curl_easy_setopt(d->handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(16 << 20));
    if (!d->performUnlessMissing(QStringLiteral("RETR %1").arg(path)))
        return std::nullopt;
    return bytes;
}

void FtpUploader::download(const QString& path, const QString& localPath)
{
    // Opening truncates the local file before the server is asked, so after a failure it holds
    // only what had arrived.
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("%1: %2").arg(localPath, file.errorString()));
    d->prepare(path, false);
    curl_easy_setopt(d->handle, CURLOPT_WRITEFUNCTION, toFile);
    curl_easy_setopt(d->handle, CURLOPT_WRITEDATA, &file);
    const CURLcode code = d->perform();
    if (code != CURLE_OK)
        d->fail(code, QStringLiteral("RETR %1").arg(path));
    if (!file.flush())
        throw Error(QStringLiteral("%1: %2").arg(localPath, file.errorString()));
}

void FtpUploader::upload(const QString& localPath, const QString& path)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(localPath, file.errorString()));
    d->prepare(path, false);
    curl_easy_setopt(d->handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(d->handle, CURLOPT_READFUNCTION, fromFile);
    curl_easy_setopt(d->handle, CURLOPT_READDATA, &file);
    // With the size announced, libcurl reports an upload that ends early as an error.
    curl_easy_setopt(d->handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(file.size()));
    curl_easy_setopt(d->handle, CURLOPT_BUFFERSIZE, 100L * 1024);
    const CURLcode code = d->perform();
    if (code != CURLE_OK)
        d->fail(code, QStringLiteral("STOR %1").arg(path));
}

void FtpUploader::makeFolder(const QString& path)
{
    // Quoted commands bypass the URL, so the path goes out as plain UTF-8 without
    // percent-encoding.
    d->quote({"MKD " + path.toUtf8()}, QStringLiteral("MKD %1").arg(path));
}

void FtpUploader::removeTree(const QString& path)
{
    // The names are read whole before the first DELE, since the deletions and the recursion reuse
    // the same handle. RMD comes last because servers refuse it for a folder that still has
    // entries.
    for (const QString& name : names(path)) {
        const QString entry = path + u'/' + name;
        try {
            d->quote({"DELE " + entry.toUtf8()}, QStringLiteral("DELE %1").arg(entry));
        } catch (const Error&) {
            // Not a file: a folder, emptied first.
            removeTree(entry);
        }
    }
    d->quote({"RMD " + path.toUtf8()}, QStringLiteral("RMD %1").arg(path));
}

qint64 FtpUploader::renames(const QList<std::pair<QString, QString>>& pairs)
{
    if (pairs.isEmpty())
        return 0;
    d->prepare({}, true);
    SList list;
    QStringList shown;
    for (const auto& [from, to] : pairs) {
        list.add("RNFR " + from.toUtf8());
        list.add("RNTO " + to.toUtf8());
        shown << QStringLiteral("%1 -> %2").arg(from, to);
    }
    ReplyClock replies;
    curl_easy_setopt(d->handle, CURLOPT_QUOTE, list.list);
    curl_easy_setopt(d->handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(d->handle, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(d->handle, CURLOPT_DEBUGDATA, &replies);
    curl_easy_setopt(d->handle, CURLOPT_VERBOSE, 1L);
    replies.clock.start();
    const CURLcode code = d->perform();
    // The trace writes into a local, so it is turned off before this function can return or throw.
    curl_easy_setopt(d->handle, CURLOPT_VERBOSE, 0L);
    if (code != CURLE_OK)
        d->fail(code, QStringLiteral("rename %1").arg(shown.join(QStringLiteral(", "))));
    // The "250" replies are those of RNTO (RNFR answers 350), after any of the login's.
    const QList<qint64>& at = replies.renamedAt;
    // With fewer stamps than pairs the gap cannot be measured, and 0 is returned although the
    // renames succeeded.
    if (at.size() < pairs.size())
        return 0;
    // Counts back from the end to pass over earlier 250 replies. Two pairs with stamps 5,000,000,
    // 9,000,000 and 9,400,000 ns take index 3 - 2 = 1, and 400,000 ns give 400 microseconds. A
    // single pair gives 0.
    return (at.last() - at[at.size() - pairs.size()]) / 1'000;
}

} // namespace zu::ftp
