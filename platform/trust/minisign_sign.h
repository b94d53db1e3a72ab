// The vendor's side of minisign: its secret key file (protected by a password through scrypt, or
// kept unprotected) and the signature files it makes, which minisign -V and verifyMinisig accept.
#pragma once

#include "platform/trust/minisign.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>

namespace zu::trust {

// An Ed25519 secret key with its minisign key id. The bytes are wiped when the object goes away.
class SecretKey final
{
public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey& other);
    SecretKey& operator=(const SecretKey& other);

    KeyId keyId{};
    std::array<std::uint8_t, 64> key{}; // the private half, then the public one, as libsodium keeps it

    // The public half, as minisign.pub holds it.
    PublicKey publicKey() const;
    // The base64 line of minisign.pub ("RW...").
    QByteArray publicKeyLine() const;
};

// Whether the key file is protected by a password (the default of `minisign -G`); false for a key
// made with -W. Throws zu::Error when the text is not a minisign secret key file.
bool secretKeyNeedsPassword(QByteArrayView fileText);

// Reads a minisign secret key file ("untrusted comment: ..." and one base64 line). `password` is
// used only for a protected key. Throws zu::Error when the file is not a minisign Ed25519 secret
// key, or when its checksum does not match, which for a protected key means a wrong password.
SecretKey readSecretKey(QByteArrayView fileText, QByteArrayView password);

// The four lines of a .minisig file for `data`: the pre-hashed signature ("ED", over the BLAKE2b-512
// digest), the trusted comment and the global signature over both. The comments must be one line.
QByteArray signMinisig(const SecretKey& key, QByteArrayView data, QByteArrayView trustedComment,
                       QByteArrayView untrustedComment = "signature from zeltoupdate-publish");

} // namespace zu::trust
