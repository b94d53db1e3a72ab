// The settings file checked at start: one box naming the file and every bad key, or nothing.
#include "app/settingscheck.h"
#include "platform/settings/settings.h"
#include "tests/support/testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

class SettingsCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { testOperator() = ScriptedOperator(); }

    void startRefusedOrAllowed_data()
    {
        QTest::addColumn<QString>("kind"); // "file", "missing" or "folder"
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("named");   // texts the box must hold besides the path; empty: no box
        QTest::addColumn<QStringList>("unnamed"); // texts it must not hold

        QTest::newRow("missing") << u"missing"_s << QByteArray() << QStringList{u"não encontrado"_s}
                                 << QStringList{};
        QTest::newRow("unreadable (a folder)")
            << u"folder"_s << QByteArray() << QStringList{u"ler"_s} << QStringList{};
        QTest::newRow("malformed") << u"file"_s << "[scripts\nhost=db\n"_ba
                                   << QStringList{u"formato inválido"_s} << QStringList{};
        QTest::newRow("port 0") << u"file"_s << "[scripts]\nport=0\n"_ba
                                << QStringList{u"scripts/port"_s, u"\"0\""_s, u"1 a 65535"_s}
                                << QStringList{};
        QTest::newRow("port 70000") << u"file"_s << "[scripts]\nport=70000\n"_ba
                                    << QStringList{u"scripts/port"_s, u"\"70000\""_s} << QStringList{};
        // The password is never repeated, scrambled or not.
        QTest::newRow("scrambled value that does not decode")
            << u"file"_s << "[scripts]\nhost=db\npassword=segredo\n"_ba
            << QStringList{u"scripts/password"_s, u"dígito da chave"_s}
            << QStringList{u"segredo"_s, u"egredo"_s};
        QTest::newRow("every bad key in the one box")
            << u"file"_s
            << "[ftp]\ntls=sim\nstall_timeout=dois\n[local]\npassword=9@\n[unpacker]\ntimeout=-5\n"_ba
            << QStringList{u"ftp/tls"_s,  u"\"sim\""_s,        u"ftp/stall_timeout"_s,
                           u"\"dois\""_s, u"local/password"_s, u"unpacker/timeout"_s}
            << QStringList{};
        QTest::newRow("unknown key accepted")
            << u"file"_s << "[ftp]\nhost=ftp\ncolour=blue\n[extra]\nx=1\n"_ba << QStringList{}
            << QStringList{};
        QTest::newRow("empty optional keys take their defaults")
            << u"file"_s << "[ftp]\nconnect_timeout=\ntls=\n[scripts]\nport=\n[trust]\npublic_key=\n"_ba
            << QStringList{} << QStringList{};
        QTest::newRow("empty file") << u"file"_s << QByteArray() << QStringList{} << QStringList{};
    }
    void startRefusedOrAllowed()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, named);
        QFETCH(QStringList, unnamed);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"conf/zeltoupdate.ini"_s);
        QVERIFY(QDir().mkpath(dir.filePath(u"conf"_s)));
        if (kind == u"folder"_s) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == u"file"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        const bool usable = settingsUsable(zu::settings::loadDeploymentSettings(path), testOperator());

        QCOMPARE(usable, named.isEmpty());
        if (named.isEmpty()) {
            QCOMPARE(testOperator().messages, QStringList{});
            return;
        }
        QCOMPARE(testOperator().messages.size(), 1);
        const QString box = testOperator().messages.first();
        QVERIFY2(box.contains(QDir::toNativeSeparators(path)), qPrintable(box));
        for (const QString& text : named)
            QVERIFY2(box.contains(text), qPrintable(text + u" not in: "_s + box));
        for (const QString& text : unnamed)
            QVERIFY2(!box.contains(text), qPrintable(text + u" in: "_s + box));
        // Nothing else: no address opened, no process end asked for (the caller returns the code).
        QVERIFY(testOperator().addresses.isEmpty());
        QCOMPARE(testOperator().exitCode, -1);
    }
};

ZELTO_TEST_MAIN(SettingsCheckTest)
#include "tst_settingscheck.moc"
