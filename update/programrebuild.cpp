/*
 * Decides whether patches can bring the site's programs up to the signed list, then fetches those
 * patches over FTP and applies them. planRebuild() compares digests, and its plan feeds run(),
 * which wraps fetchAndRebuild(): it turns memory and updater errors into a Failed result and
 * cleans up after any outcome but Rebuilt. Inside, the order is fixed: all sizes, then downloads
 * with their checks, then rebuilds. Pass a plan whose usable() is true: one without programs
 * leaves nothing to do and can still come back as Rebuilt.
 */
#include "update/programrebuild.h"

#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"
#include "platform/log/runlog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <new>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

const QString memberPrefix = u"Vostrane.rar/"_s;
const QString patchPrefix = u"deltas/"_s;
const QString partSuffix = u".zupart"_s;

// The first 6 bytes, as 12 hex digits, identify a copy in a message; comparisons use the whole
// digest.
QString shortDigest(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex().left(12));
}

RebuildResult failure(const QString& why)
{
    return {RebuildResult::Way::Failed, why};
}

} // namespace

RebuildPlan planRebuild(const zu::trust::Sha256Sums& sums,
                        const std::function<bool(const QString&)>& isProgram, const DigestOf& digestOf)
{
    RebuildPlan plan;
    QStringList refusals;
    QStringList names = sums.names();
    names.sort();
    // A refusal does not end the loop, so the text names every program that stands in the way, not
    // just the first. One refusal makes usable() false even when the other programs have patches.
    for (const QString& listed : std::as_const(names)) {
        if (!listed.startsWith(memberPrefix))
            continue;
        const QString name = listed.mid(memberPrefix.size());
        if (!isProgram(name))
            continue;
        plan.listed = true;
        const QByteArray digest = sums.digest(listed);
        QByteArray base;
        try {
            base = digestOf(name);
        } catch (const zu::Error& e) {
            refusals << u"%1 não pode ser lido (%2)"_s.arg(name, e.message());
            continue;
        }
        // Equal digests need no patch, so the program stays out of the plan; when this holds for
        // every listed program, inPlace() is true.
        if (base == digest)
            continue;
        if (base.isEmpty()) {
            refusals << u"%1 não está na pasta"_s.arg(name);
            continue;
        }
        // The name is built from both digests, so a copy altered at the site finds a patch only if
        // one was made from exactly those bytes.
        const QString patch = patchPrefix + zu::delta::patchName(base, digest);
        if (!sums.contains(patch)) {
            refusals << u"não há patch para %1 desta estação (sha256 %2...)"_s.arg(name, shortDigest(base));
            continue;
        }
        plan.programs.append({name, digest, base, patch});
    }
    plan.refusal = refusals.join(u"; "_s);
    return plan;
}

zu::delta::RebuildLimits siteRebuildLimits()
{
    zu::delta::RebuildLimits limits;
    // In bytes, 64 << 20 is 67,108,864 and 512 << 20 is 536,870,912. Fields not set here keep the
    // defaults of RebuildLimits.
    limits.maxWindow = qint64(64) << 20;
    limits.maxBase = qint64(512) << 20;
    return limits;
}

ProgramRebuild::ProgramRebuild(zu::ftp::FtpClient& ftp, zu::delta::RebuildLimits limits, std::stop_token stop)
    : m_ftp(ftp), m_limits(limits), m_stop(std::move(stop))
{
}

RebuildResult ProgramRebuild::run(const RebuildPlan& plan, const zu::trust::Sha256Sums& sums,
                                  qint64 archiveSize, const QString& workingFolder,
                                  const QString& patchFolder, const QString& outputFolder,
                                  const Callbacks& callbacks)
{
    RebuildResult result;
    try {
        result =
            fetchAndRebuild(plan, sums, archiveSize, workingFolder, patchFolder, outputFolder, callbacks);
    } catch (const std::bad_alloc&) {
        result = failure(u"memória insuficiente para refazer o programa"_s);
    } catch (const zu::Error& e) {
        result = failure(e.message());
    }
    // A stop is cleaned up like a failure: programs already rebuilt go too, so that part of a set
    // is not left behind. The whole patches in the folder can serve a later run only if this one
    // was killed before it got here.
    if (result.way != RebuildResult::Way::Rebuilt) {
        for (const PatchedProgram& program : plan.programs)
            QFile::remove(QDir(outputFolder).filePath(program.name));
        QDir(patchFolder).removeRecursively();
    }
    return result;
}

