// The deployment's own settings (servers, user names, scrambled passwords, helper programs), kept in
// an INI file beside the program or wherever ZELTOUPDATE_INI points. Reading never throws and never
// writes: a missing file or key leaves the value at its default, a value that cannot be used is
// listed with what is wrong with it, and the caller reports both in its own words.
#pragma once

#include "platform/settings/inifile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <span>

namespace zu::settings {

// $ZELTOUPDATE_INI when set and not empty, else "zeltoupdate.ini" in the program folder
// (QCoreApplication::applicationDirPath(), so an application object must exist).
QString settingsFilePath();

struct DeploymentSettings
{
    using Status = FileStatus;

    QString filePath; // absolute path of the file that was (or would have been) read
    Status status = Status::Missing;
    // Every value present but unusable, in the order of the keys below, then every key given more
    // than once (Repeated). Such a key keeps its default here (a repeated one: its last value).
    QList<InvalidKey> invalid;
    int badLine = 0; // NotText: the first line (from 1) that is not UTF-8 text

    // [ftp]
    QString ftpHost; // default FTP host, used when atualiza.cfg is missing
    QString ftpUser;
    // Timeouts are whole seconds up to INT_MAX: take them to milliseconds in 64 bits.
    int ftpConnectTimeout = 30; // seconds for connecting and logging in; 0: no limit
    int ftpStallTimeout = 120;  // seconds without a byte before a transfer fails; 0: no limit
    TlsMode ftpTls = TlsMode::Off;
    QString ftpCaFile; // PEM certificate authorities, absolute; empty: the system's store
    // [scripts]: the vendor's MySQL scripts server
    QString scriptsHost;
    int scriptsPort = 0;     // 0 when not given: the standard port 3306 applies
    QString scriptsUser;     // scrambled, 8-bit form: see unscrambleSetting()
    QString scriptsPassword; // scrambled, 8-bit form
    TlsMode scriptsTls = TlsMode::Off;
    QString scriptsCaFile; // absolute; empty: the system's store
    // Seconds for connecting, and for each read and write; 0: no limit.
    int scriptsTimeout = 30;
    // A snapshot of each database before its first script, put back when a script fails ("sim");
    // "nao" leaves a failing release in place.
    bool scriptsSnapshot = true;
    // [local]: the local Firebird database
    QString localUser = QStringLiteral("root");
    QString localPassword; // scrambled, 8-bit form
    // [winrar]
    QString winrarDownloadUrl; // opened when the unpacker is missing; not a path, taken as written
    // [unpacker]
    QString unpackerPath;      // absolute; empty means "find unar on the search path"
    int unpackerTimeout = 300; // seconds the run waits for the unpacker; 0: no limit
    // [aliases]
    QString aliasesBde;                   // absolute, or empty
    QString aliasesConnectionDefinitions; // absolute, or empty
    // [trust]
    // The vendor's minisign public key (the base64 line of minisign.pub); empty: signatures are
    // not checked. When set, it is a well-formed key: publicKeyBytes() gives its 42 bytes.
    QString trustPublicKey;
    // [updater]: the updater's own replacement by a newer one
    int updaterStartTimeout = 60; // seconds a new updater has to confirm its start; 0: no limit

    bool ok() const { return status == Status::Ok; }
    // Usable as a whole: read, and no invalid value.
    bool usable() const { return ok() && invalid.isEmpty(); }
    QStringList invalidKeys() const;
};

// Every key of the file, in the order they are checked: the one list of what the program reads.
std::span<const Key<DeploymentSettings>> deploymentKeys();

// Length of a minisign public key: "Ed", an 8-byte key id and the 32-byte Ed25519 key.
inline constexpr qsizetype PublicKeySize = 42;
// The bytes of a minisign public key line, or empty when it is not one.
QByteArray publicKeyBytes(QStringView base64);

// Reads the settings from path (settingsFilePath() when empty). Relative paths in the file are made
// absolute against the folder of the settings file.
DeploymentSettings loadDeploymentSettings(const QString& path = {});

// The exact text that follows "key=" in an INI file so that QSettings reads back value unchanged
// (quoted and escaped by QSettings itself, through a scratch file), as UTF-8 bytes. Throws
// zu::Error when no temporary file can be made.
QByteArray iniValueText(const QString& value);

// The reverse: the value QSettings reads from "key=" followed by text. A list (unquoted commas)
// comes back joined with ",". Throws zu::Error when no temporary file can be made.
QString iniValueFromText(QByteArrayView text);

} // namespace zu::settings
