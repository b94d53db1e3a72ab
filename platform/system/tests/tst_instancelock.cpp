// One updater per working folder: the lock is held by a live process only, and given back by the
// system when that process dies, however it dies.
#include "platform/system/instancelock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using zu::sys::FolderLock;

class TestInstanceLock final : public QObject
{
    Q_OBJECT

private slots:
    // Another process holds the lock: refused; the holder killed outright: the lock is free again.
    void heldUntilTheHolderDies()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"zeltoupdate.lock"_s);
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            FolderLock lock(path);
            const char answer = lock.tryLock() == FolderLock::Result::Locked ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        char answer = 0;
        QCOMPARE(::read(ready[0], &answer, 1), 1);
        QCOMPARE(answer, 'y');
        {
            FolderLock second(path);
            QCOMPARE(second.tryLock(), FolderLock::Result::Held);
        }
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        // As after a power cut: the file is still there, and nobody holds it.
        QVERIFY(QFile::exists(path));
        FolderLock after(path);
        QCOMPARE(after.tryLock(), FolderLock::Result::Locked);
        ::close(ready[0]);
        ::close(ready[1]);
    }

    // What is not a regular file at the lock's name is refused, not followed nor waited on.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link") << u"link"_s;
        QTest::newRow("a FIFO") << u"fifo"_s;
    }
    void notARegularFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"zeltoupdate.lock"_s);
        const QString target = folder.filePath(u"alvo"_s);
        if (kind == u"link"_s)
            QVERIFY(QFile::link(target, path));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        FolderLock lock(path);
        QCOMPARE(lock.tryLock(), FolderLock::Result::NotOurs);
        QVERIFY(!QFile::exists(target));
    }
};

QTEST_APPLESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