RebuildResult ProgramRebuild::fetchAndRebuild(const RebuildPlan& plan, const zu::trust::Sha256Sums& sums,
                                              qint64 archiveSize, const QString& workingFolder,
                                              const QString& patchFolder, const QString& outputFolder,
                                              const Callbacks& callbacks)
{
    auto& log = zu::log::runLog();
    const QDir patches(patchFolder);
    if (!QDir().mkpath(patchFolder))
        return failure(u"Não foi possível criar a pasta %1"_s.arg(patchFolder));
    QSet<QString> wanted;
    for (const PatchedProgram& program : plan.programs)
        wanted.insert(QFileInfo(program.patch).fileName());
    // Patches of another plan and ".zupart" leftovers are not in `wanted`, so they go; whole
    // patches this plan needs stay for the check further down. QFile::remove() does not delete
    // folders.
    for (const QString& name : patches.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!wanted.contains(name))
            QFile::remove(patches.filePath(name));

    RebuildResult result;
    const auto stopped = [&result] {
        result.way = RebuildResult::Way::Stopped;
        return result;
    };
    // The bytes fetched so far go with the failure: the run reports them beside the archive's.
    const auto failed = [&result](const QString& why) {
        result.way = RebuildResult::Way::Failed;
        result.why = why;
        return result;
    };
    // Every patch's size first: a patch the server lacks sends the run to the archive before a byte
    // of the others is fetched.
    QList<qint64> sizes;
    qint64 total = 0;
    for (const PatchedProgram& program : plan.programs) {
        qint64 size = -1;
        try {
            size = m_ftp.size(program.patch);
        } catch (const zu::ftp::FtpError& e) {
            // A requested stop can surface as an FTP error, so the token is asked before the error
            // is taken for a failure.
            if (m_stop.stop_requested())
                return stopped();
            return failed(u"SIZE %1: %2"_s.arg(program.patch, e.message()));
        }
        if (size < 0)
            return failed(u"%1 não está no servidor"_s.arg(program.patch));
        sizes << size;
        total += size;
    }
    // Patches already on disk count in the total too. Equal sizes also refuse: patches of 400 and
    // 600 bytes against an archive of 1000 give way to the archive. An unknown archive size (-1)
    // skips the comparison.
    if (archiveSize >= 0 && total >= archiveSize)
        return failed(u"os patches (%1 bytes) não são menores que Vostrane.rar (%2 bytes)"_s.arg(total).arg(
            archiveSize));

    for (qsizetype i = 0; i < plan.programs.size(); ++i) {
        const PatchedProgram& program = plan.programs[i];
        const QString local = patches.filePath(QFileInfo(program.patch).fileName());
        // The name alone is not enough: a patch left by an earlier run is used only if it still
        // matches its line in the list.
        if (QFileInfo(local).isFile() && sums.check(program.patch, local).ok()) {
            log.write(u"%1: já baixado por uma atualização anterior"_s.arg(program.patch));
            continue;
        }
        if (callbacks.fetching)
            callbacks.fetching(program.patch, sizes[i]);
        const QString part = local + partSuffix;
        QFile::remove(part);
        QElapsedTimer clock;
        clock.start();
        try {
            m_ftp.get(program.patch, part, 0, sizes[i]);
        } catch (const zu::ftp::FtpError& e) {
            QFile::remove(part);
            if (m_stop.stop_requested())
                return stopped();
            return failed(u"Download de %1: %2"_s.arg(program.patch, e.message()));
        }
        // Asked again after a download that raised no error, so a stop does not wait for the next
        // patch. run() removes the partial file along with its folder.
        if (m_stop.stop_requested())
            return stopped();
        const qint64 received = QFileInfo(part).size();
        log.fetched(program.patch, received, clock.elapsed());
        // Counted before the check, since the bytes were transferred even if the patch is then
        // refused.
        result.fetched += received;
        result.milliseconds += clock.elapsed();
        if (callbacks.fetched)
            callbacks.fetched(received, clock.elapsed());
        // Checked under its partial name, so that only a patch that matched the list is renamed to
        // its final one.
        const zu::trust::Verdict verdict = sums.check(program.patch, part);
        log.check(u"%1 contra SHA256SUMS"_s.arg(program.patch), verdict.ok() ? u"confere"_s : verdict.detail);
        if (!verdict.ok())
            return failed(u"%1 não confere com a lista assinada"_s.arg(program.patch));
        // QFile::rename() does not overwrite, so a local file that failed the check above has to
        // go first.
        QFile::remove(local);
        if (!QFile::rename(part, local))
            return failed(u"Não foi possível gravar %1"_s.arg(local));
    }

    // Starts only when every patch is on disk and checked, so a failed download costs no
    // rebuilding.
    for (const PatchedProgram& program : plan.programs) {
        if (callbacks.rebuilding)
            callbacks.rebuilding(program.name);
        const QString output = QDir(outputFolder).filePath(program.name);
        if (!QDir().mkpath(QFileInfo(output).path()))
            return failed(u"Não foi possível criar a pasta %1"_s.arg(QFileInfo(output).path()));
        // applyPatch() gets the listed digest and polls the stop token through the lambda. A stop
        // comes back as a DeltaError too, told apart by failure(); exceptions of other types go up
        // to run().
        try {
            zu::delta::applyPatch(QDir(workingFolder).filePath(program.name),
                                  patches.filePath(QFileInfo(program.patch).fileName()), output,
                                  program.digest, m_limits, [this] { return m_stop.stop_requested(); });
        } catch (const zu::delta::DeltaError& e) {
            if (e.failure() == zu::delta::DeltaFailure::Stopped)
                return stopped();
            return failed(u"%1 não refeito com %2: %3"_s.arg(program.name, program.patch, e.message()));
        }
        log.check(u"%1%2 refeito contra SHA256SUMS"_s.arg(memberPrefix, program.name), u"confere"_s);
    }
    result.way = RebuildResult::Way::Rebuilt;
    return result;
}

} // namespace zu::update
