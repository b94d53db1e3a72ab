// Binary patches from one build of a file to the next: made by the publisher against each earlier
// release, applied at a site to the copy it holds. A patch is a suffix-array difference against the
// base (bsdiff's control, difference and extra streams, which suit machine code whose addresses
// shift), each stream a zstd frame; bench/README.md has the measurement that chose this over a zstd
// frame with the base as its prefix.
#pragma once

#include "platform/core/error.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace zu::delta {

enum class DeltaFailure {
    NotAPatch,      // no patch header, or a stream that is not a zstd frame
    WindowTooLarge, // a stream asks for a decoder window beyond RebuildLimits::maxWindow
    BaseTooLarge,   // the base cannot be mapped within RebuildLimits::maxBase
    WrongBase,      // the base is not the size the patch was made from
    Corrupt,        // the decoder's own error, or streams that do not add up to the new file
    DigestMismatch, // the rebuilt file is not the expected one
    Stopped,        // the caller asked to stop
    Io,             // a file could not be read or written
};

class DeltaError final : public zu::Error
{
public:
    DeltaError(DeltaFailure failure, QString message, std::vector<long> codes = {})
        : zu::Error(std::move(message), std::move(codes)), m_failure(failure)
    {
    }
    DeltaFailure failure() const noexcept { return m_failure; }

private:
    DeltaFailure m_failure;
};

// The compression level of the patch's streams; measured in bench/delta (bench/README.md).
inline constexpr int defaultLevel = 19;

// Writes to `patchPath` the patch that turns the file `basePath` into `newPath`. Both files are read
// whole (the maker runs on the publisher's machine); the suffix array of the base takes 8 bytes per
// byte of the base. Throws DeltaError (Io; Corrupt with zstd's message when the encoder fails).
void makePatch(const QString& basePath, const QString& newPath, const QString& patchPath,
               int level = defaultLevel);

// The size of the file compressed whole by zstd at `level` with a window as long as the file (up to
// 128 MB): what a download of the file alone would cost, against which a patch is weighed. Throws
// DeltaError (Io) when the file cannot be read.
qint64 compressedSize(const QString& path, int level = defaultLevel);

// What a rebuild may take. The decoders hold at most three windows (one per stream) on the heap,
// each at most maxWindow, plus about 0.5 MB of buffers; the base is mapped read-only (address
// space, paged in from the file, never copied to the heap) and may be at most maxBase. The maker
// writes windows of at most 16 MB, so with the defaults a rebuild takes at most 48 MB of heap and
// the base's size of address space; the 32-bit package can map a base of up to maxBase beside it.
struct RebuildLimits
{
    qint64 maxWindow = qint64(64) << 20;
    qint64 maxBase = qint64(512) << 20;
};

// Called between blocks of output; true asks the rebuild to stop.
using StopRequested = std::function<bool()>;

// Rebuilds from the base and the patch the file whose SHA-256 is `expectedSha256` (32 bytes),
// writing it to `outputPath` as it is decoded (never held whole in memory). The stream headers are
// checked against `limits` and the base's size against the patch before anything is written. On
// success the output is closed (not yet flushed to disk: the caller's install step does that); on
// any failure it is removed and DeltaError says why (the decoder's own message for a damaged
// patch).
void applyPatch(const QString& basePath, const QString& patchPath, const QString& outputPath,
                const QByteArray& expectedSha256, const RebuildLimits& limits = {},
                const StopRequested& stopRequested = {});

// The name of the patch from the file with SHA-256 `baseSha256` to the one with `newSha256` (32
// bytes each): "<base hex>-<new hex>.delta". A site finds its patch from its own file's digest and
// the new file's digest that the signed list gives, without any other index.
QString patchName(const QByteArray& baseSha256, const QByteArray& newSha256);

} // namespace zu::delta
