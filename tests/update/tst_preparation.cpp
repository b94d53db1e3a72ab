// The update window's preparation against a real MariaDB scripts server and embedded Firebird
// databases, with the operator scripted.
#include "forms/form1.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "tests/support/firebirdfixture.h"
#include "tests/support/mariadbfixture.h"
#include "tests/support/testmain.h"
#include "update/databaseentry.h"
#include "update/frmzeltoupdate.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>

#include <optional>

using zu::settings::DeploymentSettings;

namespace {

// A failed check leaves only this helper, not the test that called it. The file is closed on
// return, so a form created afterwards reads the full content.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The first line of Vostrane.INI: 14 characters the managed system uses, then the entry.
QByteArray iniNaming(const QString& entry)
{
    // "[BANCO]" and "DADOS=1" are seven characters each, so the entry begins at index 14. It is
    // written as UTF-8 while databaseEntry() reads an 8-bit code page, so this helper suits ASCII
    // entries. The second line must never reach the entry.
    return QByteArray("[BANCO]DADOS=1") + entry.toUtf8() + "\r\nOUTRA=2\r\n";
}

// Finds a widget by its object name. The result is null when the name or the type does not fit,
// and the callers use it unchecked, so renaming a widget in the form crashes these tests rather
// than failing them.
template <typename T> T* child(QWidget& form, const char* name)
{
    return form.findChild<T*>(QLatin1StringView(name));
}

} // namespace

class PreparationTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test, so both database servers are shared by all rows. The
    // Firebird fixture has to exist first, because the alias and definition files are written into
    // its folder.
    void initTestCase()
    {
        m_firebird.emplace();
        m_mariadb.emplace();
        // An alias file as a site that used BDE aliases writes it.
        m_aliases = m_firebird->folder() + QStringLiteral("/aliases.ini");
        // BASE leads to the real database and PERDIDA to a file that is never created. Passing
        // both paths in one arg() call replaces the markers in a single pass, so a path containing
        // "%2" would not be filled in again.
        writeFile(m_aliases,
                  QStringLiteral("[BASE]\nUSER NAME=SYSDBA\nSERVER NAME=%1\n[PERDIDA]\nSERVER NAME=%2\n")
                      .arg(m_firebird->databasePath(), m_firebird->folder() + QStringLiteral("/nada.fdb"))
                      .toUtf8());
        // Connection definitions as the database layer's FDConnectionDefs.ini holds them.
        m_definitions = m_firebird->folder() + QStringLiteral("/FDConnectionDefs.ini");
        // The first section names a missing file, so a reader that takes the first definition
        // instead of the one asked for would fail the "definition" row of ready().
        writeFile(m_definitions, QStringLiteral("[Outra]\r\nDriverID=FB\r\nDatabase=/nada.fdb\r\n"
                                                "[Tarvessimoro_FB]\r\nDriverID=FB\r\nDatabase=%1\r\n"
                                                "User_Name=SYSDBA\r\n")
                                     .arg(m_firebird->databasePath())
                                     .toUtf8());
    }

    // Sets up an arrangement in which preparation succeeds. Each test then spoils or changes one
    // thing, so everything it may touch is rebuilt here.
    void init()
    {
        // A fresh operator drops the recorded messages and also the onMessage hook, which may
        // refer to local variables of a test that has ended.
        testOperator() = ScriptedOperator();
        m_folder.emplace();
        QVERIFY(QDir::setCurrent(m_folder->path()));
        writeFile(QStringLiteral("Vostrane.exe"), "MZ old");
        writeFile(QStringLiteral("Vostrane.INI"), iniNaming(m_firebird->databasePath()));
        // The failures rows change the port and the unpacker path, so the settings start again
        // from their defaults. They are built in memory, not loaded, which is why the status is
        // set by hand.
        m_settings = DeploymentSettings();
        m_settings.status = DeploymentSettings::Status::Ok;
        m_settings.scriptsHost = zu::test::MariaDbFixture::host();
        m_settings.scriptsPort = m_mariadb->port();
        // Stored as the deployment tool writes them: scrambled in the 8-bit form.
        m_settings.scriptsUser =
            zu::text::fromAnsi(zu::settings::scrambleAnsi(m_mariadb->user().toLatin1(), 3));
        m_settings.scriptsPassword =
            zu::text::fromAnsi(zu::settings::scrambleAnsi(m_mariadb->password().toLatin1(), 5));
        m_settings.localUser = QStringLiteral("SYSDBA");
        m_settings.winrarDownloadUrl = QStringLiteral("https://downloads.example/winrar");
        m_settings.aliasesBde = m_aliases;
        m_settings.aliasesConnectionDefinitions = m_definitions;
    }

    void cleanup()
    {
        // The current folder has to be left before it is deleted.
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
        m_folder.reset();
    }

    void failures_data()
    {
        // The last column tells how far preparation got. The label changes only after the
        // unpacker, the executable and the settings file have been found, so it keeps its first
        // text in the first three rows.
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<QStringList>("expected"); // messages; "*" at the end: starts with
        QTest::addColumn<bool>("label9Green");

        QTest::newRow("no unpacker")
            << QStringLiteral("no unpacker")
            << QStringList{QStringLiteral(
                   "Favor fazer a instalação do Winrar Primeiro. Voce será redirecionado para o download.")}
            << false;
        QTest::newRow("no executable")
            << QStringLiteral("no exe")
            << QStringList{QStringLiteral("Arquivo Vostrane.exe não encontrado nesta pasta que você executou "
                                          "o atualiza_morvessa.exe")}
            << false;
        QTest::newRow("no settings file")
            << QStringLiteral("no ini")
            << QStringList{QStringLiteral("Arquivo Vostrane.ini não encontrado nesta pasta que você executou "
                                          "o atualiza_morvessa.exe")}
            << false;
        // The entry is written in lower case, and the message shows it in upper case.
        QTest::newRow("unknown alias")
            << QStringLiteral("alias nosuch")
            << QStringList{QStringLiteral("Alias NOSUCH do BDE não encontrado.")} << true;
        // The first line is just "[BANCO]", seven characters where more than fourteen are needed.
        // The entry is therefore empty, and a second message follows with a blank alias name,
        // hence its two spaces.
        QTest::newRow("first line too short")
            << QStringLiteral("short line")
            << QStringList{QStringLiteral("Parametros incorretos para procurar dados da base de dados."),
                           QStringLiteral("Alias  do BDE não encontrado.")}
            << true;
        QTest::newRow("scripts server unreachable")
            << QStringLiteral("no mysql")
            << QStringList{QStringLiteral("Conexão com o MYSQL da internet não localizado.")} << true;
        // The texts in this row and the next are only placeholders: the real messages contain the
        // fixture's folder, known at run time, so failures() builds them itself.
        QTest::newRow("alias to a missing file")
            << QStringLiteral("alias perdida") << QStringList{QStringLiteral("ALIAS PERDIDA")} << true;
        QTest::newRow("missing database file")
            << QStringLiteral("missing file") << QStringList{QStringLiteral("MISSING FILE")} << true;
    }
    void failures()
    {
        QFETCH(QString, arrange);
        QFETCH(QStringList, expected);
        QFETCH(bool, label9Green);

        // Neither the file nor its folder "sem" exists.
        const QString missing = m_firebird->folder() + QStringLiteral("/sem/Nada.fdb");
        // Every arrangement is made before the form is created, so the form meets the spoiled
        // state from the start.
        if (arrange == QLatin1String("no unpacker"))
            m_settings.unpackerPath = QStringLiteral("/nonexistent/unar");
        else if (arrange == QLatin1String("no exe"))
            QVERIFY(QFile::remove(QStringLiteral("Vostrane.exe")));
        else if (arrange == QLatin1String("no ini"))
            QVERIFY(QFile::remove(QStringLiteral("Vostrane.INI")));
        else if (arrange == QLatin1String("alias nosuch"))
            writeFile(QStringLiteral("Vostrane.INI"), iniNaming(QStringLiteral("nosuch")));
        else if (arrange == QLatin1String("short line"))
            writeFile(QStringLiteral("Vostrane.INI"), "[BANCO]\r\nDADOS=x\r\n");
        else if (arrange == QLatin1String("no mysql"))
            m_settings.scriptsPort = 1; // nothing listens there
        else if (arrange == QLatin1String("alias perdida"))
            writeFile(QStringLiteral("Vostrane.INI"), iniNaming(QStringLiteral("perdida")));
        else if (arrange == QLatin1String("missing file"))
            writeFile(QStringLiteral("Vostrane.INI"), iniNaming(missing));

        Tfrmzeltoupdate form(testOperator(), m_settings);
        showConfirmed(form);
        // The form closes itself from the event loop, which this macro keeps running while it
        // waits.
        QTRY_VERIFY(!form.isVisible());

        const QStringList& shown = testOperator().messages;
        if (arrange == QLatin1String("alias perdida")) {
            // The alias name is shown in upper case but the path as the alias file has it.
            QCOMPARE(shown,
                     QStringList{QStringLiteral("Alias PERDIDA encontrado, mas arquivo apontado por ele ") +
                                 m_firebird->folder() + QStringLiteral("/nada.fdb não foi encontrado.")});
        } else if (arrange == QLatin1String("missing file")) {
            QCOMPARE(shown.size(), 1);
            // Here the location itself is shown in upper case. Only the head of the message is
            // compared, because the rest is the database engine's wording.
            const QString head = QStringLiteral("Arquivo ") + missing.toUpper() +
                                 QStringLiteral(" impossível de carregar.\r\r");
            QVERIFY2(shown[0].startsWith(head), qPrintable(shown[0]));
            QVERIFY(shown[0].size() > head.size()); // the engine's own text follows
        } else {
            QCOMPARE(shown, expected);
        }
        // Without an unpacker the operator is also sent to the configured download page, exactly
        // once.
        if (arrange == QLatin1String("no unpacker"))
            QCOMPARE(testOperator().addresses, QStringList{m_settings.winrarDownloadUrl});
        // With no program or no settings file there is nothing to update, so the start button must
        // be disabled.
        if (arrange == QLatin1String("no exe") || arrange == QLatin1String("no ini"))
            QVERIFY(!child<QPushButton>(form, "Button1")->isEnabled());
        // "Label7" is the text the label starts with, so finding it means that preparation stopped
        // before touching the label.
        QCOMPARE(child<QLabel>(form, "Label9")->text(),
                 label9Green ? QStringLiteral("Vostrane.exe - Será atualizado") : QStringLiteral("Label7"));
    }

    // The message must appear over a visible form. The form then closes later from the event loop
    // and not within show().
    void closesOnlyAfterTheMessage()
    {
        QVERIFY(QFile::remove(QStringLiteral("Vostrane.INI")));
        Tfrmzeltoupdate form(testOperator(), m_settings);
        bool visibleWhileShown = false;
        // The hook runs inside showMessage(), so it sees the form as the operator would. It holds
        // references to local variables, and the init() of the next test discards it.
        testOperator().onMessage = [&form, &visibleWhileShown](const QString&) {
            visibleWhileShown = form.isVisible();
        };
        showConfirmed(form);
        QVERIFY(visibleWhileShown);
        // Still visible here because no event loop has run since show() returned. The wait below
        // lets the pending close happen.
        QVERIFY(form.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 1000);
    }

    // The gate's Tag is left alone, unlike in showConfirmed(). The form must then close without a
    // message, a listed database or a changed label, and aguarde() must be false.
    void unconfirmedGateDoesNothing()
    {
        Tfrmzeltoupdate form(testOperator(), m_settings);
        auto* gate = new TForm1(testOperator());
        form.setGate(gate);
        form.show();
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(testOperator().messages.isEmpty());
        QCOMPARE(child<QLabel>(form, "Label9")->text(), QStringLiteral("Label7"));
        QCOMPARE(child<QListWidget>(form, "CheckListBox1")->count(), 0);
        QVERIFY(!form.aguarde());
    }

    // Each row is another way to reach the same ready state: a plain path, an alias from either
    // file, a program present only as Vostrane.old, and a path whose letter case matters.
    void ready_data()
    {
        QTest::addColumn<QString>("entryKind");
        QTest::newRow("location") << QStringLiteral("location");
        QTest::newRow("alias") << QStringLiteral("alias");
        QTest::newRow("alias of a connection definition") << QStringLiteral("definition");
        QTest::newRow("old executable stands in") << QStringLiteral("old only");
        QTest::newRow("location in its own letter case") << QStringLiteral("mixed case");
    }
    void ready()
    {
        QFETCH(QString, entryKind);
        QString entry = m_firebird->databasePath();
        if (entryKind == QLatin1String("alias")) {
            // The section is called BASE, so the lookup has to ignore case.
            entry = QStringLiteral("base");
        } else if (entryKind == QLatin1String("definition")) {
            entry = QStringLiteral("Tarvessimoro_FB");
        } else if (entryKind == QLatin1String("old only")) {
            // With only the set-aside copy present, preparation must still succeed instead of
            // reporting a missing executable.
            QVERIFY(QFile::rename(QStringLiteral("Vostrane.exe"), QStringLiteral("Vostrane.old")));
        } else if (entryKind == QLatin1String("mixed case")) {
            // Upper-casing this location would name a file that does not exist.
            entry = m_firebird->createDatabase(QStringLiteral("Base Mista.Fdb"));
        }
        // Blanks before the entry and a blank and a tab after it have to be trimmed, since the
        // list item is later compared with the bare entry.
        writeFile(QStringLiteral("Vostrane.INI"),
                  iniNaming(QStringLiteral("  ") + entry + QStringLiteral(" \t")));

        Tfrmzeltoupdate form(testOperator(), m_settings);
        showConfirmed(form);
        // Preparation has finished when show() returns, so the results can be checked without
        // waiting. On failure the messages are printed, which tells which step went wrong.
        QVERIFY2(testOperator().messages.isEmpty(),
                 qPrintable(testOperator().messages.join(QLatin1Char('|'))));
        auto* list = child<QListWidget>(form, "CheckListBox1");
        auto* button = child<QPushButton>(form, "Button1");
        QCOMPARE(child<QStatusBar>(form, "StatusBar1")->currentMessage(),
                 QStringLiteral("Clique em Atualizar agora ou pressione <ENTER>."));
        QCOMPARE(list->count(), 1);
        // The list shows the entry as written, so an alias appears as "base" and not as the
        // location behind it.
        QCOMPARE(list->item(0)->text(), entry);
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);
        QCOMPARE(child<QLabel>(form, "Label9")->text(), QStringLiteral("Vostrane.exe - Será atualizado"));
        QVERIFY(form.isVisible());
        // Enter starts the update only while the button has the focus.
        QCOMPARE(form.focusWidget(), button);
        // The outcome of saving is ignored. With ZELTO_BINARY_DIR unset the path is relative, and
        // the picture goes into the temporary folder.
        if (entryKind == QLatin1String("location")) // kept for a look, not compared
            form.grab().save(
                QDir(qEnvironmentVariable("ZELTO_BINARY_DIR")).filePath(QStringLiteral("update-ready.png")));

        // Enter on the focused button starts the run.
        // The run itself is another test's business.
        QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        // The spy is itself a connection to the signal, so it must be created after the disconnect
        // above or it would be cut off too and count nothing.
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(clicked.count(), 1);
        form.close();
    }

    // These rows give databaseEntry() raw lines, without files or a form.
    void firstLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("entry");
        QTest::newRow("empty") << QByteArray() << QString();
        // Exactly 14 characters leave nothing for the entry, the same result as an empty line.
        QTest::newRow("fourteen characters") << QByteArray("12345678901234") << QString();
        // A control character at the end is trimmed like the blanks and the tab.
        QTest::newRow("entry trimmed") << QByteArray("12345678901234  c:\\dados\\base.fdb \t\x01")
                                       << QStringLiteral("c:\\dados\\base.fdb");
        QTest::newRow("kept as read")
            << QByteArray("12345678901234BASE.GDB.BAK") << QStringLiteral("BASE.GDB.BAK");
        // The 14 leading characters and 299 letters make 313, so "b" is character 314 and is kept
        // while "c" is dropped. An entry thus has at most 300 characters.
        QTest::newRow("cut after 314") << QByteArray("12345678901234") + QByteArray(299, 'a') + "bc"
                                       << QString(299, QLatin1Char('a')) + QLatin1Char('b');
        // The bytes C7 and C3 are one letter each here. Read as UTF-8 they would not be valid
        // text.
        QTest::newRow("8-bit code page") << QByteArray("12345678901234\xc7\xc3O") << QStringLiteral("ÇÃO");
    }
    void firstLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, entry);
        QCOMPARE(databaseEntry(line), entry);
    }

    void firstLineStopsAtTheLineBreak()
    {
        // A lone carriage return ends the line too, not only a line feed.
        writeFile(QStringLiteral("x.ini"), "first\rsecond\n");
        QCOMPARE(readFirstLine(QStringLiteral("x.ini")), QByteArray("first"));
        // The length is given because the text begins with a zero byte, at which a plain C string
        // would end. All 10 bytes must come back: neither that byte nor other binary content ends
        // the line.
        writeFile(QStringLiteral("y.ini"), QByteArray("\0\xff\x10garbage", 10));
        QCOMPARE(readFirstLine(QStringLiteral("y.ini")).size(), 10);
    }

    void folderNamedLikeTheSettingsFile()
    {
        // Only a file counts as the settings file.
        QVERIFY(QFile::remove(QStringLiteral("Vostrane.INI")));
        // The folder takes the very name of the file just removed, so a check for mere existence
        // would be fooled.
        QVERIFY(QDir().mkdir(QStringLiteral("Vostrane.INI")));
        writeFile(QStringLiteral("Vostrane.INI/x"), "x");
        Tfrmzeltoupdate form(testOperator(), m_settings);
        showConfirmed(form);
        // The message has been recorded by the time show() returns, while the closing of the form
        // has to be waited for.
        QCOMPARE(testOperator().messages,
                 QStringList{QStringLiteral("Arquivo Vostrane.ini não encontrado nesta pasta que você "
                                            "executou o atualiza_morvessa.exe")});
        QTRY_VERIFY(!form.isVisible());
    }

private:
    // Tag 1 marks the gate as confirmed. The gate must be set before show(), because showing the
    // form is what starts the preparation.
    void showConfirmed(Tfrmzeltoupdate& form)
    {
        auto* gate = new TForm1(testOperator());
        gate->Tag = 1;
        form.setGate(gate);
        form.show();
    }

    // Optionals let the fixtures start in initTestCase(), when Qt Test is already running, and not
    // in the constructor of the test object.
    std::optional<zu::test::FirebirdFixture> m_firebird;
    std::optional<zu::test::MariaDbFixture> m_mariadb;
    std::optional<QTemporaryDir> m_folder;
    // Rebuilt by init() for each row. A test that changes it must do so before it creates the
    // form.
    DeploymentSettings m_settings;
    QString m_aliases;
    QString m_definitions;
};

// This main() creates the scripted operator and the application before the test object, so
// testOperator() is valid in every test and the fixtures are destroyed while the application still
// exists.
ZELTO_TEST_MAIN(PreparationTest)
#include "tst_preparation.moc"
