#include "platform/settings/settings.h"

#include "platform/core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace zu::settings {

namespace {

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

std::span<const Key<DeploymentSettings>> deploymentKeys()
{
    using S = DeploymentSettings;
    using K = ValueKind;
    static const Key<S> keys[] = {
        {"ftp/host"_L1, K::Text, &S::ftpHost},
        {"ftp/user"_L1, K::Text, &S::ftpUser},
        {"ftp/connect_timeout"_L1, K::Seconds, &S::ftpConnectTimeout},
        {"ftp/stall_timeout"_L1, K::Seconds, &S::ftpStallTimeout},
        {"ftp/tls"_L1, K::Choice, &S::ftpTls, false, "off"_L1, "required"_L1},
        {"ftp/ca_file"_L1, K::Path, &S::ftpCaFile},
        {"scripts/host"_L1, K::Text, &S::scriptsHost},
        {"scripts/port"_L1, K::Port, &S::scriptsPort},
        {"scripts/user"_L1, K::Scrambled, &S::scriptsUser},
        {"scripts/password"_L1, K::Scrambled, &S::scriptsPassword},
        {"scripts/tls"_L1, K::Choice, &S::scriptsTls, false, "off"_L1, "required"_L1},
        {"scripts/ca_file"_L1, K::Path, &S::scriptsCaFile},
        {"scripts/timeout"_L1, K::Seconds, &S::scriptsTimeout},
        {"scripts/snapshot"_L1, K::Choice, &S::scriptsSnapshot, false, "nao"_L1, "sim"_L1},
        {"local/user"_L1, K::Text, &S::localUser},
        {"local/password"_L1, K::Scrambled, &S::localPassword},
        // An address opened in the browser, not a path of this computer.
        {"winrar/download_url"_L1, K::Text, &S::winrarDownloadUrl},
        {"unpacker/path"_L1, K::Path, &S::unpackerPath},
        {"unpacker/timeout"_L1, K::Seconds, &S::unpackerTimeout},
        {"aliases/bde"_L1, K::Path, &S::aliasesBde},
        {"aliases/connection_definitions"_L1, K::Path, &S::aliasesConnectionDefinitions},
        {"trust/public_key"_L1, K::PublicKey, &S::trustPublicKey},
        {"updater/start_timeout"_L1, K::Seconds, &S::updaterStartTimeout},
    };
    return keys;
}

DeploymentSettings loadDeploymentSettings(const QString& path)
{
    DeploymentSettings result;
    const IniFile file(path.isEmpty() ? settingsFilePath() : path);
    result.filePath = file.filePath();
    result.status = file.status();
    result.badLine = file.badLine();
    result.invalid = file.read(deploymentKeys(), result);
    return result;
}

QStringList DeploymentSettings::invalidKeys() const
{
    QStringList keys;
    for (const InvalidKey& entry : invalid)
        keys << entry.key;
    return keys;
}

QByteArray publicKeyBytes(QStringView base64)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != PublicKeySize || !decoded.decoded.startsWith("Ed") ||
        decoded.decoded.toBase64() != base64.toLatin1())
        return {};
    return decoded.decoded;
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
