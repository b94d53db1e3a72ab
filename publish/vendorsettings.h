// The vendor's settings for publishing: the update server, the scripts catalogue, the secret key
// and the reference database's user. Passwords live in files of their own that the settings name,
// never in the settings or on the command line.
#pragma once

#include "platform/ftp/ftpupload.h"

#include <QByteArray>
#include <QString>

namespace zu::publish {

struct VendorSettings
{
    ftp::UploadServer ftp; // without its password, read from ftpPasswordFile when needed
    QString ftpPasswordFile;
    QString productFolder = QStringLiteral("tarvessimoro");

    QString catalogueHost;
    quint16 cataloguePort = 3306;
    QString catalogueUser;
    QString cataloguePasswordFile;
    bool catalogueTls = false;
    QString catalogueCaFile;

    QString secretKeyFile;
    QString secretKeyPasswordFile; // empty: the password is asked on the terminal

    // The user that owns the reference database (the sites' local user, "root" by default).
    QString referenceUser = QStringLiteral("root");
};

// Reads the INI file. Throws zu::Error naming the file and every missing or bad key. Relative
// paths are taken from the settings file's folder.
VendorSettings readVendorSettings(const QString& path);

// The first line of a password file, without its line end. Throws zu::Error when it cannot be
// read or is empty.
QByteArray readPasswordFile(const QString& path);

} // namespace zu::publish
