// The vendor's list of released files, as sha256sum writes it, and the digests of received files.
#pragma once

#include "platform/trust/verdict.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

namespace zu::trust {

class Sha256Sums
{
public:
    // One line per file: 64 hexadecimal digits, two blanks (or a blank and "*", the binary marker)
    // and the name; LF or CRLF line ends, the last one optional. Throws zu::Error naming the line
    // when any line is not of that form or a name appears twice.
    static Sha256Sums parse(QByteArrayView text);

    bool contains(const QString& name) const { return m_digests.contains(name); }
    // The 32-byte digest listed for the name (exact spelling); empty when not listed.
    QByteArray digest(const QString& name) const { return m_digests.value(name); }
    qsizetype size() const { return m_digests.size(); }
    QStringList names() const { return m_digests.keys(); }

    // Whether the file at `path` is listed as `name` with the digest of its bytes. Reasons:
    // NotListed, DigestMismatch. Throws zu::Error when the file cannot be read.
    Verdict check(const QString& name, const QString& path) const;

private:
    QHash<QString, QByteArray> m_digests;
};

// SHA-256 of a file, read in chunks; throws zu::Error when it cannot be read.
QByteArray sha256OfFile(const QString& path);

} // namespace zu::trust
