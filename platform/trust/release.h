// A signed release: the vendor's trusted comment ("release=2027.01.3 date=2027-01-15"), the check
// of SHA256SUMS against its signature, and the last release this computer accepted, which a later
// run may repeat but never undercut.
#pragma once

#include "platform/trust/sha256sums.h"
#include "platform/trust/verdict.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>

#include <optional>

namespace zu::trust {

struct ReleaseInfo
{
    QString release; // dot-separated whole numbers, as the vendor wrote them
    QDate date;
    // The version of the updater's own package published with the release ("updater="); empty
    // when the release offers none.
    QString updater = {};
};

// The "release=" and "date=" (YYYY-MM-DD) words of a trusted comment, separated by blanks, and the
// optional "updater=" (a version number); other words are ignored. Throws zu::Error when release or
// date is missing, or when any of the three is repeated or not valid.
ReleaseInfo parseTrustedComment(QByteArrayView comment);

// Whether the text is a release number: whole numbers separated by single dots ("2027.01.3").
bool isReleaseNumber(QStringView release);
// Compares two release numbers part by part as whole numbers of any length (so "2027.01.3" equals
// "2027.1.3" and "1.10" is newer than "1.9"); a missing part counts as 0. Negative, 0 or positive,
// like strcmp. Both must be release numbers.
int compareReleases(QStringView a, QStringView b);

struct SignedRelease
{
    Verdict verdict;
    ReleaseInfo info;
    Sha256Sums sums;
};

// Checks SHA256SUMS (`sums`) against SHA256SUMS.minisig (`minisig`) with the vendor's public key
// line; a std::nullopt stands for a file the server does not have. On success the verdict is Ok
// and the trusted comment and list are given; otherwise the reason is one of InvalidKey, Missing,
// Malformed, WrongKey, BadSignature, BadTrustedComment. Nothing in SHA256SUMS is read before its
// signature has been verified.
SignedRelease verifyRelease(QByteArrayView publicKey, const std::optional<QByteArray>& sums,
                            const std::optional<QByteArray>& minisig);

// The last release accepted on this computer, kept in a small file of its own (beside the
// settings file) and replaced atomically.
class ReleaseState
{
public:
    explicit ReleaseState(QString path) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }

    // The release stored, or nothing when no file exists yet. Throws zu::Error when the file
    // cannot be read or does not hold a release number.
    std::optional<ReleaseInfo> load() const;

    // Refuses (Reason::Rollback) a release older than the stored one; an equal one (a re-run) or a
    // newer one is fine. Throws zu::Error as load() does.
    Verdict check(const ReleaseInfo& release) const;
    // check(), and when the release is newer than the stored one (or the first), stores it, so that
    // from now on nothing older is accepted. Throws zu::Error when the file cannot be written.
    Verdict accept(const ReleaseInfo& release) const;

private:
    void store(const ReleaseInfo& release) const;

    QString m_path;
};

} // namespace zu::trust
