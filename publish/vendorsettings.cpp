/*
 * Reads the publisher's INI file through one table that ties each "section/key" to a member of
 * VendorSettings, its kind and whether it is required. readVendorSettings first rules out a file
 * that cannot be read as INI text, then hands the table to the reader and turns every bad key into
 * one line of a single error. Passwords are not part of that reading: uploadServer leaves the
 * password out, and readPasswordFile fetches one from the file a setting names.
 */
#include "publish/vendorsettings.h"

#include "platform/core/error.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace zu::publish {

ftp::UploadServer VendorSettings::uploadServer() const
{
    ftp::UploadServer server;
    server.host = ftpHost;
    // A port read from the file lies between 1 and 65535 (70000 is refused), so the cast loses
    // nothing.
    server.port = quint16(ftpPort);
    server.user = ftpUser;
    server.passive = !ftpActive;
    server.tls = ftpTls;
    server.caFile = ftpCaFile;
    return server;
}

std::span<const settings::Key<VendorSettings>> vendorKeys()
{
    using S = VendorSettings;
    using K = settings::ValueKind;
    // Static because the returned span only points at it. The fourth value marks a required key.
    // For a Choice the first word means false and the second true, so mode=active sets ftpActive.
    // productFolder has no row, so the file cannot change it.
    static const settings::Key<S> keys[] = {
        {"ftp/host"_L1, K::Text, &S::ftpHost, true},
        {"ftp/port"_L1, K::Port, &S::ftpPort},
        {"ftp/user"_L1, K::Text, &S::ftpUser, true},
        {"ftp/password_file"_L1, K::Path, &S::ftpPasswordFile, true},
        {"ftp/tls"_L1, K::Choice, &S::ftpTls, false, "off"_L1, "required"_L1},
        {"ftp/ca_file"_L1, K::Path, &S::ftpCaFile},
        {"ftp/mode"_L1, K::Choice, &S::ftpActive, false, "passive"_L1, "active"_L1},
        {"catalogue/host"_L1, K::Text, &S::catalogueHost, true},
        {"catalogue/port"_L1, K::Port, &S::cataloguePort},
        {"catalogue/user"_L1, K::Text, &S::catalogueUser, true},
        {"catalogue/password_file"_L1, K::Path, &S::cataloguePasswordFile, true},
        {"catalogue/tls"_L1, K::Choice, &S::catalogueTls, false, "off"_L1, "required"_L1},
        {"catalogue/ca_file"_L1, K::Path, &S::catalogueCaFile},
        {"signing/secret_key"_L1, K::Path, &S::secretKeyFile, true},
        {"signing/password_file"_L1, K::Path, &S::secretKeyPasswordFile},
        {"reference/user"_L1, K::Text, &S::referenceUser},
        {"deltas/keep"_L1, K::Count, &S::deltasKeep},
        {"deltas/earlier_releases"_L1, K::Path, &S::deltasEarlierReleases},
    };
    return keys;
}

VendorSettings readVendorSettings(const QString& path)
{
    const settings::IniFile file(path);
    // Keys are read only once the status is Ok; the line number from badLine() belongs to the
    // NotText case.
    switch (file.status()) {
    case settings::FileStatus::Missing:
    case settings::FileStatus::Unreadable:
        throw Error(u"Não foi possível ler o arquivo de configuração %1"_s.arg(file.filePath()));
    case settings::FileStatus::NotText:
        throw Error(
            u"O arquivo de configuração %1 não é um texto em UTF-8 (linha %2): salve-o como texto UTF-8"_s
                .arg(file.filePath())
                .arg(file.badLine()));
    case settings::FileStatus::Malformed:
        throw Error(u"O arquivo de configuração %1 não é um arquivo INI válido"_s.arg(file.filePath()));
    case settings::FileStatus::Ok:
        break;
    }
    VendorSettings s;
    // s starts with the defaults of its declaration, and an optional key the file leaves out keeps
    // them: without ftp/port, ftpPort stays 21.
    const QList<settings::InvalidKey> invalid = file.read(vendorKeys(), s);
    if (!invalid.isEmpty()) {
        QStringList lines;
        for (const settings::InvalidKey& entry : invalid)
            lines << entry.key + u": "_s + settings::problemText(entry);
        throw Error(u"Configuração inválida em %1:\n%2"_s.arg(file.filePath(), lines.join(u'\n')));
    }
    return s;
}

QByteArray readPasswordFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"Não foi possível ler o arquivo de senha %1: %2"_s.arg(path, file.errorString()));
    QByteArray line = file.readLine(4096);
    // Takes off CR LF as well as a bare LF: "abc\r\n" loses first the \n, then the \r. Spaces
    // stay, as they may belong to the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // Only the first line counts, so a file that starts with a blank line is refused even if text
    // follows.
    if (line.isEmpty())
        throw Error(u"O arquivo de senha %1 está vazio"_s.arg(path));
    return line;
}

} // namespace zu::publish
