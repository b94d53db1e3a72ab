// The signature of SHA256SUMS, its trusted comment and the vendor's public key line, as the update
// server or the settings hand them over.
// Links: zu_trust
#include "fuzz/fuzzing.h"
#include "platform/trust/minisign.h"
#include "platform/trust/release.h"

using namespace zu::trust;

namespace {

// A key pair made for these starting inputs (its secret half was thrown away), the list it signed, and its
// two signatures of that list (fuzz/corpus/minisig/*.minisig).
constexpr char publicKeyLine[] = "RWTPMvVeqQwTWBl9Y5LREp1l0SRnzROTlp3vQdQfW3S097hN6pHkygFV";
constexpr char signedList[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  Vostrane.rar\n";
constexpr char prehashedSignature[] =
    "untrusted comment: signature from minisign secret key\n"
    "RUTPMvVeqQwTWEQw8yJBvZByxCn+tKI1enwL2yzScoPa89/o+tDIJ+373s+H3INY/O2l/XeJWih9se7NrNr0iB0DBDLL4dCU6QI=\n"
    "trusted comment: release=2027.01.3 date=2027-01-15\n"
    "+NRCR8dVMaOeF9Tx5KBcD5l39WhOMAQB4zBvevMO2RfN8Iu2fmWLthDsKgUGnMiu+IT0qu8myJePz2ixnrkpDg==\n";
constexpr char legacySignature[] =
    "untrusted comment: signature from minisign secret key\n"
    "RWTPMvVeqQwTWD8MJfqaawJ+BE7JWMsF7/xK1+RW5ZHxZkwCHNk1JRVygtmVnyP6mgJz61SxyXzeEKj5Tf18CX+R2uDxbxJ1LQw=\n"
    "trusted comment: release=2027.01.3 date=2027-01-15\n"
    "itvVErkNVnZGWxRuhalLTuWcJQ0hsbIH4TioGTlB5+SrFVFxysCIG/gBOSsk0tOA5OsgwCA/fV3xJqd35priCQ==\n";

bool sameSignature(const MinisignSignature& a, const MinisignSignature& b)
{
    return a.prehashed == b.prehashed && a.keyId == b.keyId && a.signature == b.signature &&
           a.trustedComment == b.trustedComment && a.globalSignature == b.globalSignature;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input = fuzzing::bytes(data, size);
    static const PublicKey key = parsePublicKey(publicKeyLine);
    static const MinisignSignature prehashed = parseMinisig(prehashedSignature);
    static const MinisignSignature legacy = parseMinisig(legacySignature);
    FUZZ_CHECK(verifyMinisig(key, prehashed, signedList).ok() && verifyMinisig(key, legacy, signedList).ok());

    // As a signature file: the vendor's key accepts nothing but the signatures it made.
    if (const std::optional<MinisignSignature> signature =
            fuzzing::parsedOrNothing([input] { return parseMinisig(input); })) {
        if (verifyMinisig(key, *signature, signedList).ok())
            FUZZ_CHECK(sameSignature(*signature, prehashed) || sameSignature(*signature, legacy));
        const SignedRelease release =
            verifyRelease(publicKeyLine, QByteArray(signedList), input.toByteArray());
        FUZZ_CHECK(release.verdict.ok() == (verifyMinisig(key, *signature, signedList).ok() &&
                                            fuzzing::parsedOrNothing([&signature] {
                                                return parseTrustedComment(signature->trustedComment);
                                            }).has_value()));
    } else {
        const SignedRelease release =
            verifyRelease(publicKeyLine, QByteArray(signedList), input.toByteArray());
        FUZZ_CHECK(release.verdict.reason == Reason::Malformed);
    }

    // As a public key line: what parses is "Ed", the key id and the key, in base64.
    if (const std::optional<PublicKey> parsed =
            fuzzing::parsedOrNothing([input] { return parsePublicKey(input); })) {
        QByteArray raw("Ed");
        raw.append(reinterpret_cast<const char*>(parsed->keyId.data()), qsizetype(parsed->keyId.size()));
        raw.append(reinterpret_cast<const char*>(parsed->key.data()), qsizetype(parsed->key.size()));
        FUZZ_CHECK(raw.toBase64() == input.trimmed().toByteArray());
    }

    // As a trusted comment, and as two release numbers on two lines.
    if (const std::optional<ReleaseInfo> info =
            fuzzing::parsedOrNothing([input] { return parseTrustedComment(input); })) {
        FUZZ_CHECK(isReleaseNumber(info->release) && info->date.isValid());
        FUZZ_CHECK(compareReleases(info->release, info->release) == 0);
    }
    const QString text = QString::fromUtf8(input);
    const qsizetype newline = text.indexOf(u'\n');
    if (newline >= 0) {
        const QString a = text.first(newline);
        const QString b = text.sliced(newline + 1);
        if (isReleaseNumber(a) && isReleaseNumber(b)) {
            const int order = compareReleases(a, b);
            FUZZ_CHECK(order >= -1 && order <= 1 && compareReleases(b, a) == -order);
            FUZZ_CHECK((order == 0) == (compareReleases(a + QStringLiteral(".0"), b) == 0));
        }
    }
    return 0;
}
