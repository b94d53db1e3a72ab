// The patch maker: Larsson and Sadakane's suffix sort of the base and bsdiff's scan for the longest
// matches that mostly agree, so that code whose addresses moved becomes a difference stream of few
// non-zero bytes, which zstd then packs.
#include "platform/delta/delta.h"
#include "platform/delta/delta_p.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_WINDOWLOG_MIN
#include <zstd.h>
#include <zstd_errors.h>

namespace zu::delta {

namespace {

using Index = std::int32_t;

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DeltaError(DeltaFailure::Io,
                         QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    if (file.size() >= std::numeric_limits<Index>::max() - 1)
        throw DeltaError(DeltaFailure::Io,
                         QStringLiteral("%1 is too large for a patch (2 GB at most)").arg(path));
    QByteArray bytes = file.readAll();
    if (bytes.size() != file.size())
        throw DeltaError(DeltaFailure::Io,
                         QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return bytes;
}

// One step of the doubling sort: orders the group I[start, start + len) by the rank h positions on.
void split(Index* I, Index* V, Index start, Index len, Index h)
{
    while (len > 0) {
        if (len < 16) {
            for (Index k = start, j = 1; k < start + len; k += j) {
                j = 1;
                Index x = V[I[k] + h];
                for (Index i = 1; k + i < start + len; ++i) {
                    if (V[I[k + i] + h] < x) {
                        x = V[I[k + i] + h];
                        j = 0;
                    }
                    if (V[I[k + i] + h] == x) {
                        std::swap(I[k + j], I[k + i]);
                        ++j;
                    }
                }
                for (Index i = 0; i < j; ++i)
                    V[I[k + i]] = k + j - 1;
                if (j == 1)
                    I[k] = -1;
            }
            return;
        }

        const Index x = V[I[start + len / 2] + h];
        Index jj = 0;
        Index kk = 0;
        for (Index i = start; i < start + len; ++i) {
            if (V[I[i] + h] < x)
                ++jj;
            if (V[I[i] + h] == x)
                ++kk;
        }
        jj += start;
        kk += jj;

        Index i = start;
        Index j = 0;
        Index k = 0;
        while (i < jj) {
            if (V[I[i] + h] < x) {
                ++i;
            } else if (V[I[i] + h] == x) {
                std::swap(I[i], I[jj + j]);
                ++j;
            } else {
                std::swap(I[i], I[kk + k]);
                ++k;
            }
        }
        while (jj + j < kk) {
            if (V[I[jj + j] + h] == x) {
                ++j;
            } else {
                std::swap(I[jj + j], I[kk + k]);
                ++k;
            }
        }

        if (jj > start)
            split(I, V, start, jj - start, h);
        for (Index m = 0; m < kk - jj; ++m)
            V[I[jj + m]] = kk - 1;
        if (jj == kk - 1)
            I[jj] = -1;
        // The upper group as a loop rather than a second call: the depth stays that of the lower ones.
        const Index end = start + len;
        start = kk;
        len = end - kk;
    }
}

// The suffix array of `old` (size + 1 entries, the empty suffix first).
std::vector<Index> suffixArray(const unsigned char* old, Index size)
{
    std::vector<Index> I(size_t(size) + 1);
    std::vector<Index> V(size_t(size) + 1);
    Index buckets[256] = {};
    for (Index i = 0; i < size; ++i)
        ++buckets[old[i]];
    for (int i = 1; i < 256; ++i)
        buckets[i] += buckets[i - 1];
    for (int i = 255; i > 0; --i)
        buckets[i] = buckets[i - 1];
    buckets[0] = 0;

    for (Index i = 0; i < size; ++i)
        I[++buckets[old[i]]] = i;
    I[0] = size;
    for (Index i = 0; i < size; ++i)
        V[i] = buckets[old[i]];
    V[size] = 0;
    for (int i = 1; i < 256; ++i)
        if (buckets[i] == buckets[i - 1] + 1)
            I[buckets[i]] = -1;
    I[0] = -1;

    for (Index h = 1; I[0] != -(size + 1); h += h) {
        Index len = 0;
        Index i = 0;
        while (i < size + 1) {
            if (I[i] < 0) {
                len -= I[i];
                i -= I[i];
            } else {
                if (len)
                    I[i - len] = -len;
                len = V[I[i]] + 1 - i;
                split(I.data(), V.data(), i, len, h);
                i += len;
                len = 0;
            }
        }
        if (len)
            I[i - len] = -len;
    }
    for (Index i = 0; i < size + 1; ++i)
        I[V[i]] = i;
    return I;
}

Index matchLength(const unsigned char* a, Index aSize, const unsigned char* b, Index bSize)
{
    Index i = 0;
    while (i < aSize && i < bSize && a[i] == b[i])
        ++i;
    return i;
}

// memcmp in short pieces: it stops near the first difference, where a sanitizer's memcmp looks at
// the whole length first, which made the search quadratic in a file's size.
int compareBytes(const unsigned char* a, const unsigned char* b, Index size)
{
    constexpr Index piece = 256;
    for (Index at = 0; at < size; at += piece)
        if (const int order = std::memcmp(a + at, b + at, size_t(std::min(piece, size - at))); order != 0)
            return order;
    return 0;
}

// The longest match of `target` among the suffixes I[st..en] of `old`, by binary search.
Index search(const std::vector<Index>& I, const unsigned char* old, Index oldSize,
             const unsigned char* target, Index targetSize, Index st, Index en, Index* pos)
{
    while (en - st >= 2) {
        const Index x = st + (en - st) / 2;
        const Index suffixSize = oldSize - I[x];
        const int order = compareBytes(old + I[x], target, std::min(suffixSize, targetSize));
        // A suffix that is a proper prefix of the target sorts before it: without this a run of one
        // byte always ends the search at the shortest suffix, a match of one byte.
        if (order < 0 || (order == 0 && suffixSize < targetSize))
            st = x;
        else
            en = x;
    }
    const Index a = matchLength(old + I[st], oldSize - I[st], target, targetSize);
    const Index b = matchLength(old + I[en], oldSize - I[en], target, targetSize);
    if (a > b) {
        *pos = I[st];
        return a;
    }
    *pos = I[en];
    return b;
}

QByteArray compress(const QByteArray& data, int level, int windowLog)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (!context)
        throw DeltaError(DeltaFailure::Io, QStringLiteral("zstd: out of memory"));
    const auto check = [context](std::size_t result) {
        if (ZSTD_isError(result)) {
            ZSTD_freeCCtx(context);
            throw DeltaError(DeltaFailure::Corrupt,
                             QStringLiteral("zstd: %1").arg(detail::zstdMessage(result)),
                             {long(ZSTD_getErrorCode(result))});
        }
        return result;
    };
    check(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level));
    check(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog));
    check(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1));
    check(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1));
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(data.size()))), Qt::Uninitialized);
    const std::size_t written =
        check(ZSTD_compress2(context, out.data(), size_t(out.size()), data.constData(), size_t(data.size())));
    ZSTD_freeCCtx(context);
    out.truncate(qsizetype(written));
    return out;
}

