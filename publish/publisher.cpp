/*
 * Runs a publication as a list of steps that plan chooses and publish calls in order, passing what
 * they find through the shared Run. Reads and checks come first: secret key, server folders,
 * release files, scripts and catalogue. Patches and signature are then made locally, and a dry run
 * ends there with simulate. A real run writes the scripts unreleased, fills the staging folder,
 * checks its sizes, renames the folders and lastly releases the scripts. A repeated run recognises
 * earlier work by the signed lists on the server and the rows of the catalogue.
 */
#include "publish/publisher.h"

#include "platform/core/error.h"
#include "platform/ftp/ftpupload.h"
#include "platform/system/unpacker.h"
#include "platform/trust/minisign.h"
#include "platform/trust/minisign_sign.h"
#include "platform/trust/release.h"
#include "platform/trust/sha256sums.h"
#include "publish/catalogue.h"
#include "publish/deltas.h"
#include "publish/scratcharea.h"
#include "publish/updaterpackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <utility>

namespace zu::publish {

namespace {

// The word of a withdrawal's trusted comment that names the release it took back.
const QByteArray withdrawsWord = "withdraws";

// The message says that nothing was published, so call this only before writeScripts, the first
// step that changes the catalogue or the server. The problems go into one error, a line for each.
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

QString listOr(const QStringList& items, const QString& none)
{
    return items.isEmpty() ? none : items.join(u' ');
}

// One folder of the server: whether it is there, the signed list it holds, and what the signature
// says once it is checked with the vendor's key.
struct ServerFolder
{
    bool present = false;
    std::optional<QByteArray> sums;
    std::optional<QByteArray> signature;
    std::optional<trust::ReleaseInfo> release; // nothing for an unsigned folder
    QString withdraws;                         // the release a withdrawal took back; empty otherwise
};

// The folder, checked against the vendor's key. A folder signed otherwise stops the publication:
// someone else signed it, or it was altered.
ServerFolder readFolder(ftp::FtpUploader& ftp, const QStringList& rootNames, const QString& folder,
                        const QByteArray& publicKeyLine)
{
    ServerFolder result;
    // Decided from the one listing of the root that readServer took, so an absent folder costs no
    // request.
    result.present = rootNames.contains(folder);
    if (result.present) {
        result.sums = ftp.fetch(folder + u'/' + sumsName);
        if (result.sums)
            result.signature = ftp.fetch(folder + u'/' + signatureName);
    }
    // A folder without SHA256SUMS comes back present but with no release, so callers have to test
    // the two separately.
    if (!result.present || !result.sums)
        return result;
    const trust::SignedRelease release = trust::verifyRelease(publicKeyLine, result.sums, result.signature);
    if (!release.verdict.ok())
        throw Error(QStringLiteral(
                        "A versão na pasta %1 do servidor não confere com a sua chave (%2): confira a chave "
                        "da configuração antes de publicar")
                        .arg(folder, release.verdict.detail));
    result.release = release.info;
    // The comment is the signed one: the signature above covers it.
    const QList<QByteArray> words = trust::parseMinisig(*result.signature).trustedComment.split(' ');
    // In "release=2027.01.4 date=2027-01-20 withdraws=2027.01.3" the third word matches, and what
    // follows its first ten characters, 2027.01.3, is kept. An ordinary release has no such word
    // and leaves the field empty.
    for (const QByteArray& word : words)
        if (word.startsWith(withdrawsWord + '='))
            result.withdraws = QString::fromUtf8(word.mid(withdrawsWord.size() + 1));
    return result;
}

} // namespace

// What one publication has found and made so far, filled step by step in the order of the plan.
struct Publisher::Run
{
    explicit Run(const PublishRequest& r)
        : request(r), scratch(r.scratchRoot.isEmpty() ? ScratchArea::defaultRoot() : r.scratchRoot)
    {
    }

    // Only a reference: the caller's request has to stay alive for the whole of publish.
    const PublishRequest& request;
    // Declared ahead of `withdrawn`, whose folder lies inside it. Members are destroyed in reverse
    // order, so the downloads are removed before the area that holds them.
    ScratchArea scratch;
    PublishOutcome outcome;
    QList<Problem> problems; // gathered by the checks
    // Set by fetchPrevious when the withdrawal is already in place. publish then leaves out the
    // remaining steps, the catalogue's included.
    bool finished = false;   // a step found the publication already done

