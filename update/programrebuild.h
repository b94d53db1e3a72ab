// The programs of Vostrane.rar rebuilt at the site from the copies it already holds and the vendor's
// patches, in place of a download of the whole archive. The signed list names the digest of every
// file the archive holds ("Vostrane.rar/<file>") and every patch ("deltas/<base>-<new>.delta"), so
// the site finds its patch from its own copy's digest. Nothing is used that the list does not vouch
// for: each patch is checked against its line before it is applied, and each rebuilt program against
// the archive's line as it is written. Whatever goes wrong, the run takes the archive instead.
#pragma once

#include "platform/delta/delta.h"
#include "platform/trust/sha256sums.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <stop_token>

namespace zu::ftp {
class FtpClient;
}

namespace zu::update {

// One program of the archive that differs from the site's copy, and the patch that makes it.
struct PatchedProgram
{
    QString name;      // its path in the archive, and so in the working folder ("Vostrane.exe")
    QByteArray digest; // the list's SHA-256 of the new program
    QByteArray base;   // the SHA-256 of the site's copy
    QString patch;     // the patch as the list and the server name it, "deltas/<base>-<new>.delta"
};

struct RebuildPlan
{
    // The list names the programs the archive holds: the vendor publishes the lines patches go by.
    bool listed = false;
    QList<PatchedProgram> programs; // the programs that differ, each with its patch
    QString refusal;                // why the patches cannot bring the site up to date; empty: they can

    // Every program of the archive is in the working folder with its listed digest.
    bool inPlace() const { return listed && programs.isEmpty() && refusal.isEmpty(); }
    // The patches bring every program that differs up to the list.
    bool usable() const { return listed && !programs.isEmpty() && refusal.isEmpty(); }
};

// The SHA-256 of a file of the working folder by its name; empty when there is no such file.
using DigestOf = std::function<QByteArray(const QString& name)>;

// What the patches could do for the archive's programs, `isProgram` telling which of its files the
// site installs. A program without a copy at the site, or whose copy has no patch in the list, is
// the refusal.
RebuildPlan planRebuild(const zu::trust::Sha256Sums& sums,
                        const std::function<bool(const QString&)>& isProgram, const DigestOf& digestOf);

// What a rebuild may take: the decoders' windows on the heap (refused above the bound before a byte
// is decoded) and the old program mapped read-only. The 32-bit package keeps its address space for
// the rest of the run: three windows of at most 64 MB (the patches are made with 16 MB) and a base
// of at most 512 MB.
zu::delta::RebuildLimits siteRebuildLimits();

struct RebuildResult
{
    enum class Way {
        Rebuilt, // every program is in the output folder, checked against the list
        Failed,  // `why` says what: the run takes the archive
        Stopped, // a stop was asked for
    };
    Way way = Way::Failed;
    QString why;
    qint64 fetched = 0;      // bytes of patches received from the server
    qint64 milliseconds = 0; // of the transfers
};

// Fetches the plan's patches into `patchFolder` (a patch already there whole, from a run that was
// cut, is not fetched again) and rebuilds each program from the copy in `workingFolder` into
// `outputFolder` under its name. The patches together must be smaller than `archiveSize` (the
// listing's; -1: unknown), or the archive is the cheaper way. On any failure the output folder's
// programs and the patch folder are removed.
class ProgramRebuild
{
public:
    struct Callbacks
    {
        std::function<void(const QString& patch, qint64 size)> fetching; // a patch's download starts
        std::function<void(qint64 bytes, qint64 milliseconds)> fetched;  // and its end
        std::function<void(const QString& program)> rebuilding;          // a program's rebuild starts
    };

    ProgramRebuild(zu::ftp::FtpClient& ftp, zu::delta::RebuildLimits limits, std::stop_token stop);

    RebuildResult run(const RebuildPlan& plan, const zu::trust::Sha256Sums& sums, qint64 archiveSize,
                      const QString& workingFolder, const QString& patchFolder, const QString& outputFolder,
                      const Callbacks& callbacks = {});

private:
    RebuildResult fetchAndRebuild(const RebuildPlan& plan, const zu::trust::Sha256Sums& sums,
                                  qint64 archiveSize, const QString& workingFolder,
                                  const QString& patchFolder, const QString& outputFolder,
                                  const Callbacks& callbacks);

    zu::ftp::FtpClient& m_ftp;
    zu::delta::RebuildLimits m_limits;
    std::stop_token m_stop;
};

} // namespace zu::update
