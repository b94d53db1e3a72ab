// The publishing command against real servers: an FTP server the vendor may write to, the MariaDB
// catalogue, embedded Firebird reference databases, the real unar and minisign. What a site would
// read afterwards is read back with the updater's own trust library.
#include "platform/core/error.h"
#include "platform/db/firebird.h"
#include "platform/delta/delta.h"
#include "platform/trust/minisign_sign.h"
#include "platform/trust/release.h"
#include "publish/deltas.h"
#include "publish/publisher.h"
#include "publish/releasechecks.h"
#include "publish/scratcharea.h"
#include "publish/vendorsettings.h"
#include "tests/support/firebirdfixture.h"
#include "tests/support/ftpserver.h"
#include "tests/support/mariadbfixture.h"
#include "tests/support/programbuilds.h"
#include "tests/support/rarwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace zu::publish;
using namespace Qt::StringLiterals;

namespace {

// Replaces whatever the path held and makes the missing parent folders first, so a test can name a
// nested file such as Arquivos_dlls/midas.dll directly. A short write throws as a failed open
// does, which keeps a half-written file from being taken for the test's input.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw zu::Error(QStringLiteral("cannot write %1").arg(path));
}

// Reads in binary, with no newline translation, so the bytes can be hashed or compared as they
// are. A missing file throws zu::Error and does not pass for an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw zu::Error(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

// The result of one external program. The exit code stays -1 for a program that crashed, which no
// check against 0, 1 or 2 accepts.
struct Run
{
    int exitCode = -1;
    QByteArray output;
};

// Runs a program to its end, waiting at most 300,000 ms, five minutes. All input is written up
// front and the channel then closed, so a program that asks for more than it was given reads end
// of input and does not wait. Both output streams are merged, so callers need not know which one a
// message came out on.
Run run(const QString& program, const QStringList& arguments, const QString& folder = {},
        const QByteArray& input = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(300'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// A release folder: Vostrane.rar holding the program `exe`, and a readme.
void makeRelease(const QString& folder, const QByteArray& exe, const QByteArray& readme = "Leia-me\r\n")
{
    // The folder is emptied first, because tests reuse one folder for several releases and rows:
    // an AUX.txt added for one row would otherwise still be there for the next.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // The program goes in at the root of the archive, where checkReleaseFolder requires it: the
    // row that puts it under bin/ expects the archive to be reported.
    if (!zu::test::writeStoredRar(QDir(folder).filePath(archiveName), {{programName, exe}}))
        throw zu::Error(QStringLiteral("cannot write the archive"));
    writeFile(QDir(folder).filePath(QStringLiteral("Leiame.txt")), readme);
}

// Every file under a folder with its digest: what a comparison before and after shows.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    // Keys are paths relative to the folder and the map sorts them, so two snapshots compare with
    // == whatever order the disk lists them in. Folders are entered as "<dir>", which makes an
    // empty folder left behind, or one that disappeared, count as a difference. Dates are not
    // compared.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        files.insert(name, it.fileInfo().isDir()
                               ? QByteArray("<dir>")
                               : QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256));
    }
    return files;
}

} // namespace

