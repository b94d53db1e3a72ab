#include "publish/publisher.h"

#include "platform/core/error.h"
#include "platform/ftp/ftpupload.h"
#include "platform/mysql/mysql.h"
#include "platform/system/unpacker.h"
#include "platform/trust/minisign_sign.h"
#include "platform/trust/release.h"
#include "platform/trust/sha256sums.h"
#include "publish/updaterpackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <utility>

namespace zu::publish {

namespace {

const QString programCode = QStringLiteral("TARVESSIMORO");

[[noreturn]] void refuse(const QList<Problem>& problems)
{
    QStringList lines;
    for (const Problem& p : problems)
        lines << p.text();
    throw Error(QStringLiteral("Nada foi publicado:\n%1").arg(lines.join(u'\n')));
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Não foi possível ler %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// One folder of the server: whether it is there, and the signed list it holds.
struct ServerFolder
{
    bool present = false;
    std::optional<QByteArray> sums;
    std::optional<QByteArray> signature;
};

ServerFolder readFolder(ftp::FtpUploader& ftp, const QStringList& rootNames, const QString& folder)
{
    ServerFolder result;
    result.present = rootNames.contains(folder);
    if (result.present) {
        result.sums = ftp.fetch(folder + u'/' + sumsName);
        if (result.sums)
            result.signature = ftp.fetch(folder + u'/' + signatureName);
    }
    return result;
}

// The release a folder holds, checked against the vendor's key; nothing for an unsigned folder.
// A folder signed otherwise stops the publication: someone else signed it, or it was altered.
std::optional<trust::ReleaseInfo> signedRelease(const ServerFolder& folder, const QByteArray& publicKeyLine,
                                                const QString& name)
{
    if (!folder.present || !folder.sums)
        return std::nullopt;
    const trust::SignedRelease release = trust::verifyRelease(publicKeyLine, folder.sums, folder.signature);
    if (!release.verdict.ok())
        throw Error(QStringLiteral(
                        "A versão na pasta %1 do servidor não confere com a sua chave (%2): confira a chave "
                        "da configuração antes de publicar")
                        .arg(name, release.verdict.detail));
    return release.info;
}

db::ConnectionParams catalogueParams(const VendorSettings& s, const QByteArray& password)
{
    db::ConnectionParams params;
    params.setValue(QStringLiteral("DriverID"), QStringLiteral("MySQL"));
    params.setValue(QStringLiteral("Server"), s.catalogueHost);
    params.setValue(QStringLiteral("Port"), QString::number(s.cataloguePort));
    params.setValue(QStringLiteral("Database"), QStringLiteral("mssistema"));
    params.setValue(QStringLiteral("User_Name"), s.catalogueUser);
    params.setValue(QStringLiteral("Password"), QString::fromUtf8(password));
    params.setValue(QStringLiteral("LoginTimeout"), QStringLiteral("30"));
    if (s.catalogueTls) {
        params.setValue(QStringLiteral("UseSSL"), QStringLiteral("True"));
        params.setValue(QStringLiteral("SSL_ca"), s.catalogueCaFile);
    }
    return params;
}

} // namespace

Publisher::Publisher(VendorSettings settings, Progress progress, PasswordPrompt keyPassword)
    : m_settings(std::move(settings)), m_progress(std::move(progress)), m_keyPassword(std::move(keyPassword))
{
}

void Publisher::step(const QString& text)
{
    ++m_step;
    note(QStringLiteral("[%1] %2").arg(m_step).arg(text));
}

void Publisher::note(const QString& line)
{
    if (m_progress)
        m_progress(line);
}

PublishOutcome Publisher::publish(const PublishRequest& request)
{
    PublishOutcome outcome;
    const QString product = m_settings.productFolder;
    const QString staging = stagingFolder();
    const QString previous = previousFolder();
    if (!trust::isReleaseNumber(request.release))
        throw Error(QStringLiteral("\"%1\" não é um número de versão (números separados por pontos)")
                        .arg(request.release));

    // The key first: a wrong password should not wait for the checks.
    step(QStringLiteral("Lendo a chave secreta %1").arg(m_settings.secretKeyFile));
    const QByteArray keyFile = readWhole(m_settings.secretKeyFile);
    QByteArray keyPassword;
    if (trust::secretKeyNeedsPassword(keyFile)) {
        keyPassword = m_settings.secretKeyPasswordFile.isEmpty()
                          ? m_keyPassword()
                          : readPasswordFile(m_settings.secretKeyPasswordFile);
    }
    const trust::SecretKey key = [&] {
        try {
            return trust::readSecretKey(keyFile, keyPassword);
        } catch (const Error& e) {
            throw Error(QStringLiteral("Chave secreta %1: %2").arg(m_settings.secretKeyFile, e.message()));
        }
    }();
    keyPassword.fill('\0');
    const QByteArray publicKeyLine = key.publicKeyLine();

    step(QStringLiteral("Lendo a versão publicada no servidor FTP %1:%2")
             .arg(m_settings.ftp.host)
             .arg(m_settings.ftp.port));
    ftp::UploadServer server = m_settings.ftp;
    server.password = QString::fromUtf8(readPasswordFile(m_settings.ftpPasswordFile));
    ftp::FtpUploader ftp(server);
    const QStringList rootNames = ftp.names();
    const ServerFolder current = readFolder(ftp, rootNames, product);
    const ServerFolder stage = readFolder(ftp, rootNames, staging);
    const ServerFolder before = readFolder(ftp, rootNames, previous);
    // Between the two renames of an interrupted switch the current release is the previous folder.
    const std::optional<trust::ReleaseInfo> published = current.present
                                                            ? signedRelease(current, publicKeyLine, product)
                                                            : signedRelease(before, publicKeyLine, previous);
    note(QStringLiteral("    publicada: %1")
             .arg(published ? published->release : QStringLiteral("nenhuma versão assinada")));

    QTemporaryDir withdrawn;
    QString releaseFolder = request.releaseFolder;
    if (request.withdraw) {
        step(QStringLiteral("Baixando a versão anterior (%1) para republicá-la").arg(previous));
        if (!current.present)
            throw Error(
                QStringLiteral("A pasta %1 não está no servidor: termine antes a publicação interrompida")
                    .arg(product));
        const std::optional<trust::ReleaseInfo> older = signedRelease(before, publicKeyLine, previous);
        if (!older)
            throw Error(QStringLiteral("Não há versão anterior assinada (%1) no servidor").arg(previous));
        const trust::Sha256Sums sums = trust::Sha256Sums::parse(*before.sums);
        for (const QString& name : sums.names()) {
            // The updater's package goes back to no site: an updater is never replaced by an older one.
            if (name.contains(u'/'))
                continue;
            const QString local = withdrawn.filePath(name);
            ftp.download(previous + u'/' + name, local);
            const trust::Verdict verdict = sums.check(name, local);
            if (!verdict.ok())
                throw Error(QStringLiteral("%1 da versão anterior não confere com SHA256SUMS: %2")
                                .arg(name, verdict.detail));
        }
        note(QStringLiteral("    versão anterior %1: %2 arquivos").arg(older->release).arg(sums.size()));
        releaseFolder = withdrawn.path();
    }

    step(QStringLiteral("Conferindo os arquivos da versão em %1").arg(releaseFolder));
    QList<ReleaseFile> files;
    QList<Problem> problems = checkReleaseFolder(releaseFolder, files, sys::findUnar());
    QList<Script> scripts;
    if (!request.scriptsFolder.isEmpty()) {
        step(QStringLiteral("Lendo os scripts de %1").arg(request.scriptsFolder));
        problems += readScripts(request.scriptsFolder, scripts);
    }
    if (!problems.isEmpty())
        refuse(problems);
    QTemporaryDir packageScratch;
    QString updaterVersion;
    if (!request.updaterPackage.isEmpty()) {
        step(QStringLiteral("Conferindo o pacote do atualizador %1").arg(request.updaterPackage));
        const UpdaterPackage package =
            readUpdaterPackage(request.updaterPackage, packageScratch.path(), sys::findUnar());
        files += package.files;
        updaterVersion = package.version;
        note(QStringLiteral("    versão %1 do atualizador, %2 arquivos")
                 .arg(updaterVersion)
                 .arg(package.files.size()));
    }
    if (!request.referenceDatabase.isEmpty()) {
        step(QStringLiteral("Executando os scripts pendentes numa cópia de %1")
                 .arg(request.referenceDatabase));
        QStringList ran;
        problems = checkAgainstReference(request.referenceDatabase, m_settings.referenceUser, scripts, &ran);
        if (!problems.isEmpty())
            refuse(problems);
        note(QStringLiteral("    executados sem erro: %1")
                 .arg(ran.isEmpty() ? QStringLiteral("nenhum") : ran.join(u' ')));
    }

    const QByteArray sums = makeSha256Sums(files);
    const bool alreadyPublished = current.present && current.sums == sums && published &&
                                  trust::compareReleases(published->release, request.release) == 0;
    if (!alreadyPublished && published && trust::compareReleases(request.release, published->release) <= 0)
        refuse({{QString(), 0,
                 QStringLiteral("a versão %1 não é maior que a publicada (%2); as estações a recusariam")
                     .arg(request.release, published->release)}});

    step(QStringLiteral("Conferindo o catálogo de scripts em %1:%2")
             .arg(m_settings.catalogueHost)
             .arg(m_settings.cataloguePort));
    db::MySqlConnection catalogue;
    catalogue.params() = catalogueParams(m_settings, readPasswordFile(m_settings.cataloguePasswordFile));
    catalogue.open();
    QList<Script> toWrite;
    {
        struct Row
        {
            QString liberado;
            QByteArray texto;
        };
        QHash<QString, Row> rows;
        QString lastReleased;
        db::MySqlQuery query(catalogue);
        query.setSql(QStringLiteral("SELECT versao, liberado, texto FROM scripts WHERE programa = ?"));
        query.bindText(0, programCode);
        for (query.open(); !query.eof(); query.next()) {
            const QString versao = query.text(QStringLiteral("versao"));
            const Row row{query.text(QStringLiteral("liberado")), query.bytes(QStringLiteral("texto"))};
            if (row.liberado == u"S" && versao > lastReleased)
                lastReleased = versao;
            rows.insert(versao, row);
        }
        for (const Script& script : std::as_const(scripts)) {
            const auto row = rows.constFind(script.version);
            if (row != rows.cend() && row->liberado == u"S") {
                if (row->texto != script.text)
                    problems << Problem{
                        script.fileName, 0,
                        QStringLiteral("já liberado no catálogo com outro texto; as estações já o "
                                       "executaram: publique a correção num script novo")};
                continue;
            }
            if (script.version <= lastReleased)
                problems << Problem{
                    script.fileName, 0,
                    QStringLiteral("versão não posterior à última liberada (%1): as estações que já "
                                   "passaram dela nunca o executariam")
                        .arg(lastReleased)};
            toWrite << script;
        }
    }
    if (!problems.isEmpty())
        refuse(problems);

    QByteArray comment = QStringLiteral("release=%1 date=%2")
                             .arg(request.release, request.date.toString(Qt::ISODate))
                             .toUtf8();
    if (!updaterVersion.isEmpty())
        comment += " updater=" + updaterVersion.toUtf8();
    step(QStringLiteral("Assinando SHA256SUMS (%1 arquivos): %2")
             .arg(files.size())
             .arg(QString::fromUtf8(comment)));
    const QByteArray signature = trust::signMinisig(key, sums, comment);
    // What the sites will check, checked here first.
    if (const trust::SignedRelease check = trust::verifyRelease(publicKeyLine, sums, signature);
        !check.verdict.ok())
        throw Error(QStringLiteral("A assinatura feita não confere: %1").arg(check.verdict.detail));

    QStringList versions;
    for (const Script& s : std::as_const(toWrite))
        versions << s.version;
    if (request.dryRun) {
        const QString simulated = QStringLiteral("[simulação] ");
        step(simulated +
             QStringLiteral("gravaria no catálogo, não liberados: %1")
                 .arg(versions.isEmpty() ? QStringLiteral("nenhum script") : versions.join(u' ')));
        if (alreadyPublished) {
            step(simulated +
                 QStringLiteral("os arquivos da versão %1 já estão em %2").arg(request.release, product));
        } else {
            step(simulated + QStringLiteral("enviaria %1 arquivos, SHA256SUMS e a assinatura para %2")
                                 .arg(files.size())
                                 .arg(staging));
            step(simulated + QStringLiteral("conferiria os tamanhos em %1").arg(staging));
            step(simulated +
                 QStringLiteral("trocaria as pastas: %1 -> %2, %3 -> %1").arg(product, previous, staging));
        }
        step(simulated + QStringLiteral("liberaria os scripts: %1")
                             .arg(versions.isEmpty() ? QStringLiteral("nenhum") : versions.join(u' ')));
        step(QStringLiteral("Simulação terminada; nada foi alterado"));
        return outcome;
    }

    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw Error(QStringLiteral("Não foi possível criar uma pasta temporária"));
    const auto writeScratch = [&scratch](const QString& name, const QByteArray& bytes) {
        QFile file(scratch.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            throw Error(
                QStringLiteral("Não foi possível gravar %1: %2").arg(file.fileName(), file.errorString()));
        return ReleaseFile{name, file.fileName(), bytes.size()};
    };

    step(QStringLiteral("Gravando no catálogo, ainda não liberados: %1")
             .arg(versions.isEmpty() ? QStringLiteral("nenhum script") : versions.join(u' ')));
    {
        db::MySqlQuery insert(catalogue);
        // A row left unreleased by an interrupted run takes the text again; a released one never changes.
        insert.setSql(QStringLiteral(
            "INSERT INTO scripts (programa, versao, texto, liberado, DATA) VALUES (?, ?, ?, 'N', NOW()) "
            "ON DUPLICATE KEY UPDATE texto = IF(liberado = 'S', texto, VALUES(texto))"));
        for (const Script& script : std::as_const(toWrite)) {
            insert.bindText(0, programCode);
            insert.bindText(1, script.version);
            insert.bindBytes(2, script.text);
            insert.exec();
        }
        outcome.scriptsWritten = versions;
    }

    if (alreadyPublished) {
        step(QStringLiteral("Os arquivos da versão %1 já estão em %2").arg(request.release, product));
    } else {
        const QList<ReleaseFile> signatureFiles{writeScratch(sumsName, sums),
                                                writeScratch(signatureName, signature)};
        // A staging folder of this same release (an interrupted run) keeps the files it holds whole.
        const bool resume = stage.present && stage.sums == sums;
        QStringList held;
        if (stage.present && !resume) {
            step(QStringLiteral("Removendo %1, de outra publicação interrompida").arg(staging));
            ftp.removeTree(staging);
        }
        if (!resume)
            ftp.makeFolder(staging);
        else
            held = ftp.names(staging);
        step(QStringLiteral("Enviando para %1").arg(staging));
        // The updater's package keeps its folders, under the product folder's zeltoupdate/.
        QStringList folders;
        for (const ReleaseFile& f : std::as_const(files))
            for (qsizetype slash = f.name.indexOf(u'/'); slash >= 0; slash = f.name.indexOf(u'/', slash + 1))
                if (!folders.contains(f.name.left(slash)))
                    folders << f.name.left(slash);
        for (const QString& folder : std::as_const(folders)) {
            try {
                ftp.makeFolder(staging + u'/' + folder);
            } catch (const Error&) {
                // Made by an interrupted run of this release; an upload into it says otherwise.
            }
        }
        // The list first: it names the release the folder holds, for a later run.
        for (const ReleaseFile& f : signatureFiles + files) {
            if (held.contains(f.name) && f.name != signatureName &&
                ftp.size(staging + u'/' + f.name) == f.size) {
                note(QStringLiteral("    %1: já enviado").arg(f.name));
                continue;
            }
            ftp.upload(f.path, staging + u'/' + f.name);
            note(QStringLiteral("    %1: %2 bytes").arg(f.name).arg(f.size));
        }
        step(QStringLiteral("Conferindo os tamanhos em %1").arg(staging));
        QStringList expected;
        for (const ReleaseFile& f : signatureFiles + files) {
            expected << f.name.section(u'/', 0, 0);
            const std::optional<qint64> size = ftp.size(staging + u'/' + f.name);
            if (size != f.size)
                throw Error(QStringLiteral("%1/%2 tem %3 bytes no servidor, e não %4")
                                .arg(staging, f.name, size ? QString::number(*size) : QStringLiteral("0"))
                                .arg(f.size));
        }
        for (const QString& extra : ftp.names(staging))
            if (!expected.contains(extra))
                throw Error(QStringLiteral("%1 tem um arquivo que não é da versão: %2").arg(staging, extra));

        step(QStringLiteral("Trocando as pastas: %1 -> %2, %3 -> %1").arg(product, previous, staging));
        QList<std::pair<QString, QString>> renames;
        if (current.present) {
            if (before.present)
                ftp.removeTree(previous);
            renames.append({product, previous});
        }
        renames.append({staging, product});
        outcome.gapMicroseconds = ftp.renames(renames);
        outcome.filesSwitched = true;
        note(QStringLiteral("    intervalo sem a pasta %1: %2 ms")
                 .arg(product)
                 .arg(double(outcome.gapMicroseconds) / 1000, 0, 'f', 3));
    }

    step(QStringLiteral("Liberando os scripts: %1")
             .arg(versions.isEmpty() ? QStringLiteral("nenhum") : versions.join(u' ')));
    if (!versions.isEmpty()) {
        // One statement: the server applies it to every row or to none.
        QStringList marks(versions.size(), QStringLiteral("?"));
        db::MySqlQuery release(catalogue);
        release.setSql(
            QStringLiteral(
                "UPDATE scripts SET liberado = 'S' WHERE programa = ? AND liberado = 'N' AND versao IN (%1)")
                .arg(marks.join(u',')));
        release.bindText(0, programCode);
        for (int i = 0; i < versions.size(); ++i)
            release.bindText(i + 1, versions[i]);
        release.exec();
        outcome.scriptsReleased = versions;
    }
    catalogue.close();
    step(QStringLiteral("Versão %1 publicada").arg(request.release));
    return outcome;
}

} // namespace zu::publish