    // readKey
    trust::SecretKey key;
    QByteArray publicKeyLine;
    // readServer: the product folder, the staging folder and the previous one; the release the
    // sites see (between the two renames of an interrupted switch, the previous folder's)
    std::unique_ptr<ftp::FtpUploader> ftp;
    ServerFolder current, stage, before;
    std::optional<trust::ReleaseInfo> published;
    // fetchPrevious: the withdrawn release's files, downloaded; the release taken back
    std::unique_ptr<QTemporaryDir> withdrawn;
    // The folder checkFiles reads: the request's own at first, replaced by the download folder in
    // a withdrawal.
    QString releaseFolder;
    QString withdraws;
    // checkFiles, readScriptFiles
    QList<ReleaseFile> files;
    QList<Script> scripts;
    // checkCatalogue: the list to sign (the files' lines; makePatches adds its own), and whether the
    // product folder already holds this release's files
    QByteArray sums;
    // Keeps upload, checkSizes and switchFolders from touching the server. The scripts are still
    // written and released, which is how a run cut after its switch gets finished.
    bool alreadyPublished = false;
    // makePatches: the patch files, uploaded into the folder deltas
    QList<ReleaseFile> patches;
    // checkCatalogue
    std::unique_ptr<Catalogue> catalogue;
    QList<Script> toWrite;
    QStringList versions;
    // checkUpdater: the updater's version, with its files among `files`
    QString updaterVersion;
    // sign
    QByteArray signature;
};

// The password prompt is kept for readKey, which calls it only if the key needs a password and the
// settings name no file for it.
Publisher::Publisher(VendorSettings settings, Progress progress, PasswordPrompt keyPassword)
    : m_settings(std::move(settings)), m_progress(std::move(progress)), m_keyPassword(std::move(keyPassword))
{
}

Publisher::~Publisher() = default;

void Publisher::step(const QString& text)
{
    ++m_step;
    note(QStringLiteral("[%1] %2").arg(m_step).arg(text));
}

void Publisher::note(const QString& line)
{
    // An empty callback is allowed and simply silences the lines; step goes on counting.
    if (m_progress)
        m_progress(line);
}

// The second value of a PlannedStep marks a check that only gathers problems. These steps stand
// next to each other, so one refusal can report files, updater package and scripts together. The
// steps that need more, such as a database, come after them.
QList<Publisher::PlannedStep> Publisher::plan(const PublishRequest& request) const
{
    QList<PlannedStep> steps{{&Publisher::readKey}, {&Publisher::readServer}};
    if (request.withdraw)
        steps << PlannedStep{&Publisher::fetchPrevious};
    steps << PlannedStep{&Publisher::checkFiles, true};
    if (!request.updaterPackage.isEmpty())
        steps << PlannedStep{&Publisher::checkUpdater, true};
    if (!request.scriptsFolder.isEmpty())
        steps << PlannedStep{&Publisher::readScriptFiles, true};
    if (!request.referenceDatabase.isEmpty())
        steps << PlannedStep{&Publisher::tryOnReference};
    // Not marked as a gathering check, and part of each plan, so pending problems stop the run
    // here at the latest, before the catalogue is contacted.
    steps << PlannedStep{&Publisher::checkCatalogue};
    if (m_settings.deltasKeep > 0)
        steps << PlannedStep{&Publisher::makePatches};
    // Has to follow makePatches, which still adds lines to the list being signed.
    steps << PlannedStep{&Publisher::sign};
    // A dry run reads the key, downloads, makes patches and signs like a real one. Only the steps
    // that write to the catalogue or the server are replaced.
    if (request.dryRun)
        return steps << PlannedStep{&Publisher::simulate};
    // The scripts are stored before the upload but released after the switch, so a failure in
    // between leaves them unreleased. The sizes have to be checked before the renames, since the
    // sites read the product folder from then on.
    return steps << PlannedStep{&Publisher::writeScripts} << PlannedStep{&Publisher::upload}
                 << PlannedStep{&Publisher::checkSizes} << PlannedStep{&Publisher::switchFolders}
                 << PlannedStep{&Publisher::releaseScripts};
}

PublishOutcome Publisher::publish(const PublishRequest& request)
{
    // Checked before anything else because later steps compare this number with those on the
    // server and sign it into the comment.
    if (!trust::isReleaseNumber(request.release))
        throw Error(QStringLiteral("\"%1\" não é um número de versão (números separados por pontos)")
                        .arg(request.release));
    m_step = 0;
    Run run(request);
    run.releaseFolder = request.releaseFolder;
    for (const PlannedStep& planned : plan(request)) {
        // A marked check still runs while problems are pending; the first step without the mark
        // raises the refusal instead of running. A bad release file and a bad updater package are
        // thus reported in one go.
        if (!planned.check && !run.problems.isEmpty())
            refuse(run.problems);
        (this->*planned.run)(run);
        if (run.finished)
            break;
    }
    return run.outcome;
}

void Publisher::readKey(Run& run)
{
    // The key first: a wrong password should not wait for the checks.
    step(QStringLiteral("Lendo a chave secreta %1").arg(m_settings.secretKeyFile));
    const QByteArray keyFile = readWhole(m_settings.secretKeyFile);
    QByteArray password;
    // A key stored without a password neither prompts nor reads the password file, and goes on
    // with an empty one.
    if (trust::secretKeyNeedsPassword(keyFile))
        password = m_settings.secretKeyPasswordFile.isEmpty()
                       ? m_keyPassword()
                       : readPasswordFile(m_settings.secretKeyPasswordFile);
    try {
        run.key = trust::readSecretKey(keyFile, password);
    } catch (const Error& e) {
        // The buffer is overwritten on this path as well, before the error is thrown again with
        // the key file's name in front.
        password.fill('\0');
        throw Error(QStringLiteral("Chave secreta %1: %2").arg(m_settings.secretKeyFile, e.message()));
    }
    password.fill('\0');
    // Derived from the secret key, so the folders on the server are judged by the same key that
    // will sign the new release.
    run.publicKeyLine = run.key.publicKeyLine();
}

void Publisher::readServer(Run& run)
{
    step(QStringLiteral("Lendo a versão publicada no servidor FTP %1:%2")
             .arg(m_settings.ftpHost)
             .arg(m_settings.ftpPort));
    ftp::UploadServer server = m_settings.uploadServer();
    server.password = QString::fromUtf8(readPasswordFile(m_settings.ftpPasswordFile));
    run.ftp = std::make_unique<ftp::FtpUploader>(server);
    const QStringList rootNames = run.ftp->names();
    run.current = readFolder(*run.ftp, rootNames, m_settings.productFolder, run.publicKeyLine);
    run.stage = readFolder(*run.ftp, rootNames, stagingFolder(), run.publicKeyLine);
    run.before = readFolder(*run.ftp, rootNames, previousFolder(), run.publicKeyLine);
    // A product folder that is there but unsigned gives no release, even when the previous folder
    // is signed.
    run.published = run.current.present ? run.current.release : run.before.release;
    note(QStringLiteral("    publicada: %1")
             .arg(run.published ? run.published->release : QStringLiteral("nenhuma versão assinada")));
}

void Publisher::fetchPrevious(Run& run)
{
    const QString& release = run.request.release;
    const QString product = m_settings.productFolder;
    // A withdrawal under this number that went through: nothing is left to do.
    if (run.current.present && run.published && !run.current.withdraws.isEmpty() &&
        trust::compareReleases(run.published->release, release) == 0) {
        step(QStringLiteral("A versão %1 já está publicada em %2 (retirada da %3): nada a fazer")
                 .arg(release, product, run.current.withdraws));
        run.finished = true;
        return;
    }
    // Killed between the two renames of its switch: the staging folder holds what it was publishing.
    const bool switchCut = !run.current.present && run.stage.release && !run.stage.withdraws.isEmpty() &&
                           trust::compareReleases(run.stage.release->release, release) == 0;
    // After a cut switch the previous folder holds the very release being taken back, because the
    // first rename moved it there. Reading from it would publish that release again, so the
    // staging folder is the source in that case.
    const QString source = switchCut ? stagingFolder() : previousFolder();
    const ServerFolder& folder = switchCut ? run.stage : run.before;
    step(QStringLiteral("Baixando a versão anterior (%1) para republicá-la").arg(source));
    if (!run.current.present && !switchCut)
        throw Error(QStringLiteral("A pasta %1 não está no servidor: termine antes a publicação interrompida")
                        .arg(product));
    if (!folder.release)
        throw Error(QStringLiteral("Não há versão anterior assinada (%1) no servidor").arg(source));
    // In the cut case the number comes from the staging folder's signed comment, so the new
    // signature names the same withdrawn release as the first attempt.
    run.withdraws = switchCut ? run.stage.withdraws : run.published->release;
    run.withdrawn =
        std::make_unique<QTemporaryDir>(QDir(run.scratch.path()).filePath(QStringLiteral("anterior-XXXXXX")));
    if (!run.withdrawn->isValid())
        throw Error(QStringLiteral("Não foi possível criar uma pasta temporária"));
    const trust::Sha256Sums sums = trust::Sha256Sums::parse(*folder.sums);
    // Only names without a slash are downloaded. The rule also passes over the lines of the
    // archive's members, which are no files of their own on the server, and the old patches;
    // makePatches works out new ones when the settings ask for them.
    for (const QString& name : sums.names()) {
        // The updater's package goes back to no site: an updater is never replaced by an older one.
        if (name.contains(u'/'))
            continue;
        const QString local = run.withdrawn->filePath(name);
        run.ftp->download(source + u'/' + name, local);
        // Each download is compared with the digest in the signed list before it can be signed
        // again under the new number.
        const trust::Verdict verdict = sums.check(name, local);
        if (!verdict.ok())
            throw Error(QStringLiteral("%1 da versão anterior não confere com SHA256SUMS: %2")
                            .arg(name, verdict.detail));
    }
    note(QStringLiteral("    versão anterior %1: %2 arquivos").arg(folder.release->release).arg(sums.size()));
    run.releaseFolder = run.withdrawn->path();
}

void Publisher::checkFiles(Run& run)
{
    step(QStringLiteral("Conferindo os arquivos da versão em %1").arg(run.releaseFolder));
    // Files downloaded for a withdrawal go through the same checks as a new release.
    run.problems += checkReleaseFolder(run.releaseFolder, run.files, sys::findUnar(), run.scratch.path());
}

void Publisher::checkUpdater(Run& run)
{
    step(QStringLiteral("Conferindo o pacote do atualizador %1").arg(run.request.updaterPackage));
    const QString unpacked = QDir(run.scratch.path()).filePath(QStringLiteral("atualizador"));
    // Starts from an empty folder, so that files left by an earlier unpacking cannot be taken for
    // part of this package.
    QDir(unpacked).removeRecursively();
    QDir().mkpath(unpacked);
    try {
        const UpdaterPackage package =
            readUpdaterPackage(run.request.updaterPackage, unpacked, sys::findUnar());
        run.files += package.files;
        run.updaterVersion = package.version;
        note(QStringLiteral("    versão %1 do atualizador, %2 arquivos")
                 .arg(package.version)
                 .arg(package.files.size()));
    } catch (const Error& e) {
        // Kept as a problem and not thrown, so the script check that follows still runs and the
        // refusal can list both.
        run.problems << Problem{QString(), 0, e.message()};
    }
}

void Publisher::readScriptFiles(Run& run)
{
    step(QStringLiteral("Lendo os scripts de %1").arg(run.request.scriptsFolder));
    run.problems += readScripts(run.request.scriptsFolder, run.scripts);
}

void Publisher::tryOnReference(Run& run)
{
    step(QStringLiteral("Executando os scripts pendentes numa cópia de %1")
             .arg(run.request.referenceDatabase));
    QStringList ran;
    const QList<Problem> problems = checkAgainstReference(
        run.request.referenceDatabase, m_settings.referenceUser, run.scripts, run.scratch.path(), &ran);
    // Refuses directly instead of adding to run.problems. Anything gathered before has already
    // stopped the run, so the copy of the database is not tried with scripts that failed their own
    // check.
    if (!problems.isEmpty())
        refuse(problems);
    note(QStringLiteral("    executados sem erro: %1").arg(listOr(ran, QStringLiteral("nenhum"))));
}

void Publisher::checkCatalogue(Run& run)
{
    const QString& release = run.request.release;
    // Holds only the lines of the release's files at this point; makePatches appends its own
    // later. The published list is therefore stripped of such lines before the comparison below.
    run.sums = makeSha256Sums(run.files);
    // The patches are not compared: which earlier releases the server holds changes with the switch.
    run.alreadyPublished = run.current.present && run.current.sums &&
                           withoutPatchLines(*run.current.sums) == run.sums && run.published &&
                           trust::compareReleases(run.published->release, release) == 0;
    // Takes over the published list whole, patch lines included, because makePatches adds none in
    // this case and sign needs the complete text.
    if (run.alreadyPublished)
        run.sums = *run.current.sums;
    // Publishing 2027.01.3 over 2027.01.2 passes. Over 2027.01.3 it passes only when the files are
    // the same, which is the case handled above; with other files it is refused. With no signed
    // release on the server there is nothing to compare.
    if (!run.alreadyPublished && run.published &&
        trust::compareReleases(release, run.published->release) <= 0)
        refuse({{QString(), 0,
                 QStringLiteral("a versão %1 não é maior que a publicada (%2); as estações a recusariam")
                     .arg(release, run.published->release)}});

    step(QStringLiteral("Conferindo o catálogo de scripts em %1:%2")
             .arg(m_settings.catalogueHost)
             .arg(m_settings.cataloguePort));
    run.catalogue = std::make_unique<Catalogue>(m_settings);
    // Before anything is written: the writes below are safe to repeat only with the key.
    if (const auto problem = run.catalogue->keyProblem())
        refuse({{QString(), 0, *problem}});
    const QList<Problem> problems = compareWithCatalogue(run.scripts, run.catalogue->rows(), run.toWrite);
    if (!problems.isEmpty())
        refuse(problems);
    // Only the scripts that still need writing, so the release at the end leaves rows alone that
    // were released before.
    for (const Script& s : std::as_const(run.toWrite))
        run.versions << s.version;
}

// Gathers the possible bases, newest first, downloads those that are only on the server, and lets
// makeDeltas do the work. It leaves the patch files in run.patches for upload and their lines in
// run.sums for sign.
void Publisher::makePatches(Run& run)
{
    const QString& release = run.request.release;
    const QString product = m_settings.productFolder;
    if (run.alreadyPublished) {
        step(QStringLiteral("Fazendo os patches: os da versão %1 já estão em %2").arg(release, product));
        return;
    }
    QString newArchive;
    for (const ReleaseFile& f : std::as_const(run.files))
        if (f.name == archiveName)
            newArchive = f.path;
    const QByteArray newDigest = trust::sha256OfFile(newArchive);

    // The earlier releases: those of the local folder, then the server's two for a number the folder
    // lacks; an archive the same as the new one has nothing to patch.
    struct Source
    {
        EarlierRelease release;
        QString serverFolder; // empty: the local folder's
        const ServerFolder* folder = nullptr;
    };
    QList<Source> sources;
    // Compares by release number and not as text, in the same way as the sort below.
    const auto known = [&sources](const QString& number) {
        return std::any_of(sources.cbegin(), sources.cend(), [&number](const Source& s) {
            return trust::compareReleases(s.release.release, number) == 0;
        });
    };
    if (!m_settings.deltasEarlierReleases.isEmpty()) {
        if (!QFileInfo(m_settings.deltasEarlierReleases).isDir())
            throw Error(
                QStringLiteral("A pasta de versões anteriores %1 ([deltas] earlier_releases) não existe")
                    .arg(m_settings.deltasEarlierReleases));
        // The local folder goes first, so an archive is fetched from the server only for a number
        // this folder did not supply.
        for (const EarlierRelease& earlier : earlierReleasesIn(m_settings.deltasEarlierReleases, release))
            if (trust::sha256OfFile(earlier.archivePath) != newDigest)
                sources.append({earlier, QString(), nullptr});
    }
    for (const auto& [name, folder] :
         {std::pair<QString, const ServerFolder*>{product, &run.current}, {previousFolder(), &run.before}}) {
        // A folder with this number or a higher one is no earlier release, and one without a
        // signed release has no list to check a download against.
        if (!folder->present || !folder->release || known(folder->release->release) ||
            trust::compareReleases(folder->release->release, release) >= 0)
            continue;
        // The signed list already gives the archive's digest, so an identical archive is ruled out
        // without downloading it.
        const trust::Sha256Sums sums = trust::Sha256Sums::parse(*folder->sums);
        if (!sums.contains(archiveName) || sums.digest(archiveName) == newDigest)
            continue;
        sources.append({{folder->release->release, QString()}, name, folder});
    }
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
        return trust::compareReleases(a.release.release, b.release.release) > 0;
    });
    // Cut before any download. With deltasKeep at 3, local releases 2027.01.1 to 2027.01.3 and
    // 2027.01.4 on the server, the sorted list keeps .4, .3 and .2, and only .4 is fetched.
    if (sources.size() > m_settings.deltasKeep)
        sources.resize(m_settings.deltasKeep);

    QStringList from;
    for (const Source& source : std::as_const(sources))
        from << QStringLiteral("%1 (%2)").arg(source.release.release, source.serverFolder.isEmpty()
                                                                          ? QStringLiteral("pasta local")
                                                                          : source.serverFolder);
    step(QStringLiteral("Fazendo os patches desde %1")
             .arg(from.isEmpty() ? QStringLiteral("nenhuma versão anterior com %1").arg(archiveName)
                                 : from.join(QStringLiteral(", "))));
    // The list then keeps only the lines of the release's files, and the release goes out without
    // patches.
    if (sources.isEmpty())
        return;

    DeltaRequest request;
    request.newArchive = newArchive;
    request.keep = m_settings.deltasKeep;
    // Inside the scratch area, which lives as long as the run, because upload reads the patch
    // files several steps later.
    request.outputFolder = QDir(run.scratch.path()).filePath(deltasFolder);
    request.unar = sys::findUnar();
    for (Source& source : sources) {
        if (!source.serverFolder.isEmpty()) {
            // The server's copy, checked against the list its signature vouches for.
            const QString local =
                QDir(run.scratch.path())
                    .filePath(QStringLiteral("anteriores/%1/%2").arg(source.release.release, archiveName));
            QDir().mkpath(QFileInfo(local).path());
            run.ftp->download(source.serverFolder + u'/' + archiveName, local);
            const trust::Verdict verdict =
                trust::Sha256Sums::parse(*source.folder->sums).check(archiveName, local);
            if (!verdict.ok())
                throw Error(QStringLiteral("%1/%2 não confere com o SHA256SUMS da pasta: %3")
                                .arg(source.serverFolder, archiveName, verdict.detail));
            source.release.archivePath = local;
        }
        // makeDeltas expects the newest first, which is the order sources already has.
        request.earlier << source.release;
    }
    const DeltaPlan plan = makeDeltas(request);
    for (const QString& line : plan.notes)
        note(line);
    qint64 bytes = 0;
    for (const DeltaPatch& patch : plan.patches) {
        // The name carries the folder because it becomes the path under the staging folder. It has
        // to agree with the "deltas/" names in sumsLines, or the signed list would name files that
        // are elsewhere.
        run.patches.append({deltasFolder + u'/' + patch.name, patch.path, patch.size});
        bytes += patch.size;
    }
    note(QStringLiteral("    %1 patches, %2 bytes").arg(plan.patches.size()).arg(bytes));
    // The last change to the list: the signature covers exactly these bytes, and upload sends the
    // same ones.
    run.sums += plan.sumsLines;
}

