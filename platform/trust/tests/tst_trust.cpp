// Signed releases checked against what the real minisign and sha256sum tools write: keys, both
// signature formats, the ways a release can be tampered with, the file digests and the rollback rule.
#include "platform/core/error.h"
#include "platform/trust/minisign.h"
#include "platform/trust/release.h"
#include "platform/trust/sha256sums.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace zu::trust;

// Lets addColumn() and QFETCH carry a Reason through QVariant; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(zu::trust::Reason)

namespace {

// Runs a tool inside `folder` and returns its standard output. A run over 60 seconds, a crash or a
// nonzero exit code throws with the tool's standard error. A program that cannot be started ends
// there too, because waitForFinished() then returns false.
QByteArray run(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw zu::Error(
            QStringLiteral("%1 %2 failed: %3")
                .arg(program, arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError())));
    return process.readAllStandardOutput();
}

// Throws rather than returning nothing, so that an absent file is not mistaken for an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw zu::Error(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

// WriteOnly truncates an existing file, so a data row does not see bytes left by the row before
// it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw zu::Error(QStringLiteral("cannot write %1").arg(path));
}

} // namespace

// Most tests come in pairs: QtTest runs the function once for each row that its _data() partner
// adds. The signing tests share m_dir, where initTestCase() puts the key pairs that makeRelease()
// later signs with, so nothing can be signed before it has run. The rollback tests keep their
// state files in temporary folders of their own.
class TestTrust final : public QObject
{
    Q_OBJECT

private:
    // Holds the key files, the release folders and the received file; it is deleted together with
    // the test object.
    QTemporaryDir m_dir;
    QString m_vendorKey; // the base64 line of the vendor's minisign.pub
    QString m_otherKey;

