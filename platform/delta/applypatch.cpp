// The rebuild at a site: the base mapped read-only, the patch's three streams decoded side by side
// in small blocks, each block of the new file written and hashed as it comes.
#include "platform/delta/delta.h"
#include "platform/delta/delta_p.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader: the window a frame asks for
#include <zstd.h>
#include <zstd_errors.h>

namespace zu::delta {

namespace detail {

// ZSTD_getErrorName returns a static string for whatever code it is given, so the result needs no
// ownership or lifetime care.
QString zstdMessage(std::size_t code)
{
    return QString::fromLatin1(ZSTD_getErrorName(code));
}

} // namespace detail

namespace {

// Bounds the working buffer, and with it how much output is produced between two stop checks.
constexpr qint64 blockSize = 64 * 1024;

// Counts in units of 2^20 bytes with one decimal: 1572864 becomes "1.5 MB". Used for error
// messages only.
QString megabytes(qint64 bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / (1 << 20), 0, 'f', 1);
}

// One zstd frame of the patch, read from its place in the file and decoded on demand.
class FrameReader
{
public:
    // Each reader opens its own handle on the patch, so the three streams keep separate file
    // positions and can be decoded in turn without seeking. A throw from the body still releases
    // the file and the decoder context, as both are members already built.
    FrameReader(const QString& patchPath, const char* name, qint64 offset, qint64 length,
                const RebuildLimits& limits)
        : m_file(patchPath), m_name(QString::fromLatin1(name)), m_remaining(length),
          m_input(ZSTD_DStreamInSize())
    {
        if (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(offset))
            throw DeltaError(DeltaFailure::Io,
                             QStringLiteral("Cannot read %1: %2").arg(patchPath, m_file.errorString()));
        if (!m_context)
            throw DeltaError(DeltaFailure::Io, QStringLiteral("zstd: out of memory"));

        // The window is what the decoder will hold: refused before any byte is decoded.
        refill();
        ZSTD_frameHeader header{};
        // Zero means the header was parsed whole; a positive result means more bytes are wanted
        // than the first refill holds. m_in.pos stays at 0, so the decoder later reads the same
        // header again from its start. Skippable frames fail the frameType test.
        const std::size_t got = ZSTD_getFrameHeader(&header, m_input.data(), m_in.size);
        if (ZSTD_isError(got) || got > 0 || header.frameType != ZSTD_frame)
            throw DeltaError(DeltaFailure::NotAPatch,
                             QStringLiteral("The %1 stream of the patch is not a zstd frame%2")
                                 .arg(m_name, ZSTD_isError(got)
                                                  ? QStringLiteral(": ") + detail::zstdMessage(got)
                                                  : QString()));
        if (header.windowSize > quint64(limits.maxWindow))
            throw DeltaError(
                DeltaFailure::WindowTooLarge,
                QStringLiteral("The %1 stream of the patch needs a window of %2; a rebuild may "
                               "use %3 at most")
                    .arg(m_name, megabytes(qint64(header.windowSize)), megabytes(limits.maxWindow)));
        // The decoder takes its limit as a power of two, so this rounds maxWindow up: 64 MB gives
        // 26, and so does 50 MB. The exact limit is the windowSize comparison above; this one
        // makes the decoder itself refuse anything larger.
        int windowLog = ZSTD_WINDOWLOG_MIN;
        while (windowLog < ZSTD_WINDOWLOG_MAX && (qint64(1) << windowLog) < limits.maxWindow)
            ++windowLog;
        check(ZSTD_DCtx_setParameter(m_context.get(), ZSTD_d_windowLogMax, windowLog));
    }
    // m_in holds a raw pointer into m_input, so a copied reader would go on reading the other
    // one's buffer.
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Exactly `size` decoded bytes into `out`.
    void read(char* out, std::size_t size)
    {
        ZSTD_outBuffer output{out, size, 0};
        while (output.pos < output.size) {
            // m_done is tested only while bytes are still owed, so a read that ends exactly with
            // the frame succeeds and the next one fails.
            if (m_done)
                throw DeltaError(
                    DeltaFailure::Corrupt,
                    QStringLiteral("The %1 stream of the patch ends before the new file does").arg(m_name));
            step(output);
        }
    }