void Publisher::sign(Run& run)
{
    // Words of the form name=value with spaces between them. readFolder splits the signed comment
    // the same way in a later run, so a value must not hold a space.
    QByteArray comment = QStringLiteral("release=%1 date=%2")
                             .arg(run.request.release, run.request.date.toString(Qt::ISODate))
                             .toUtf8();
    if (!run.withdraws.isEmpty())
        comment += ' ' + withdrawsWord + '=' + run.withdraws.toUtf8();
    if (!run.updaterVersion.isEmpty())
        comment += " updater=" + run.updaterVersion.toUtf8();
    step(QStringLiteral("Assinando SHA256SUMS (%1 arquivos): %2")
             .arg(run.files.size())
             .arg(QString::fromUtf8(comment)));
    run.signature = trust::signMinisig(run.key, run.sums, comment);
    // What the sites will check, checked here first.
    if (const trust::SignedRelease check = trust::verifyRelease(run.publicKeyLine, run.sums, run.signature);
        !check.verdict.ok())
        throw Error(QStringLiteral("A assinatura feita não confere: %1").arg(check.verdict.detail));
}

// Announces the writing steps of a real run under the same conditions, with the same script
// versions and file counts, and changes neither the catalogue nor the server.
void Publisher::simulate(Run& run)
{
    const QString simulated = QStringLiteral("[simulação] ");
    const QString product = m_settings.productFolder;
    step(simulated + QStringLiteral("gravaria no catálogo, não liberados: %1")
                         .arg(listOr(run.versions, QStringLiteral("nenhum script"))));
    if (run.alreadyPublished) {
        step(simulated +
             QStringLiteral("os arquivos da versão %1 já estão em %2").arg(run.request.release, product));
    } else {
        step(simulated + QStringLiteral("enviaria %1 arquivos, %2 patches, SHA256SUMS e a assinatura para %3")
                             .arg(run.files.size())
                             .arg(run.patches.size())
                             .arg(stagingFolder()));
        step(simulated + QStringLiteral("conferiria os tamanhos em %1").arg(stagingFolder()));
        step(simulated + QStringLiteral("trocaria as pastas: %1 -> %2, %3 -> %1")
                             .arg(product, previousFolder(), stagingFolder()));
    }
    step(simulated +
         QStringLiteral("liberaria os scripts: %1").arg(listOr(run.versions, QStringLiteral("nenhum"))));
    step(QStringLiteral("Simulação terminada; nada foi alterado"));
}

