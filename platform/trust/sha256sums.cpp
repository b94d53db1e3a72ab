/*
 * Reads a checksum list into a hash from file name to raw digest bytes, and compares files on disk
 * with it. parse() either takes the whole list or throws, so one bad line leaves the caller with
 * no digests at all. check() looks the name up first and hashes the file through sha256OfFile()
 * only when it is listed. An unlisted name or a wrong digest comes back as a Verdict, while a file
 * that cannot be read is thrown as an Error.
 */
#include "platform/trust/sha256sums.h"

#include "platform/core/error.h"
#include "platform/trust/sodium_p.h"

#include <QFile>

#include <algorithm>

#include <sodium.h>

namespace zu::trust {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

Sha256Sums Sha256Sums::parse(QByteArrayView text)
{
    Sha256Sums sums;
    int number = 0;
    // Never returns normally: the return type only lets the callers write `return fail(...)`. The
    // number is captured by reference, so the message names the line being read at that moment.
    const auto fail = [&number](const char* reason) -> Sha256Sums {
        throw Error(QStringLiteral("line %1: %2").arg(number).arg(QString::fromLatin1(reason)));
    };
    for (const QByteArrayView line : linesOf(text)) {
        ++number;

        // sha256sum starts a line with a backslash when it had to escape the name: such names are
        // not released by anyone, so the line is refused rather than unescaped.
        if (line.size() < 64 + 2 + 1)
            return fail("too short for a digest and a name");
        if (!std::all_of(line.begin(), line.begin() + 64, isHexDigit))
            return fail("no digest of 64 hexadecimal digits");
        // The length check above guarantees 67 bytes, so indexes 64 and 65 exist and the name from
        // 66 on has at least one byte.
        if (line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
            return fail("the digest is not followed by two blanks or \" *\"");
        const QByteArrayView nameBytes = line.sliced(66);
        if (nameBytes.contains('\0') || nameBytes.contains('\r'))
            return fail("the name holds control characters");
        const QString name = QString::fromUtf8(nameBytes);
        // Asked before insert(), which would silently replace the earlier digest.
        if (sums.m_digests.contains(name))
            return fail("the name is listed twice");
        // Stored as 32 raw bytes, so the letter case of the listed digits plays no part in
        // check().
        sums.m_digests.insert(name, QByteArray::fromHex(line.first(64).toByteArray()));
    }
    if (number == 0)
        return fail("the list is empty");
    return sums;
}

Verdict Sha256Sums::check(const QString& name, const QString& path) const
{
    Verdict verdict;
    const auto it = m_digests.constFind(name);
    if (it == m_digests.cend()) {
        verdict.reason = Reason::NotListed;
        verdict.detail = QStringLiteral("%1 is not listed in SHA256SUMS").arg(name);
    } else if (const QByteArray actual = sha256OfFile(path); actual != *it) {
        verdict.reason = Reason::DigestMismatch;
        verdict.detail =
            QStringLiteral("%1 has SHA-256 %2, SHA256SUMS lists %3")
                .arg(name, QString::fromLatin1(actual.toHex()), QString::fromLatin1(it->toHex()));
    }
    if (!verdict.ok())
        verdict.file = name;
    return verdict;
}

QByteArray sha256OfFile(const QString& path)
{
    ensureSodium();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        // A failed read must not end the loop as the end of the file does, or the digest of a
        // partial file would be returned.
        if (got < 0)
            throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        if (got == 0)
            break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(chunk.constData()),
                                  static_cast<unsigned long long>(got));
    }
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256_final(&state, reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

} // namespace zu::trust
