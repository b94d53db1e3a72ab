/*
 * Decides whether a signed release may be accepted. verifyRelease checks the signature over the
 * checksum list, then reads the release number and date from the signed comment and parses the
 * list. ReleaseState compares such a release with the one stored on disk, and accept() moves the
 * stored one forward. The comment and the state file share one "key=value" reader, readFields, and
 * release numbers are compared as digit text, not as integers.
 */
#include "platform/trust/release.h"

#include "platform/core/error.h"
#include "platform/trust/minisign.h"

#include <QFile>
#include <QSaveFile>

namespace zu::trust {

namespace {

// store() writes "release=" and "date=" as literals of its own, so a change to these keys must be
// made there too, or load() will refuse the file.
const QString releaseKey = QStringLiteral("release");
const QString dateKey = QStringLiteral("date");
const QString updaterKey = QStringLiteral("updater");

// The words "key=value" of a line separated by blanks, into release and date; false when one is
// missing, repeated or invalid.
bool readFields(QStringView text, ReleaseInfo& info)
{
    // The flags catch repeated keys. release and date must also be set at the end; updater may be
    // absent.
    bool haveRelease = false;
    bool haveDate = false;
    bool haveUpdater = false;
    // Only the space separates words here, so callers first turn tabs or line ends into spaces.
    // Runs of spaces give no empty words.
    for (QStringView word : text.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype equals = word.indexOf(u'=');
        if (equals < 0)
            continue;
        const QStringView key = word.first(equals);
        // The split is at the first "=", so "release=1=2" has the value "1=2", which is then
        // refused as a number.
        const QStringView value = word.sliced(equals + 1);
        if (key == releaseKey) {
            if (haveRelease || !isReleaseNumber(value))
                return false;
            info.release = value.toString();
            haveRelease = true;
        } else if (key == dateKey) {
            if (haveDate)
                return false;
            info.date = QDate::fromString(value.toString(), Qt::ISODate);
            // The length test holds the value to YYYY-MM-DD, since Qt's ISO parsing also takes a
            // date followed by more text, such as 2027-01-15T10:00.
            if (!info.date.isValid() || value.size() != 10)
                return false;
            haveDate = true;
        } else if (key == updaterKey) {
            if (haveUpdater || !isReleaseNumber(value))
                return false;
            info.updater = value.toString();
            haveUpdater = true;
        }
    }
    return haveRelease && haveDate;
}

// A part made only of zeros becomes empty, so "0", "00" and a missing part compare as equal.
QStringView withoutLeadingZeros(QStringView digits)
{
    qsizetype i = 0;
    while (i < digits.size() && digits[i] == u'0')
        ++i;
    return digits.sliced(i);
}

int compareNumbers(QStringView a, QStringView b)
{
    a = withoutLeadingZeros(a);
    b = withoutLeadingZeros(b);
    // Without leading zeros the longer number is the larger one: "10" beats "9" by 2 digits to 1.
    // For equal lengths, text order is number order. Nothing is converted, so no length can
    // overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

ReleaseInfo parseTrustedComment(QByteArrayView comment)
{
    ReleaseInfo info;
    const QString text = QString::fromUtf8(comment);
    // The replacement works on a copy, so the error message quotes the comment as received.
    if (!readFields(QString(text).replace(u'\t', u' '), info))
        throw Error(
            QStringLiteral("the trusted comment \"%1\" does not give release=<number> date=<YYYY-MM-DD> "
                           "(and at most one updater=<number>)")
                .arg(text));
    return info;
}

bool isReleaseNumber(QStringView release)
{
    if (release.isEmpty())
        return false;
    // Empty parts are kept by this split, so "1..2", ".1" and "1." are each refused.
    for (QStringView part : release.split(u'.')) {
        if (part.isEmpty())
            return false;
        // Only ASCII digits pass; QChar::isDigit() would let in digits of other scripts, which
        // compareNumbers cannot order.
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
    }
    return true;
}

int compareReleases(QStringView a, QStringView b)
{
    const QList<QStringView> left = a.split(u'.');
    const QList<QStringView> right = b.split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // The first differing part decides: "2027.01.3" against "2027.2" is equal at 2027, then 1
        // < 2 gives -1. With the padding, "1.2" equals "1.2.0".
        const QStringView x = i < left.size() ? left[i] : QStringView(u"0");
        const QStringView y = i < right.size() ? right[i] : QStringView(u"0");
        if (const int order = compareNumbers(x, y); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

SignedRelease verifyRelease(QByteArrayView publicKey, const std::optional<QByteArray>& sums,
                            const std::optional<QByteArray>& minisig)
{
    SignedRelease result;
    // Each failure returns with info still at its default, as it is filled only after the last
    // step.
    const auto failed = [&result](Reason reason, QString detail) {
        result.verdict = Verdict::failure(reason, std::move(detail));
        return result;
    };
    PublicKey key;
    try {
        // The key comes first, so a bad configured key is reported as such even when the vendor's
        // files are missing too.
        key = parsePublicKey(publicKey);
    } catch (const Error& e) {
        return failed(Reason::InvalidKey, QStringLiteral("the configured public key is %1").arg(e.message()));
    }
    if (!sums)
        return failed(Reason::Missing, QStringLiteral("SHA256SUMS is missing"));
    if (!minisig)
        return failed(Reason::Missing, QStringLiteral("SHA256SUMS.minisig is missing"));

    // What the vendor's files hold is the answer asked for: each way they fail is a verdict.
    MinisignSignature signature;
    try {
        signature = parseMinisig(*minisig);
    } catch (const Error& e) {
        return failed(Reason::Malformed, QStringLiteral("SHA256SUMS.minisig: %1").arg(e.message()));
    }
    // This must stay ahead of both parsers below: the comment and the list are interpreted only
    // once their signatures match.
    if (Verdict verdict = verifyMinisig(key, signature, *sums); !verdict.ok()) {
        result.verdict = std::move(verdict);
        return result;
    }
    ReleaseInfo info;
    try {
        info = parseTrustedComment(signature.trustedComment);
    } catch (const Error& e) {
        return failed(Reason::BadTrustedComment, e.message());
    }
    try {
        result.sums = Sha256Sums::parse(*sums);
    } catch (const Error& e) {
        return failed(Reason::Malformed, QStringLiteral("SHA256SUMS: %1").arg(e.message()));
    }
    result.info = info;
    return result;
}

std::optional<ReleaseInfo> ReleaseState::load() const
{
    QFile file(m_path);
    // Only an absent file means that nothing was accepted yet. One that exists but cannot be
    // opened or parsed throws, so damage is not taken for a first run.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(m_path, file.errorString()));
    const QByteArray content = file.readAll();
    ReleaseInfo info;
    // store() puts each field on its own line; line ends become the spaces readFields splits on.
    if (!readFields(QString::fromUtf8(content).replace(u'\n', u' ').replace(u'\r', u' '), info))
        throw Error(QStringLiteral("%1 does not hold the last accepted release").arg(m_path));
    return info;
}

namespace {

Verdict compareWithStored(const ReleaseInfo& release, const std::optional<ReleaseInfo>& stored)
{
    // Only the numbers count, not the dates. With 2027.01.3 stored, 2027.1.3 passes as equal and
    // 2027.01.2 is refused.
    if (!stored || compareReleases(release.release, stored->release) >= 0)
        return {};
    Verdict verdict = Verdict::failure(
        Reason::Rollback, QStringLiteral("release %1 is older than release %2 (of %3), accepted before")
                              .arg(release.release, stored->release, stored->date.toString(Qt::ISODate)));
    verdict.release = release.release;
    verdict.acceptedRelease = stored->release;
    return verdict;
}

} // namespace

Verdict ReleaseState::check(const ReleaseInfo& release) const
{
    return compareWithStored(release, load());
}

Verdict ReleaseState::accept(const ReleaseInfo& release) const
{
    const std::optional<ReleaseInfo> stored = load();
    Verdict verdict = compareWithStored(release, stored);
    // An equal release is accepted without writing, so a repeated run leaves the file and its
    // stored date as they were.
    if (verdict.ok() && (!stored || compareReleases(release.release, stored->release) > 0))
        store(release);
    return verdict;
}

void ReleaseState::store(const ReleaseInfo& release) const
{
    QSaveFile file(m_path);
    const QByteArray content = QStringLiteral("release=%1\ndate=%2\n")
                                   .arg(release.release, release.date.toString(Qt::ISODate))
                                   .toUtf8();
    // QSaveFile writes to a temporary file and commit() puts it in place, so a failure at any of
    // the three steps leaves the previous release stored. The updater version is not kept.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString()));
}

} // namespace zu::trust
