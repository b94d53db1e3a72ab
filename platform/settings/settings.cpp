#include "platform/settings/settings.h"

#include "platform/core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace zu::settings {

namespace {

// A value as text: QSettings reads unquoted commas as a list, which a deployer did not mean.
QString textOf(const QVariant& value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QString pathIn(const QDir& base, const QString& value)
{
    if (value.isEmpty())
        return {};
    return QDir::cleanPath(base.absoluteFilePath(QDir::fromNativeSeparators(value)));
}

// A scratch INI file holding the single key "v/k", for letting QSettings itself do the quoting.
struct ScratchIni
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("value.ini"));

    ScratchIni()
    {
        if (!dir.isValid())
            throw Error(QStringLiteral("Cannot create a temporary folder: %1").arg(dir.errorString()));
    }
};

} // namespace

QString settingsFilePath()
{
    const QString fromEnvironment = qEnvironmentVariable("ZELTOUPDATE_INI");
    if (!fromEnvironment.isEmpty())
        return QFileInfo(fromEnvironment).absoluteFilePath();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zeltoupdate.ini"));
}

DeploymentSettings loadDeploymentSettings(const QString& path)
{
    DeploymentSettings result;
    const QFileInfo info(path.isEmpty() ? settingsFilePath() : path);
    result.filePath = info.absoluteFilePath();
    if (!info.exists() || info.isDir()) {
        result.status = DeploymentSettings::Status::Missing;
        return result;
    }
    if (QFile file(result.filePath); !file.open(QIODevice::ReadOnly)) {
        result.status = DeploymentSettings::Status::Unreadable;
        return result;
    }

    const QSettings ini(result.filePath, QSettings::IniFormat);
    result.status = ini.status() == QSettings::FormatError   ? DeploymentSettings::Status::Malformed
                    : ini.status() == QSettings::AccessError ? DeploymentSettings::Status::Unreadable
                                                             : DeploymentSettings::Status::Ok;
    const auto text = [&ini](const char* key) { return textOf(ini.value(QLatin1StringView(key))).trimmed(); };
    const QDir base = info.absoluteDir();

    result.ftpHost = text("ftp/host");
    result.ftpUser = text("ftp/user");

    result.scriptsHost = text("scripts/host");
    if (const QString port = text("scripts/port"); !port.isEmpty()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (ok && number > 0 && number <= 65535)
            result.scriptsPort = number;
        else
            result.invalidKeys << QStringLiteral("scripts/port");
    }
    // Scrambled values are taken as written: blanks at either end may belong to them.
    result.scriptsUser = textOf(ini.value(QStringLiteral("scripts/user")));
    result.scriptsPassword = textOf(ini.value(QStringLiteral("scripts/password")));

    if (const QString user = text("local/user"); !user.isEmpty())
        result.localUser = user;
    result.localPassword = textOf(ini.value(QStringLiteral("local/password")));

    result.winrarDownloadUrl = text("winrar/download_url");
    result.unpackerPath = pathIn(base, text("unpacker/path"));
    result.aliasesBde = pathIn(base, text("aliases/bde"));
    result.aliasesConnectionDefinitions = pathIn(base, text("aliases/connection_definitions"));
    return result;
}

QByteArray iniValueText(const QString& value)
{
    const ScratchIni scratch;
    {
        QSettings ini(scratch.path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("v/k"), value);
        ini.sync();
        if (ini.status() != QSettings::NoError)
            throw Error(QStringLiteral("Cannot write %1").arg(scratch.path));
    }
    QFile file(scratch.path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(scratch.path, file.errorString()));
    // QSettings writes "[v]" and then "k=<text>" on a line of its own; escapes keep the text on it.
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("k="))
            return line.mid(2);
    }
    throw Error(QStringLiteral("Unexpected settings file layout in %1").arg(scratch.path));
}

QString iniValueFromText(QByteArrayView text)
{
    const ScratchIni scratch;
    QFile file(scratch.path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray("[v]\nk=") + text.toByteArray() + '\n') < 0 || !file.flush())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(scratch.path, file.errorString()));
    file.close();
    return textOf(QSettings(scratch.path, QSettings::IniFormat).value(QStringLiteral("v/k")));
}

} // namespace zu::settings
