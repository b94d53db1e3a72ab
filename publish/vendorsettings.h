// The vendor's settings for publishing: the update server, the scripts catalogue, the secret key
// and the reference database's user. Passwords live in files of their own that the settings name,
// never in the settings or on the command line. The file is read by the settings library's one
// reader, with the same rules as a site's settings file.
#pragma once

#include "platform/ftp/ftpupload.h"
#include "platform/settings/inifile.h"

#include <QByteArray>
#include <QString>

#include <span>

namespace zu::publish {

struct VendorSettings
{
    // [ftp]
    QString ftpHost;
    int ftpPort = 21;
    QString ftpUser;
    QString ftpPasswordFile;
    bool ftpTls = false; // tls=required: explicit FTPS, never a fall-back to plain
    QString ftpCaFile;
    bool ftpActive = false; // mode=active; passive by default
    QString productFolder = QStringLiteral("tarvessimoro");

    // [catalogue]
    QString catalogueHost;
    int cataloguePort = 3306;
    QString catalogueUser;
    QString cataloguePasswordFile;
    bool catalogueTls = false;
    QString catalogueCaFile;

    // [signing]
    QString secretKeyFile;
    QString secretKeyPasswordFile; // empty: the password is asked on the terminal

    // [reference]: the user that owns the reference database (the sites' local user).
    QString referenceUser = QStringLiteral("root");

    // [deltas]: how many earlier releases get a patch to the new one (0: no patches), and a folder
    // of earlier releases kept on this machine (one subfolder per release number, its Vostrane.rar
    // inside) read besides the two the server keeps.
    int deltasKeep = 3;
    QString deltasEarlierReleases;

    // The update server without its password, which is read from ftpPasswordFile when needed.
    ftp::UploadServer uploadServer() const;
};

// Every key of the file: the one list of what the publisher reads.
std::span<const settings::Key<VendorSettings>> vendorKeys();

// Reads the INI file. Throws zu::Error naming the file and every missing, bad or repeated key.
// Relative paths are taken from the settings file's folder.
VendorSettings readVendorSettings(const QString& path);

// The first line of a password file, without its line end. Throws zu::Error when it cannot be
// read or is empty.
QByteArray readPasswordFile(const QString& path);

} // namespace zu::publish