void Publisher::writeScripts(Run& run)
{
    step(QStringLiteral("Gravando no catálogo, ainda não liberados: %1")
             .arg(listOr(run.versions, QStringLiteral("nenhum script"))));
    // The rows stay 'N' until releaseScripts. If the run stops in between, the next one finds them
    // unreleased and puts them in toWrite again.
    run.catalogue->writeUnreleased(run.toWrite);
    run.outcome.scriptsWritten = run.versions;
}

void Publisher::upload(Run& run)
{
    const QString staging = stagingFolder();
    if (run.alreadyPublished) {
        step(QStringLiteral("Os arquivos da versão %1 já estão em %2")
                 .arg(run.request.release, m_settings.productFolder));
        return;
    }
    // Returns a ReleaseFile with the byte count, so the list and the signature pass through the
    // same upload loop and size check as the other files. The flush brings a write error out here,
    // before the file is sent.
    const auto writeScratch = [&run](const QString& name, const QByteArray& bytes) {
        QFile file(QDir(run.scratch.path()).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            throw Error(
                QStringLiteral("Não foi possível gravar %1: %2").arg(file.fileName(), file.errorString()));
        return ReleaseFile{name, file.fileName(), bytes.size()};
    };
    // The list first: it names the release the folder holds, for a later run.
    // The patches go with the files: the switch makes them the sites' with the rest of the release.
    run.files =
        QList<ReleaseFile>{writeScratch(sumsName, run.sums), writeScratch(signatureName, run.signature)} +
        run.files + run.patches;
    // A staging folder of this same release (an interrupted run) keeps the files it holds whole.
    const bool resume = run.stage.present && run.stage.sums == run.sums;
    // Filled only on a resume. Equal lists give each name the same digest, so a file already there
    // under the right name and size need not be sent again; with another list, a matching size
    // would prove nothing.
    QStringList held;
    if (run.stage.present && !resume) {
        step(QStringLiteral("Removendo %1, de outra publicação interrompida").arg(staging));
        run.ftp->removeTree(staging);
    }
    if (!resume)
        run.ftp->makeFolder(staging);
    else
        held = run.ftp->names(staging);
    step(QStringLiteral("Enviando para %1").arg(staging));
    // The updater's package keeps its folders, under the product folder's zeltoupdate/; the patches
    // are in deltas/.
    QStringList folders;
    // For "zeltoupdate/a/b.dll" this yields "zeltoupdate" and then "zeltoupdate/a". Scanning from
    // the left puts each parent ahead of its subfolder, the order in which they have to be made.
    for (const ReleaseFile& f : std::as_const(run.files))
        for (qsizetype slash = f.name.indexOf(u'/'); slash >= 0; slash = f.name.indexOf(u'/', slash + 1))
            if (!folders.contains(f.name.left(slash)))
                folders << f.name.left(slash);
    for (const QString& folder : std::as_const(folders)) {
        try {
            run.ftp->makeFolder(staging + u'/' + folder);
        } catch (const Error&) {
            // Made by an interrupted run of this release; an upload into it says otherwise.
        }
    }
    for (const ReleaseFile& f : std::as_const(run.files)) {
        // The signature is sent again each time: its comment carries a date, so it can differ from
        // the one held while its size stays the same.
        if (held.contains(f.name) && f.name != signatureName &&
            run.ftp->size(staging + u'/' + f.name) == f.size) {
            note(QStringLiteral("    %1: já enviado").arg(f.name));
            continue;
        }
        run.ftp->upload(f.path, staging + u'/' + f.name);
        note(QStringLiteral("    %1: %2 bytes").arg(f.name).arg(f.size));
    }
}

// Relies on upload having put the list, the signature and the patches into run.files. Without them
// their sizes would go unchecked and their names would count as foreign below.
void Publisher::checkSizes(Run& run)
{
    if (run.alreadyPublished)
        return;
    const QString staging = stagingFolder();
    step(QStringLiteral("Conferindo os tamanhos em %1").arg(staging));
    QStringList expected;
    for (const ReleaseFile& f : std::as_const(run.files)) {
        // Only the first part of the path, because the listing below is of the staging folder's
        // top level: "deltas/x.delta" is expected as "deltas".
        expected << f.name.section(u'/', 0, 0);
        const std::optional<qint64> size = run.ftp->size(staging + u'/' + f.name);
        // An empty optional differs from any size, 0 included, so a file for which the server
        // gives no size stops the run too.
        if (size != f.size)
            throw Error(QStringLiteral("%1/%2 tem %3 bytes no servidor, e não %4")
                            .arg(staging, f.name, size ? QString::number(*size) : QStringLiteral("0"))
                            .arg(f.size));
    }
    // The other direction: a name in the staging folder that the release does not have would go
    // live with the switch.
    for (const QString& extra : run.ftp->names(staging))
        if (!expected.contains(extra))
            throw Error(QStringLiteral("%1 tem um arquivo que não é da versão: %2").arg(staging, extra));
}

void Publisher::switchFolders(Run& run)
{
    if (run.alreadyPublished)
        return;
    const QString product = m_settings.productFolder;
    step(QStringLiteral("Trocando as pastas: %1 -> %2, %3 -> %1")
             .arg(product, previousFolder(), stagingFolder()));
    QList<std::pair<QString, QString>> renames;
    // After a switch cut between its renames the product folder is missing and the previous one
    // holds the last published release. Nothing is removed or moved aside then; only the staging
    // folder is renamed.
    if (run.current.present) {
        // The old previous folder has to go first, since the product folder is about to take its
        // name. From here until the rename the server holds only the published release and the
        // staged one.
        if (run.before.present)
            run.ftp->removeTree(previousFolder());
        renames.append({product, previousFolder()});
    }
    renames.append({stagingFolder(), product});
    // Both renames are passed in one call, and in this order: the product name has to be free
    // before the staging folder can take it. The sites find no product folder in between, which is
    // the gap measured.
    run.outcome.gapMicroseconds = run.ftp->renames(renames);
    run.outcome.filesSwitched = true;
    // Microseconds shown as milliseconds with three decimals: 12345 becomes 12.345 ms.
    note(QStringLiteral("    intervalo sem a pasta %1: %2 ms")
             .arg(product)
             .arg(double(run.outcome.gapMicroseconds) / 1000, 0, 'f', 3));
}

// Runs after the switch, so the scripts become available to the sites only once the files of the
// release are in place. It also runs when the files were already published, to finish a run that
// stopped just before it.
void Publisher::releaseScripts(Run& run)
{
    step(QStringLiteral("Liberando os scripts: %1").arg(listOr(run.versions, QStringLiteral("nenhum"))));
    run.catalogue->release(run.versions);
    run.outcome.scriptsReleased = run.versions;
    // Ends the catalogue session before the closing line reports the release as published.
    run.catalogue.reset();
    step(QStringLiteral("Versão %1 publicada").arg(run.request.release));
}

} // namespace zu::publish
