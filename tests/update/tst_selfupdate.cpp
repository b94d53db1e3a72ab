// The updater's replacement of itself without the network: what a record planted or left by a cut
// makes the next start do, and the packages refused before anything is fetched. The whole road,
// with the FTP server and both real updaters, is tests/e2e/selfupdate.sh.
#include "platform/ftp/ftpclient.h"
#include "platform/trust/release.h"
#include "platform/trust/sha256sums.h"
#include "tests/support/scriptedoperator.h"
#include "update/selfupdate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using zu::update::UpdaterJournal;

namespace {

void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

QByteArray digestOf(const QString& token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// An installation of version 1.0 that a replacement by 2.0 left halfway: the library and the
// program already replaced (the old ones aside), the help file not yet, and a plugin that 2.0 adds.
struct HalfReplaced
{
    explicit HalfReplaced(const QString& folder) : journal(folder)
    {
        const QString aside = journal.asideFolder() + u'/';
        put(folder + u"/zeltoupdate.exe"_s, "new program");
        put(aside + u"zeltoupdate.exe"_s, "old program");
        put(folder + u"/Qt6Core.dll"_s, "new library");
        put(aside + u"Qt6Core.dll"_s, "old library");
        put(folder + u"/LEIAME.txt"_s, "old help");
        put(journal.stagingFolder() + u"/LEIAME.txt"_s, "new help");
        put(folder + u"/platforms/qnew.dll"_s, "new plugin");
        put(folder + u"/zeltoupdate.ini"_s, "settings");
        state.from = u"1.0"_s;
        state.to = u"2.0"_s;
        state.files =
            QStringList{u"Qt6Core.dll"_s, u"LEIAME.txt"_s, u"platforms/qnew.dll"_s, u"zeltoupdate.exe"_s};
        state.added = QStringList{u"platforms/qnew.dll"_s};
        state.report = 42;
    }
    UpdaterJournal journal;
    UpdaterJournal::State state;
};

} // namespace

class TestSelfUpdate final : public QObject
{
    Q_OBJECT

private slots:
    // A record that names anything but a file of the package inside the updater's folder is not
    // acted on: a planted one cannot make a start move the site's files.
    void recordWithForeignNamesIsIgnored_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("the folder above") << u"../Vostrane.exe"_s;
        QTest::newRow("a folder above halfway") << u"platforms/../../x.dll"_s;
        QTest::newRow("an absolute path") << u"/etc/passwd"_s;
        QTest::newRow("a drive") << u"C:/Windows/win.ini"_s;
        QTest::newRow("the settings file") << u"zeltoupdate.ini"_s;
        QTest::newRow("the accepted release") << u"zeltoupdate.ini.release"_s;
        QTest::newRow("the record itself") << u"zeltoupdate.troca"_s;
    }
    void recordWithForeignNamesIsIgnored()
    {
        QFETCH(QString, name);
        QTemporaryDir folder;
        const UpdaterJournal journal(folder.path());
        UpdaterJournal::State state;
        state.stage = UpdaterJournal::Stage::Started;
        state.from = u"1.0"_s;
        state.to = u"2.0"_s;
        state.files = QStringList{u"zeltoupdate.exe"_s, name};
        journal.write(state);
        QCOMPARE(journal.read().stage, UpdaterJournal::Stage::None);

        state.files = QStringList{u"zeltoupdate.exe"_s, u"platforms/qwindows.dll"_s};
        state.tokenDigest = digestOf(u"t"_s);
        journal.write(state);
        const UpdaterJournal::State back = journal.read();
        QCOMPARE(back.stage, UpdaterJournal::Stage::Started);
        QCOMPARE(back.files, state.files);
        QCOMPARE(back.tokenDigest, state.tokenDigest);
    }

