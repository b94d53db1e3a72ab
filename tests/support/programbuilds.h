// Stand-ins for two builds of one program, for the patch tests: code whose absolute addresses move
// when code is inserted, as a linker's next build does, so that a patch has to follow the move.
#pragma once

#include <QByteArray>

namespace zu::test {

QByteArray randomBytes(qsizetype size, quint32 seed);

// `records` 16-byte instructions, four bytes of each an absolute address into the program.
QByteArray programBuild(qsizetype records, quint32 seed);

// The next build of `code`: `inserted` bytes of new code in the middle, every address behind them
// moved, and a few bytes changed.
QByteArray nextProgramBuild(const QByteArray& code, qsizetype inserted, quint32 seed);

} // namespace zu::test