    // A key pair made by minisign itself, without a password; returns the public key line.
    QString makeKey(const QString& name)
    {
        const QString folder = m_dir.path();
        run(QStringLiteral("minisign"),
            {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), name + QStringLiteral(".pub"),
             QStringLiteral("-s"), name + QStringLiteral(".key")},
            folder);
        // The public key file has an untrusted comment on its first line and the base64 key on its
        // second. value(1) gives an empty array instead of asserting when the second line is
        // absent, and for the vendor's key the check in initTestCase() then fails.
        return QString::fromLatin1(
            readFile(QDir(folder).filePath(name + QStringLiteral(".pub"))).split('\n').value(1));
    }

    // A release folder as the vendor makes it: the files, SHA256SUMS from sha256sum, and its
    // signature from minisign with the given key and trusted comment.
    QString makeRelease(const QString& name, const QString& key, const QString& trustedComment,
                        bool legacy = false)
    {
        const QString folder = m_dir.filePath(name);
        // The rows of a test reuse the same folder name, so it is emptied first: the line that the
        // "bad list" row appends, for example, must not reach the next row.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // 600,003 bytes in all. With chunks of 262,144 bytes sha256OfFile() gets two full ones and
        // then 75,715 bytes, so the digest also depends on hashing only the part of the buffer
        // that was filled.
        writeFile(QDir(folder).filePath(QStringLiteral("Vostrane.rar")), QByteArray(600'000, 'r') + "fim");
        writeFile(QDir(folder).filePath(QStringLiteral("Leia me.txt")), "novidades\r\n");
        // sha256sum runs inside the folder and gets bare names, so the list holds `Vostrane.rar`
        // and not a path; check() finds only the exact spelling.
        writeFile(QDir(folder).filePath(QStringLiteral("SHA256SUMS")),
                  run(QStringLiteral("sha256sum"),
                      {QStringLiteral("Vostrane.rar"), QStringLiteral("Leia me.txt")}, folder));
        // The tool works in the release folder while the keys lie one level above it, hence the
        // full path for the key and the bare name for the list.
        QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"),
                              m_dir.filePath(key + QStringLiteral(".key")), QStringLiteral("-m"),
                              QStringLiteral("SHA256SUMS")};
        // Without -t minisign writes a default comment of its own, which has no release= word; the
        // "default comment" row depends on that.
        if (!trustedComment.isEmpty())
            arguments << QStringLiteral("-t") << trustedComment;
        // The legacy format signs the bytes of the file themselves, the default one a hash of
        // them.
        if (legacy)
            arguments << QStringLiteral("-l");
        run(QStringLiteral("minisign"), arguments, folder);
        return folder;
    }

private slots:
    // Failing here keeps QtTest from running any of the tests, so a computer without minisign
    // gives one clear message instead of a failure for each row.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        try {
            m_vendorKey = makeKey(QStringLiteral("vendor"));
            m_otherKey = makeKey(QStringLiteral("other"));
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        // A minisign key starts with the bytes `Ed`, 0x45 0x64. Their first twelve bits, 010001
        // 010110, are 17 and 22, which base64 writes as R and W.
        QVERIFY(m_vendorKey.startsWith(u"RW"));
    }

    // The `tamper` words are matched literally in signedRelease(), so a misspelt one would leave
    // the release intact. Parts of them count as well: "legacy" at the start selects the old
    // format and "tampered" at the end changes the list, so "legacy tampered" does both.
    void signedRelease_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("pre-hashed signature by the vendor's key") << QStringLiteral("valid") << Reason::Ok;
        QTest::newRow("legacy signature by the vendor's key") << QStringLiteral("legacy") << Reason::Ok;
        QTest::newRow("signature by another key") << QStringLiteral("other key") << Reason::WrongKey;
        QTest::newRow("SHA256SUMS changed after signing")
            << QStringLiteral("tampered") << Reason::BadSignature;
        QTest::newRow("legacy signature, SHA256SUMS changed")
            << QStringLiteral("legacy tampered") << Reason::BadSignature;
        QTest::newRow("signature bytes changed")
            << QStringLiteral("signature changed") << Reason::BadSignature;
        QTest::newRow("trusted comment changed")
            << QStringLiteral("comment changed") << Reason::BadTrustedComment;
        QTest::newRow("signed without release and date")
            << QStringLiteral("default comment") << Reason::BadTrustedComment;
        QTest::newRow("release number not a number")
            << QStringLiteral("bad release") << Reason::BadTrustedComment;
        QTest::newRow("truncated signature file") << QStringLiteral("truncated") << Reason::Malformed;
        QTest::newRow("empty signature file") << QStringLiteral("empty") << Reason::Malformed;
        QTest::newRow("no signature file") << QStringLiteral("no minisig") << Reason::Missing;
        QTest::newRow("no SHA256SUMS") << QStringLiteral("no sums") << Reason::Missing;
        QTest::newRow("configured key is not a public key")
            << QStringLiteral("bad key") << Reason::InvalidKey;
        QTest::newRow("configured key with bytes outside base64")
            << QStringLiteral("key bytes") << Reason::InvalidKey;
        QTest::newRow("signed list with a malformed line") << QStringLiteral("bad list") << Reason::Malformed;
    }
    // Makes and signs a fresh release, reads the list and its signature into memory, spoils these
    // copies as the row asks and hands them to verifyRelease(). Only "bad list" changes the file
    // on disk, because it has to be signed again afterwards.
    void signedRelease()
    {
        QFETCH(QString, tamper);
        QFETCH(Reason, reason);
        // An empty comment makes makeRelease() leave out -t. `2027.x` is signed correctly, so that
        // row gets past the signatures and is refused for the text of the comment.
        const QString comment = tamper == u"default comment" ? QString()
                                : tamper == u"bad release"
                                    ? QStringLiteral("release=2027.x date=2027-01-15")
                                    : QStringLiteral("release=2027.01.3 date=2027-01-15");
        const QString folder =
            makeRelease(QStringLiteral("release"),
                        tamper == u"other key" ? QStringLiteral("other") : QStringLiteral("vendor"), comment,
                        tamper.startsWith(u"legacy"));
        // Signed again after the change, so the signature matches and the refusal has to come from
        // reading the list: the added line has 14 bytes where parse() wants at least 67.
        if (tamper == u"bad list") {
            QFile sums(QDir(folder).filePath(QStringLiteral("SHA256SUMS")));
            QVERIFY(sums.open(QIODevice::Append));
            sums.write("0123 short.txt\n");
            // Closing writes out the buffered line; minisign is another process and would
            // otherwise sign the file without it.
            sums.close();
            run(QStringLiteral("minisign"),
                {QStringLiteral("-S"), QStringLiteral("-s"), m_dir.filePath(QStringLiteral("vendor.key")),
                 QStringLiteral("-m"), QStringLiteral("SHA256SUMS"), QStringLiteral("-t"), comment},
                folder);
        }
        // An optional without a value stands for a file that is not there, which is different from
        // a file without bytes.
        std::optional<QByteArray> sums = readFile(QDir(folder).filePath(QStringLiteral("SHA256SUMS")));
        std::optional<QByteArray> minisig =
            readFile(QDir(folder).filePath(QStringLiteral("SHA256SUMS.minisig")));
        QByteArray key = m_vendorKey.toLatin1();

        // Index 10 lies within the first digest, and the new character is again a hexadecimal
        // digit. The list therefore still parses, and it is the signature that has to reveal the
        // change. Choosing between `a` and `b` makes sure that the byte really differs.
        if (tamper.endsWith(u"tampered"))
            (*sums)[10] = (*sums)[10] == 'a' ? 'b' : 'a';
        if (tamper == u"signature changed") {
            // One bit of the signature itself, re-encoded so that the file still parses.
            QList<QByteArray> lines = minisig->split('\n');
            // The second line decodes to 2 algorithm bytes, 8 bytes of key id and 64 of signature.
            // Byte 40 is thus in the signature, and the intact key id keeps the result from being
            // WrongKey.
            QByteArray bytes = QByteArray::fromBase64(lines[1]);
            bytes[40] = char(bytes[40] ^ 1);
            lines[1] = bytes.toBase64();
            *minisig = lines.join('\n');
        }
        // The new comment is just as well formed, and the signature of the list still matches.
        // What fails is the global signature, which covers the trusted comment too.
        if (tamper == u"comment changed")
            minisig->replace("release=2027.01.3", "release=2027.01.4");
        // Takes the final line end and 29 of the 88 base64 characters of the global signature. The
        // 59 that stay do not make whole groups of four.
        if (tamper == u"truncated")
            minisig->chop(30);
        if (tamper == u"empty")
            minisig->clear();
        // No file at all gives Missing, whereas the emptied one above gives Malformed.
        if (tamper == u"no minisig")
            minisig.reset();
        if (tamper == u"no sums")
            sums.reset();
        // The 42 bytes of a key take 56 characters. Without the last four, the other 52 are still
        // proper base64, but for 39 bytes, so this row tests the length and not the encoding.
        if (tamper == u"bad key")
            key = m_vendorKey.toLatin1().chopped(4);
        if (tamper == u"key bytes")
            key.replace(24, 2, "\xd1\xac"); // libsodium alone would decode these as base64 digits

        const SignedRelease result = verifyRelease(key, sums, minisig);
        QVERIFY2(result.verdict.reason == reason, qPrintable(result.verdict.detail));
        if (reason == Reason::Ok) {
            QCOMPARE(result.info.release, QStringLiteral("2027.01.3"));
            QCOMPARE(result.info.date, QDate(2027, 1, 15));
            QCOMPARE(result.sums.size(), 2);
            QVERIFY(result.sums.contains(QStringLiteral("Leia me.txt")));
        } else {
            QVERIFY(!result.verdict.detail.isEmpty());
            // The operator reads the same sentence for every failing row here; what tells the
            // reasons apart goes into the detail, for the log.
            QCOMPARE(
                operatorMessage(result.verdict),
                QStringLiteral("A assinatura dos arquivos de atualização não confere. Nada foi instalado; "
                               "avise o suporte."));
        }
    }

    // The downloaded files against the signed list, whose digests come from sha256sum itself: the
    // larger file spans several read chunks.
    void receivedFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<Reason>("reason");
        const QByteArray archive = QByteArray(600'000, 'r') + "fim";
        QTest::newRow("the released archive") << QStringLiteral("Vostrane.rar") << archive << Reason::Ok;
        QTest::newRow("a name with a blank")
            << QStringLiteral("Leia me.txt") << QByteArray("novidades\r\n") << Reason::Ok;
        QByteArray changed = archive;
        // Writing to the copy detaches it from `archive`, which the later rows still need
        // unchanged.
        changed[1234] = 'x';
        QTest::newRow("one byte changed")
            << QStringLiteral("Vostrane.rar") << changed << Reason::DigestMismatch;
        QTest::newRow("one byte short")
            << QStringLiteral("Vostrane.rar") << archive.chopped(1) << Reason::DigestMismatch;
        // An empty file is readable and has a digest like any other, so it must come out as a
        // mismatch and not as an error.
        QTest::newRow("empty file") << QStringLiteral("Leia me.txt") << QByteArray()
                                    << Reason::DigestMismatch;
        // These are the bytes of the listed archive, here and in the next row, so the name alone
        // causes the refusal.
        QTest::newRow("not in the list") << QStringLiteral("Vostrane.exe") << archive << Reason::NotListed;
        QTest::newRow("listed name in another letter case")
            << QStringLiteral("vostrane.rar") << archive << Reason::NotListed;
    }
    void receivedFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, received);
        QFETCH(Reason, reason);
        const QString folder = makeRelease(QStringLiteral("files"), QStringLiteral("vendor"),
                                           QStringLiteral("release=1 date=2027-01-15"));
        const SignedRelease release = verifyRelease(
            m_vendorKey.toLatin1(), readFile(QDir(folder).filePath(QStringLiteral("SHA256SUMS"))),
            readFile(QDir(folder).filePath(QStringLiteral("SHA256SUMS.minisig"))));
        // A failure at this point concerns the signed list and not the received file, so the row
        // stops with that detail before any digest is compared.
        QVERIFY2(release.verdict.ok(), qPrintable(release.verdict.detail));

        // The file on disk has a name that is not in the list: check() looks up `name` and uses
        // the path only for reading.
        const QString temporary = m_dir.filePath(QStringLiteral("received.tmp"));
        writeFile(temporary, received);
        const Verdict verdict = release.sums.check(name, temporary);
        QVERIFY2(verdict.reason == reason, qPrintable(verdict.detail));
        // check() fills in the file name only for a failed verdict, so there is nothing to compare
        // after a success.
        if (reason != Reason::Ok) {
            QCOMPARE(verdict.file, name);
            QVERIFY(operatorMessage(verdict).contains(name));
        }
    }

    // An unreadable file has no digest to compare, so it must throw instead of reaching the
    // operator as a mismatch.
    void unreadableFileIsAnError()
    {
        QVERIFY_THROWS_EXCEPTION(zu::Error, sha256OfFile(m_dir.filePath(QStringLiteral("absent"))));
    }

    void sha256sumsLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        const QByteArray digest(64, 'a');
        QTest::newRow("two blanks") << digest + "  Vostrane.rar\n" << true;
        QTest::newRow("binary marker") << digest + " *Vostrane.rar\n" << true;
        QTest::newRow("no final line end") << digest + "  Vostrane.rar" << true;
        // linesOf() drops the CR; left in place it would become the last byte of the name, and
        // parse() refuses names with a CR.
        QTest::newRow("CRLF line ends") << digest + "  a.txt\r\n" + digest + "  b.txt\r\n" << true;
        QTest::newRow("upper-case digest") << QByteArray(64, 'F') + "  a.txt\n" << true;
        QTest::newRow("empty list") << QByteArray() << false;
        // Index 64 is the blank, but index 65 is already the `V` of the name, neither a blank nor
        // `*`.
        QTest::newRow("one blank") << digest + " Vostrane.rar\n" << false;
        QTest::newRow("tab") << digest + "\tVostrane.rar\n" << false;
        // The line has 63 + 2 + 12 = 77 bytes and passes the length check; the blank at index 63
        // then fails as a digit.
        QTest::newRow("short digest") << QByteArray(63, 'a') + "  Vostrane.rar\n" << false;
        QTest::newRow("digest with a non-hex digit") << QByteArray(63, 'a') + "g  Vostrane.rar\n" << false;
        // 64 digits and two blanks make 66 bytes, one less than the shortest line that parse()
        // takes.
        QTest::newRow("no name") << digest + "  \n" << false;
        QTest::newRow("blank line between") << digest + "  a.txt\n\n" + digest + "  b.txt\n" << false;
        QTest::newRow("name listed twice") << digest + "  a.txt\n" + digest + "  a.txt\n" << false;
        // This line and the next one are long enough but fail at their first character, a
        // backslash and an `S`, since neither is a hexadecimal digit.
        QTest::newRow("escaped name") << "\\" + digest + "  a\\\\b.txt\n" << false;
        QTest::newRow("BSD tag form") << "SHA256 (a.txt) = " + digest + "\n" << false;
    }
    void sha256sumsLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        try {
            Sha256Sums::parse(text);
            QVERIFY2(valid, "a malformed list was read");
        } catch (const zu::Error& e) {
            QVERIFY2(!valid, qPrintable(e.message()));
            // The reason names the line at fault.
            QVERIFY2(e.message().startsWith(QStringLiteral("line ")), qPrintable(e.message()));
        }
    }

    void trustedComment_data()
    {
        QTest::addColumn<QByteArray>("comment");
        QTest::addColumn<QString>("release"); // empty: refused
        QTest::addColumn<QString>("updater");
        QTest::newRow("release and date")
            << QByteArray("release=2027.01.3 date=2027-01-15") << QStringLiteral("2027.01.3") << QString();
        // Words are found by their prefix wherever they stand: unknown ones are passed over, and a
        // tab separates them as a blank does.
        QTest::newRow("other words around") << QByteArray("produto=Vostrane release=7\tdate=2027-01-15 x")
                                            << QStringLiteral("7") << QString();
        QTest::newRow("with the updater's version") << QByteArray("release=7 date=2027-01-15 updater=0.2.1")
                                                    << QStringLiteral("7") << QStringLiteral("0.2.1");
        QTest::newRow("updater twice")
            << QByteArray("release=7 date=2027-01-15 updater=0.2 updater=0.3") << QString() << QString();
        QTest::newRow("updater not a version")
            << QByteArray("release=7 date=2027-01-15 updater=0.2-beta") << QString() << QString();
        QTest::newRow("minisign's default comment")
            << QByteArray("timestamp:1797400162\tfile:SHA256SUMS") << QString() << QString();
        QTest::newRow("no date") << QByteArray("release=2027.01.3") << QString() << QString();
        // The digits have the right form, but February has no 30th day, so the date has to be
        // checked against the calendar.
        QTest::newRow("impossible date") << QByteArray("release=1 date=2027-02-30") << QString() << QString();
        QTest::newRow("release twice")
            << QByteArray("release=2 release=1 date=2027-01-15") << QString() << QString();
        QTest::newRow("empty part") << QByteArray("release=2027..3 date=2027-01-15") << QString()
                                    << QString();
        QTest::newRow("trailing dot")
            << QByteArray("release=2027.1. date=2027-01-15") << QString() << QString();
        QTest::newRow("letters") << QByteArray("release=2027.1b date=2027-01-15") << QString() << QString();
    }
    // An empty expected release means that the comment must be refused. If it is accepted by
    // mistake, the first comparison fails as soon as the parsed release has any text; if a good
    // comment is refused, the catch block fails the row.
    void trustedComment()
    {
        QFETCH(QByteArray, comment);
        QFETCH(QString, release);
        QFETCH(QString, updater);
        try {
            const ReleaseInfo info = parseTrustedComment(comment);
            QCOMPARE(info.release, release);
            QCOMPARE(info.updater, updater);
        } catch (const zu::Error& e) {
            QVERIFY2(release.isEmpty(), qPrintable(e.message()));
        }
    }

    void releaseOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("same") << QStringLiteral("2027.01.3") << QStringLiteral("2027.01.3") << 0;
        QTest::newRow("leading zeros do not count")
            << QStringLiteral("2027.01.3") << QStringLiteral("2027.1.3") << 0;
        // As text `1.10` comes before `1.9`, because `1` sorts before `9`; as numbers 10 is
        // greater than 9.
        QTest::newRow("numbers, not text") << QStringLiteral("1.10") << QStringLiteral("1.9") << 1;
        QTest::newRow("older in the last part")
            << QStringLiteral("2027.01.2") << QStringLiteral("2027.01.3") << -1;
        QTest::newRow("first part decides") << QStringLiteral("2028.1") << QStringLiteral("2027.12.31") << 1;
        QTest::newRow("missing part is zero") << QStringLiteral("2027.1") << QStringLiteral("2027.1.0") << 0;
        QTest::newRow("extra part is newer") << QStringLiteral("2027.1.1") << QStringLiteral("2027.1") << 1;
        // The second number is 2^64 - 1, the largest that 64 unsigned bits hold, so a comparison
        // that converts each part to such an integer cannot pass.
        QTest::newRow("beyond 64 bits")
            << QStringLiteral("99999999999999999999999") << QStringLiteral("18446744073709551615") << 1;
    }
    // The results are compared exactly, so compareReleases() must return -1, 0 or 1 and not just
    // some negative or positive number. Swapping the arguments has to flip the sign.
    void releaseOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(compareReleases(a, b), order);
        QCOMPARE(compareReleases(b, a), -order);
    }

    // One computer over time: the first signed release is stored, a re-run is fine, a newer one
    // moves the mark, and a replayed older one is refused without changing it.
    void rollbackRule()
    {
        QTemporaryDir folder;
        const ReleaseState state(folder.filePath(QStringLiteral("zeltoupdate.trust")));
        QVERIFY(!state.load());
        QVERIFY(state.check({QStringLiteral("1.0"), QDate(2026, 1, 1)}).ok());
        QVERIFY(!state.load()); // check() stores nothing

        // The date is the same for each call, so the release number alone decides.
        const auto accepted = [&state](const char* release) {
            return state.accept({QString::fromLatin1(release), QDate(2027, 1, 15)});
        };
        QVERIFY(accepted("2027.01.3").ok());
        QCOMPARE(state.load()->release, QStringLiteral("2027.01.3"));
        QVERIFY(accepted("2027.1.3").ok()); // the same release, written otherwise: a re-run
        // An equal release leaves the stored text alone: `2027.1.3` does not replace the first
        // spelling.
        QCOMPARE(state.load()->release, QStringLiteral("2027.01.3"));
        // Compared as text, `2027.01.10` would sort before `2027.01.3` and be refused here.
        QVERIFY(accepted("2027.01.10").ok());
        QCOMPARE(state.load()->release, QStringLiteral("2027.01.10"));
        QCOMPARE(state.load()->date, QDate(2027, 1, 15));

        const Verdict replay = accepted("2027.01.3");
        QCOMPARE(replay.reason, Reason::Rollback);
        QCOMPARE(replay.release, QStringLiteral("2027.01.3"));
        QCOMPARE(replay.acceptedRelease, QStringLiteral("2027.01.10"));
        // check() applies the same rule as accept(): 9 is less than 10, although as text it would
        // sort after it.
        QCOMPARE(state.check({QStringLiteral("2027.01.9"), QDate(2027, 1, 15)}).reason, Reason::Rollback);
        QCOMPARE(state.load()->release, QStringLiteral("2027.01.10"));
        QCOMPARE(
            operatorMessage(replay),
            QStringLiteral("O servidor oferece a versão 2027.01.3, mais antiga que a versão 2027.01.10 já "
                           "aceita neste computador. Nada foi instalado; avise o suporte."));
        // Written by replacement: nothing but the state file is left in the folder.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("zeltoupdate.trust")});
    }

    // A state file that exists but makes no sense must not count as absent, because without a
    // state any release is accepted as the first one.
    void damagedStateIsAnError()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("zeltoupdate.trust"));
        writeFile(path, "release=abc\n");
        const ReleaseState state(path);
        QVERIFY_THROWS_EXCEPTION(zu::Error, state.check({QStringLiteral("1"), QDate(2027, 1, 1)}));
        // A state that cannot be written (its folder is gone) is an error too, never a silent pass.
        const ReleaseState unwritable(folder.filePath(QStringLiteral("absent/zeltoupdate.trust")));
        QVERIFY_THROWS_EXCEPTION(zu::Error, unwritable.accept({QStringLiteral("1"), QDate(2027, 1, 1)}));
    }
};

// Supplies a main() with a QCoreApplication, so the tests need no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"
