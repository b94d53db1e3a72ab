/*
 * Checks how the deployment settings file is read and how its user names and passwords are
 * scrambled, both through direct calls and through the command-line scrambling tool run as a
 * process of its own. A reader test writes INI text into a temporary folder shared by the whole
 * run, loads it with loadDeploymentSettings and compares the fields, the status and the list of
 * rejected keys. The tool tests compare what the process prints with the in-process functions, and
 * one feeds that output back through the settings reader. They need the environment variable
 * ZELTO_SCRAMBLE_TOOL to hold the tool's path.
 */
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace zu::settings;
using namespace Qt::StringLiterals;

namespace {

// What one run of the tool left behind. The exit code stays at -1 unless the process ended
// normally, so a run that did not start, crashed or timed out cannot be taken for an expected 0 or
// 2.
struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool to its end and collects both output channels. With the variable unset the program
// name is empty, the start fails, waitForFinished returns false and the caller sees exit code -1
// with empty output.
ToolRun runTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(qEnvironmentVariable("ZELTO_SCRAMBLE_TOOL"), arguments);
    ToolRun run;
    // The limit is 30 seconds. On a timeout the early return destroys the QProcess, which kills
    // the process if it is still running.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = tool.exitCode();
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

} // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data fills a table for the
// slot of the same name without the ending, which then runs once per row; QFETCH finds a column by
// its name and type, so the two must change together.
class TestSettings final : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and removes the folder with everything in it when
    // destroyed.
    QTemporaryDir m_dir;

    // Writes the bytes unchanged, replacing an older file of that name, and returns the full path.
    // A subfolder in the name must already exist. The QFile closes on return, so the content is on
    // disk before the caller loads it.
    QString writeIni(const QString& name, const QByteArray& content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // QVERIFY cannot be used here, because on failure it returns without a value and this
        // function returns a string; a failed or short write ends the whole run instead.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    // QtTest calls this slot before the others and skips them if it fails, so no test has to cope
    // with a missing temporary folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void readsEveryKey()
    {
        // The file sits one level below the temporary folder so that paths counted from its own
        // folder differ from paths counted from the root, and so that "../" still lands inside.
        QDir(m_dir.path()).mkpath(QStringLiteral("conf"));
        // Sections such as [ftp] and [scripts] appear in two blocks whose keys must be merged. The
        // text also holds a trailing comment, quoted values, a comma inside a quoted URL, which
        // QSettings would split into a list if it were unquoted, and an unknown section that must
        // not be reported.
        const QString path =
            writeIni(QStringLiteral("conf/full.ini"),
                     QByteArrayLiteral("[ftp]\n"
                                       "host=ftp.example.test   ; default FTP host\n"
                                       "user=vendas\n"
                                       "[scripts]\n"
                                       "host=db.example.test\n"
                                       "port=3307\n"
                                       "user=\"1hi\"\n"
                                       "password=2opq\n"
                                       "[local]\n"
                                       "user=SYSDBA\n"
                                       "password=3x\n"
                                       "[winrar]\n"
                                       "download_url=\"https://www.example.test/winrar?a=1,b=2\"\n"
                                       "[unpacker]\n"
                                       "path=bin/unar\n"
                                       "[aliases]\n"
                                       "bde=../idapi.cfg\n"
                                       "connection_definitions=/etc/zelto/FDConnectionDefs.ini\n"
                                       "[ftp]\n"
                                       "connect_timeout=5\n"
                                       "stall_timeout=0\n"
                                       "tls=required\n"
                                       "ca_file=ca/vendor.pem\n"
                                       "[scripts]\n"
                                       "tls=Off\n"
                                       "ca_file=/etc/ssl/db.pem\n"
                                       "[unpacker]\n"
                                       "timeout=0\n"
                                       "[trust]\n"
                                       "public_key=RWQBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJico\n"
                                       "[another]\n"
                                       "unknown=1\n"));
        const DeploymentSettings s = loadDeploymentSettings(path);
        QVERIFY(s.usable());
        QCOMPARE(s.invalid, QList<InvalidKey>{});
        QCOMPARE(s.filePath, path);
        QCOMPARE(s.ftpHost, QStringLiteral("ftp.example.test"));
        QCOMPARE(s.ftpUser, QStringLiteral("vendas"));
        QCOMPARE(s.scriptsHost, QStringLiteral("db.example.test"));
        QCOMPARE(s.scriptsPort, 3307);
        // The quotes are gone but the value is still scrambled: loading checks scrambled values
        // and leaves decoding to unscrambleSetting.
        QCOMPARE(s.scriptsUser, QStringLiteral("1hi"));
        // The leading digit is the key, and each letter is moved up by seven times that key: with
        // key 2 the shift is 14, so "abc" is stored as "opq" behind a "2".
        QCOMPARE(unscrambleSetting(s.scriptsPassword), QStringLiteral("abc"));
        QCOMPARE(s.localUser, QStringLiteral("SYSDBA"));
        QCOMPARE(s.localPassword, QStringLiteral("3x"));
        QCOMPARE(s.winrarDownloadUrl, QStringLiteral("https://www.example.test/winrar?a=1,b=2"));
        // Relative paths count from the settings file's folder, not from the working folder.
        QCOMPARE(s.unpackerPath, m_dir.filePath(QStringLiteral("conf/bin/unar")));
        // The file is in conf, so "../idapi.cfg" climbs to the temporary folder itself, and the
        // result is expected without any ".." left in it.
        QCOMPARE(s.aliasesBde, m_dir.filePath(QStringLiteral("idapi.cfg")));
        QCOMPARE(s.aliasesConnectionDefinitions, QStringLiteral("/etc/zelto/FDConnectionDefs.ini"));
        QCOMPARE(s.ftpConnectTimeout, 5);
        // Zero is a legal timeout and must survive as 0; falling back to the default would give
        // 120 here and 300 for the unpacker.
        QCOMPARE(s.ftpStallTimeout, 0);
        QCOMPARE(s.ftpTls, TlsMode::Required);
        QCOMPARE(s.ftpCaFile, m_dir.filePath(QStringLiteral("conf/ca/vendor.pem")));
        // Written as "Off" in the file, so the word is matched without regard to letter case; a
        // rejected word would have shown up in the invalid list above.
        QCOMPARE(s.scriptsTls, TlsMode::Off);
        QCOMPARE(s.scriptsCaFile, QStringLiteral("/etc/ssl/db.pem"));
        QCOMPARE(s.unpackerTimeout, 0);
        QCOMPARE(s.trustPublicKey,
                 QStringLiteral("RWQBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJico"));
        // The setting keeps its base64 text, and publicKeyBytes decodes it. An accepted key starts
        // with the two letters "Ed".
        QCOMPARE(publicKeyBytes(s.trustPublicKey).left(3), QByteArray("Ed\x01"));
    }

    void missingKeysAreEmpty()
    {
        // "port=" and "user=" are present but empty, and must count as absent. An empty port
        // therefore gives 0 without a complaint, whereas a written "port=0" is rejected in
        // invalidValues.
        const QString path =
            writeIni(QStringLiteral("sparse.ini"), "[scripts]\nhost=db\nport=\n[local]\nuser=\n");
        const DeploymentSettings s = loadDeploymentSettings(path);
        QVERIFY(s.ok());
        QCOMPARE(s.scriptsHost, QStringLiteral("db"));
        QCOMPARE(s.scriptsPort, 0);
        QVERIFY(s.scriptsUser.isEmpty());
        QVERIFY(s.scriptsPassword.isEmpty());
        QVERIFY(s.ftpHost.isEmpty());
        QVERIFY(s.unpackerPath.isEmpty());
        QVERIFY(s.aliasesBde.isEmpty());
        // The local user is the one text field here whose default is not empty: an empty "user="
        // must give "root", not an empty name.
        QCOMPARE(s.localUser, QStringLiteral("root"));
        QVERIFY(s.localPassword.isEmpty());
        QCOMPARE(s.ftpConnectTimeout, 30);
        QCOMPARE(s.ftpStallTimeout, 120);
        QCOMPARE(s.ftpTls, TlsMode::Off);
        QVERIFY(s.ftpCaFile.isEmpty());
        QCOMPARE(s.scriptsTls, TlsMode::Off);
        QCOMPARE(s.unpackerTimeout, 300);
        QVERIFY(s.trustPublicKey.isEmpty());
        QVERIFY(s.usable());
    }

    void missingFile()
    {
        const DeploymentSettings s = loadDeploymentSettings(m_dir.filePath(QStringLiteral("none.ini")));
        // A missing file has a status of its own, and the fields still carry their defaults.
        QCOMPARE(s.status, DeploymentSettings::Status::Missing);
        QVERIFY(s.scriptsHost.isEmpty());
        QCOMPARE(s.localUser, QStringLiteral("root"));
        QVERIFY(!QFile::exists(s.filePath)); // reading never creates the file
    }

    // Each unusable value is named with what is wrong; the key keeps its default and the other
    // keys are still read.
    void invalidValues_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("key");
        QTest::addColumn<InvalidValue>("problem");
        QTest::addColumn<QString>("shown");
        // Adds one row. The last argument is the offending text the report must carry; for
        // scrambled settings it is empty, so a report names the key and the problem but does not
        // repeat a user name or password.
        const auto row = [](const char* name, const QByteArray& lines, const char* key, InvalidValue problem,
                            const char* shown) {
            QTest::newRow(name) << lines << QString::fromLatin1(key) << problem << QString::fromUtf8(shown);
        };
        row("port not a number", "[scripts]\nport=mysql\n", "scripts/port", InvalidValue::Port, "mysql");
        row("port 0", "[scripts]\nport=0\n", "scripts/port", InvalidValue::Port, "0");
        row("port 70000", "[scripts]\nport=70000\n", "scripts/port", InvalidValue::Port, "70000");
        // A lenient number parser would read "+80" as 80; the port must be written without a sign.
        row("port with a sign", "[scripts]\nport=+80\n", "scripts/port", InvalidValue::Port, "+80");
        // The first character has to be the key digit, and "a" is not one.
        row("scrambled without its key", "[scripts]\npassword=abc\n", "scripts/password",
            InvalidValue::ScrambleKey, "");
        // The byte 0x4A after key 9 goes back by 63, or 0x3F, to 0x0B, a control code that no user
        // name may hold.
        row("scrambled to a control code", "[scripts]\nuser=9\x4a\n", "scripts/user",
            InvalidValue::ScrambleCode, "");
        // The three bytes after the key are one valid UTF-8 character that the 8-bit code page
        // lacks, so the file passes as text and only this value is refused.
        row("scrambled outside the code page", "[local]\npassword=1\xe4\xb8\xad\n", "local/password",
            InvalidValue::ScrambleCodePage, "");
        row("tls word", "[ftp]\ntls=yes\n", "ftp/tls", InvalidValue::Word, "yes");
        row("scripts tls word", "[scripts]\ntls=on\n", "scripts/tls", InvalidValue::Word, "on");
        row("negative timeout", "[ftp]\nconnect_timeout=-1\n", "ftp/connect_timeout", InvalidValue::Timeout,
            "-1");
        row("fractional timeout", "[ftp]\nstall_timeout=1.5\n", "ftp/stall_timeout", InvalidValue::Timeout,
            "1.5");
        // 99999999999 is far above 2147483647, the largest 32-bit int, so it has to be caught as
        // out of range rather than wrapped into some other number.
        row("timeout too large", "[unpacker]\ntimeout=99999999999\n", "unpacker/timeout",
            InvalidValue::Timeout, "99999999999");
        row("public key too short", "[trust]\npublic_key=RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn\n",
            "trust/public_key", InvalidValue::PublicKey, "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn");
        // Valid base64 of 42 bytes, but starting with "Xd" instead of "Ed": the kind must be
        // checked as well as the encoding and the length.
        const QByteArray other = QByteArray("Xd" + QByteArray(40, 'a')).toBase64();
        QTest::newRow("public key of another kind")
            << "[trust]\npublic_key=" + other + '\n'
            << QStringLiteral("trust/public_key") << InvalidValue::PublicKey << QString::fromLatin1(other);
        row("public key not base64", "[trust]\npublic_key=RW!!\n", "trust/public_key",
            InvalidValue::PublicKey, "RW!!");
    }
    void invalidValues()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, key);
        QFETCH(InvalidValue, problem);
        QFETCH(QString, shown);
        // The good [ftp] host comes after the bad line, so reading must carry on past it. In the
        // rows that are about [ftp] this opens the section a second time, which is allowed as long
        // as no key repeats.
        const DeploymentSettings s =
            loadDeploymentSettings(writeIni(QStringLiteral("bad.ini"), lines + "[ftp]\nhost=kept\n"));
        // The two calls differ: ok() holds because the file was read, while usable() also demands
        // that no key was rejected.
        QVERIFY(s.ok());
        QVERIFY(!s.usable());
        InvalidKey expected{key, problem, shown};
        // For a word setting the report also lists the accepted words, in this order; for the
        // other problems the list stays empty.
        if (problem == InvalidValue::Word)
            expected.words = QStringList{u"off"_s, u"required"_s};
        QCOMPARE(s.invalid, QList<InvalidKey>{expected});
        QCOMPARE(s.ftpHost, QStringLiteral("kept"));
        // A default-constructed object supplies the expected defaults, so this test need not
        // follow when one of them changes. The checks hold in each row, because a row breaks one
        // key and leaves the others unset.
        const DeploymentSettings defaults;
        QCOMPARE(s.scriptsPort, defaults.scriptsPort);
        QCOMPARE(s.ftpConnectTimeout, defaults.ftpConnectTimeout);
        QCOMPARE(s.ftpTls, defaults.ftpTls);
        QCOMPARE(s.trustPublicKey, defaults.trustPublicKey);
    }

    // A key given twice in a section is reported with every line that gives it, however it is
    // written; the same key in different sections, comments and continued or quoted values are no
    // repetition.
    void repeatedKeys_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key"); // empty: nothing repeated
        QTest::addColumn<QList<int>>("lines");
        QTest::addColumn<QString>("ftpHost"); // as QSettings reads it
        QTest::newRow("twice, the second empty") << "[ftp]\nhost=a\n[trust]\npublic_key=RWQ\npublic_key=\n"_ba
                                                 << u"trust/public_key"_s << QList<int>{4, 5} << u"a"_s;
        QTest::newRow("three times, blanks around the key")
            << "[ftp]\nhost=a\n host = b\nhost=c\n"_ba << u"ftp/host"_s << QList<int>{2, 3, 4} << u"c"_s;
        QTest::newRow("in a second block of the section")
            << "[ftp]\nhost=a\n[local]\nuser=x\n[ftp]\nhost=b\n"_ba << u"ftp/host"_s << QList<int>{2, 6}
            << u"b"_s;
        // Section and key names are compared without regard to case and reported in the spelling
        // seen first. The host is untouched and stays "a".
        QTest::newRow("other letter case") << "[ftp]\nhost=a\n[local]\nuser=x\n[LOCAL]\nUser=y\n"_ba
                                           << u"local/user"_s << QList<int>{4, 6} << u"a"_s;
        // Keys above the first header and keys under [General] belong to the same group, so both
        // lines give plain "x", reported without a section prefix.
        QTest::newRow("top of the file and [General]")
            << "x=1\n[General]\nx=2\n[ftp]\nhost=a\n"_ba << u"x"_s << QList<int>{1, 3} << u"a"_s;
        QTest::newRow("CR LF and lone CR line ends")
            << "[ftp]\r\nhost=a\rhost=b\r\n"_ba << u"ftp/host"_s << QList<int>{2, 3} << u"b"_s;
        QTest::newRow("same key in two sections") << "[ftp]\nhost=a\ntls=off\n[scripts]\nhost=b\ntls=off\n"_ba
                                                  << QString() << QList<int>{} << u"a"_s;
        QTest::newRow("commented out")
            << "[ftp]\nhost=a\n;host=b\n#host=c\n"_ba << QString() << QList<int>{} << u"a"_s;
        // The file holds a single backslash before the line end, which joins the next line to the
        // value: "host=b" is part of the user name and not a second host.
        QTest::newRow("a value continued on the next line")
            << "[ftp]\nhost=a\nuser=u\\\nhost=b\n"_ba << QString() << QList<int>{} << u"a"_s;
        // A scrambled value may end in a backslash, which QSettings writes doubled.
        QTest::newRow("a value ending in an escaped backslash")
            << "[ftp]\nhost=a\nuser=u\\\\\n[local]\nuser=x\n"_ba << QString() << QList<int>{} << u"a"_s;
        QTest::newRow("twice, after a value ending in an escaped backslash")
            << "[ftp]\nuser=u\\\\\nhost=a\nhost=b\n"_ba << u"ftp/host"_s << QList<int>{3, 4} << u"b"_s;
        QTest::newRow("a quoted value over two lines")
            << "[ftp]\nhost=a\nuser=\"u\nhost=b\"\n"_ba << QString() << QList<int>{} << u"a"_s;
    }
    void repeatedKeys()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QList<int>, lines);
        QFETCH(QString, ftpHost);
        // A file of its own for each row: QSettings keeps what it read of a path, and may not see
        // that a file of the same size written in the same instant changed.
        static int row = 0;
        const DeploymentSettings s =
            loadDeploymentSettings(writeIni(u"repeated-%1.ini"_s.arg(++row), content));
        QVERIFY(s.ok());
        QCOMPARE(s.ftpHost, ftpHost);
        if (key.isEmpty()) {
            QCOMPARE(s.invalid, QList<InvalidKey>{});
            return;
        }
        QVERIFY(!s.usable());
        // Repeating a key is an error even though a value was read: the report gives the key and
        // every line, with no value text.
        QCOMPARE(s.invalid, (QList<InvalidKey>{{key, InvalidValue::Repeated, {}, lines}}));
    }

    // A file that is not UTF-8 text is refused whole, at its first such line; no value is read.
    void notText_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("badLine"); // 0: text
        QByteArray noise(256, Qt::Uninitialized);
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 151 + 89) % 256);
        QTest::newRow("random bytes") << noise << 1;
        QTest::newRow("Latin-1 value") << "[ftp]\nhost=a\n[unpacker]\npath=C:\\Configura\xe7\xe3o\n"_ba << 4;
        QTest::newRow("truncated UTF-8 sequence") << "[ftp]\nhost=a\xc3\n"_ba << 2;
        // 0xC0 0xAF would decode to "/" in a lax decoder, but UTF-8 forbids encodings longer than
        // needed.
        QTest::newRow("overlong encoding of a slash") << "[ftp]\nhost=a\xc0\xaf\n"_ba << 2;
        // A NUL is valid UTF-8 and is refused all the same. The _ba literal keeps the bytes after
        // it, where a plain C string would stop.
        QTest::newRow("NUL byte") << "[ftp]\nhost=a\0b\n"_ba << 2;
        QTest::newRow("UTF-16 with its byte-order mark") << "\xff\xfe[\0f\0t\0p\0]\0"_ba << 1;
        QTest::newRow("UTF-8 with its byte-order mark, accents and tabs")
            << "\xef\xbb\xbf[ftp]\nhost=a\t; servidor padr\xc3\xa3o\n"_ba << 0;
    }
    void notText()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, badLine);
        const DeploymentSettings s = loadDeploymentSettings(writeIni(QStringLiteral("text.ini"), content));
        // Checked before the status, since 0 is the answer for a good file and selects the branch
        // below.
        QCOMPARE(s.badLine, badLine);
        if (badLine == 0) {
            QVERIFY(s.usable());
            QCOMPARE(s.ftpHost, u"a"_s);
            return;
        }
        QCOMPARE(s.status, DeploymentSettings::Status::NotText);
        QVERIFY(!s.usable());
        QVERIFY(s.ftpHost.isEmpty());
    }

    // Scrambled values that decode: the forms the scrambling tool writes, a key alone (the empty
    // text), and every printable character.
    void scrambledValuesThatDecode_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("S3nh@;forte");
        QTest::newRow("accents and euro") << QStringLiteral("Ação€ü");
    }
    void scrambledValuesThatDecode()
    {
        QFETCH(QString, plain);
        // Key 0 is included: the reader accepts it, although the tool refuses to write it because
        // it changes nothing.
        for (int key = 0; key <= MaxScrambleKey; ++key) {
            // Scrambling works on code page bytes while the file is UTF-8 text, so the bytes
            // become a string again before iniValueText quotes them for the file. For the empty
            // text the value is the key digit alone.
            const QString value = zu::text::fromAnsi(scrambleAnsi(zu::text::toAnsi(plain), key));
            const QString path =
                writeIni(QStringLiteral("good.ini"), "[scripts]\npassword=" + iniValueText(value) + '\n');
            const DeploymentSettings s = loadDeploymentSettings(path);
            QVERIFY2(s.usable(), qPrintable(QString::number(key)));
            QCOMPARE(unscrambleSetting(s.scriptsPassword), plain);
        }
    }

    void whereTheFileIs()
    {
        // The variable may be inherited from the shell that started the tests, so it is cleared
        // before the default location is checked.
        qunsetenv("ZELTOUPDATE_INI");
        QCOMPARE(settingsFilePath(),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/zeltoupdate.ini"));
        const QString other = writeIni(QStringLiteral("other.ini"), "[ftp]\nuser=x\n");
        qputenv("ZELTOUPDATE_INI", other.toLocal8Bit());
        QCOMPARE(settingsFilePath(), other);
        // Called without a path, the loader must follow the same override as settingsFilePath.
        QCOMPARE(loadDeploymentSettings().ftpUser, QStringLiteral("x"));
        // The environment belongs to the whole process and would otherwise carry the override into
        // later tests.
        qunsetenv("ZELTOUPDATE_INI");
    }

    // The tool's output pasted after "password=" must read back, through the program's own reader,
    // as the scrambled value that unscrambles to the plain one.
    void toolOutputReadsBack_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<int>("key");
        QTest::addColumn<char>("expectedByte"); // a byte the scrambled form must hold
        // Each plain text is picked so that one byte lands on a troublesome character. With key 1
        // the shift is 7: "4" is 0x34 and becomes 0x3B, the semicolon that starts a comment.
        QTest::newRow("semicolon") << QStringLiteral("pass4word") << 1 << ';';
        QTest::newRow("comma") << QStringLiteral("a%b") << 1 << ',';
        // Sums wrap at 256. With key 9 the shift is 63, or 0x3F, so 0xE3 becomes 0x122 and is kept
        // as 0x22, the double quote.
        QTest::newRow("double quote") << QStringLiteral("senhã") << 9 << '"';
        QTest::newRow("backslash") << QStringLiteral("XU1") << 1 << '\\';
        QTest::newRow("equals sign") << QStringLiteral("x6") << 1 << '=';
        QTest::newRow("byte above 0x7F") << QStringLiteral("café") << 1 << '\xF0';
        QTest::newRow("euro byte 0x80") << QStringLiteral("y") << 1 << '\x80';
        QTest::newRow("undefined byte 0x81") << QStringLiteral("z") << 1 << '\x81';
        // 0xF9 plus 7 wraps to 0, and "*" becomes "1". A hex escape for the NUL without a fixed
        // end would swallow that digit.
        QTest::newRow("NUL before a hex digit") << QStringLiteral("ù*") << 1 << '\0';
        QTest::newRow("line break") << QStringLiteral("ËË") << 9 << '\n';
        QTest::newRow("trailing blank") << QStringLiteral("abá") << 9 << ' ';
        QTest::newRow("all together") << QStringLiteral("ãüíõÿ Ação") << 9 << ';';
    }
    void toolOutputReadsBack()
    {
        QFETCH(QString, plain);
        QFETCH(int, key);
        QFETCH(char, expectedByte);
        // Guards the table itself: a row whose text no longer yields its troublesome byte would
        // pass without testing anything.
        QVERIFY(scrambleAnsi(zu::text::toAnsi(plain), key).contains(expectedByte));

        const ToolRun run = runTool({QStringLiteral("--key"), QString::number(key), plain});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.isEmpty());
        QVERIFY(run.out.endsWith('\n'));
        const QByteArray text = run.out.chopped(1);
        // The value must fit on one line even when a scrambled byte is a line feed, so that byte
        // has to come out escaped.
        QVERIFY(!text.contains('\n'));

        const DeploymentSettings s = loadDeploymentSettings(
            writeIni(QStringLiteral("tool.ini"), "[scripts]\nhost=h\npassword=" + text + "\nuser=u\n"));
        QVERIFY(s.ok());
        // Compared as bytes before decoding, so an error in quoting shows up apart from an error
        // in unscrambling.
        QCOMPARE(zu::text::toAnsi(s.scriptsPassword), scrambleAnsi(zu::text::toAnsi(plain), key));
        QCOMPARE(unscrambleSetting(s.scriptsPassword), plain);
        // Neighbouring keys are untouched by whatever the quoting did.
        QCOMPARE(s.scriptsHost, QStringLiteral("h"));
        QCOMPARE(s.scriptsUser, QStringLiteral("u"));

        // Decoding is given the quoted INI form exactly as printed, so the tool has to undo its
        // own quoting first. The key is not passed, as it is the first character of the value.
        const ToolRun decoded = runTool({QStringLiteral("--decode"), QString::fromUtf8(text)});
        QCOMPARE(decoded.exitCode, 0);
        QCOMPARE(QString::fromUtf8(decoded.out), plain + u'\n');
    }

    void toolRandomKey()
    {
        const QString plain = QStringLiteral("segredo");
        // Without --key the tool picks one itself, from 1 to 9.
        const ToolRun run = runTool({plain});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.endsWith('\n'));
        // Only the line end goes: with key 7 the last letter becomes U+00A0, which trimmed() drops.
        const QString scrambled = QString::fromUtf8(run.out.chopped(1));
        QVERIFY(scrambled[0] >= u'1' && scrambled[0] <= u'9');
        QVERIFY(!scrambled.contains(plain));
        // The output can be unscrambled without an INI reader in between: these letters, moved by
        // 7 to 63, land between 0x6B and 0xB2, clear of quotes, commas, semicolons and
        // backslashes.
        QCOMPARE(unscrambleSetting(scrambled), plain);
    }

    void toolWide()
    {
        // U+0416 is outside the 8-bit code page, which is what --wide is for, and U+FFFF is the
        // largest 16-bit unit, the edge for arithmetic on units.
        const QString plain = QStringLiteral("Senha \u0416\uFFFF");
        const ToolRun run =
            runTool({QStringLiteral("--wide"), QStringLiteral("--key"), QStringLiteral("4"), plain});
        QCOMPARE(run.exitCode, 0);
        const QString scrambled = QString::fromUtf8(run.out.chopped(1));
        QCOMPARE(scrambled, scrambleWide(plain, 4));
        const ToolRun decoded = runTool({QStringLiteral("--decode"), QStringLiteral("--wide"), scrambled});
        QCOMPARE(decoded.exitCode, 0);
        QCOMPARE(QString::fromUtf8(decoded.out.chopped(1)), plain);
    }

    void toolValueStartingWithDash()
    {
        // The "--" ends the options; without it "-x" would be read as one.
        const ToolRun run = runTool(
            {QStringLiteral("--key"), QStringLiteral("1"), QStringLiteral("--"), QStringLiteral("-x")});
        QCOMPARE(run.exitCode, 0);
        // The key digit comes first, then "-" (0x2D) plus 7 gives "4" and "x" (0x78) plus 7 gives
        // 0x7F.
        QCOMPARE(run.out, QByteArray("14\x7f\n"));
    }

    void toolBadUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no value") << QStringList{};
        QTest::newRow("key 0 would leave it in the clear") << QStringList{u"--key"_s, u"0"_s, u"x"_s};
        QTest::newRow("key 10") << QStringList{u"--key"_s, u"10"_s, u"x"_s};
        QTest::newRow("key a letter") << QStringList{u"--key"_s, u"k"_s, u"x"_s};
        QTest::newRow("key without digit") << QStringList{u"x"_s, u"--key"_s};
        QTest::newRow("key twice") << QStringList{u"--key"_s, u"1"_s, u"--key"_s, u"2"_s, u"x"_s};
        QTest::newRow("key with decode") << QStringList{u"--decode"_s, u"--key"_s, u"1"_s, u"1x"_s};
        QTest::newRow("unknown option") << QStringList{u"--ansi"_s, u"x"_s};
        QTest::newRow("two values") << QStringList{u"x"_s, u"y"_s};
        // The same letter that --wide accepts in toolWide must be refused here rather than
        // replaced by a substitute, which could not be decoded back.
        QTest::newRow("beyond the 8-bit code page") << QStringList{u"--key"_s, u"1"_s, u"senha\u0416"_s};
    }
    void toolBadUsage()
    {
        QFETCH(QStringList, arguments);
        const ToolRun run = runTool(arguments);
        // Exit code 2 means the tool itself rejected the arguments. Standard output has to stay
        // empty, so that nothing can be pasted into a settings file by mistake, and the
        // explanation is a single line on the error channel.
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(run.err.endsWith('\n'));
    }
};

// Creates a QCoreApplication without a GUI, which whereTheFileIs needs for applicationDirPath. The
// .moc file is included after it because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
