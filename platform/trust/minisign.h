// Signatures made by the vendor with the minisign tool: its public key line, its .minisig files
// (pre-hashed "ED" and legacy "Ed" Ed25519 signatures) and their verification through libsodium.
#pragma once

#include "platform/trust/verdict.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace zu::trust {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey
{
    KeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

// The base64 line of minisign.pub ("RW..."; blanks around it are ignored). Throws zu::Error when
// it is not an Ed25519 minisign public key.
PublicKey parsePublicKey(QByteArrayView line);

struct MinisignSignature
{
    bool prehashed = true; // "ED": over the BLAKE2b-512 digest of the file; "Ed": over the file
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    QByteArray trustedComment; // the text after "trusted comment: ", as signed
    std::array<std::uint8_t, 64> globalSignature{};
};

// The four lines of a .minisig file (untrusted comment, signature, trusted comment, global
// signature; LF or CRLF line ends). Throws zu::Error saying what is wrong when the text is not of
// that form.
MinisignSignature parseMinisig(QByteArrayView text);

// Checks a parsed signature of `data` against the key: the key id, the signature over the data and
// the global signature over the signature and the trusted comment. Reasons: WrongKey,
// BadSignature, BadTrustedComment.
Verdict verifyMinisig(const PublicKey& key, const MinisignSignature& signature, QByteArrayView data);

} // namespace zu::trust
