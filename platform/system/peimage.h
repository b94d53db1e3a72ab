// The machine type a Windows library (PE image) was built for. A process loads only libraries of
// its own kind, so a client library for another machine is passed over before it is chosen.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace zu::sys {

inline constexpr quint16 kPeMachineI386 = 0x014c;  // 32-bit x86
inline constexpr quint16 kPeMachineAmd64 = 0x8664; // x86-64

// The machine field of a PE image from its first bytes (the DOS header, and the PE header where
// the DOS header points). Empty when the bytes are not a PE image or end too early.
std::optional<quint16> peMachine(QByteArrayView head);

// The same for a file; empty when it cannot be read or is no PE image.
std::optional<quint16> peMachineOfFile(const QString& path);

// The machine type of this program's own build: kPeMachineI386 for the 32-bit build,
// kPeMachineAmd64 for the 64-bit one (also on systems whose programs are no PE images).
quint16 ownPeMachine();

// True when `path` is a PE image for another machine than `own`. A file that cannot be read or is
// no PE image is not taken as foreign: loading it reports what is wrong with it.
bool isForeignLibrary(const QString& path, quint16 own = ownPeMachine());

} // namespace zu::sys
