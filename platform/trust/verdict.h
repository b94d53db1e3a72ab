// The outcome of a trust check, with a reason for each way it can fail, and the texts the operator
// sees for them.
#pragma once

#include <QString>

#include <utility>

namespace zu::trust {

enum class Reason {
    Ok,
    InvalidKey,        // the configured public key is not a minisign public key
    Missing,           // SHA256SUMS or its signature is not on the server
    Malformed,         // the signature file or SHA256SUMS cannot be read as such
    WrongKey,          // signed, but by another key than the configured one
    BadSignature,      // the signature does not match the signed file
    BadTrustedComment, // the global signature fails, or the comment has no valid release/date
    Rollback,          // a correctly signed release older than one accepted before
    NotListed,         // a downloaded file that SHA256SUMS does not name
    DigestMismatch,    // a downloaded file whose bytes differ from its digest in SHA256SUMS
};

struct Verdict
{
    Reason reason = Reason::Ok;
    // What exactly failed, in English, for the log; never shown as the operator's message.
    QString detail;
    // The file concerned (NotListed, DigestMismatch) and the releases compared (Rollback).
    QString file;
    QString release;
    QString acceptedRelease;

    bool ok() const { return reason == Reason::Ok; }
    static Verdict failure(Reason reason, QString detail)
    {
        Verdict v;
        v.reason = reason;
        v.detail = std::move(detail);
        return v;
    }
};

// Whether the verdict is about the signature itself (as opposed to a rollback or a single file).
bool isSignatureFailure(Reason reason);

// The operator's texts.
QString signatureFailureMessage();
QString rollbackMessage(const QString& offeredRelease, const QString& acceptedRelease);
QString fileRefusedMessage(const QString& fileName);
// The text for any failed verdict: one of the three above.
QString operatorMessage(const Verdict& verdict);

} // namespace zu::trust
