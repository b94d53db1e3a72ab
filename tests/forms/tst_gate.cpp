// The gate and the notice, driven as the operator would.
#include "forms/form1.h"
#include "forms/form2.h"
#include "scripts/scriptrules.h"
#include "tests/support/testmain.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Runs the gate modally, as start-up does, while `operate` acts on it from inside the loop.
int runGate(TForm1& gate, std::function<void()> operate)
{
    QTimer::singleShot(0, &gate, [&gate, operate = std::move(operate)] {
        // Keyboard shortcuts reach only the active window.
        gate.activateWindow();
        if (QTest::qWaitForWindowActive(&gate))
            operate();
    });
    // Never let a failed step leave the test waiting on the modal loop.
    QTimer::singleShot(10000, &gate, [&gate] { gate.hide(); });
    gate.exec();
    return gate.Tag;
}

} // namespace

class GateTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        testOperator() = ScriptedOperator();
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_folder->path()));
    }

    void continueNeedsBothBoxes_data()
    {
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("second");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("none ticked") << false << false << false;
        QTest::newRow("only local applications") << true << false << false;
        QTest::newRow("only terminals") << false << true << false;
        QTest::newRow("both ticked") << true << true << true;
    }
    void continueNeedsBothBoxes()
    {
        QFETCH(bool, first);
        QFETCH(bool, second);
        QFETCH(bool, enabled);
        TForm1 gate(testOperator());
        gate.show();
        auto* box1 = gate.findChild<QCheckBox*>(QStringLiteral("CheckBox1"));
        auto* box2 = gate.findChild<QCheckBox*>(QStringLiteral("CheckBox2"));
        auto* proceed = gate.findChild<QPushButton*>(QStringLiteral("BitBtn1"));
        QVERIFY(!proceed->isEnabled());
        // Tick both and clear again: the rule holds whichever way a box got its state.
        box1->click();
        box2->click();
        if (!first)
            box1->click();
        if (!second)
            box2->click();
        QCOMPARE(proceed->isEnabled(), enabled);
    }

    void continueConfirms()
    {
        TForm1 gate(testOperator());
        const int tag = runGate(gate, [&gate] {
            gate.findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->click();
            gate.findChild<QCheckBox*>(QStringLiteral("CheckBox2"))->click();
            QTest::keyClick(&gate, Qt::Key_C, Qt::AltModifier);
        });
        QCOMPARE(tag, 1);
        QVERIFY(testOperator().messages.isEmpty());
    }

    void leavingDeclines_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Sair") << QStringLiteral("click");
        QTest::newRow("Alt+S") << QStringLiteral("alt");
        QTest::newRow("close box") << QStringLiteral("close");
    }
    void leavingDeclines()
    {
        QFETCH(QString, how);
        TForm1 gate(testOperator());
        const int tag = runGate(gate, [&gate, how] {
            gate.findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->click();
            gate.findChild<QCheckBox*>(QStringLiteral("CheckBox2"))->click();
            if (how == QLatin1String("click"))
                gate.findChild<QPushButton*>(QStringLiteral("Button3"))->click();
            else if (how == QLatin1String("alt"))
                QTest::keyClick(&gate, Qt::Key_S, Qt::AltModifier);
            else
                gate.close();
        });
        QCOMPARE(tag, 0);
        QVERIFY(!gate.isVisible());
    }

    void savedScriptFiles_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("named");
        QTest::newRow("none") << QStringList{QStringLiteral("Vostrane.exe")} << QStringList{} << QString();
        QTest::newRow("order ignores case")
            << QStringList{QStringLiteral("SCRIPT_ERRO_b.TXT"), QStringLiteral("script_erro_A.txt")}
            << QStringList{} << QStringLiteral("script_erro_A.txt");
        QTest::newRow("a folder counts") << QStringList{} << QStringList{QStringLiteral("SCRIPT_ERRO_PASTA")}
                                         << QStringLiteral("SCRIPT_ERRO_PASTA");
        QTest::newRow("a name without a dot counts")
            << QStringList{QStringLiteral("SCRIPT_ERRO")} << QStringList{} << QStringLiteral("SCRIPT_ERRO");
        QTest::newRow("a file in a subfolder does not")
            << QStringList{QStringLiteral("sub/SCRIPT_ERRO_X.TXT")} << QStringList{QStringLiteral("sub")}
            << QString();
        QTest::newRow("hidden names are skipped")
            << QStringList{QStringLiteral(".SCRIPT_ERRO_X.TXT")} << QStringList{} << QString();
        QTest::newRow("the real name")
            << QStringList{QStringLiteral("SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 M-BASE.TXT")}
            << QStringList{} << QStringLiteral("SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 M-BASE.TXT");
    }
    void savedScriptFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QString, named);
        for (const QString& folder : folders)
            QVERIFY(QDir().mkpath(folder));
        for (const QString& file : files)
            touch(file);

        TForm1 gate(testOperator());
        QString shown;
        bool gateHidden = false;
        // The notice appears by itself 100 ms after the gate; the operator reads it and leaves.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* notice = qobject_cast<TForm2*>(QApplication::activeModalWidget());
            if (!notice)
                return;
            poll.stop();
            shown = notice->label1()->text();
            gateHidden = !gate.isVisible();
            notice->findChild<QPushButton*>(QStringLiteral("Button3"))->click();
        });
        poll.start(10);
        if (named.isEmpty()) {
            // No notice: the operator leaves the gate after a while.
            QTimer::singleShot(300, &gate, [&gate] { gate.close(); });
        }
        QTimer::singleShot(10000, &gate, [&gate] { gate.hide(); });
        gate.exec();
        QCOMPARE(gate.Tag, 0);
        if (named.isEmpty()) {
            QVERIFY(shown.isEmpty());
        } else {
            QCOMPARE(shown, QStringLiteral("SCRIPT EM EXECUÇÃO SALVO: ") + named);
            QVERIFY(gateHidden);
        }
    }

    void noticeCloses_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("Alt+C") << true;
        QTest::newRow("close box") << false;
    }
    void noticeCloses()
    {
        QFETCH(bool, byKeyboard);
        TForm2 notice(nullptr);
        QTimer::singleShot(0, &notice, [&notice, byKeyboard] {
            if (!byKeyboard) {
                notice.close();
                return;
            }
            notice.activateWindow();
            if (QTest::qWaitForWindowActive(&notice))
                QTest::keyClick(&notice, Qt::Key_C, Qt::AltModifier);
        });
        QTimer::singleShot(10000, &notice, [&notice] { notice.hide(); });
        QElapsedTimer clock;
        clock.start();
        notice.exec();
        QVERIFY(clock.elapsed() < 5000);
    }

    void fileSavedByTheRunnerIsFound_data()
    {
        QTest::addColumn<QString>("runEntry");
        QTest::newRow("alias") << QStringLiteral("M-BASE");
        QTest::newRow("server and Windows path") << QStringLiteral("M-srv:C:\\dados\\base.fdb");
        QTest::newRow("long path") << QStringLiteral("M-/") + QString(300, QLatin1Char('d')) +
                                          QStringLiteral(".fdb");
    }
    void fileSavedByTheRunnerIsFound()
    {
        QFETCH(QString, runEntry);
        const QString name = zu::scripts::savedScriptFileName(QDateTime::currentDateTime(), runEntry);
        touch(name);
        TForm1 gate(testOperator());
        QStringList names;
        gate.ListFiles(QStringLiteral("SCRIPT_ERRO*.*"), names);
        QCOMPARE(names, QStringList{name});
    }

    void unreadableFolderGivesNoNotice()
    {
        touch(QStringLiteral("SCRIPT_ERRO_X.TXT"));
        testOperator().failFileOp(ScriptedOperator::FileOp::FolderEntries);
        TForm1 gate(testOperator());
        QStringList names;
        gate.ListFiles(QStringLiteral("SCRIPT_ERRO*.*"), names);
        QVERIFY(names.isEmpty());
    }

    void wildcard_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("prefix and extension")
            << QStringLiteral("SCRIPT_ERRO_1.TXT") << QStringLiteral("SCRIPT_ERRO*.*") << true;
        QTest::newRow("no extension")
            << QStringLiteral("SCRIPT_ERRO") << QStringLiteral("SCRIPT_ERRO*.*") << true;
        QTest::newRow("letter case") << QStringLiteral("script_Erro.x") << QStringLiteral("SCRIPT_ERRO*.*")
                                     << true;
        QTest::newRow("other prefix")
            << QStringLiteral("XSCRIPT_ERRO.TXT") << QStringLiteral("SCRIPT_ERRO*.*") << false;
        QTest::newRow("shorter name")
            << QStringLiteral("SCRIPT_ERR") << QStringLiteral("SCRIPT_ERRO*.*") << false;
        QTest::newRow("brackets are plain")
            << QStringLiteral("SCRIPT_ERRO[1].TXT") << QStringLiteral("SCRIPT_ERRO*.*") << true;
        QTest::newRow("question mark") << QStringLiteral("A1.TXT") << QStringLiteral("A?.TXT") << true;
    }
    void wildcard()
    {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        QCOMPARE(matchesWildcard(name, pattern), matches);
    }

    // However long the saved file's name, every character is on the screen: the text wraps inside
    // the label, the label and the window grow for it, and no ink touches the label's sides.
    void noticeShowsTheWholeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("picture");
        QTest::newRow("short") << QStringLiteral("SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 M-BASE.TXT")
                               << QString();
        QTest::newRow("real working folder")
            << QStringLiteral(
                   "SCRIPT_ERRO_DT_15-12-2026_HR_22-38-48 M-_tmp_zp.ZVpb_loja_dados_VOSTRANE.FDB.TXT")
            << QString();
        QString blankless = QStringLiteral("SCRIPT_ERRO_DT_15-12-2026_HR_22-38-48_M-");
        for (int i = 0; blankless.size() < 196; ++i)
            blankless += QChar(u'A' + i % 26);
        QTest::newRow("200 characters without blanks")
            << blankless + QStringLiteral(".TXT") << QStringLiteral("notice-long.png");
    }
    void noticeShowsTheWholeName()
    {
        QFETCH(QString, name);
        QFETCH(QString, picture);
        const QString text = QStringLiteral("SCRIPT EM EXECUÇÃO SALVO: ") + name;
        TForm2 notice(nullptr);
        notice.label1()->setText(text);
        notice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        QLabel* label = notice.label1();
        QCOMPARE(label->text(), text);

        // The label lies inside the window, below the caption, clear of the button's column.
        const QRect place = label->geometry();
        QVERIFY(notice.rect().contains(place));
        QVERIFY(place.right() < notice.findChild<QPushButton*>(QStringLiteral("Button3"))->x());
        // Tall enough for the lines the text needs at this width.
        const QFontMetrics metrics(label->font());
        const int lines = (metrics.horizontalAdvance(text) + place.width() - 1) / place.width();
        QVERIFY2(place.height() >= lines * metrics.height(),
                 qPrintable(QStringLiteral("%1 lines in %2 px").arg(lines).arg(place.height())));

        // Ink: some in every line, none in the outermost columns or the last row (nothing cut off).
        const QImage image = label->grab().toImage();
        const QColor ink = label->palette().color(label->foregroundRole());
        const auto inked = [&](int x, int y) { return image.pixelColor(x, y) == ink; };
        const auto rowInked = [&](int y) {
            for (int x = 0; x < image.width(); ++x)
                if (inked(x, y))
                    return true;
            return false;
        };
        for (int y = 0; y < image.height(); ++y)
            QVERIFY2(!inked(0, y) && !inked(image.width() - 1, y), "text touches a side of the label");
        QVERIFY(!rowInked(image.height() - 1));
        for (int line = 0; line < lines; ++line) {
            bool any = false;
            for (int y = line * metrics.height(); y < (line + 1) * metrics.height() && !any; ++y)
                any = rowInked(y);
            QVERIFY2(any, qPrintable(QStringLiteral("line %1 is empty").arg(line + 1)));
        }
        if (!picture.isEmpty())
            QVERIFY(notice.grab().save(QDir(qEnvironmentVariable("ZELTO_BINARY_DIR")).filePath(picture)));
    }

    void pictures()
    {
        // The forms as the operator sees them, kept for a look (not compared).
        TForm1 gate(testOperator());
        gate.show();
        QVERIFY(gate.grab().save(
            QDir(qEnvironmentVariable("ZELTO_BINARY_DIR")).filePath(QStringLiteral("gate.png"))));
        TForm2 notice(nullptr);
        notice.label1()->setText(
            QStringLiteral("SCRIPT EM EXECUÇÃO SALVO: SCRIPT_ERRO_DT_14-12-2024_HR_14-05-09 M-BASE.TXT"));
        notice.show();
        QVERIFY(notice.grab().save(
            QDir(qEnvironmentVariable("ZELTO_BINARY_DIR")).filePath(QStringLiteral("notice.png"))));
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

ZELTO_TEST_MAIN(GateTest)
#include "tst_gate.moc"