// One FTP server, one catalogue and one key pair serve all the tests: initTestCase() starts them
// and init() empties the served folder and the catalogue before each test row. The FTP server's
// root is a plain local folder, so tests look at what was uploaded, and set up half-finished
// states, by working on that folder directly. Publications go through publish(), apart from the
// tests that start the real command.
class TestPublish final : public QObject
{
    Q_OBJECT

private:
    // Declared first and therefore destroyed last: the served folder, the settings and the keys
    // live in it, and the FTP server is gone before the folder is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<zu::test::FirebirdFixture> m_firebird;
    std::unique_ptr<zu::test::MariaDbFixture> m_catalogue;
    std::unique_ptr<FtpTestServer> m_ftp;
    // The FTP server's root on the local disk. It holds up to three sibling folders: tarvessimoro,
    // tarvessimoro.anterior with the previous release, and tarvessimoro.novo while a release is
    // being staged.
    QString m_served;
    QString m_settingsPath;
    QByteArray m_publicKey; // the base64 line of vendor.pub
    // The progress lines of the publications made through publish(). They add up over several
    // calls, so a test that checks the lines of one run clears the list just before it.
    QStringList m_progress;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // request() puts this folder into each request it builds, which keeps the runs' temporary
    // files where scratchLeft() can count them.
    QString scratchRoot() const { return m_dir.filePath(QStringLiteral("scratch")); }
    // What the runs left in their scratch area: nothing once each has ended.
    QStringList scratchLeft() const
    {
        // Hidden entries are included, so a leftover dot file counts too. A scratch folder that
        // was never made also gives an empty list.
        return QDir(scratchRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QString product() const { return QDir(m_served).filePath(QStringLiteral("tarvessimoro")); }

    // Writes the whole settings file anew, with the two password files beside it, so a group given
    // in an earlier call is gone after the next. The text in `more` lands after the [reference]
    // group and must therefore open a group of its own, as "[deltas]\nkeep=1\n" does; without a
    // header its keys would belong to [reference].
    void writeSettings(const QString& keyFile, const QString& keyPasswordFile = {},
                       const QByteArray& more = {})
    {
        // Both password files end in a newline, as a file saved from an editor would; that newline
        // is not part of the password.
        writeFile(path(QStringLiteral("ftp.senha")), QByteArrayLiteral("segredo\n"));
        writeFile(path(QStringLiteral("catalogo.senha")), m_catalogue->password().toUtf8() + '\n');
        QByteArray ini = "[ftp]\nhost=127.0.0.1\nport=" + QByteArray::number(m_ftp->port()) +
                         "\nuser=zelto\npassword_file=ftp.senha\n"
                         "[catalogue]\nhost=127.0.0.1\nport=" +
                         QByteArray::number(m_catalogue->port()) + "\nuser=" + m_catalogue->user().toUtf8() +
                         "\npassword_file=catalogo.senha\n"
                         "[signing]\nsecret_key=" +
                         keyFile.toUtf8() + "\npassword_file=" + keyPasswordFile.toUtf8() +
                         "\n[reference]\nuser=root\n" + more;
        writeFile(m_settingsPath, ini);
    }

    // Publishes within the test's own process. The settings file is read again on each call, so a
    // writeSettings() between two calls takes effect in the second. The last callback stands where
    // a person would be asked for a password: it throws, so a run that gets there ends with an
    // error and does not wait for a terminal.
    PublishOutcome publish(PublishRequest request)
    {
        Publisher publisher(
            readVendorSettings(m_settingsPath), [this](const QString& line) { m_progress << line; },
            []() -> QByteArray { throw zu::Error(QStringLiteral("no terminal in a test")); });
        return publisher.publish(request);
    }

    // A publication expected to be refused: its message.
    QString refusal(const PublishRequest& request)
    {
        // An empty result means that the publication went through, which is what the dry run row
        // expects. Exceptions other than zu::Error are not caught here.
        try {
            publish(request);
        } catch (const zu::Error& e) {
            return e.message();
        }
        return {};
    }

    // Builds the plain request; a test then sets the rest itself, such as dryRun, withdraw,
    // referenceDatabase or updaterPackage. The date is fixed, so a run repeated for the same
    // release does not differ by the day the test is run, and the snapshots taken before and after
    // can be compared.
    PublishRequest request(const QString& release, const QString& files, const QString& scripts = {})
    {
        PublishRequest r;
        r.release = release;
        r.releaseFolder = files;
        r.scriptsFolder = scripts;
        r.date = QDate(2027, 1, 15);
        r.scratchRoot = scratchRoot();
        return r;
    }

    // The release the server's product folder holds, as a site with the vendor's key reads it.
    QString servedRelease(const QString& folder = QStringLiteral("tarvessimoro"))
    {
        // Checks in the order a reader must: first the signature over the list, then each listed
        // file against its digest, then that the folder holds nothing else. The result is the
        // release number, or a text saying what was wrong, so a QCOMPARE against the expected
        // number shows the cause when it fails.
        const QString at = QDir(m_served).filePath(folder);
        const zu::trust::SignedRelease release = zu::trust::verifyRelease(
            m_publicKey, readFile(QDir(at).filePath(sumsName)), readFile(QDir(at).filePath(signatureName)));
        if (!release.verdict.ok())
            return QStringLiteral("refused: ") + release.verdict.detail;
        // The list and its signature are files of the folder but cannot be entries of the list, so
        // they are put in by hand before the comparison with what the folder holds.
        QStringList listed{sumsName, signatureName};
        for (const QString& name : release.sums.names()) {
            // The archive's files are inside it.
            if (name.startsWith(archiveName + u'/'))
                continue;
            if (!release.sums.check(name, QDir(at).filePath(name)).ok())
                return QStringLiteral("file differs: ") + name;
            listed << name;
        }
        // Subfolders are walked too, so a patch under deltas/ or a file under zeltoupdate/ that
        // the signed list does not name is found. Folders themselves are not entered.
        QStringList held;
        QDirIterator it(at, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            held << QDir(at).relativeFilePath(it.next());
        // The list and the directory walk have unrelated orders, so both sides are sorted before
        // they are compared.
        listed.sort();
        held.sort();
        if (held != listed)
            return QStringLiteral("unlisted files: ") + held.join(u' ');
        return release.info.release;
    }

    // One row per script: the version, the released flag ('S' or 'N') and the text. The text is
    // fetched as hexadecimal, so no character set conversion can hide a changed byte, and the
    // order by version makes row 0 script 0001 and row 1 script 0002.
    QList<QStringList> catalogueRows()
    {
        return m_catalogue->select(
            QStringLiteral("SELECT versao, liberado, HEX(texto) FROM scripts ORDER BY versao"));
    }

    void writeScript(const QString& folder, const QString& name, const QByteArray& text)
    {
        writeFile(QDir(folder).filePath(name), text);
    }

private slots:
    // The order matters: writeSettings() writes the FTP port and the catalogue's port, user and
    // password into the file, so both servers must be up and m_settingsPath set before it is
    // called. When a step fails here, Qt Test runs none of the test functions.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        try {
            // The user is the one writeSettings() gives under [reference], so the databases this
            // fixture makes belong to the user the scripts are checked as.
            m_firebird = std::make_unique<zu::test::FirebirdFixture>(QStringLiteral("root"));
            m_catalogue = std::make_unique<zu::test::MariaDbFixture>();
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        m_served = path(QStringLiteral("servidor"));
        QDir().mkpath(m_served);
        m_ftp = std::make_unique<FtpTestServer>(m_served);
        QVERIFY2(m_ftp->start(), qPrintable(m_ftp->errorString()));
        // With -W minisign makes the key without a password, so the settings can leave the key's
        // password file empty.
        const Run key =
            run(QStringLiteral("minisign"),
                {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                 QStringLiteral("vendor.pub"), QStringLiteral("-s"), QStringLiteral("vendor.key")},
                m_dir.path());
        QVERIFY2(key.exitCode == 0, key.output.constData());
        // A minisign public key file has a comment on its first line and the key in base64 on its
        // second, so the second is the one kept.
        m_publicKey = readFile(path(QStringLiteral("vendor.pub"))).split('\n').value(1);
        m_settingsPath = path(QStringLiteral("zeltoupdate-publish.ini"));
        writeSettings(QStringLiteral("vendor.key"));
    }

    // Runs before each row of each test, so a row starts with no release on the server and an
    // empty catalogue. The folder is made again under the same path because the FTP server goes on
    // running and serving it. Release and script folders elsewhere in m_dir survive from row to
    // row, and each test clears its own.
    void init()
    {
        QDir(m_served).removeRecursively();
        QDir().mkpath(m_served);
        m_catalogue->clearTables();
        m_progress.clear();
    }

    // minisign's own check and the updater's both accept what the tool signs, with a key made by
    // minisign without a password and with one (scrypt, minisign's default).
    void signatureAcceptedByMinisignAndTheUpdater_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::newRow("key without a password") << QByteArray();
        QTest::newRow("key protected by a password") << QByteArray("c0rreto cavalo");
    }
    // Follows one signature through both programs: minisign makes the key, the project's code
    // reads it and signs, then minisign and verifyRelease() each check the same two files.
    void signatureAcceptedByMinisignAndTheUpdater()
    {
        QFETCH(QByteArray, password);
        const QString name = password.isEmpty() ? QStringLiteral("vendor") : QStringLiteral("protegida");
        if (!password.isEmpty()) {
            // The key pair without a password is the one from initTestCase(); the protected one is
            // made here. minisign asks for the new password and then for its confirmation, so the
            // input holds it twice, on two lines.
            const Run made = run(QStringLiteral("minisign"),
                                 {QStringLiteral("-G"), QStringLiteral("-p"), name + QStringLiteral(".pub"),
                                  QStringLiteral("-s"), name + QStringLiteral(".key")},
                                 m_dir.path(), password + '\n' + password + '\n');
            QVERIFY2(made.exitCode == 0, made.output.constData());
        }
        const QByteArray keyFile = readFile(path(name + QStringLiteral(".key")));
        QCOMPARE(zu::trust::secretKeyNeedsPassword(keyFile), !password.isEmpty());
        const zu::trust::SecretKey key = zu::trust::readSecretKey(keyFile, password);
        const QByteArray publicLine = readFile(path(name + QStringLiteral(".pub"))).split('\n').value(1);
        // The public key line worked out from the secret key must be the very line minisign wrote
        // in the .pub file; a difference would mean that the key file was decoded wrongly even if
        // it opened.
        QCOMPARE(key.publicKeyLine(), publicLine);

        // One line in the form sha256sum writes: 64 hexadecimal digits, two blanks, the name. No
        // Vostrane.rar exists for it, as this test is about the signature over the list and not
        // about the files listed.
        const QByteArray sums =
            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef  Vostrane.rar\n";
        writeFile(path(QStringLiteral("SHA256SUMS")), sums);
        writeFile(path(QStringLiteral("SHA256SUMS.minisig")),
                  zu::trust::signMinisig(key, sums, "release=2027.01.3 date=2027-01-15"));
        // minisign is given the name of the signed file and looks for the signature beside it
        // under the same name plus .minisig, which is why the signature was saved as
        // SHA256SUMS.minisig.
        const Run verified = run(QStringLiteral("minisign"),
                                 {QStringLiteral("-Vm"), QStringLiteral("SHA256SUMS"), QStringLiteral("-p"),
                                  name + QStringLiteral(".pub")},
                                 m_dir.path());
        QVERIFY2(verified.exitCode == 0, verified.output.constData());
        // The release number and date travel in the signature's trusted comment, which minisign
        // prints after a successful check; verifyRelease() takes release.info from it.
        QVERIFY(verified.output.contains("release=2027.01.3 date=2027-01-15"));

        const zu::trust::SignedRelease release =
            zu::trust::verifyRelease(publicLine, sums, readFile(path(QStringLiteral("SHA256SUMS.minisig"))));
        QVERIFY2(release.verdict.ok(), qPrintable(release.verdict.detail));
        QCOMPARE(release.info.release, QStringLiteral("2027.01.3"));

        // One extra character makes the password wrong. Reading the key must then throw, as a key
        // decoded with a wrong password would sign releases that no site accepts.
        if (!password.isEmpty())
            QVERIFY_THROWS_EXCEPTION(zu::Error, zu::trust::readSecretKey(keyFile, "c0rreto cavalo!"));
    }

    // "kind" chooses how the release folder is spoiled, "extra" adds files to it, and "namedFile"
    // is the sorted, comma-separated list of the files the check must name. An empty "namedFile"
    // means that the folder must be accepted.
    void releaseFolderProblems_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("extra"); // files added to a good release
        QTest::addColumn<QString>("namedFile");
        // Four characters are left for ".dat", so the name in the row below is exactly
        // LongestFileName long and the row after it, with one more x, is one over. The pair fixes
        // the limit from both sides.
        const QString longest(LongestFileName - 4, u'a');
        QTest::newRow("a good release") << "good" << QStringList{} << "";
        QTest::newRow("a Windows device name") << "good" << QStringList{u"CON.txt"_s} << "CON.txt";
        QTest::newRow("a name with a blank") << "good" << QStringList{u"Leia me.txt"_s} << "Leia me.txt";
        QTest::newRow("a folder") << "folder" << QStringList{} << "Arquivos_dlls";
        QTest::newRow("the list the tool makes") << "good" << QStringList{u"SHA256SUMS"_s} << "SHA256SUMS";
        QTest::newRow("the list in other letter case")
            << "good" << QStringList{u"sha256sums"_s} << "sha256sums";
        // The names the updater writes in the working folder beside the product's files.
        QTest::newRow("the updater's journal")
            << "good" << QStringList{u"ZeltoUpdate.journal"_s} << "ZeltoUpdate.journal";
        QTest::newRow("a saved failing script")
            << "good" << QStringList{u"SCRIPT_ERRO_0001.TXT"_s} << "SCRIPT_ERRO_0001.TXT";
        // Windows holds one file for names that differ only in letter case: both are named.
        QTest::newRow("two names differing only in case")
            << "good" << QStringList{u"LEIAME.TXT"_s} << "LEIAME.TXT,Leiame.txt";
        // The whole path at a site, working folder included, must stay within Windows' limit.
        QTest::newRow("the longest name a site can hold") << "good" << QStringList{longest + u".dat"_s} << "";
        QTest::newRow("one character longer")
            << "good" << QStringList{longest + u"x.dat"_s} << longest + u"x.dat"_s;
        // 230 letters and ".dat" make 234 characters, and the next row has 250 + 4 = 254. Both are
        // over the limit for a site but still short enough for the disk the test runs on, where a
        // name may have up to 255 bytes.
        QTest::newRow("a 234-character name")
            << "good" << QStringList{QString(230, u'b') + u".dat"_s} << QString(230, u'b') + u".dat"_s;
        QTest::newRow("a 254-character name")
            << "good" << QStringList{QString(250, u'c') + u".dat"_s} << QString(250, u'c') + u".dat"_s;
        QTest::newRow("no archive") << "noarchive" << QStringList{} << "Vostrane.rar";
        QTest::newRow("an archive without the program") << "otherexe" << QStringList{} << "Vostrane.rar";
        QTest::newRow("the program in a folder of the archive")
            << "nested" << QStringList{} << "Vostrane.rar";
        QTest::newRow("an archive that does not open") << "garbage" << QStringList{} << "Vostrane.rar";
    }
    // Builds a good release, spoils it as the row says and compares the names the check reports.
    // Comparing the whole list of names also catches a problem reported for a file that has none.
    void releaseFolderProblems()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, extra);
        QFETCH(QString, namedFile);
        const QString folder = path(QStringLiteral("versao-") + kind);
        makeRelease(folder, "programa");
        const QString rar = QDir(folder).filePath(archiveName);
        for (const QString& name : extra)
            writeFile(QDir(folder).filePath(name), "x");
        // The kinds change a release that was good until here, so the reported problem can come
        // from nothing else. The "garbage" archive starts as a RAR file does and goes on with
        // filler: it gets past a look at its first bytes and has to be opened to be found out.
        if (kind == u"folder")
            writeFile(QDir(folder).filePath(QStringLiteral("Arquivos_dlls/midas.dll")), "x");
        else if (kind == u"noarchive")
            QFile::remove(rar);
        else if (kind == u"otherexe")
            zu::test::writeStoredRar(rar, {{QStringLiteral("Outro.exe"), "x"}});
        else if (kind == u"nested")
            zu::test::writeStoredRar(rar, {{QStringLiteral("bin/Vostrane.exe"), "x"}});
        else if (kind == u"garbage")
            writeFile(rar, QByteArray("Rar!\x1a\x07\x00", 7) + QByteArray(5000, '\x55'));

        QList<ReleaseFile> files;
        const QList<Problem> problems =
            checkReleaseFolder(folder, files, QStringLiteral("/usr/bin/unar"), m_dir.path());
        QStringList named;
        for (const Problem& p : problems)
            named << p.file;
        // The order in which problems are found is not part of the check. Sorted, capitals come
        // before small letters, hence "LEIAME.TXT,Leiame.txt" in the row for names that differ in
        // case.
        named.sort();
        QCOMPARE(named.join(u','), namedFile);
        // An accepted folder must also be returned whole: the archive, the readme and the files
        // the row added, so 2 + 1 = 3 for the longest name allowed.
        if (namedFile.isEmpty())
            QCOMPARE(files.size(), 2 + extra.size());
        QVERIFY(QDir(folder).removeRecursively());
    }

    // "line" is the line the problem must point to, counted from 1; 0 stands for a problem of the
    // file as a whole, such as its name or its having no statement.
    void scriptProblems_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::newRow("a name that is not a version")
            << "altera.sql" << QByteArray("SELECT 1 FROM RDB$DATABASE;") << 0;
        // Empty text tells the test to make a folder with the script's name, which gives an entry
        // that cannot be opened as a file.
        QTest::newRow("a script that cannot be read") << "0002.sql" << QByteArray() << 0;
        QTest::newRow("a NUL byte") << "0002.sql" << QByteArray("SELECT 1 FROM RDB$DATABASE;\nINSERT\0;", 36)
                                    << 2;
        QTest::newRow("text in UTF-8")
            << "0002.sql" << QByteArray("/* cadastro */\nINSERT INTO T VALUES ('Óleo');\n") << 2;
        QTest::newRow("comments only") << "0002.sql" << QByteArray("/* nada */\n-- ainda nada\n") << 0;
    }
    // Puts one good script beside the bad one. A problem in one file must not hide the others:
    // readScripts() reports the bad file and still returns 0001, and nothing but 0001.
    void scriptProblems()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        const QString folder =
            path(QStringLiteral("scripts-") + QString::fromLatin1(QTest::currentDataTag()));
        QDir(folder).removeRecursively();
        // Windows-1252 accents are fine: they are what the sites run.
        writeScript(folder, QStringLiteral("0001.sql"), "INSERT INTO T VALUES ('\xd3leo');\n");
        if (text.isEmpty())
            QDir().mkpath(QDir(folder).filePath(name)); // a folder of that name: no file to read
        else
            writeScript(folder, name, text);
        QList<Script> scripts;
        const QList<Problem> problems = readScripts(folder, scripts);
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems[0].file, name);
        QCOMPARE(problems[0].line, line);
        QCOMPARE(scripts.size(), 1);
        QCOMPARE(scripts[0].version, QStringLiteral("0001"));
    }

    // The pending scripts run on a copy, in order, from the reference's own version on; the
    // reference is left as it was.
    void scriptsOnTheReferenceDatabase_data()
    {
        QTest::addColumn<QString>("referenceVersion");
        QTest::addColumn<bool>("thirdFails");
        QTest::addColumn<bool>("ownedBySysdba"); // and checked as root, the setting's user
        QTest::addColumn<QString>("ran");
        QTest::newRow("a database without the version table") << "" << false << false << "0001 0002 0003";
        QTest::newRow("a database at 0001") << "0001" << false << false << "0002 0003";
        QTest::newRow("the third script fails") << "" << true << false << "0001 0002 0003";
        // root could not ALTER what SYSDBA owns: refused before any script, naming the setting.
        QTest::newRow("a database of another owner") << "" << false << true << "";
    }
    // The list "ran" expects includes 0003 even in the row where that script fails, so
    // checkAgainstReference() notes a script when it starts it and not when it succeeds. For the
    // database of another owner the list stays empty: the refusal comes before the first script.
    void scriptsOnTheReferenceDatabase()
    {
        QFETCH(QString, referenceVersion);
        QFETCH(bool, thirdFails);
        QFETCH(bool, ownedBySysdba);
        QFETCH(QString, ran);
        std::unique_ptr<zu::test::FirebirdFixture> sysdba;
        if (ownedBySysdba)
            sysdba = std::make_unique<zu::test::FirebirdFixture>(QStringLiteral("SYSDBA"));
        // The file is named after the row, with blanks turned into hyphens, as in
        // ref-a-database-at-0001.fdb, so no row finds the tables of another.
        const QString reference =
            sysdba ? sysdba->databasePath()
                   : m_firebird->createDatabase(QStringLiteral("ref-%1.fdb")
                                                    .arg(QString::fromLatin1(QTest::currentDataTag()))
                                                    .replace(u' ', u'-'));
        // Leaves the database as if script 0001 had already run: its version is recorded and its
        // table CONTADOR exists. The check must then begin at 0002; running 0001 again would fail
        // on a table that is already there.
        if (!referenceVersion.isEmpty()) {
            const QByteArray v = referenceVersion.toLatin1();
            for (const QByteArray& sql :
                 {QByteArray("CREATE TABLE VERSAO (VERSAO VARCHAR(10))"),
                  "INSERT INTO VERSAO VALUES ('" + v + "')", QByteArray("CREATE TABLE CONTADOR (N INTEGER)"),
                  QByteArray("INSERT INTO CONTADOR VALUES (0)")}) {
                // A new connection for each statement, closed before the next opens, so the INSERT
                // into VERSAO works on a table that an earlier connection created. The last one is
                // closed too before the file's bytes are read below.
                zu::db::FirebirdConnection c;
                c.params() = m_firebird->params();
                c.params().setValue(QStringLiteral("Database"), reference);
                c.open();
                c.executeImmediate(sql);
                c.close();
            }
        }
        const QByteArray before = readFile(reference);
        QList<Script> scripts{
            {QStringLiteral("0001"), QStringLiteral("0001.sql"),
             "CREATE TABLE CONTADOR (N INTEGER);\nINSERT INTO CONTADOR VALUES (0);\n"},
            // Works only once the first has run: the order counts.
            {QStringLiteral("0002"), QStringLiteral("0002.sql"), "UPDATE CONTADOR SET N = N + 1;\n"},
            {QStringLiteral("0003"), QStringLiteral("0003.sql"),
             thirdFails ? QByteArray("UPDATE CONTADOR SET N = N + 1;\n\nUPDATE NAO_EXISTE SET N = 1;\n")
                        : QByteArray("SET TERM ^ ;\nCREATE PROCEDURE P AS BEGIN EXIT; END^\nSET TERM ; ^\n")},
        };
        QStringList done;
        const QList<Problem> problems =
            checkAgainstReference(reference, QStringLiteral("root"), scripts, m_dir.path(), &done);
        QCOMPARE(done.join(u' '), ran);
        if (ownedBySysdba) {
            // The refusal must be the single problem, and its message must give both the actual
            // owner and the setting to change, since the person publishing cannot tell either from
            // a failed ALTER.
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems[0].message.contains(u"pertence a SYSDBA") &&
                         problems[0].message.contains(u"[reference] user"),
                     qPrintable(problems[0].message));
        } else if (thirdFails) {
            QCOMPARE(problems.size(), 1);
            QCOMPARE(problems[0].file, QStringLiteral("0003.sql"));
            QCOMPARE(problems[0].line, 3);
            QVERIFY2(problems[0].message.contains(u"NAO_EXISTE"), qPrintable(problems[0].message));
        } else {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).text()));
        }
        // Compares the file byte for byte, which is stricter than comparing tables: any write to
        // the reference database itself shows, not just one that a query would find.
        QVERIFY(readFile(reference) == before);
    }

    // Release 1 and then 2: the product folder holds each whole and signed, the previous one is
    // kept beside it, and the scripts are released once the files are in place.
    void publishesSignedReleases()
    {
        // One long run on the same server folder, as each step needs the state the one before
        // left: release 9, release 10, a withdrawal as 11, the same withdrawal again, and the
        // withdrawal cut in its switch.
        const QString files = path(QStringLiteral("r1"));
        const QString scripts = path(QStringLiteral("s1"));
        makeRelease(files, "programa 1");
        QDir(scripts).removeRecursively();
        writeScript(scripts, QStringLiteral("0001.sql"), "CREATE TABLE CONTADOR (N INTEGER);\n");
        PublishRequest first = request(QStringLiteral("2027.1.9"), files, scripts);
        // The scripts run on a copy of this database, so CONTADOR does not exist in it afterwards
        // and other tests can use it again.
        first.referenceDatabase = m_firebird->databasePath();
        try {
            const PublishOutcome outcome = publish(first);
            QVERIFY(outcome.filesSwitched);
            QCOMPARE(outcome.scriptsReleased, QStringList{QStringLiteral("0001")});
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(servedRelease(), QStringLiteral("2027.1.9"));
        QCOMPARE(readFile(QDir(product()).filePath(archiveName)),
                 readFile(QDir(files).filePath(archiveName)));
        QCOMPARE(catalogueRows().size(), 1);
        QCOMPARE(catalogueRows()[0].value(1), QStringLiteral("S"));

        // The release folder is made anew, but the script folder keeps 0001 and gains 0002, as a
        // vendor's folder grows. Script 0001 is already in the catalogue with the same text, so
        // just 0002 is written.
        makeRelease(files, "programa 2");
        writeScript(scripts, QStringLiteral("0002.sql"), "INSERT INTO CONTADOR VALUES (1);\n");
        PublishOutcome second;
        try {
            // Release numbers compare as numbers: 2027.1.10 is newer than 2027.1.9.
            second = publish(request(QStringLiteral("2027.1.10"), files, scripts));
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        // As text "2027.1.10" would sort before "2027.1.9" and be refused, so reaching this line
        // depends on the comparison by numbers.
        QCOMPARE(servedRelease(), QStringLiteral("2027.1.10"));
        QCOMPARE(servedRelease(QStringLiteral("tarvessimoro.anterior")), QStringLiteral("2027.1.9"));
        QVERIFY(!QFileInfo::exists(QDir(m_served).filePath(QStringLiteral("tarvessimoro.novo"))));
        QCOMPARE(second.scriptsWritten, QStringList{QStringLiteral("0002")});
        QVERIFY(second.gapMicroseconds >= 0);
        const QList<QStringList> rows = catalogueRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].value(1), QStringLiteral("S"));
        // HEX() gives capital letters and toHex() small ones, hence toUpper(). Equal strings mean
        // that the script reached the catalogue without a changed byte.
        QCOMPARE(rows[1].value(2),
                 QString::fromLatin1(QByteArray("INSERT INTO CONTADOR VALUES (1);\n").toHex().toUpper()));

        // Withdrawing: the previous files again, under a higher number. The number of the release
        // the server holds is no withdrawal of it.
        PublishRequest withdraw = request(QStringLiteral("2027.1.10"), {});
        // No release folder is given: a withdrawal takes its files from tarvessimoro.anterior on
        // the server. It still needs a number above the published one, as a site would not take a
        // lower or equal one for news.
        withdraw.withdraw = true;
        QVERIFY(refusal(withdraw).contains(u"não é maior que a publicada (2027.1.10)"));
        withdraw.release = QStringLiteral("2027.1.11");
        try {
            publish(withdraw);
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(servedRelease(), QStringLiteral("2027.1.11"));
        // The folder r1 holds program 2 by now, so the archive to compare with is written again.
        // This counts on writeStoredRar() giving the same bytes for the same contents.
        zu::test::writeStoredRar(path(QStringLiteral("esperado.rar")), {{programName, "programa 1"}});
        QCOMPARE(readFile(QDir(product()).filePath(archiveName)),
                 readFile(path(QStringLiteral("esperado.rar"))));

        // The same withdrawal again finds it done and changes nothing.
        const auto withdrawn = snapshot(m_served);
        m_progress.clear();
        try {
            const PublishOutcome again = publish(withdraw);
            QVERIFY(!again.filesSwitched);
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(snapshot(m_served), withdrawn);
        QVERIFY2(m_progress.last().contains(u"já está publicada"), qPrintable(m_progress.join(u'\n')));

        // Cut between the two renames of its switch, a withdrawal is finished by its next run.
        QDir root(m_served);
        // The switch first renames the published folder to .anterior and then .novo to the
        // published name. Moving the published folder back to .novo gives the moment between the
        // two: .anterior is in place and no product folder exists.
        QVERIFY(root.rename(QStringLiteral("tarvessimoro"), QStringLiteral("tarvessimoro.novo")));
        try {
            publish(withdraw);
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(snapshot(m_served), withdrawn);
        // Covers all the publications of this test at once, the refused one included.
        QCOMPARE(scratchLeft(), QStringList{});
    }

    // The updater's package goes with the release, under zeltoupdate/ with its folders, listed and
    // signed with its version; the package's settings file stays at the vendor's. A package whose
    // program does not say one version publishes nothing.
    void publishesTheUpdatersPackage()
    {
        // First publishes the package from a zip, then offers the unpacked folder with a spoilt
        // program, so both forms of updaterPackage are used.
        const QString files = path(QStringLiteral("r-atualizador"));
        makeRelease(files, "programa 1");
        const QString package = path(QStringLiteral("pacote/zeltoupdate-win32"));
        QDir(path(QStringLiteral("pacote"))).removeRecursively();
        // The version is read from a marker inside the program's bytes, between NULs. The length
        // is given so that the NULs do not end the text early; 29 bytes reach past the NUL that
        // closes "3.2.1".
        writeFile(package + QStringLiteral("/zeltoupdate.exe"),
                  QByteArray("MZ\0\0@(#)ZeltoUpdate 3.2.1\0resto", 29));
        writeFile(package + QStringLiteral("/platforms/qwindows.dll"), "plugin");
        writeFile(package + QStringLiteral("/zeltoupdate.ini"), "[ftp]\nhost=\n");
        // zip runs inside "pacote", so the names in the archive start with zeltoupdate-win32/. The
        // release must list them under zeltoupdate/ instead, which the names checked below show.
        const Run zip =
            run(QStringLiteral("zip"),
                {QStringLiteral("-qr"), QStringLiteral("../pacote.zip"), QStringLiteral("zeltoupdate-win32")},
                path(QStringLiteral("pacote")));
        QVERIFY2(zip.exitCode == 0, zip.output.constData());

        PublishRequest withPackage = request(QStringLiteral("2027.2.1"), files);
        withPackage.updaterPackage = path(QStringLiteral("pacote.zip"));
        try {
            publish(withPackage);
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        const QString at = product();
        const zu::trust::SignedRelease release = zu::trust::verifyRelease(
            m_publicKey, readFile(QDir(at).filePath(sumsName)), readFile(QDir(at).filePath(signatureName)));
        QVERIFY2(release.verdict.ok(), qPrintable(release.verdict.detail));
        QCOMPARE(release.info.updater, QStringLiteral("3.2.1"));
        for (const QString& name : {QStringLiteral("zeltoupdate/zeltoupdate.exe"),
                                    QStringLiteral("zeltoupdate/platforms/qwindows.dll"), archiveName})
            QVERIFY2(release.sums.check(name, QDir(at).filePath(name)).ok(), qPrintable(name));
        // The settings file must be missing from both the signed list and the server. It holds a
        // site's own settings, and a copy published with the release could take their place.
        QVERIFY(!release.sums.contains(QStringLiteral("zeltoupdate/zeltoupdate.ini")));
        QVERIFY(!QFileInfo::exists(QDir(at).filePath(QStringLiteral("zeltoupdate/zeltoupdate.ini"))));

        // This program carries two markers with different versions, 3.2.2 and 3.3, so there is no
        // telling which one to sign.
        writeFile(package + QStringLiteral("/zeltoupdate.exe"),
                  QByteArray("@(#)ZeltoUpdate 3.2.2\0 @(#)ZeltoUpdate 3.3\0", 44));
        QFile::remove(path(QStringLiteral("pacote.zip")));
        withPackage.release = QStringLiteral("2027.2.2");
        withPackage.updaterPackage = package;
        QVERIFY(refusal(withPackage).contains(QStringLiteral("não traz uma versão")));
        // The refused run must not have touched the list or its signature: the server still gives
        // the release published first.
        QCOMPARE(zu::trust::verifyRelease(m_publicKey, readFile(QDir(at).filePath(sumsName)),
                                          readFile(QDir(at).filePath(signatureName)))
                     .info.release,
                 QStringLiteral("2027.2.1"));
    }

    // Every earlier release the publisher can read, the server's and a local folder's, gets a patch
    // to the new program, uploaded with the release and listed in its signed SHA256SUMS, and each
    // rebuilds the new program byte for byte from that release's copy. A dry run makes them and
    // uploads nothing; [deltas] keep bounds how many releases get one, and 0 publishes none.
    void publishesPatchesForEarlierReleases()
    {
        using zu::test::nextProgramBuild;
        const auto sha256 = [](const QByteArray& bytes) {
            return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        };
        // Four builds in a chain, each made from the one before, as successive versions of a
        // program are. Release 2027.4.1 has v0, 2027.4.2 has v1, 2027.4.3 has v2 and 2027.4.4 has
        // v3.
        const QByteArray v0 = zu::test::programBuild(30'000, 11);
        const QByteArray v1 = nextProgramBuild(v0, 2048, 12);
        const QByteArray v2 = nextProgramBuild(v1, 1024, 13);
        const QByteArray v3 = nextProgramBuild(v2, 512, 14);
        const QString earlier = path(QStringLiteral("versoes"));
        QDir(earlier).removeRecursively();
        makeRelease(earlier + QStringLiteral("/2027.4.1"), v0); // no longer on the server
        const auto settings = [this](int keep) {
            writeSettings(QStringLiteral("vendor.key"), {},
                          "[deltas]\nkeep=" + QByteArray::number(keep) + "\nearlier_releases=versoes\n");
        };
        // Runs on each way out, the early returns of QFAIL and QVERIFY included. Without it the
        // tests that follow would publish with this test's [deltas] settings.
        const auto restore = qScopeGuard([this] { writeSettings(QStringLiteral("vendor.key")); });
        // Returns the list after checking its signature, so the patch names compared below are
        // names a site would accept. A lambda that returns a value cannot use QVERIFY, which
        // returns nothing, so a bad signature ends the whole program.
        const auto signedSums = [this] {
            const zu::trust::SignedRelease release =
                zu::trust::verifyRelease(m_publicKey, readFile(QDir(product()).filePath(sumsName)),
                                         readFile(QDir(product()).filePath(signatureName)));
            if (!release.verdict.ok())
                qFatal("%s", qPrintable(release.verdict.detail));
            return release.sums;
        };
        const auto patches = [](const zu::trust::Sha256Sums& sums) {
            QStringList names = sums.names().filter(QRegularExpression(QStringLiteral("^deltas/")));
            names.sort();
            return names;
        };
        // A patch's name is made from the digests of the program it starts from and the one it
        // gives, so the test can work out each expected name without asking the publisher.
        const auto patchFor = [&sha256](const QByteArray& from, const QByteArray& to) {
            return deltasFolder + u'/' + zu::delta::patchName(sha256(from), sha256(to));
        };
        // Three is more than the earlier releases available in the next steps, so the bound does
        // not yet cut anything.
        settings(3);
        const QString files = path(QStringLiteral("rp"));
        try {
            makeRelease(files, v1);
            // The server is still empty at this point, so the single patch expected can come from
            // nothing but the local folder versoes.
            publish(request(QStringLiteral("2027.4.2"), files));
            QCOMPARE(patches(signedSums()), QStringList{patchFor(v0, v1)});

            makeRelease(files, v2);
            const auto served = snapshot(m_served);
            PublishRequest dry = request(QStringLiteral("2027.4.3"), files);
            dry.dryRun = true;
            m_progress.clear();
            // The dry run must name both sources, the newest release first, and announce two files
            // (the archive and the readme) and two patches, while the served folder stays as it
            // was. The real run below then uses the same number, which a dry run does not use up.
            publish(dry);
            QCOMPARE(snapshot(m_served), served);
            const QString said = m_progress.join(u'\n');
            QVERIFY2(
                said.contains(u"Fazendo os patches desde 2027.4.2 (tarvessimoro), 2027.4.1 (pasta local)"),
                qPrintable(said));
            QVERIFY2(said.contains(u"[simulação] enviaria 2 arquivos, 2 patches"), qPrintable(said));

            publish(request(QStringLiteral("2027.4.3"), files));
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(servedRelease(), QStringLiteral("2027.4.3"));
        const zu::trust::Sha256Sums sums = signedSums();
        // The list also has entries for what is inside the archive, named with the archive's name,
        // a slash and the file's name. The digest is that of the unpacked program, the same one
        // the patch names are built from.
        QCOMPARE(sums.digest(archiveName + QStringLiteral("/") + programName), sha256(v2));
        QStringList expected{patchFor(v0, v2), patchFor(v1, v2)};
        // The names start from digests, so their order says nothing about the releases' order;
        // both lists are sorted.
        expected.sort();
        QCOMPARE(patches(sums), expected);
        // Plays the site's part for each earlier version: its own copy, the patch the server holds
        // for it, and the digest the result must have. The previous result is deleted first, so a
        // patch that wrote nothing cannot pass on the file left by the round before.
        for (const QByteArray& base : {v0, v1}) {
            writeFile(path(QStringLiteral("base")), base);
            QFile::remove(path(QStringLiteral("novo")));
            try {
                zu::delta::applyPatch(path(QStringLiteral("base")),
                                      QDir(product()).filePath(patchFor(base, v2)),
                                      path(QStringLiteral("novo")), sha256(v2));
            } catch (const zu::Error& e) {
                QFAIL(qPrintable(e.message()));
            }
            QCOMPARE(readFile(path(QStringLiteral("novo"))), v2);
        }

        try {
            // With keep=1 the newest earlier release alone gets a patch, v2 to v3, although v1 is
            // still in tarvessimoro.anterior and v0 in the local folder.
            settings(1);
            makeRelease(files, v3);
            publish(request(QStringLiteral("2027.4.4"), files));
            QCOMPARE(servedRelease(), QStringLiteral("2027.4.4"));
            QCOMPARE(patches(signedSums()), QStringList{patchFor(v2, v3)});

            settings(0);
            makeRelease(files, v0);
            publish(request(QStringLiteral("2027.4.5"), files));
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(servedRelease(), QStringLiteral("2027.4.5"));
        // Stricter than looking for deltas/: no slash at all means that the entries for files
        // inside the archive are left out as well when no patches are published.
        QVERIFY(!readFile(QDir(product()).filePath(sumsName)).contains('/'));
        QVERIFY(!QFileInfo::exists(QDir(product()).filePath(deltasFolder)));
        QCOMPARE(scratchLeft(), QStringList{});
    }

    // Each refusal leaves the server's folders and the catalogue exactly as they were.
    void refusalsPublishNothing_data()
    {
        // "expected" is a part of the refusal's message. It is empty for the dry run, which is no
        // refusal but must change as little as one.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a release number not higher") << "same-number"
                                                     << "não é maior que a publicada (2027.2)";
        QTest::newRow("a script failing on the reference") << "failing"
                                                           << "0002.sql, linha 2";
        QTest::newRow("a released script changed") << "changed"
                                                   << "0001.sql: já liberado";
        QTest::newRow("a new script older than a released one") << "older"
                                                                << "0000.sql: versão não posterior";
        QTest::newRow("a bad file name") << "bad-name"
                                         << "AUX.txt";
        QTest::newRow("a dry run") << "dry-run"
                                   << "";
        // A repeated write would add a second row of each script, which every site would run twice.
        QTest::newRow("a catalogue table without its key")
            << "no-key"
            << "ALTER TABLE scripts ADD PRIMARY KEY (programa, versao);";
        // The table already has a primary key, and a table can have just one, so the statement
        // offered here adds a unique key instead. A key on the version alone is not enough, as two
        // programs may each have a script 0001.
        QTest::newRow("a catalogue table keyed on the version alone")
            << "version-key"
            << "ALTER TABLE scripts ADD UNIQUE KEY programa_versao (programa, versao);";
    }
    // Publishes 2027.2 with script 0001, records the state, then tries a next release with one
    // thing wrong. The program differs from the published one, so a run that wrongly went ahead
    // would show in the snapshot.
    void refusalsPublishNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        const QString files = path(QStringLiteral("rr"));
        const QString scripts = path(QStringLiteral("sr"));
        makeRelease(files, "programa 1");
        QDir(scripts).removeRecursively();
        writeScript(scripts, QStringLiteral("0001.sql"), "CREATE TABLE TABELA_A (N INTEGER);\n");
        try {
            publish(request(QStringLiteral("2027.2"), files, scripts));
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        const auto served = snapshot(m_served);
        const auto rows = catalogueRows();

        makeRelease(files, "programa 2");
        PublishRequest next = request(QStringLiteral("2027.3"), files, scripts);
        if (kind == u"same-number") {
            // "02" and "2" are the same number, so 2027.02 equals the published 2027.2 and must be
            // refused, although the two texts differ.
            next.release = QStringLiteral("2027.02");
        } else if (kind == u"failing") {
            writeScript(scripts, QStringLiteral("0002.sql"),
                        "INSERT INTO TABELA_A VALUES (1);\nINSERT INTO TABELA_B VALUES (1);\n");
            next.referenceDatabase = m_firebird->databasePath();
        } else if (kind == u"changed") {
            writeScript(scripts, QStringLiteral("0001.sql"), "CREATE TABLE TABELA_A (N BIGINT);\n");
        } else if (kind == u"older") {
            writeScript(scripts, QStringLiteral("0000.sql"), "CREATE TABLE TABELA_0 (N INTEGER);\n");
        } else if (kind == u"bad-name") {
            writeFile(QDir(files).filePath(QStringLiteral("AUX.txt")), "x");
        } else if (kind == u"dry-run") {
            // Gives the dry run a new script as well as new files, so it has something it could
            // have written in both places.
            writeScript(scripts, QStringLiteral("0002.sql"), "INSERT INTO TABELA_A VALUES (1);\n");
            next.dryRun = true;
        }
        const bool keyChanged = kind == u"no-key" || kind == u"version-key";
        // The table is shared with the tests that follow, so its key is put back even after a
        // failed check. With no key an ADD is enough; with the key on the version alone that one
        // has to be dropped in the same statement first.
        const auto restoreKey = qScopeGuard([&] {
            if (keyChanged)
                m_catalogue->execute(
                    u"ALTER TABLE mssistema.scripts %1 ADD PRIMARY KEY (programa, versao)"_s.arg(
                        kind == u"version-key" ? u"DROP PRIMARY KEY,"_s : QString()));
        });
        // Done after the first publication, which needs the right key itself. The new script 0002
        // gives the run a row to write, the step the key matters for.
        if (keyChanged) {
            writeScript(scripts, QStringLiteral("0002.sql"), "INSERT INTO TABELA_A VALUES (1);\n");
            m_catalogue->execute(u"ALTER TABLE mssistema.scripts DROP PRIMARY KEY%1"_s.arg(
                kind == u"version-key" ? u", ADD PRIMARY KEY (versao)"_s : QString()));
        }
        const QString message = refusal(next);
        if (expected.isEmpty())
            QVERIFY2(message.isEmpty(), qPrintable(message));
        else
            QVERIFY2(message.contains(expected), qPrintable(message));
        QCOMPARE(snapshot(m_served), served);
        QCOMPARE(catalogueRows(), rows);
        QCOMPARE(scratchLeft(), QStringList{});
    }

    // A run stopped at any point of the upload or the switch is finished by the next one.
    void interruptedRunIsFinished_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("scripts written, nothing uploaded") << "written";
        QTest::newRow("a file cut short in the staging folder") << "cut";
        QTest::newRow("staging complete, folders not switched") << "staged";
        QTest::newRow("between the two renames") << "between";
        QTest::newRow("switched, scripts not released") << "switched";
    }
    // Publishes releases 5 and 6 completely, keeps that as the goal, then undoes the last steps of
    // 6 as far as the row says and publishes 6 again. Release 6 must then end up exactly as in the
    // run that was not stopped.
    void interruptedRunIsFinished()
    {
        QFETCH(QString, stop);
        const QString files = path(QStringLiteral("ri"));
        const QString scripts = path(QStringLiteral("si"));
        // Programs a patch is made for: its folder deltas goes through the same stops.
        const QByteArray program = zu::test::programBuild(20'000, 21);
        makeRelease(files, program);
        QDir(scripts).removeRecursively();
        writeScript(scripts, QStringLiteral("0001.sql"), "CREATE TABLE TABELA_A (N INTEGER);\n");
        try {
            publish(request(QStringLiteral("5"), files, scripts));
            makeRelease(files, zu::test::nextProgramBuild(program, 1024, 22));
            writeScript(scripts, QStringLiteral("0002.sql"), "INSERT INTO TABELA_A VALUES (1);\n");
            publish(request(QStringLiteral("6"), files, scripts));
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        const auto complete = snapshot(m_served);
        // Makes sure that the patch folder is part of what the stops are tried on. The settings
        // have no [deltas] group here, so the patch comes from the defaults.
        QVERIFY(complete.contains(QStringLiteral("tarvessimoro/deltas")));

        // Back to the state the stop leaves, from the complete publication.
        QDir root(m_served);
        // Undoes the two renames of the switch in reverse order: release 6 goes back to .novo,
        // which frees the name, and release 5 comes back from .anterior. The other order would
        // find the name taken.
        const auto unswitch = [&root] {
            QVERIFY(root.rename(QStringLiteral("tarvessimoro"), QStringLiteral("tarvessimoro.novo")));
            QVERIFY(root.rename(QStringLiteral("tarvessimoro.anterior"), QStringLiteral("tarvessimoro")));
        };
        // Releasing the scripts is the last step of a publication, so script 0002 is written but
        // not yet released in each of the five states.
        m_catalogue->execute(QStringLiteral("UPDATE scripts SET liberado = 'N' WHERE versao = '0002'"));
        // The states from earliest to latest: no staging folder, a staging folder with a shortened
        // archive, a complete one, and the product folder missing between the renames. "switched"
        // needs no branch, as the flag set above is all that it lacks.
        if (stop == u"written") {
            unswitch();
            QVERIFY(QDir(root.filePath(QStringLiteral("tarvessimoro.novo"))).removeRecursively());
        } else if (stop == u"cut") {
            unswitch();
            QFile rar(root.filePath(QStringLiteral("tarvessimoro.novo/Vostrane.rar")));
            QVERIFY(rar.resize(1000));
        } else if (stop == u"staged") {
            unswitch();
        } else if (stop == u"between") {
            QVERIFY(root.rename(QStringLiteral("tarvessimoro"), QStringLiteral("tarvessimoro.novo")));
        }
        // Up to the switch a site must still read release 5, whole and signed, whatever the
        // staging folder holds. Between the renames there is no product folder to read, and after
        // them it is release 6.
        if (stop != u"between" && stop != u"switched")
            QCOMPARE(servedRelease(), QStringLiteral("5"));

        try {
            // The same number as before must be taken as a run to finish and not refused as a
            // number that is not higher, even where the server already gives release 6.
            publish(request(QStringLiteral("6"), files, scripts));
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(servedRelease(), QStringLiteral("6"));
        QCOMPARE(servedRelease(QStringLiteral("tarvessimoro.anterior")), QStringLiteral("5"));
        // The snapshot includes the signature file, so signing the same release with the same date
        // must give the same bytes again. It also includes .anterior: a second switch would have
        // put release 6 there in place of release 5.
        QCOMPARE(snapshot(m_served), complete);
        const QList<QStringList> rows = catalogueRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].value(1), QStringLiteral("S"));
    }

    // A killed run cannot remove its temporary files; the next run does, and leaves a live run's alone.
    void killedRunsScratchIsCleared()
    {
        // Uses three scratch areas under one root: one held by this test throughout, one of a real
        // publisher process that gets killed, and one opened afterwards, which has to do the
        // clearing.
        const QString files = path(QStringLiteral("rk"));
        makeRelease(files, "programa k");
        const QString cache = path(QStringLiteral("cache"));
        const QString root = QDir(cache).filePath(QStringLiteral("zeltoupdate-publish"));
        // Belongs to this process and stays alive to the end of the test, so it stands for another
        // run still at work.
        zu::publish::ScratchArea live(root);

        QProcess publisher;
        // The child keeps the test's environment but gets its own cache folder, under which it
        // makes zeltoupdate-publish, the same root as `live`. The second variable makes it stop
        // after the progress line given.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        environment.insert(QStringLiteral("ZELTO_PUBLISH_STOP_AFTER"),
                           QStringLiteral("Conferindo os arquivos"));
        publisher.setProcessEnvironment(environment);
        publisher.setProcessChannelMode(QProcess::MergedChannels);
        publisher.start(qEnvironmentVariable("ZELTO_BINARY_DIR") +
                            QStringLiteral("/publish/zeltoupdate-publish"),
                        {QStringLiteral("--config"), m_settingsPath, QStringLiteral("--release"),
                         QStringLiteral("7"), QStringLiteral("--files"), files});
        QVERIFY(publisher.waitForStarted());
        // The third field of /proc/<pid>/stat is the state of the process. Splitting at blanks
        // finds it because this program's name has none. An unreadable file gives an empty value,
        // so the wait below just tries again.
        const auto state = [&publisher] {
            QFile stat(u"/proc/%1/stat"_s.arg(publisher.processId()));
            return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(' ').value(2) : QByteArray();
        };
        // Stopped by itself once the line is out: its scratch folder is there.
        QTRY_COMPARE_WITH_TIMEOUT(state(), QByteArray("T"), 120'000);
        const auto runs = [&root] {
            return QDir(root).entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        };
        QCOMPARE(runs().size(), 2);
        // A kill cannot be caught, and it ends a stopped process too, so the publisher has no
        // chance to clean up. The count is still two afterwards: its folder was left behind.
        publisher.kill();
        QVERIFY(publisher.waitForFinished());
        QCOMPARE(runs().size(), 2);

        // Opening an area clears the dead run's folder and adds its own, so the count is two as
        // before. The number alone would therefore prove nothing, and the names are checked: the
        // two left must be those of `live` and `next`.
        const zu::publish::ScratchArea next(root);
        QCOMPARE(runs().size(), 2);
        QVERIFY(runs().contains(QFileInfo(live.path()).fileName()));
        QVERIFY(runs().contains(QFileInfo(next.path()).fileName()));
        QVERIFY(QFileInfo(live.path()).isDir());
    }

    // The command: its help in both languages and its exit codes.
    void commandLine_data()
    {
        // Three exit codes are told apart: 0 for success, 2 for arguments that are wrong in
        // themselves, 1 for a run that could not be done, as with a settings file that does not
        // exist.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QByteArray("Usage:");
        QTest::newRow("no release number")
            << QStringList{QStringLiteral("--files"), QStringLiteral("x")} << 2 << QByteArray("--release");
        // The option is turned down with a message about passwords: a command line can be read by
        // other users of the machine and stays in the shell's history.
        QTest::newRow("a password on the command line")
            << QStringList{QStringLiteral("--ftp-password"), QStringLiteral("x")} << 2
            << QByteArray("senhas");
        QTest::newRow("a missing settings file")
            << QStringList{QStringLiteral("--config"),  QStringLiteral("nao-existe.ini"),
                           QStringLiteral("--release"), QStringLiteral("1"),
                           QStringLiteral("--files"),   QStringLiteral("x")}
            << 1 << QByteArray("nao-existe.ini");
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, says);
        // Runs the built program in the test's temporary folder, where nao-existe.ini is certain
        // to be missing.
        const Run result =
            run(qEnvironmentVariable("ZELTO_BINARY_DIR") + QStringLiteral("/publish/zeltoupdate-publish"),
                arguments, m_dir.path());
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.output.contains(says), result.output.constData());
        // The row for --help has checked the English text already; the Portuguese one must come
        // out in the same run.
        if (exitCode == 0)
            QVERIFY(result.output.contains("Uso:"));
    }
};

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
