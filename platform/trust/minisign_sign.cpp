/*
 * Reads minisign secret key files and signs data with them. decodeKeyFile checks the form of the
 * text and hands back the decoded bytes, with the protected part still as stored. readSecretKey
 * takes off the password protection, compares the checksum and tries the key on a short probe
 * before it returns a SecretKey. signMinisig uses such a key to write the four lines that
 * parseMinisig reads, in the pre-hashed form. Malformed files, wrong passwords and unusable
 * comments are reported by throwing Error.
 */
#include "platform/trust/minisign_sign.h"

#include "platform/core/error.h"
#include "platform/trust/sodium_p.h"

#include <sodium.h>

#include <algorithm>

namespace zu::trust {

namespace {

// The decoded secret key line: signature algorithm "Ed", key derivation "Sc" (scrypt) or two
// zero bytes (none), checksum "B2", the scrypt salt and limits, then the key id, the secret key and
// its BLAKE2b-256 checksum, the last three encrypted together when a password protects them.
constexpr qsizetype algBytes = 2;
constexpr qsizetype saltBytes = 32;
constexpr qsizetype limitBytes = 8;
constexpr qsizetype keyIdBytes = 8;
constexpr qsizetype secretBytes = 64;
constexpr qsizetype checksumBytes = 32;
// 8 + 64 + 32 = 104 bytes, which is also the length of the key stream derived from the password.
constexpr qsizetype protectedBytes = keyIdBytes + secretBytes + checksumBytes;
// The offsets follow from the sizes: three two-byte markers put the salt at 6, the limits at 38
// and 46 and the protected part at 54, for a total of 158 bytes. Changing one size moves
// everything behind it.
constexpr qsizetype saltAt = 3 * algBytes;
constexpr qsizetype opsAt = saltAt + saltBytes;
constexpr qsizetype memAt = opsAt + limitBytes;
constexpr qsizetype protectedAt = memAt + limitBytes;
constexpr qsizetype fileBytes = protectedAt + protectedBytes;

const unsigned char* bytesOf(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

// Checks only what can be read without the password. Lines after the second are ignored.
QByteArray decodeKeyFile(QByteArrayView fileText)
{
    const QList<QByteArrayView> lines = linesOf(fileText);
    if (lines.size() < 2 || !lines[0].startsWith("untrusted comment: "))
        throw Error(QStringLiteral("not a minisign secret key file"));
    QByteArray decoded = decodeBase64(lines[1].trimmed());
    // The exact size is tested first; the fixed offsets used by the callers rely on it and are not
    // checked again.
    if (decoded.size() != fileBytes || !decoded.startsWith("Ed") ||
        decoded.mid(2 * algBytes, algBytes) != "B2")
        throw Error(QStringLiteral("not a minisign Ed25519 secret key"));
    const QByteArray kdf = decoded.mid(algBytes, algBytes);
    // The explicit length is needed to compare with two zero bytes, since a plain "\0\0" literal
    // would end at its first NUL.
    if (kdf != "Sc" && kdf != QByteArray(2, '\0'))
        throw Error(QStringLiteral("the secret key is protected in a way minisign does not use"));
    return decoded;
}

// Reads eight bytes from the last to the first, so the byte at the lowest offset ends up lowest.
// The bytes 00 01 followed by six zeros give 256. The cast keeps bytes from 0x80 up from being
// sign-extended.
quint64 littleEndian(const QByteArray& bytes, qsizetype at)
{
    quint64 value = 0;
    for (qsizetype i = limitBytes; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

QByteArray base64(QByteArrayView bytes)
{
    // The length libsodium reports includes the terminating NUL. For the 74 bytes of a signature
    // line it is 101, and 100 characters remain after the chop.
    QByteArray text(
        qsizetype(sodium_base64_encoded_len(std::size_t(bytes.size()), sodium_base64_VARIANT_ORIGINAL)),
        Qt::Uninitialized);
    sodium_bin2base64(text.data(), std::size_t(text.size()), bytesOf(bytes), std::size_t(bytes.size()),
                      sodium_base64_VARIANT_ORIGINAL);
    text.chop(1); // the terminating NUL
    return text;
}

} // namespace

SecretKey::~SecretKey()
{
    // sodium_memzero is used because the compiler may drop an ordinary memset on an object about
    // to go away.
    sodium_memzero(key.data(), key.size());
}

// A copy carries the secret bytes as well, and each copy wipes only its own when it is destroyed.
// Keeping copies few and short-lived limits how long the key stays in memory.
SecretKey::SecretKey(const SecretKey& other) = default;
SecretKey& SecretKey::operator=(const SecretKey& other) = default;

PublicKey SecretKey::publicKey() const
{
    PublicKey result;
    result.keyId = keyId;
    // An Ed25519 secret key in libsodium's form is the 32-byte seed followed by the 32-byte public
    // key, so the second half can be copied without any calculation.
    std::copy_n(key.begin() + 32, 32, result.key.begin());
    return result;
}

// Builds the 42 bytes that parsePublicKey takes apart again: "Ed", the key id and the public key.
QByteArray SecretKey::publicKeyLine() const
{
    const PublicKey pub = publicKey();
    QByteArray bytes("Ed");
    bytes.append(reinterpret_cast<const char*>(pub.keyId.data()), qsizetype(pub.keyId.size()));
    bytes.append(reinterpret_cast<const char*>(pub.key.data()), qsizetype(pub.key.size()));
    return base64(bytes);
}

// Looks at the key derivation marker only, so no password is tried and no derivation runs. A file
// of the wrong form throws here just as it does in readSecretKey.
bool secretKeyNeedsPassword(QByteArrayView fileText)
{
    ensureSodium();
    return decodeKeyFile(fileText).mid(algBytes, algBytes) == "Sc";
}

SecretKey readSecretKey(QByteArrayView fileText, QByteArrayView password)
{
    ensureSodium();
    QByteArray decoded = decodeKeyFile(fileText);
    // Points into decoded, and the decryption below writes through it. decoded must not be resized
    // or replaced while this pointer is in use.
    auto* protectedPart = reinterpret_cast<unsigned char*>(decoded.data() + protectedAt);
    const bool isProtected = decoded.mid(algBytes, algBytes) == "Sc";
    if (isProtected) {
        QByteArray stream(protectedBytes, Qt::Uninitialized);
        auto* streamBytes = reinterpret_cast<unsigned char*>(stream.data());
        // Both limits come from the file and set how much work and memory the derivation takes, so
        // they are tested before it starts. A limit of exactly 2^32 still passes.
        const quint64 ops = littleEndian(decoded, opsAt);
        const quint64 mem = littleEndian(decoded, memAt);
        // minisign's own limits are far below these; a file asking for more is not one of its keys.
        if (ops > (quint64(1) << 32) || mem > (quint64(1) << 32))
            throw Error(QStringLiteral("the secret key asks for unreasonable scrypt limits"));
        // Derives 104 bytes from the password and the salt at offset 6. A wrong password does not
        // fail here: it gives a different stream, which the checksum comparison brings to light.
        if (crypto_pwhash_scryptsalsa208sha256(streamBytes, std::size_t(stream.size()), password.data(),
                                               std::size_t(password.size()), bytesOf(decoded) + saltAt, ops,
                                               std::size_t(mem)) != 0)
            throw Error(QStringLiteral("not enough memory to derive the key from the password"));
        // XOR with the stream undoes the encryption in place, covering key id, secret key and
        // checksum alike. Without a password this block is skipped, as the bytes are already
        // plain.
        for (qsizetype i = 0; i < protectedBytes; ++i)
            protectedPart[i] ^= streamBytes[i];
        sodium_memzero(stream.data(), std::size_t(stream.size()));
    }

    std::array<unsigned char, checksumBytes> checksum{};
    crypto_generichash_state state;
    // The checksum is taken over the algorithm marker, the key id and the secret key, 2 + 8 + 64 =
    // 74 bytes, in this order. The derivation marker, salt and limits are left out. It has to run
    // after the decryption, since it covers the plain bytes.
    crypto_generichash_init(&state, nullptr, 0, checksum.size());
    crypto_generichash_update(&state, bytesOf(decoded), algBytes);
    crypto_generichash_update(&state, protectedPart, keyIdBytes + secretBytes);
    crypto_generichash_final(&state, checksum.data(), checksum.size());
    const unsigned char* stored = protectedPart + keyIdBytes + secretBytes;
    // minisign -W leaves the checksum of an unprotected key empty (zeros).
    const bool unchecked = !isProtected && sodium_is_zero(stored, checksumBytes);
    // An empty checksum is accepted only without a password; under a password the comparison must
    // succeed. sodium_memcmp takes the same time wherever the first difference lies.
    const bool matches = unchecked || sodium_memcmp(checksum.data(), stored, checksumBytes) == 0;

    // The key is copied out before decoded is wiped, and the wipe comes before the throw, so the
    // plain bytes are cleared on a mismatch too. stored points into the same buffer, which is why
    // matches is worked out earlier.
    SecretKey result;
    std::copy_n(protectedPart, keyIdBytes, result.keyId.begin());
    std::copy_n(protectedPart + keyIdBytes, secretBytes, result.key.begin());
    sodium_memzero(decoded.data(), std::size_t(decoded.size()));
    if (!matches)
        throw Error(QStringLiteral(
            "the secret key's checksum does not match: wrong password, or a damaged key file"));
    // The key holds its public half after the private one: a signature made with it must check
    // against that public half, or the file is damaged.
    const unsigned char probe[] = "zeltoupdate-publish";
    // For an unprotected key with an empty checksum this is the only test of the key bytes. sizeof
    // includes the terminating NUL, which does no harm because signing and verifying use the same
    // length.
    std::array<unsigned char, crypto_sign_BYTES> probeSignature{};
    crypto_sign_detached(probeSignature.data(), nullptr, probe, sizeof probe, result.key.data());
    if (crypto_sign_verify_detached(probeSignature.data(), probe, sizeof probe, result.key.data() + 32) != 0)
        throw Error(QStringLiteral("the secret key is damaged: its two halves do not belong together"));
    return result;
}

// Makes two signatures with the same key: one over the digest of the data, and one over that
// signature joined with the trusted comment. The second ties the comment to this signature, so it
// cannot be moved to another one.
QByteArray signMinisig(const SecretKey& key, QByteArrayView data, QByteArrayView trustedComment,
                       QByteArrayView untrustedComment)
{
    ensureSodium();
    // A line break inside a comment would add a line to the text, and parseMinisig accepts exactly
    // four. Both comments are tested before anything is signed.
    if (trustedComment.contains('\n') || trustedComment.contains('\r') || untrustedComment.contains('\n') ||
        untrustedComment.contains('\r'))
        throw Error(QStringLiteral("a signature comment must be one line"));

    // The data is signed through its 64-byte BLAKE2b digest, which is what the "ED" marker below
    // announces. With "Ed" there, verifyMinisig would check the data itself and fail.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytesOf(data),
                       static_cast<unsigned long long>(data.size()), nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), key.key.data());

    // Marker, key id and signature add up to 74 bytes, in the layout parseMinisig reads at offsets
    // 0, 2 and 10.
    QByteArray signatureLine("ED");
    signatureLine.append(reinterpret_cast<const char*>(key.keyId.data()), keyIdBytes);
    signatureLine.append(reinterpret_cast<const char*>(signature.data()), qsizetype(signature.size()));

    // Only the raw 64 signature bytes go in, without marker or key id, followed by the comment
    // without its prefix. verifyMinisig rebuilds the same bytes.
    QByteArray global(reinterpret_cast<const char*>(signature.data()), qsizetype(signature.size()));
    global += trustedComment;
    std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
    crypto_sign_detached(globalSignature.data(), nullptr, bytesOf(global),
                         static_cast<unsigned long long>(global.size()), key.key.data());

    // The untrusted comment enters only here, after both signatures are made, so it can be edited
    // later without breaking either.
    QByteArray text = "untrusted comment: " + untrustedComment.toByteArray() + '\n';
    text += base64(signatureLine) + '\n';
    text += "trusted comment: " + trustedComment.toByteArray() + '\n';
    text += base64(QByteArrayView(reinterpret_cast<const char*>(globalSignature.data()),
                                  qsizetype(globalSignature.size()))) +
            '\n';
    return text;
}

} // namespace zu::trust
