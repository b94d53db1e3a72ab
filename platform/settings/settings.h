// The deployment's own settings (servers, user names, scrambled passwords, helper programs), kept in
// an INI file beside the program or wherever ZELTOUPDATE_INI points. Reading never throws and never
// writes: a missing file or key leaves the value empty, and the caller reports it in its own words.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace zu::settings {

// $ZELTOUPDATE_INI when set and not empty, else "zeltoupdate.ini" in the program folder
// (QCoreApplication::applicationDirPath(), so an application object must exist).
QString settingsFilePath();

struct DeploymentSettings
{
    enum class Status {
        Ok,         // the file was read
        Missing,    // no file at filePath
        Unreadable, // the file exists but cannot be read
        Malformed,  // QSettings reported a format error; values read so far are kept
    };

    QString filePath; // absolute path of the file that was (or would have been) read
    Status status = Status::Missing;
    // "group/key" of every value present but unusable (so far only a port that is not 1..65535).
    QStringList invalidKeys;

    // [ftp]
    QString ftpHost; // default FTP host, used when atualiza.cfg is missing
    QString ftpUser;
    // [scripts]: the vendor's MySQL scripts server
    QString scriptsHost;
    int scriptsPort = 0;     // 0 when not given: the standard port 3306 applies
    QString scriptsUser;     // scrambled, 8-bit form: see unscrambleSetting()
    QString scriptsPassword; // scrambled, 8-bit form
    // [local]: the local Firebird database
    QString localUser = QStringLiteral("root");
    QString localPassword; // scrambled, 8-bit form
    // [winrar]
    QString winrarDownloadUrl; // opened when the unpacker is missing; not a path, taken as written
    // [unpacker]
    QString unpackerPath; // absolute; empty means "find unar on the search path"
    // [aliases]
    QString aliasesBde;                   // absolute, or empty
    QString aliasesConnectionDefinitions; // absolute, or empty

    bool ok() const { return status == Status::Ok; }
};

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