QByteArray compressStream(const QByteArray& data, int level)
{
    return compress(data, level, detail::streamWindowLog);
}

} // namespace

qint64 compressedSize(const QString& path, int level)
{
    const QByteArray bytes = readWhole(path);
    int windowLog = ZSTD_WINDOWLOG_MIN;
    while (windowLog < 27 && (qint64(1) << windowLog) < bytes.size())
        ++windowLog;
    return compress(bytes, level, windowLog).size();
}

void makePatch(const QString& basePath, const QString& newPath, const QString& patchPath, int level)
{
    const QByteArray baseBytes = readWhole(basePath);
    const QByteArray newBytes = readWhole(newPath);
    const auto* old = reinterpret_cast<const unsigned char*>(baseBytes.constData());
    const auto* target = reinterpret_cast<const unsigned char*>(newBytes.constData());
    const auto oldSize = Index(baseBytes.size());
    const auto newSize = Index(newBytes.size());

    const std::vector<Index> I = suffixArray(old, oldSize);
    QByteArray control;
    QByteArray difference(newSize, Qt::Uninitialized);
    QByteArray extra(newSize, Qt::Uninitialized);
    char* differenceOut = difference.data();
    char* extraOut = extra.data();
    qsizetype differenceLength = 0;
    qsizetype extraLength = 0;

    Index scan = 0;
    Index len = 0;
    Index pos = 0;
    Index lastScan = 0;
    Index lastPos = 0;
    Index lastOffset = 0;
    while (scan < newSize) {
        Index oldScore = 0;
        Index scsc = scan += len;
        for (; scan < newSize; ++scan) {
            len = search(I, old, oldSize, target + scan, newSize - scan, 0, oldSize, &pos);
            for (; scsc < scan + len; ++scsc)
                if (scsc + lastOffset < oldSize && old[scsc + lastOffset] == target[scsc])
                    ++oldScore;
            if ((len == oldScore && len != 0) || len > oldScore + 8)
                break;
            if (scan + lastOffset < oldSize && old[scan + lastOffset] == target[scan])
                --oldScore;
        }
        if (len == oldScore && scan != newSize)
            continue;

        // How far the last match reaches forwards, and the new one backwards, while most bytes agree.
        Index lenF = 0;
        for (Index i = 0, s = 0, sF = 0; lastScan + i < scan && lastPos + i < oldSize;) {
            if (old[lastPos + i] == target[lastScan + i])
                ++s;
            ++i;
            if (s * 2 - i > sF * 2 - lenF) {
                sF = s;
                lenF = i;
            }
        }
        Index lenB = 0;
        if (scan < newSize) {
            for (Index i = 1, s = 0, sB = 0; scan >= lastScan + i && pos >= i; ++i) {
                if (old[pos - i] == target[scan - i])
                    ++s;
                if (s * 2 - i > sB * 2 - lenB) {
                    sB = s;
                    lenB = i;
                }
            }
        }
        if (lastScan + lenF > scan - lenB) {
            const Index overlap = (lastScan + lenF) - (scan - lenB);
            Index lenS = 0;
            for (Index i = 0, s = 0, sS = 0; i < overlap; ++i) {
                if (target[lastScan + lenF - overlap + i] == old[lastPos + lenF - overlap + i])
                    ++s;
                if (target[scan - lenB + i] == old[pos - lenB + i])
                    --s;
                if (s > sS) {
                    sS = s;
                    lenS = i + 1;
                }
            }
            lenF += lenS - overlap;
            lenB -= lenS;
        }

        for (Index i = 0; i < lenF; ++i)
            differenceOut[differenceLength + i] = char(target[lastScan + i] - old[lastPos + i]);
        const Index extraCount = (scan - lenB) - (lastScan + lenF);
        std::memcpy(extraOut + extraLength, target + lastScan + lenF, size_t(extraCount));
        differenceLength += lenF;
        extraLength += extraCount;

        char triple[detail::controlSize];
        detail::putInt64(triple, lenF);
        detail::putInt64(triple + 8, extraCount);
        detail::putInt64(triple + 16, std::int64_t(pos - lenB) - (lastPos + lenF));
        control.append(triple, sizeof triple);

        lastScan = scan - lenB;
        lastPos = pos - lenB;
        lastOffset = pos - scan;
    }
    difference.truncate(differenceLength);
    extra.truncate(extraLength);

    const QByteArray streams[] = {compressStream(control, level), compressStream(difference, level),
                                  compressStream(extra, level)};
    QByteArray header(detail::headerSize, Qt::Uninitialized);
    std::memcpy(header.data(), detail::magic, sizeof detail::magic);
    detail::putInt64(header.data() + 8, oldSize);
    detail::putInt64(header.data() + 16, newSize);
    for (int i = 0; i < 3; ++i)
        detail::putInt64(header.data() + 24 + 8 * i, streams[i].size());

    QSaveFile file(patchPath);
    bool written = file.open(QIODevice::WriteOnly) && file.write(header) == header.size();
    for (const QByteArray& stream : streams)
        written = written && file.write(stream) == stream.size();
    if (!written || !file.commit())
        throw DeltaError(DeltaFailure::Io,
                         QStringLiteral("Cannot write %1: %2").arg(patchPath, file.errorString()));
}

} // namespace zu::delta
