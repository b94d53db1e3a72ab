// Patches made and applied on real files: rebuilt byte for byte, machine code whose addresses moved
// kept small, and every damaged, foreign, oversized or stopped rebuild refused with nothing left
// behind.
#include "platform/delta/delta.h"
#include "tests/support/programbuilds.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace zu::delta;
using zu::test::nextProgramBuild;
using zu::test::programBuild;
using zu::test::randomBytes;

Q_DECLARE_METATYPE(zu::delta::DeltaFailure)

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        QFAIL(qPrintable(QStringLiteral("cannot write %1").arg(path)));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

class TestDelta final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_code; // the base of the refused rebuilds, its next build and their patch
    QByteArray m_next;
    QByteArray m_patch;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Makes the patch from `base` to `next` and rebuilds `next` from it; returns the patch's size.
    qint64 roundTrip(const QByteArray& base, const QByteArray& next, int level = defaultLevel,
                     const RebuildLimits& limits = {})
    {
        writeFile(path(QStringLiteral("base")), base);
        writeFile(path(QStringLiteral("new")), next);
        makePatch(path(QStringLiteral("base")), path(QStringLiteral("new")), path(QStringLiteral("patch")),
                  level);
        QFile::remove(path(QStringLiteral("rebuilt")));
        applyPatch(path(QStringLiteral("base")), path(QStringLiteral("patch")),
                   path(QStringLiteral("rebuilt")), sha256(next), limits);
        return QFileInfo(path(QStringLiteral("patch"))).size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_code = programBuild(150'000, 9); // 2.4 MB: a difference window above 1 MB
        m_next = nextProgramBuild(m_code, 4096, 10);
        writeFile(path(QStringLiteral("base")), m_code);
        writeFile(path(QStringLiteral("new")), m_next);
        makePatch(path(QStringLiteral("base")), path(QStringLiteral("new")), path(QStringLiteral("patch")));
        m_patch = readFile(path(QStringLiteral("patch")));
    }

    void rebuildsByteForByte_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("next");
        const QByteArray code = programBuild(20'000, 1);
        QTest::newRow("a program whose code moved") << code << nextProgramBuild(code, 4096, 2);
        QTest::newRow("the same file") << code << code;
        QTest::newRow("from an empty base") << QByteArray() << code;
        QTest::newRow("to an empty file") << code << QByteArray();
        QTest::newRow("a base that shares nothing") << randomBytes(100'000, 3) << randomBytes(150'000, 4);
        QTest::newRow("one byte repeated, then other bytes")
            << QByteArray(1 << 20, '\0') << QByteArray(1 << 20, '\0') + QByteArray(300'000, '\x90');
        QTest::newRow("the base cut in two and swapped")
            << code << code.mid(code.size() / 3) + code.left(code.size() / 3);
    }
    void rebuildsByteForByte()
    {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, next);
        roundTrip(base, next);
        QCOMPARE(readFile(path(QStringLiteral("rebuilt"))), next);
    }

    // Why the format is not a plain zstd frame with the base as its prefix: after a move, nearly
    // every instruction's address differs, and only the difference stream turns that into zeros.
    void movedCodeMakesASmallPatch()
    {
        const QByteArray code = programBuild(200'000, 5); // 3.2 MB
        const QByteArray next = nextProgramBuild(code, 8192, 6);
        const qint64 size = roundTrip(code, next);
        QCOMPARE(readFile(path(QStringLiteral("rebuilt"))), next);
        // Nearly all of it random, so that a patch without the difference stream would be most of it.
        QVERIFY2(size < next.size() / 20, qPrintable(QString::number(size)));
    }

    // A program of 50 MB, as the sites' largest: rebuilt through the 64 KB blocks and the mapped base,
    // within the 16 MB windows the maker promises (a fast level: the packing is not what this shows).
    void rebuildsAProgramOf50MB()
    {
        const QByteArray code = programBuild(50 * 65'536, 7);
        const QByteArray next = nextProgramBuild(code, 65'536, 8);
        RebuildLimits limits;
        limits.maxWindow = 16 << 20;
        const qint64 size = roundTrip(code, next, 3, limits);
        QVERIFY(readFile(path(QStringLiteral("rebuilt"))) == next);
        QVERIFY2(size < next.size() / 20, qPrintable(QString::number(size)));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<DeltaFailure>("failure");
        QTest::addColumn<bool>("beforeAnyWork"); // the output's earlier content untouched
        QTest::newRow("a byte of the difference stream flipped") << "flip" << DeltaFailure::Corrupt << false;
        QTest::newRow("the patch cut short") << "truncate" << DeltaFailure::NotAPatch << true;
        QTest::newRow("a file that is not a patch") << "garbage" << DeltaFailure::NotAPatch << true;
        QTest::newRow("a base of the same size with other bytes")
            << "otherbase" << DeltaFailure::DigestMismatch << false;
        QTest::newRow("a base of another size") << "shortbase" << DeltaFailure::WrongBase << true;
        QTest::newRow("another file expected") << "otherdigest" << DeltaFailure::DigestMismatch << false;
        QTest::newRow("a window beyond the bound") << "window" << DeltaFailure::WindowTooLarge << true;
        QTest::newRow("a base beyond the bound") << "bigbase" << DeltaFailure::BaseTooLarge << true;
        QTest::newRow("a stop request") << "stop" << DeltaFailure::Stopped << false;
    }
    void refused()
    {
        QFETCH(QString, damage);
        QFETCH(DeltaFailure, failure);
        QFETCH(bool, beforeAnyWork);
        const QByteArray& code = m_code;
        const QString base = path(QStringLiteral("base"));
        const QString patch = path(QStringLiteral("patch"));
        const QString output = path(QStringLiteral("rebuilt"));
        writeFile(base, code);
        QByteArray patchBytes = m_patch;
        QByteArray expected = sha256(m_next);
        RebuildLimits limits;
        StopRequested stop;
        int blocks = 0;
        if (damage == u"flip") {
            // Past the header and the control stream: inside the difference stream's blocks.
            qint64 controlLength = 0;
            qint64 differenceLength = 0;
            std::memcpy(&controlLength, patchBytes.constData() + 24, 8);
            std::memcpy(&differenceLength, patchBytes.constData() + 32, 8);
            patchBytes[48 + controlLength + differenceLength / 2] ^= 0x20;
        } else if (damage == u"truncate") {
            patchBytes.chop(10);
        } else if (damage == u"garbage") {
            patchBytes = randomBytes(patchBytes.size(), 11);
        } else if (damage == u"otherbase") {
            writeFile(base, programBuild(150'000, 12));
        } else if (damage == u"shortbase") {
            writeFile(base, code.left(code.size() - 1));
        } else if (damage == u"otherdigest") {
            expected = sha256(code);
        } else if (damage == u"window") {
            limits.maxWindow = 1 << 20;
        } else if (damage == u"bigbase") {
            limits.maxBase = code.size() - 1;
        } else if (damage == u"stop") {
            stop = [&blocks] { return ++blocks > 3; };
        }
        writeFile(patch, patchBytes);
        writeFile(output, "earlier content");

        try {
            applyPatch(base, patch, output, expected, limits, stop);
            QFAIL("the rebuild was not refused");
        } catch (const DeltaError& e) {
            QVERIFY2(e.failure() == failure, qPrintable(e.message()));
            QVERIFY(!e.message().isEmpty());
            if (failure == DeltaFailure::Corrupt && damage == u"flip")
                QVERIFY2(!e.codes().empty() && e.message().contains(u"zstd"), qPrintable(e.message()));
        }
        if (beforeAnyWork)
            QCOMPARE(readFile(output), QByteArray("earlier content"));
        else
            QVERIFY(!QFile::exists(output));
    }

    void missingFiles()
    {
        writeFile(path(QStringLiteral("base")), "abc");
        QVERIFY_THROWS_EXCEPTION(DeltaError,
                                 makePatch(path(QStringLiteral("base")), path(QStringLiteral("none")),
                                           path(QStringLiteral("patch"))));
        try {
            applyPatch(path(QStringLiteral("base")), path(QStringLiteral("none")),
                       path(QStringLiteral("out")), sha256("abc"));
            QFAIL("no patch, yet rebuilt");
        } catch (const DeltaError& e) {
            QCOMPARE(e.failure(), DeltaFailure::Io);
        }
    }
};

QTEST_APPLESS_MAIN(TestDelta)
#include "tst_delta.moc"
