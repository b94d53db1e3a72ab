/*
 * Loads the publishing settings from an INI file and, separately, a password from a file of its
 * own. Reader fetches values key by key and notes a problem for each bad one instead of throwing,
 * so readVendorSettings can go through all its keys and report the lot in a single Error. What
 * Reader returns after a problem is only a filler, not to be used until problems() has been found
 * empty. Password files are merely named in the settings; readPasswordFile opens one when a caller
 * asks.
 */
#include "publish/vendorsettings.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace zu::publish {

namespace {

class Reader
{
public:
    explicit Reader(const QString& path)
        : m_settings(path, QSettings::IniFormat), m_folder(QFileInfo(path).absoluteDir())
    {
    }

    QString text(const QString& key, bool required)
    {
        const QString value = m_settings.value(key).toString().trimmed();
        if (value.isEmpty() && required)
            m_problems << QStringLiteral("%1: falta o valor / missing").arg(key);
        return value;
    }
    QString path(const QString& key, bool required)
    {
        // An empty value stays empty, because absoluteFilePath would turn it into the settings
        // folder itself and an unset file would look set.
        const QString value = text(key, required);
        return value.isEmpty() ? value : QDir::cleanPath(m_folder.absoluteFilePath(value));
    }
    quint16 port(const QString& key, quint16 fallback)
    {
        const QString value = text(key, false);
        if (value.isEmpty())
            return fallback;
        bool ok = false;
        const uint number = value.toUInt(&ok);
        // The range is checked before narrowing: 70000 parses as a uint but would become 4464 in a
        // quint16. Text such as "abc" or "-1" already fails in toUInt.
        if (!ok || number < 1 || number > 65535) {
            m_problems << QStringLiteral("%1: \"%2\" não é uma porta válida (1 a 65535)").arg(key, value);
            return fallback;
        }
        return quint16(number);
    }
    bool choice(const QString& key, const QString& off, const QString& on)
    {
        // Only the value is lowered, so off and on have to be given in lower case.
        const QString value = text(key, false).toLower();
        if (value.isEmpty() || value == off)
            return false;
        if (value == on)
            return true;
        m_problems << QStringLiteral("%1: \"%2\" não é um valor aceito (%3 ou %4)").arg(key, value, off, on);
        return false;
    }

    QSettings::Status status() const { return m_settings.status(); }
    QStringList problems() const { return m_problems; }

private:
    QSettings m_settings;
    QDir m_folder;
    QStringList m_problems;
};

} // namespace

VendorSettings readVendorSettings(const QString& path)
{
    // QSettings takes a file that does not exist for an empty one and reports no error, so without
    // this test the operator would see only a list of missing keys.
    if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable())
        throw Error(QStringLiteral("Não foi possível ler o arquivo de configuração %1").arg(path));
    Reader reader(path);
    if (reader.status() != QSettings::NoError)
        throw Error(QStringLiteral("O arquivo de configuração %1 não é um arquivo INI válido").arg(path));

    VendorSettings s;
    s.ftp.host = reader.text(QStringLiteral("ftp/host"), true);
    s.ftp.port = reader.port(QStringLiteral("ftp/port"), 21);
    s.ftp.user = reader.text(QStringLiteral("ftp/user"), true);
    s.ftpPasswordFile = reader.path(QStringLiteral("ftp/password_file"), true);
    s.ftp.tls = reader.choice(QStringLiteral("ftp/tls"), QStringLiteral("off"), QStringLiteral("required"));
    s.ftp.caFile = reader.path(QStringLiteral("ftp/ca_file"), false);
    // Passive is the off word, so a missing mode gives false and, negated, passive transfers.
    s.ftp.passive =
        !reader.choice(QStringLiteral("ftp/mode"), QStringLiteral("passive"), QStringLiteral("active"));

    s.catalogueHost = reader.text(QStringLiteral("catalogue/host"), true);
    s.cataloguePort = reader.port(QStringLiteral("catalogue/port"), 3306);
    s.catalogueUser = reader.text(QStringLiteral("catalogue/user"), true);
    s.cataloguePasswordFile = reader.path(QStringLiteral("catalogue/password_file"), true);
    s.catalogueTls =
        reader.choice(QStringLiteral("catalogue/tls"), QStringLiteral("off"), QStringLiteral("required"));
    s.catalogueCaFile = reader.path(QStringLiteral("catalogue/ca_file"), false);

    s.secretKeyFile = reader.path(QStringLiteral("signing/secret_key"), true);
    s.secretKeyPasswordFile = reader.path(QStringLiteral("signing/password_file"), false);

    // A blank entry leaves the struct's default user in place.
    const QString user = reader.text(QStringLiteral("reference/user"), false);
    if (!user.isEmpty())
        s.referenceUser = user;

    if (!reader.problems().isEmpty())
        throw Error(
            QStringLiteral("Configuração inválida em %1:\n%2").arg(path, reader.problems().join(u'\n')));
    return s;
}

QByteArray readPasswordFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            QStringLiteral("Não foi possível ler o arquivo de senha %1: %2").arg(path, file.errorString()));
    QByteArray line = file.readLine(4096);
    // The file is opened without text translation, so a Windows line end arrives as two bytes and
    // both go. Spaces are kept as part of the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        throw Error(QStringLiteral("O arquivo de senha %1 está vazio").arg(path));
    return line;
}

} // namespace zu::publish