    // The frame ends here, checksum included, and nothing of the region follows it.
    void finish()
    {
        // After the last wanted byte the decoder may still have the frame's end or checksum to
        // consume. One spare byte of room lets it go on, and if that byte gets filled the stream
        // held surplus data.
        char spare = 0;
        while (!m_done) {
            ZSTD_outBuffer output{&spare, 1, 0};
            step(output);
            if (output.pos > 0)
                throw DeltaError(
                    DeltaFailure::Corrupt,
                    QStringLiteral("The %1 stream of the patch holds more than the new file").arg(m_name));
        }
        // Leftovers can sit in two places: in the buffer behind the frame's end, or still unread
        // in the file.
        if (m_in.pos < m_in.size || m_remaining > 0)
            throw DeltaError(
                DeltaFailure::Corrupt,
                QStringLiteral("The %1 stream of the patch has bytes after its end").arg(m_name));
    }

private:
    // Passes a good result through, so a caller can wrap the zstd call and still use its value. On
    // failure the numeric zstd code travels in the error beside the text.
    std::size_t check(std::size_t result) const
    {
        if (ZSTD_isError(result))
            throw DeltaError(DeltaFailure::Corrupt,
                             QStringLiteral("The %1 stream of the patch: zstd: %2")
                                 .arg(m_name, detail::zstdMessage(result)),
                             {long(ZSTD_getErrorCode(result))});
        return result;
    }

    // Overwrites the whole buffer, so it may be called only once m_in is used up. It never reads
    // past the stream's own region, which keeps the next stream's bytes out of this decoder.
    void refill()
    {
        const qint64 wanted = std::min<qint64>(m_remaining, qint64(m_input.size()));
        const qint64 got = m_file.read(m_input.data(), wanted);
        if (got != wanted)
            throw DeltaError(DeltaFailure::Corrupt,
                             QStringLiteral("The patch is cut short in its %1 stream").arg(m_name));
        m_remaining -= got;
        m_in = {m_input.data(), std::size_t(got), 0};
    }

    void step(ZSTD_outBuffer& output)
    {
        if (m_in.pos == m_in.size && m_remaining > 0)
            refill();
        const std::size_t outBefore = output.pos;
        const std::size_t inBefore = m_in.pos;
        // Zero means the frame is complete and fully flushed; other good values are only a hint.
        // If a call neither consumed nor produced anything and no input is left, the frame is
        // truncated, and without the throw the loops in read and finish would spin forever.
        if (check(ZSTD_decompressStream(m_context.get(), &output, &m_in)) == 0)
            m_done = true;
        else if (output.pos == outBefore && m_in.pos == inBefore && m_in.pos == m_in.size && m_remaining == 0)
            throw DeltaError(DeltaFailure::Corrupt,
                             QStringLiteral("The patch is cut short in its %1 stream").arg(m_name));
    }

