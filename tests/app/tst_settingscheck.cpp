// The settings file checked at start: one box naming the file and every bad key, or nothing; a
// refusal is written to the run's log as well.
#include "app/settingscheck.h"
#include "platform/log/runlog.h"
#include "platform/settings/settings.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// Writes a settings file for each row, loads it, and passes the result to settingsUsable() with
// the scripted operator in place of a real message box. A row lists the texts a refusal must and
// must not contain; no required text means that the start is allowed. Box and log are then
// compared with that list, so a row needs no code of its own. Every row has its own temporary
// folder, which is also the working folder while the check runs, because the log is written there.
class SettingsCheckTest : public QObject
{
    Q_OBJECT

private slots:
    // The operator is shared by the whole program, so messages of the row before would otherwise
    // be counted in this one.
    void init() { testOperator() = ScriptedOperator(); }

    // The texts are looked for as parts of the box, so a row names only what it is about and the
    // box may say more. Line numbers in the rows count every line of the file, the four of `hosts`
    // included.
    void startRefusedOrAllowed_data()
    {
        QTest::addColumn<QString>("kind"); // "file", "missing" or "folder"
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("named");   // texts the box must hold besides the path; empty: no box
        QTest::addColumn<QStringList>("unnamed"); // texts it must not hold
        QTest::addColumn<QByteArray>("updateConfig"); // atualiza.cfg of the working folder; null: none
        // What the run needs in every file below unless a row is about it.
        const QByteArray hosts = "[ftp]\nhost=ftp\n[scripts]\nhost=db\n";

        QTest::newRow("missing") << u"missing"_s << QByteArray() << QStringList{u"não encontrado"_s}
                                 << QStringList{} << QByteArray();
        // A folder in the file's place exists but cannot be opened for reading, whatever rights
        // the test's account has.
        QTest::newRow("unreadable (a folder)")
            << u"folder"_s << QByteArray() << QStringList{u"ler"_s} << QStringList{} << QByteArray();
        QTest::newRow("malformed") << u"file"_s << "[scripts\nhost=db\n"_ba
                                   << QStringList{u"formato inválido"_s} << QStringList{} << QByteArray();
        QTest::newRow("port 0") << u"file"_s << "[scripts]\nport=0\n"_ba
                                << QStringList{u"scripts/port"_s, u"\"0\""_s, u"1 a 65535"_s} << QStringList{}
                                << QByteArray();
        // Just as the row before tries the value below 1, this one tries a value above 65535, the
        // highest TCP port.
        QTest::newRow("port 70000") << u"file"_s << "[scripts]\nport=70000\n"_ba
                                    << QStringList{u"scripts/port"_s, u"\"70000\""_s} << QStringList{}
                                    << QByteArray();
        // The password is never repeated, scrambled or not.
        QTest::newRow("scrambled value that does not decode")
            << u"file"_s << "[scripts]\nhost=db\npassword=segredo\n"_ba
            << QStringList{u"scripts/password"_s, u"dígito da chave"_s}
            << QStringList{u"segredo"_s, u"egredo"_s} << QByteArray();
        // Four bad keys in three sections, all wanted in one box: the check may not end at the
        // first. Wrong plain values are quoted back, but for the password only its key is
        // expected.
        QTest::newRow("every bad key in the one box")
            << u"file"_s
            << "[ftp]\ntls=sim\nstall_timeout=dois\n[local]\npassword=9@\n[unpacker]\ntimeout=-5\n"_ba
            << QStringList{u"ftp/tls"_s,  u"\"sim\""_s,        u"ftp/stall_timeout"_s,
                           u"\"dois\""_s, u"local/password"_s, u"unpacker/timeout"_s}
            << QStringList{} << QByteArray();
        QTest::newRow("unknown key accepted")
            << u"file"_s << "[ftp]\nhost=ftp\ncolour=blue\n[scripts]\nhost=db\n[extra]\nx=1\n"_ba
            << QStringList{} << QStringList{} << QByteArray();
        // A key with nothing after the "=" counts as not given, so it is neither a bad number nor
        // a bad yes/no value.
        QTest::newRow("empty optional keys take their defaults")
            << u"file"_s
            << "[ftp]\nhost=ftp\nconnect_timeout=\ntls=\n[scripts]\nhost=db\nport=\n[trust]\npublic_key=\n"_ba
            << QStringList{} << QStringList{} << QByteArray();
        QTest::newRow("comments, CR LF ends and a byte-order mark")
            << u"file"_s << "\xEF\xBB\xBF; configuração\r\n[ftp]\r\nhost=ftp\r\n[scripts]\r\nhost=db\r\n"_ba
            << QStringList{} << QStringList{} << QByteArray();

        // Ambiguous: the last of two values would silently win (an empty key turns the check off).
        QTest::newRow("public key given twice, then empty")
            << u"file"_s
            << hosts +
                   "[trust]\npublic_key=RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n; mais\npublic_key=\n"_ba
            << QStringList{u"trust/public_key"_s, u"mais de uma vez"_s, u"linhas 6 e 8"_s} << QStringList{}
            << QByteArray();
        QTest::newRow("key repeated in a second block of the same section, other letter case")
            << u"file"_s << hosts + "[unpacker]\ntimeout=10\n[ftp]\nHOST=outro\n"_ba
            << QStringList{u"ftp/host"_s, u"linhas 2 e 8"_s} << QStringList{} << QByteArray();
        // The section is part of a key's identity. The second [ftp] block is no fault either, as
        // it adds a key that the first does not have.
        QTest::newRow("same key in two sections is no repetition")
            << u"file"_s << hosts + "[local]\nuser=root\n[ftp]\nuser=atualizacao\n"_ba << QStringList{}
            << QStringList{} << QByteArray();
        QTest::newRow("a continued value is not a key") << u"file"_s << hosts + "[ftp]\nuser=a\\\nhost=b\n"_ba
                                                        << QStringList{} << QStringList{} << QByteArray();

        // Not text: refused at the first line that is not UTF-8, before any value is used.
        QByteArray noise(512, Qt::Uninitialized);
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 151 + 89) % 256);
        QTest::newRow("random bytes")
            << u"file"_s << noise << QStringList{u"UTF-8"_s, u"linha 1"_s} << QStringList{} << QByteArray();
        // The bytes E7 and E3 are ç and ã in Latin-1. In UTF-8, E7 must be followed by a
        // continuation byte, which E3 is not.
        QTest::newRow("a value in an 8-bit code page")
            << u"file"_s << hosts + "[unpacker]\npath=C:\\Configura\xe7\xe3o\\unar.exe\n"_ba
            << QStringList{u"UTF-8"_s, u"linha 6"_s} << QStringList{} << QByteArray();
        // A NUL is formally valid UTF-8, yet it must be refused like the other non-text bytes. The
        // _ba literal knows its length, so the text after the NUL is kept.
        QTest::newRow("a NUL byte") << u"file"_s << hosts + "[local]\nuser=ro\0ot\n"_ba
                                    << QStringList{u"UTF-8"_s, u"linha 6"_s} << QStringList{} << QByteArray();

        // Keys the run cannot do without.
        QTest::newRow("empty file") << u"file"_s << QByteArray()
                                    << QStringList{u"ftp/host"_s, u"scripts/host"_s} << QStringList{}
                                    << QByteArray();
        // Here atualiza.cfg holds a host as well, which must not stand in for the missing scripts
        // host.
        QTest::newRow("no scripts host") << u"file"_s << "[ftp]\nhost=ftp\n[scripts]\nport=3307\n"_ba
                                         << QStringList{u"scripts/host"_s, u"falta"_s}
                                         << QStringList{u"ftp/host"_s} << "ftp.exemplo\n21\n"_ba;
        QTest::newRow("no FTP host anywhere")
            << u"file"_s << "[scripts]\nhost=db\n"_ba << QStringList{u"ftp/host"_s, u"atualiza.cfg"_s}
            << QStringList{u"scripts/host"_s} << QByteArray();
        // The first line is a blank and a CR LF, not nothing at all: it has to be trimmed before
        // it is judged empty.
        QTest::newRow("atualiza.cfg with an empty first line")
            << u"file"_s << "[scripts]\nhost=db\n"_ba << QStringList{u"ftp/host"_s} << QStringList{}
            << " \r\n21\r\n"_ba;
        QTest::newRow("FTP host from atualiza.cfg") << u"file"_s << "[scripts]\nhost=db\n"_ba << QStringList{}
                                                    << QStringList{} << "ftp.exemplo\r\n21\r\n"_ba;
    }
    // Builds the row's files, runs the check once and compares the answer, the box and the log.
    // For "missing" neither branch below creates anything at the path, but its folder exists, so
    // only the file itself is absent.
    void startRefusedOrAllowed()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, named);
        QFETCH(QStringList, unnamed);
        QFETCH(QByteArray, updateConfig);
        QTemporaryDir dir;
        const QString updateConfigPath = dir.filePath(u"atualiza.cfg"_s);
        // Null and empty differ here: a null array means that no atualiza.cfg is written, so its
        // absence is tested too.
        if (!updateConfig.isNull()) {
            QFile file(updateConfigPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(updateConfig);
        }
        const QString path = dir.filePath(u"conf/zeltoupdate.ini"_s);
        QVERIFY(QDir().mkpath(dir.filePath(u"conf"_s)));
        if (kind == u"folder"_s) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == u"file"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        // The log goes to the working folder.
        const QString previousFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const bool usable =
            settingsUsable(zu::settings::loadDeploymentSettings(path), testOperator(), updateConfigPath);
        // Closed before the file is read below and before the temporary folder is removed. The old
        // working folder comes back ahead of the comparisons, since a failing one returns at once
        // and would leave the program in a folder about to be deleted.
        zu::log::runLog().close();
        QVERIFY(QDir::setCurrent(previousFolder));
        QFile logFile(dir.filePath(u"zeltoupdate.log"_s));

        QCOMPARE(usable, named.isEmpty());
        if (named.isEmpty()) {
            QCOMPARE(testOperator().messages, QStringList{});
            // A start that is allowed leaves no trace: the log file is not even created.
            QVERIFY(!logFile.exists());
            return;
        }
        QCOMPARE(testOperator().messages.size(), 1);
        const QString box = testOperator().messages.first();
        // The path is shown in the system's own form, with backslashes on Windows, so the expected
        // text is converted likewise.
        QVERIFY2(box.contains(QDir::toNativeSeparators(path)), qPrintable(box));
        for (const QString& text : named)
            QVERIFY2(box.contains(text), qPrintable(text + u" not in: "_s + box));
        // For the password row this covers "segredo" and also "egredo", so a message that drops
        // only the first character of the value fails as well.
        for (const QString& text : unnamed)
            QVERIFY2(!box.contains(text), qPrintable(text + u" in: "_s + box));
        // The same refusal on one line of the log.
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(logFile.readAll());
        // One line end in all: even a refusal that names several keys must stay a single entry.
        QCOMPARE(log.count(u'\n'), 1);
        QVERIFY2(log.contains(u"Configuração: %1: recusada: "_s.arg(QDir::toNativeSeparators(path))),
                 qPrintable(log));
        for (const QString& text : named)
            QVERIFY2(log.contains(text), qPrintable(text + u" not in: "_s + log));
        // Nothing else: no address opened, no process end asked for (the caller returns the code).
        QVERIFY(testOperator().addresses.isEmpty());
        QCOMPARE(testOperator().exitCode, -1);
    }
};

ZELTO_TEST_MAIN(SettingsCheckTest)
#include "tst_settingscheck.moc"
