/*
 * Sorts trust verdicts into signature failures and other outcomes, and builds the Portuguese text
 * shown to the operator for a failed one.
 */
#include "platform/trust/verdict.h"

namespace zu::trust {

// The switch has no default, so a compiler with switch warnings on can point here when a Reason is
// added.
bool isSignatureFailure(Reason reason)
{
    switch (reason) {
    case Reason::InvalidKey:
    case Reason::Missing:
    case Reason::Malformed:
    case Reason::WrongKey:
    case Reason::BadSignature:
    case Reason::BadTrustedComment:
        return true;
    case Reason::Ok:
    case Reason::Rollback:
    case Reason::NotListed:
    case Reason::DigestMismatch:
        break;
    }
    return false;
}

QString signatureFailureMessage()
{
    return QStringLiteral(
        "A assinatura dos arquivos de atualização não confere. Nada foi instalado; avise o suporte.");
}

QString rollbackMessage(const QString& offeredRelease, const QString& acceptedRelease)
{
    // Both values go into one arg call, which fills the placeholders in a single pass: a "%2"
    // inside the offered release stays as it is.
    return QStringLiteral("O servidor oferece a versão %1, mais antiga que a versão %2 já aceita neste "
                          "computador. Nada foi instalado; avise o suporte.")
        .arg(offeredRelease, acceptedRelease);
}

QString fileRefusedMessage(const QString& fileName)
{
    return QStringLiteral("O arquivo %1 recebido do servidor não confere com a lista assinada dos arquivos "
                          "de atualização e não foi instalado. Avise o suporte.")
        .arg(fileName);
}

QString operatorMessage(const Verdict& verdict)
{
    switch (verdict.reason) {
    case Reason::Rollback:
        return rollbackMessage(verdict.release, verdict.acceptedRelease);
    case Reason::NotListed:
    case Reason::DigestMismatch:
        return fileRefusedMessage(verdict.file);
    case Reason::Ok:
        return {};
    // Takes the six reasons for which isSignatureFailure returns true; a new Reason without its
    // own case gets the signature text too.
    default:
        return signatureFailureMessage();
    }
}

} // namespace zu::trust