    QFile m_file;
    QString m_name;
    // Bytes of this stream's region not yet read from the file; those waiting in m_input are
    // already subtracted.
    qint64 m_remaining;
    std::vector<char> m_input;
    ZSTD_inBuffer m_in{nullptr, 0, 0};
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> m_context{ZSTD_createDCtx(), &ZSTD_freeDCtx};
    bool m_done = false;
};

// The output file, removed again unless the rebuild is declared good.
class Output
{
public:
    explicit Output(const QString& path) : m_file(path)
    {
        // Truncate discards what was at the path. If the open fails the destructor doesn't run, so
        // nothing is removed.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw DeltaError(DeltaFailure::Io,
                             QStringLiteral("Cannot write %1: %2").arg(path, m_file.errorString()));
    }
    ~Output()
    {
        // Runs for every exception thrown after construction, so a partial or mismatching file
        // doesn't stay behind.
        if (!m_kept) {
            m_file.close();
            m_file.remove();
        }
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(const char* data, qint64 size)
    {
        // A short write counts as a failure. The hash takes the bytes only after the file accepted
        // them, in the same order, so the rebuilt file needn't be read back for its digest.
        if (m_file.write(data, size) != size)
            throw DeltaError(
                DeltaFailure::Io,
                QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
        m_hash.addData(QByteArrayView(data, size));
    }
    QByteArray close()
    {
        // QFile buffers writes, so a full disk may show up only when close flushes; hence the
        // error test after it. Call once, after the last write.
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            throw DeltaError(
                DeltaFailure::Io,
                QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return m_hash.result();
    }
    void keep() { m_kept = true; }

private:
    QFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    bool m_kept = false;
};

} // namespace

void applyPatch(const QString& basePath, const QString& patchPath, const QString& outputPath,
                const QByteArray& expectedSha256, const RebuildLimits& limits,
                const StopRequested& stopRequested)
{
    // Checked first, so a missing or malformed digest costs no decoding and leaves the output path
    // untouched.
    if (expectedSha256.size() != 32)
        throw DeltaError(DeltaFailure::DigestMismatch,
                         QStringLiteral("No SHA-256 to check %1 against").arg(outputPath));
    const QFileInfo baseInfo(basePath);
    // Canonical paths see through symbolic links and relative spellings. Opening the output
    // truncates it, which would destroy the base. The exists test matters because
    // canonicalFilePath is empty for a missing file, and two missing files would compare equal.
    if (baseInfo.exists() && baseInfo.canonicalFilePath() == QFileInfo(outputPath).canonicalFilePath())
        throw DeltaError(DeltaFailure::Io,
                         QStringLiteral("%1 cannot be rebuilt over its own base").arg(outputPath));

    QFile patch(patchPath);
    char header[detail::headerSize];
    if (!patch.open(QIODevice::ReadOnly))
        throw DeltaError(DeltaFailure::Io,
                         QStringLiteral("Cannot read %1: %2").arg(patchPath, patch.errorString()));
    if (patch.read(header, sizeof header) != qint64(sizeof header) ||
        std::memcmp(header, detail::magic, sizeof detail::magic) != 0)
        throw DeltaError(DeltaFailure::NotAPatch, QStringLiteral("%1 is not a patch").arg(patchPath));
    // The sizes follow the magic: base at byte 8, new file at 16, then the three stream lengths at
    // 24, 32 and 40.
    const std::int64_t baseSize = detail::getInt64(header + 8);
    const std::int64_t newSize = detail::getInt64(header + 16);
    std::int64_t lengths[3];
    std::int64_t total = detail::headerSize;
    for (int i = 0; i < 3; ++i) {
        lengths[i] = detail::getInt64(header + 24 + 8 * i);
        // Bounding each length by the patch's size keeps the sum from overflowing. Zero is refused
        // because even a stream with no content needs a frame.
        if (lengths[i] <= 0 || lengths[i] > patch.size())
            throw DeltaError(DeltaFailure::NotAPatch, QStringLiteral("%1 is not a patch").arg(patchPath));
        total += lengths[i];
    }
    if (baseSize < 0 || newSize < 0 || total != patch.size())
        throw DeltaError(DeltaFailure::NotAPatch,
                         QStringLiteral("%1 is not a whole patch (%2 bytes, its header says %3)")
                             .arg(patchPath)
                             .arg(patch.size())
                             .arg(total));
    patch.close();

    // The streams lie back to back after the header, so each offset is the previous one plus its
    // length. Building all three here checks their windows before the output is created.
    FrameReader control(patchPath, "control", detail::headerSize, lengths[0], limits);
    FrameReader difference(patchPath, "difference", detail::headerSize + lengths[0], lengths[1], limits);
    FrameReader extra(patchPath, "extra", detail::headerSize + lengths[0] + lengths[1], lengths[2], limits);

    QFile base(basePath);
    if (!base.open(QIODevice::ReadOnly))
        throw DeltaError(DeltaFailure::Io,
                         QStringLiteral("Cannot read %1: %2").arg(basePath, base.errorString()));
    // Only the size is compared. A base of equal size but other content gets through and is caught
    // by the final digest.
    if (base.size() != baseSize)
        throw DeltaError(DeltaFailure::WrongBase,
                         QStringLiteral("%1 has %2 bytes; the patch was made from %3")
                             .arg(basePath)
                             .arg(base.size())
                             .arg(baseSize));
    if (baseSize > limits.maxBase)
        throw DeltaError(DeltaFailure::BaseTooLarge,
                         QStringLiteral("%1 has %2; a rebuild may map %3 at most")
                             .arg(basePath, megabytes(baseSize), megabytes(limits.maxBase)));
    const uchar* old = nullptr;
    // An empty file cannot be mapped, so `old` stays null. That is harmless: with baseSize 0 the
    // clamped range below is always empty and `old` is never read.
    if (baseSize > 0) {
        old = base.map(0, baseSize);
        if (!old)
            throw DeltaError(DeltaFailure::BaseTooLarge,
                             QStringLiteral("Cannot map %1 (%2): %3")
                                 .arg(basePath, megabytes(baseSize), base.errorString()));
    }

    // Created only after the header, windows and base have passed, so an earlier failure leaves an
    // existing file at this path alone.
    Output output(outputPath);
    std::vector<char> block(blockSize);
    std::int64_t newPos = 0;
    std::int64_t oldPos = 0;
    const auto stopCheck = [&stopRequested, &outputPath] {
        if (stopRequested && stopRequested())
            throw DeltaError(DeltaFailure::Stopped,
                             QStringLiteral("The rebuild of %1 was stopped").arg(outputPath));
    };
    // A patch of files below 2 GB never moves the base offset further than this.
    constexpr std::int64_t maxMove = std::int64_t(1) << 40;
    while (newPos < newSize) {
        // Needed besides the checks in the inner loops, because a triple with add and copy both
        // zero enters neither.
        stopCheck();
        char triple[detail::controlSize];
        control.read(triple, sizeof triple);
        const std::int64_t add = detail::getInt64(triple);
        const std::int64_t copy = detail::getInt64(triple + 8);
        const std::int64_t move = detail::getInt64(triple + 16);
        // The limits are written as subtractions so that huge values can't overflow a sum. With
        // newSize 100 and newPos 60, an add of 30 leaves room for a copy of 10 at most. oldPos is
        // tested as the previous triple left it, and may lie outside the base.
        if (add < 0 || copy < 0 || add > newSize - newPos || copy > newSize - newPos - add ||
            move < -maxMove || move > maxMove || oldPos < -maxMove || oldPos > maxMove)
            throw DeltaError(DeltaFailure::Corrupt,
                             QStringLiteral("The control stream of the patch leaves the new file's bounds"));

        for (std::int64_t done = 0; done < add;) {
            stopCheck();
            const auto n = std::min<std::int64_t>(blockSize, add - done);
            difference.read(block.data(), std::size_t(n));
            // Only the part of the block that lies within the base gets its bytes added.
            const std::int64_t from = std::clamp<std::int64_t>(-(oldPos + done), 0, n);
            // With oldPos -100, a base of 500 bytes and n 1000, `from` is 100 and `to` is 600, so
            // bytes 100 to 599 take old[0] to old[499] and the rest stay as decoded. A block
            // wholly outside the base gives from == to.
            const std::int64_t to = std::clamp<std::int64_t>(baseSize - (oldPos + done), 0, n);
            // The sum wraps modulo 256: a difference of 0xFE on a base byte of 0x10 gives 0x0E.
            for (std::int64_t i = from; i < to; ++i)
                block[std::size_t(i)] = char(block[std::size_t(i)] + char(old[oldPos + done + i]));
            output.write(block.data(), n);
            done += n;
        }
        // Bytes with no counterpart in the base are written as decoded.
        for (std::int64_t done = 0; done < copy;) {
            stopCheck();
            const auto n = std::min<std::int64_t>(blockSize, copy - done);
            extra.read(block.data(), std::size_t(n));
            output.write(block.data(), n);
            done += n;
        }
        newPos += add + copy;
        // The base offset advances by the added bytes and then jumps; copied bytes don't move it.
        // From 1000, an add of 200 and a move of -50 lead to 1150.
        oldPos += add + move;
    }
    // Reaching newSize doesn't prove the streams ended there, so each must now finish exactly. For
    // an empty new file this is the only decoding done.
    control.finish();
    difference.finish();
    extra.finish();
    base.close();

    const QByteArray digest = output.close();
    if (digest != expectedSha256)
        throw DeltaError(DeltaFailure::DigestMismatch,
                         QStringLiteral("%1 rebuilt from %2 has SHA-256 %3, not %4")
                             .arg(outputPath, QFileInfo(patchPath).fileName(),
                                  QString::fromLatin1(digest.toHex()),
                                  QString::fromLatin1(expectedSha256.toHex())));
    // The only place the output is marked good; a throw at any earlier point, the digest mismatch
    // included, lets the destructor delete it.
    output.keep();
}

// The order gives the direction, so swapping the digests names the reverse patch. toHex writes
// lowercase, 64 digits for each 32-byte digest, which matters where file names are case-sensitive.
QString patchName(const QByteArray& baseSha256, const QByteArray& newSha256)
{
    return QStringLiteral("%1-%2.delta")
        .arg(QString::fromLatin1(baseSha256.toHex()), QString::fromLatin1(newSha256.toHex()));
}

} // namespace zu::delta
