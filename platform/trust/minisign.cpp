/*
 * Decodes minisign's public key line and signature files into fixed-size arrays and checks a
 * signature against data with libsodium. The two parsers throw zu::Error on text of the wrong
 * form, while verifyMinisig takes their results and answers with a Verdict. It runs its checks in
 * a fixed order and the first that fails gives the reason. No state is kept between calls.
 */
#include "platform/trust/minisign.h"

#include "platform/core/error.h"
#include "platform/trust/sodium_p.h"

#include <sodium.h>

#include <algorithm>

namespace zu::trust {

namespace {

constexpr char untrustedPrefix[] = "untrusted comment: ";
constexpr char trustedPrefix[] = "trusted comment: ";

} // namespace

PublicKey parsePublicKey(QByteArrayView line)
{
    const QByteArray decoded = decodeBase64(line.trimmed());
    // 42 bytes in all: "Ed" at 0, the key id at 2, the key at 10. The exact size keeps both copies
    // below inside the decoded bytes.
    if (decoded.size() != 2 + 8 + 32 || !decoded.startsWith("Ed"))
        throw Error(QStringLiteral("not a minisign public key"));
    PublicKey key;
    std::copy_n(decoded.constData() + 2, key.keyId.size(), key.keyId.begin());
    std::copy_n(decoded.constData() + 10, key.key.size(), key.key.begin());
    return key;
}

MinisignSignature parseMinisig(QByteArrayView text)
{
    // It throws and never returns; the declared return type only lets each check be written as one
    // return statement.
    const auto fail = [](const char* reason) -> MinisignSignature {
        throw Error(QString::fromLatin1(reason));
    };
    const QList<QByteArrayView> lines = linesOf(text);
    // Checked before any indexing, as lines[0] to lines[3] are read below.
    if (lines.size() != 4)
        return fail("a signature file has four lines");
    if (!lines[0].startsWith(untrustedPrefix))
        return fail("the first line is not an untrusted comment");
    if (!lines[2].startsWith(trustedPrefix))
        return fail("the third line is not a trusted comment");

    const QByteArray signature = decodeBase64(lines[1]);
    if (signature.size() != 2 + 8 + 64)
        return fail("the signature line is not a minisign signature");
    MinisignSignature result;
    // The two marks differ only in the case of the second letter, and that letter decides what
    // verifyMinisig feeds to the signature check.
    if (signature.startsWith("ED"))
        result.prehashed = true;
    else if (signature.startsWith("Ed"))
        result.prehashed = false;
    else
        return fail("the signature algorithm is not Ed25519");
    std::copy_n(signature.constData() + 2, result.keyId.size(), result.keyId.begin());
    std::copy_n(signature.constData() + 10, result.signature.size(), result.signature.begin());

    // sizeof counts the closing zero byte, so 18 - 1 = 17 characters are cut off. The comment is
    // copied, so the result does not depend on the caller's text.
    result.trustedComment = lines[2].sliced(qsizetype(sizeof trustedPrefix) - 1).toByteArray();
    const QByteArray global = decodeBase64(lines[3]);
    if (global.size() != 64)
        return fail("the global signature line is not a signature");
    std::copy_n(global.constData(), result.globalSignature.size(), result.globalSignature.begin());
    return result;
}

Verdict verifyMinisig(const PublicKey& key, const MinisignSignature& signature, QByteArrayView data)
{
    ensureSodium();
    // Comparing the ids first lets a file signed with another key be reported as WrongKey instead
    // of BadSignature. The id is only a label; the proof comes from the signature checks below.
    if (signature.keyId != key.keyId)
        return Verdict::failure(Reason::WrongKey, QStringLiteral("signed with key %1, expected key %2")
                                                      .arg(keyIdText(signature.keyId), keyIdText(key.keyId)));

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int status = 0;
    if (signature.prehashed) {
        // The digest must have the full 64 bytes, unkeyed, because the signature was made over
        // exactly those bytes.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes, static_cast<unsigned long long>(data.size()),
                           nullptr, 0);
        status = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                             key.key.data());
    } else {
        status = crypto_sign_verify_detached(signature.signature.data(), bytes,
                                             static_cast<unsigned long long>(data.size()), key.key.data());
    }
    if (status != 0)
        return Verdict::failure(Reason::BadSignature,
                                QStringLiteral("the signature does not match the file"));

    // The trusted comment is covered by the global signature, made over the signature bytes and the
    // comment together.
    QByteArray global(reinterpret_cast<const char*>(signature.signature.data()),
                      qsizetype(signature.signature.size()));
    // The comment follows the 64 signature bytes directly, with no separator: a comment of 20
    // bytes gives 84 signed bytes. This ties the comment to this one signature.
    global += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(global.constData()),
                                    static_cast<unsigned long long>(global.size()), key.key.data()) != 0)
        return Verdict::failure(Reason::BadTrustedComment,
                                QStringLiteral("the trusted comment does not match its signature"));
    return {};
}

} // namespace zu::trust
