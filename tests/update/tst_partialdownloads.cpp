// Partial copies of server files: one per server copy, resumed only while the server offers the same
// file, and nothing left behind that belongs to no file.
#include "update/partialdownloads.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using zu::update::PartialDownloads;

class TestPartialDownloads final : public QObject
{
    Q_OBJECT

private slots:
    // The name has to change with the file's name, its size and its time to the minute, so that a
    // copy of one server file is never continued with bytes of another. Only the strings are
    // compared, and the test creates nothing in /w.
    void oneNamePerServerCopy()
    {
        const PartialDownloads partials(QStringLiteral("/w"));
        const QDateTime noon(QDate(2027, 1, 15), QTime(12, 0), Qt::UTC);
        const QString path = partials.pathFor(QStringLiteral("Vostrane.rar"), 1000, noon);
        QVERIFY(path.startsWith(QStringLiteral("/w/")));
        QVERIFY(PartialDownloads::isPartialName(path));
        // 12:00:30 falls in the same minute as 12:00:00 and gives the same path, while 60 seconds
        // later, at 12:01, the path differs.
        QCOMPARE(partials.pathFor(QStringLiteral("Vostrane.rar"), 1000, noon.addSecs(30)), path);
        QVERIFY(partials.pathFor(QStringLiteral("Vostrane.rar"), 1001, noon) != path);
        QVERIFY(partials.pathFor(QStringLiteral("Vostrane.rar"), 1000, noon.addSecs(60)) != path);
        // Letter case separates two server files, whereas the ending of a partial name is
        // recognised in either case.
        QVERIFY(partials.pathFor(QStringLiteral("vostrane.rar"), 1000, noon) != path);
        QVERIFY(PartialDownloads::isPartialName(u"X.ZUPART"));
        QVERIFY(!PartialDownloads::isPartialName(u"Vostrane.rar"));
    }

    // A copy is kept only when its length is below a known server size.
    void resumableLength_data()
    {
        QTest::addColumn<int>("held"); // -1: no partial copy
        QTest::addColumn<qint64>("serverSize");
        QTest::addColumn<qint64>("resumeFrom");
        QTest::addColumn<bool>("kept");

        QTest::newRow("none") << -1 << qint64(100) << qint64(0) << false;
        QTest::newRow("half") << 50 << qint64(100) << qint64(50) << true;
        // An empty copy is kept although the download starts at 0 all the same.
        QTest::newRow("empty") << 0 << qint64(100) << qint64(0) << true;
        // With 100 of 100 bytes held there is nothing left to ask for, so the copy is dropped and
        // the download starts at 0.
        QTest::newRow("as long as the server's") << 100 << qint64(100) << qint64(0) << false;
        QTest::newRow("longer than the server's") << 150 << qint64(100) << qint64(0) << false;
        // Without a server size the 50 bytes cannot be judged, so they are given up.
        QTest::newRow("size unknown") << 50 << qint64(-1) << qint64(0) << false;
    }

    void resumableLength()
    {
        QFETCH(int, held);
        QFETCH(qint64, serverSize);
        QFETCH(qint64, resumeFrom);
        QFETCH(bool, kept);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.zupart"));
        // The file is closed at the end of this block, which writes out its buffered bytes before
        // the length is looked at.
        if (held >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(held, 'x'));
        }
        // The call both answers and tidies up: a copy that cannot be resumed is deleted, which the
        // next line checks.
        QCOMPARE(PartialDownloads::resumableLength(path, serverSize), resumeFrom);
        QCOMPARE(QFile::exists(path), kept);
    }

    void removesWhatBelongsToNoDueFile()
    {
        QTemporaryDir dir;
        const PartialDownloads partials(dir.path());
        const QDateTime when(QDate(2027, 1, 15), QTime(12, 0), Qt::UTC);
        const QString due = partials.pathFor(QStringLiteral("a.exe"), 10, when);
        // Differs from the due copy by one byte of size, as when the server's file has been
        // replaced.
        const QString stale = partials.pathFor(QStringLiteral("a.exe"), 11, when);
        // The last two names end in .part but are not names of partial copies, so they must
        // survive along with the program.
        const QStringList files{due, stale, dir.filePath(QStringLiteral("Vostrane.exe")),
                                dir.filePath(QStringLiteral("leiame.part")),
                                dir.filePath(QStringLiteral("zeltoupdate-toolong.part"))};
        for (const QString& path : files) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The due files are given as full paths, and the removed ones come back as bare names.
        // Both lists are sorted before comparing, so the order of removal does not matter.
        QStringList removed = partials.removeAllBut({due});
        removed.sort();
        QCOMPARE(removed, QStringList{QFileInfo(stale).fileName()});
        QStringList left = QDir(dir.path()).entryList(QDir::Files);
        left.sort();
        QStringList expectedLeft{QFileInfo(due).fileName(), QStringLiteral("Vostrane.exe"),
                                 QStringLiteral("leiame.part"), QStringLiteral("zeltoupdate-toolong.part")};
        expectedLeft.sort();
        QCOMPARE(left, expectedLeft);
    }
};

// No window is involved, so a core application is enough.
QTEST_GUILESS_MAIN(TestPartialDownloads)
#include "tst_partialdownloads.moc"
