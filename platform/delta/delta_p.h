// The patch's layout, shared by its maker and its reader. All numbers little-endian:
//   "ZUDELTA1", u64 base size, u64 new size, u64 bytes of each of the three zstd frames (control,
//   difference, extra), then the three frames.
// The control stream is a series of (i64 x, i64 y, i64 z): add x bytes of the difference stream to
// the base from the current base offset, copy y bytes of the extra stream, move the base offset by z.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace zu::delta::detail {

inline constexpr char magic[8] = {'Z', 'U', 'D', 'E', 'L', 'T', 'A', '1'};
inline constexpr int headerSize = 8 + 5 * 8;
inline constexpr int controlSize = 3 * 8;
// The encoder's window for each stream: as small as the difference stream allows without losing
// bytes (measured on real builds: 16 MB compresses as well as 128 MB).
inline constexpr int streamWindowLog = 24;

inline void putInt64(char* out, std::int64_t value)
{
    auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i, v >>= 8)
        out[i] = static_cast<char>(v & 0xff);
}

inline std::int64_t getInt64(const char* in)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[i]);
    return static_cast<std::int64_t>(v);
}

// zstd's message for a result that is an error code.
QString zstdMessage(std::size_t code);

} // namespace zu::delta::detail