    // A cut while the files were being replaced: the old updater's start puts every file back (the
    // added one goes), the new updater's start keeps what is in place. The site's files stay.
    void cutWhileReplacing_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QByteArray>("library");
        QTest::addColumn<bool>("plugin");
        QTest::newRow("the old one starts")
            << u"1.0"_s << QByteArray("old program") << QByteArray("old library") << false;
        QTest::newRow("the new one starts")
            << u"2.0"_s << QByteArray("new program") << QByteArray("new library") << true;
    }
    void cutWhileReplacing()
    {
        QFETCH(QString, running);
        QFETCH(QByteArray, program);
        QFETCH(QByteArray, library);
        QFETCH(bool, plugin);
        QTemporaryDir folder;
        HalfReplaced site(folder.path());
        site.state.stage = UpdaterJournal::Stage::Replacing;
        site.journal.write(site.state);

        const zu::update::UpdaterStart start =
            zu::update::beginUpdaterStart(folder.filePath(u"zeltoupdate.exe"_s), running, {});
        QVERIFY(!start.handedOver);
        QCOMPARE(start.exitCode, -1);
        QVERIFY(start.restart.isEmpty());
        QCOMPARE(contentOf(folder.filePath(u"zeltoupdate.exe"_s)), program);
        QCOMPARE(contentOf(folder.filePath(u"Qt6Core.dll"_s)), library);
        QCOMPARE(contentOf(folder.filePath(u"LEIAME.txt"_s)), QByteArray("old help"));
        QCOMPARE(QFile::exists(folder.filePath(u"platforms/qnew.dll"_s)), plugin);
        QCOMPARE(contentOf(folder.filePath(u"zeltoupdate.ini"_s)), QByteArray("settings"));
        QVERIFY(!site.journal.exists());
        QVERIFY(!QFileInfo::exists(site.journal.stagingFolder()));
    }

    // Only the start with the token the record was made for is the hand-over; any other start of
    // the new updater undoes the unconfirmed replacement and hands the screen to the old one.
    void startOfTheNewUpdater_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("program"); // in place afterwards
        QTest::newRow("with its token") << u"ficha"_s << u"2.0"_s << true << -1 << QByteArray("new program");
        QTest::newRow("by the operator") << QString() << u"2.0"_s << false << -1 << QByteArray("old program");
        QTest::newRow("with another token")
            << u"outra"_s << u"2.0"_s << false << -1 << QByteArray("old program");
        QTest::newRow("with its token, but another version")
            << u"ficha"_s << u"2.1"_s << false << 3 << QByteArray("new program");
    }
    void startOfTheNewUpdater()
    {
        QFETCH(QString, token);
        QFETCH(QString, running);
        QFETCH(bool, handedOver);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, program);
        QTemporaryDir folder;
        HalfReplaced site(folder.path());
        put(folder.filePath(u"LEIAME.txt"_s), "new help");
        put(site.journal.asideFolder() + u"/LEIAME.txt"_s, "old help");
        site.state.stage = UpdaterJournal::Stage::Started;
        site.state.tokenDigest = digestOf(u"ficha"_s);
        site.journal.write(site.state);
        const QString exe = folder.filePath(u"zeltoupdate.exe"_s);

        const zu::update::UpdaterStart start = zu::update::beginUpdaterStart(exe, running, token);
        QCOMPARE(start.handedOver, handedOver);
        QCOMPARE(start.exitCode, exitCode);
        QCOMPARE(contentOf(exe), program);
        if (handedOver) {
            QCOMPARE(start.report, 42);
            QCOMPARE(start.from, u"1.0"_s);
            zu::update::confirmUpdaterStart(exe, running);
            QCOMPARE(site.journal.read().stage, UpdaterJournal::Stage::Confirmed);
            QCOMPARE(site.journal.read().confirmed, running);
        } else if (exitCode < 0) {
            // Put back, and the old updater is started in this one's place.
            QCOMPARE(start.restart, QFileInfo(exe).absoluteFilePath());
            QCOMPARE(contentOf(folder.filePath(u"LEIAME.txt"_s)), QByteArray("old help"));
            QVERIFY(!QFile::exists(folder.filePath(u"platforms/qnew.dll"_s)));
            QVERIFY(!site.journal.exists());
        }
    }

    // Offers the run turns down before it fetches anything: nothing is made in the updater's folder
    // (a site that cannot write there keeps its updater and goes on with the release).
    void offersNotTaken_data()
    {
        QTest::addColumn<QString>("folder"); // empty: a temporary one
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QStringList>("package");
        QTest::addColumn<QString>("refusedBefore");
        QTest::addColumn<int>("result");
        using R = zu::update::SelfUpdate::Result;
        const QStringList whole{u"zeltoupdate.exe"_s, u"Qt6Core.dll"_s, u"platforms/qwindows.dll"_s};
        QTest::newRow("the same version")
            << QString() << u"1.0"_s << whole << QString() << int(R::NotOffered);
        QTest::newRow("an older version") << QString() << u"0.9.9"_s << whole << QString() << int(R::Refused);
        QTest::newRow("refused before") << QString() << u"2.0"_s << whole << u"2.0"_s << int(R::Refused);
        QTest::newRow("refused before, written otherwise")
            << QString() << u"2.0"_s << whole << u"2.0.0"_s << int(R::Refused);
        QTest::newRow("without the program")
            << QString() << u"2.0"_s << QStringList{u"Qt6Core.dll"_s} << QString() << int(R::Refused);
        QTest::newRow("with the site's settings file")
            << QString() << u"2.0"_s << (whole + QStringList{u"zeltoupdate.ini"_s}) << QString()
            << int(R::Refused);
        QTest::newRow("with a name above the folder")
            << QString() << u"2.0"_s << (whole + QStringList{u"../Vostrane.exe"_s}) << QString()
            << int(R::Refused);
        QTest::newRow("a folder that cannot be written")
            << u"/proc/zeltoupdate-teste"_s << u"2.0"_s << whole << QString() << int(R::Kept);
    }
    void offersNotTaken()
    {
        QFETCH(QString, folder);
        QFETCH(QString, offered);
        QFETCH(QStringList, package);
        QFETCH(QString, refusedBefore);
        QFETCH(int, result);
        QTemporaryDir scratch;
        if (folder.isEmpty())
            folder = scratch.path();
        if (!refusedBefore.isEmpty())
            zu::update::RefusedUpdaters(folder).add(refusedBefore, u"terminou com o código 3"_s);
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QByteArray sums = "0000000000000000000000000000000000000000000000000000000000000000  Vostrane.rar\n";
        for (const QString& name : std::as_const(package))
            sums += QByteArray(64, 'a') + "  zeltoupdate/" + name.toUtf8() + '\n';
        zu::trust::ReleaseInfo release;
        release.release = u"7"_s;
        release.updater = offered;

        ScriptedOperator op;
        zu::ftp::FtpClient ftp; // never connected: nothing may be fetched
        zu::update::SelfUpdate self(op, ftp, {folder + u"/zeltoupdate.exe"_s, u"1.0"_s, {}, 60}, {});
        const zu::update::SelfUpdate::Outcome outcome =
            self.run(release, zu::trust::Sha256Sums::parse(sums), 0, {});
        QCOMPARE(int(outcome.result), result);
        if (result != int(zu::update::SelfUpdate::Result::NotOffered))
            QVERIFY(!outcome.reason.isEmpty());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
