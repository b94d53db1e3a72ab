// The vendor's side of the update server: uploads, folders and renames over FTP (libcurl). Every
// path is relative to the account's login folder, and the client never changes folder, so each
// command means the same whatever ran before it.
#pragma once

#include "platform/core/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zu::ftp {

struct UploadServer
{
    QString host;
    quint16 port = 21;
    QString user;
    QString password;
    bool passive = true;
    // Explicit FTPS (AUTH TLS) for the login and every transfer, the server's certificate and name
    // verified; never a fall-back to plain FTP.
    bool tls = false;
    QString caFile; // PEM authorities for tls; empty: the system's store
    long connectTimeoutSeconds = 30;
};

class FtpUploader final
{
public:
    explicit FtpUploader(UploadServer server);
    ~FtpUploader();
    FtpUploader(const FtpUploader&) = delete;
    FtpUploader& operator=(const FtpUploader&) = delete;

    // Names in a folder (NLST; "" is the login folder), without "." and "..". Throws zu::Error
    // when the folder cannot be listed.
    QStringList names(const QString& folder = {});
    // Whether the login folder holds an entry of that name.
    bool exists(const QString& name);
    // The size of a file (SIZE), or nothing when the server has no such file.
    std::optional<qint64> size(const QString& path);
    // The whole of a small file, or nothing when the server has no such file.
    std::optional<QByteArray> fetch(const QString& path);
    // Copies a file from the server into `localPath`.
    void download(const QString& path, const QString& localPath);
    // Sends a local file under `path` (STOR), replacing what was there.
    void upload(const QString& localPath, const QString& path);
    void makeFolder(const QString& path);
    // Removes a folder with everything in it (files and folders, any depth).
    void removeTree(const QString& path);

    // Renames, in order, in one session without other commands between them; each pair is
    // RNFR first RNTO second. Returns the microseconds from the reply to the first RNTO to the
    // reply to the last one: how long a client could find none of the names.
    qint64 renames(const QList<std::pair<QString, QString>>& pairs);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zu::ftp
