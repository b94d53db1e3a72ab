// The update run's rules that need no server (the FTP settings file, which server names may be
// written, the listing's last word) and the progress display, driven with chosen byte counts and a
// clock of the test's own.
#include "platform/core/error.h"
#include "platform/settings/settings.h"
#include "tests/support/testmain.h"
#include "tests/update/updatewidgets.h"
#include "update/frmzeltoupdate.h"
#include "update/gauge.h"
#include "update/lamps.h"
#include "update/runrules.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using zu::ftp::FtpClient;

namespace {

// Drives the update's helper functions and its form directly, without a network connection. The
// display tests follow the order the form relies on: give the size, begin the transfer, report
// byte counts while moving the clock, then read the labels and the gauge. Each report carries the
// total so far, not the bytes added since the last one. Tests that build a form share no state, as
// each makes its own, but the default locale belongs to the whole process and has to be put back
// between rows.
const QDateTime start(QDate(2024, 5, 6), QTime(10, 0), Qt::UTC);

} // namespace

// Qt Test runs each private slot as a test and finds its rows through the slot of the same name
// ending in _data, so the two must be renamed together. Helpers such as the form fixture stay
// outside the slots section so that they are not taken for tests.
class RunRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every row, also when a check has failed and left the test early, so
    // a Brazilian locale set by one row cannot change the separators expected by the next.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // The rows fix the file's layout: host, port, passive mode, second password, one per line.
    // Only "false", in any letter case, turns passive mode off; "no", an empty line or a missing
    // line leaves it on.
    void updateConfig_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-" : no file
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<bool>("secondPassword");

        const QString fallback = u"padrao.exemplo"_s;
        // Without a file the caller's fallback host is used, with port 21 and passive mode on.
        // This differs from a file that exists but lacks a port, which is an error.
        QTest::newRow("no file") << QByteArray("-") << fallback << 21 << true << false;
        QTest::newRow("false") << QByteArray("ftp.x\r\n2121\r\nfalse\r\n") << u"ftp.x"_s << 2121 << false
                               << false;
        QTest::newRow("False") << QByteArray("ftp.x\r\n2121\r\nFalse\r\n") << u"ftp.x"_s << 2121 << false
                               << false;
        QTest::newRow("FALSE, LF line ends")
            << QByteArray("ftp.x\n21\nFALSE\n") << u"ftp.x"_s << 21 << false << false;
        QTest::newRow("TRUE") << QByteArray("ftp.x\r\n21\r\nTRUE\r\n") << u"ftp.x"_s << 21 << true << false;
        QTest::newRow("no") << QByteArray("ftp.x\r\n21\r\nno\r\n") << u"ftp.x"_s << 21 << true << false;
        QTest::newRow("empty third line")
            << QByteArray("ftp.x\r\n21\r\n\r\n") << u"ftp.x"_s << 21 << true << false;
        QTest::newRow("two lines only") << QByteArray("ftp.x\r\n21") << u"ftp.x"_s << 21 << true << false;
        // A single blank is enough to switch the second password on: the fourth line counts when
        // it is not empty, and it is not trimmed first.
        QTest::newRow("blank fourth line")
            << QByteArray("ftp.x\r\n21\r\nTRUE\r\n \r\n") << u"ftp.x"_s << 21 << true << true;
        // A lone CR must also end a line. Otherwise the whole content would be read as the host
        // and no port would be found.
        QTest::newRow("fourth line, CR line ends")
            << QByteArray("ftp.x\r21\rfalse\r2") << u"ftp.x"_s << 21 << false << true;
        // Blanks are dropped around the port but kept around the host, so " 21 " gives 21 while "
        // ftp.x " keeps both its blanks.
        QTest::newRow("host taken as written")
            << QByteArray(" ftp.x \r\n 21 \r\n") << u" ftp.x "_s << 21 << true << false;
        // The fourth line is empty here, so the second password stays off, and the FALSE on the
        // fifth line must not reach passive mode.
        QTest::newRow("fifth line ignored")
            << QByteArray("h\r\n21\r\n\r\n\r\nFALSE\r\n") << u"h"_s << 21 << true << false;
    }
    void updateConfig()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"atualiza.cfg"_s);
        // The file object lives only inside this block; leaving it closes the file and flushes the
        // content before the reader opens the same path.
        if (content != "-") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const zu::update::UpdateConfig config = zu::update::readUpdateConfig(path, u"padrao.exemplo"_s);
        QTEST(config.host, "host");
        // QTEST needs the value to have exactly the column's type, hence the cast to int.
        QTEST(int(config.port), "port");
        QTEST(config.passive, "passive");
        QTEST(config.secondPassword, "secondPassword");
    }

    // An existing file must hold a usable port on its second line. An empty or missing one throws
    // instead of falling back to 21, and 65536 is the first value above the 16-bit range.
    void updateConfigRejectsAPortThatIsNoNumber_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("letters") << QByteArray("h\r\nvinte\r\n");
        QTest::newRow("empty") << QByteArray("h\r\n\r\nTRUE\r\n");
        QTest::newRow("host only") << QByteArray("h");
        QTest::newRow("beyond 16 bits") << QByteArray("h\r\n65536\r\n");
        QTest::newRow("negative") << QByteArray("h\r\n-21\r\n");
    }
    void updateConfigRejectsAPortThatIsNoNumber()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"atualiza.cfg"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Unlike in updateConfig, the file object is still alive when the reader runs, so without
        // this close the content could still sit in its buffer.
        file.close();
        QVERIFY_THROWS_EXCEPTION(zu::Error, zu::update::readUpdateConfig(path, {}));
    }

    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("plain") << u"Vostrane.rar"_s << true;
        QTest::newRow("blanks inside") << u"leia me.txt"_s << true;
        // Dots alone do not condemn a name: only "." and ".." as a whole, a path separator or a
        // dot at the end do, so this one passes.
        QTest::newRow("dots inside") << u"..a..b"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << u"."_s << false;
        QTest::newRow("dot dot") << u".."_s << false;
        QTest::newRow("absolute") << u"/etc/passwd"_s << false;
        QTest::newRow("parent folder") << u"../fora.txt"_s << false;
        QTest::newRow("backslash") << u"..\\fora.txt"_s << false;
        QTest::newRow("windows absolute") << u"\\Windows\\x.dll"_s << false;
        // The colon rules out two Windows forms: a path relative to a drive's current folder, as
        // here, and a named stream of a file, as in the next row.
        QTest::newRow("drive") << u"C:x.exe"_s << false;
        QTest::newRow("stream") << u"a.txt:oculto"_s << false;
        // Windows reserves device names even when an extension follows, so "con.txt" would not
        // name an ordinary file.
        QTest::newRow("device name") << u"con.txt"_s << false;
        // Windows drops a dot at the end of a name, so the file written would be called "leiame"
        // and not what the listing said.
        QTest::newRow("trailing dot") << u"leiame."_s << false;
        QTest::newRow("partial copy of a download") << u"0123456789abcdef.zupart"_s << false;
    }
    void plainFileNames()
    {
        QFETCH(QString, name);
        QTEST(zu::update::isPlainFileName(name), "plain");
    }

    void lampsAreFiveRoundPictures()
    {
        const zu::update::LampIcons lamps;
        for (int i = 0; i < zu::update::LampCount; ++i) {
            const QImage image = lamps.icon(i).pixmap(16, 16).toImage();
            QCOMPARE(image.size(), QSize(16, 16));
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // round: the corners stay clear
            QVERIFY(qAlpha(image.pixel(8, 8)) == 255);
        }
        const auto centre = [&lamps](int i) {
            return QColor(lamps.icon(i).pixmap(16, 16).toImage().pixel(8, 8));
        };
        // Lamps 0 and 1 must share a centre colour, so the green check on lamp 1 below holds for
        // lamp 0 as well.
        QCOMPARE(centre(0), centre(1));
        QVERIFY(centre(2).blue() > centre(2).red());                            // blue
        QVERIFY(centre(3).red() > centre(3).green() && centre(3).green() > 60); // orange
        QVERIFY(centre(4).red() > 150 && centre(4).green() < 80);               // red
        QVERIFY(centre(1).green() > centre(1).red());                           // green
    }

    // ---- the progress display ----------------------------------------------------------------

    void counterTexts_data()
    {
        QTest::addColumn<bool>("brazil");
        QTest::addColumn<quint32>("size");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("during");
        QTest::addColumn<QString>("after");
        QTest::newRow("10,240 bytes") << false << quint32(10240) << qint64(5120)
                                      << u"Transferidos: 5 Kb de 10 Kb"_s << u"Transferidos: 10 Kb"_s;
        QTest::newRow("1,500 bytes, first piece")
            << false << quint32(1500) << qint64(1023) << u"Transferidos: 0 Kb de 1 Kb"_s
            << u"Transferidos: 1 Kb"_s;
        QTest::newRow("1,500 bytes, 1,024 arrived")
            << false << quint32(1500) << qint64(1024) << u"Transferidos: 1 Kb de 1 Kb"_s
            << u"Transferidos: 1 Kb"_s;
        // The largest 32-bit value stands for an unknown size and is still shown as a number:
        // 4,294,967,295 / 1,024 is cut to 4,194,303. The separators come from the default locale.
        QTest::newRow("no size reported")
            << false << quint32(4294967295u) << qint64(2048) << u"Transferidos: 2 Kb de 4,194,303 Kb"_s
            << u"Transferidos: 4,194,303 Kb"_s;
        QTest::newRow("no size reported, dot grouping")
            << true << quint32(4294967295u) << qint64(5 << 20) << u"Transferidos: 5.120 Kb de 4.194.303 Kb"_s
            << u"Transferidos: 4.194.303 Kb"_s;
        QTest::newRow("listing of the first run")
            << false << quint32(0) << qint64(3000) << u"Transferidos: 2 Kb de 0 Kb"_s
            << u"Transferidos: 0 Kb"_s;
    }
    void counterTexts()
    {
        QFETCH(bool, brazil);
        QFETCH(quint32, size);
        QFETCH(qint64, count);
        if (brazil)
            QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        Form f;
        f.form.setBytesToTransfer(size);
        f.form.ftpupdateWorkBegin(FtpClient::wmRead, 0);
        f.form.ftpupdateWork(FtpClient::wmRead, count);
        QTEST(f.ui().lblcontador->text(), "during");
        f.form.ftpupdateWorkEnd(FtpClient::wmRead);
        QTEST(f.ui().lblcontador->text(), "after");
        QCOMPARE(f.ui().lblstatus->text(), u"Download!!"_s);
        // The closing word depends only on the mode passed in, so the same form can be asked for
        // the upload word without a new transfer.
        f.form.ftpupdateWorkEnd(FtpClient::wmWrite);
        QCOMPARE(f.ui().lblstatus->text(), u"Upload!!"_s);
    }

    // The rate is bytes / 1,024 / seconds with two decimals: 2,621,440 bytes are 2,560 KB, and
    // over 10 s that gives 256.00. Hours, minutes and seconds are each padded with a blank to two
    // places.
    void rateAndTime_data()
    {
        QTest::addColumn<bool>("brazil");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("status");
        QTest::newRow("2,621,440 bytes in 10 s")
            << false << qint64(10000) << qint64(2621440)
            << u"Taxa de Transferencia: 256.00 KB/s; Tempo de download  0: 0:10"_s;
        QTest::newRow("comma as decimal separator")
            << true << qint64(10000) << qint64(2621440)
            << u"Taxa de Transferencia: 256,00 KB/s; Tempo de download  0: 0:10"_s;
        QTest::newRow("1 h 2 min 5 s") << false << qint64(3725000) << qint64(3725 * 1024)
                                       << u"Taxa de Transferencia: 1.00 KB/s; Tempo de download  1: 2: 5"_s;
        // The rate uses the full 1.5 s, so 3 KB give 2.00, while the time shown is cut to 1 whole
        // second.
        QTest::newRow("milliseconds count in the rate")
            << false << qint64(1500) << qint64(3072)
            << u"Taxa de Transferencia: 2.00 KB/s; Tempo de download  0: 0: 1"_s;
        QTest::newRow("no grouping in the rate")
            << true << qint64(1000) << qint64(2000 * 1024)
            << u"Taxa de Transferencia: 2000,00 KB/s; Tempo de download  0: 0: 1"_s;
        // With no time elapsed there is nothing to divide by, so the rate stays at its starting
        // 0.00 and the time part is left out.
        QTest::newRow("same millisecond as the start")
            << false << qint64(0) << qint64(4096) << u"Taxa de Transferencia: 0.00 KB/s; "_s;
    }
    void rateAndTime()
    {
        QFETCH(bool, brazil);
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, count);
        if (brazil)
            QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        Form f;
        f.form.setBytesToTransfer(100000000);
        f.now = start;
        // Beginning the transfer takes the start time from the clock, so the clock has to be set
        // before this call and moved only after it.
        f.form.ftpupdateWorkBegin(FtpClient::wmRead, 0);
        f.now = start.addMSecs(elapsedMs);
        f.form.ftpupdateWork(FtpClient::wmRead, count);
        QTEST(f.ui().lblstatus->text(), "status");
    }

    void rateKeptWhenNoTimeHasPassed()
    {
        Form f;
        f.form.setBytesToTransfer(100000000);
        f.now = start;
        f.form.ftpupdateWorkBegin(FtpClient::wmRead, 0);
        f.now = start.addSecs(2);
        f.form.ftpupdateWork(FtpClient::wmRead, 4096);
        // A clock that stands still (or goes back) keeps the last rate and shows no time.
        f.now = start;
        // The clock is now 2 s behind the previous report, yet the label must still change: the 20
        // ms limit may not hold back a report when time runs backwards. The 2.00 comes from the
        // earlier 4,096 bytes in 2 s.
        f.form.ftpupdateWork(FtpClient::wmRead, 8192);
        QCOMPARE(f.ui().lblstatus->text(), u"Taxa de Transferencia: 2.00 KB/s; "_s);
        // A new transfer starts again from 0.
        f.form.ftpupdateWorkBegin(FtpClient::wmRead, 0);
        f.form.ftpupdateWork(FtpClient::wmRead, 8192);
        QCOMPARE(f.ui().lblstatus->text(), u"Taxa de Transferencia: 0.00 KB/s; "_s);
    }

    void refreshesAtMostEvery20ms()
    {
        Form f;
        f.form.setBytesToTransfer(4096);
        f.form.ftpupdateWorkBegin(FtpClient::wmRead, 0);
        f.form.ftpupdateWork(FtpClient::wmRead, 1024);
        QCOMPARE(f.ui().lblcontador->text(), u"Transferidos: 1 Kb de 4 Kb"_s);
        // 19 ms after the last refresh the counter must keep its old text, and at 20 ms it
        // changes, so the limit itself already allows a refresh.
        f.now = start.addMSecs(19);
        f.form.ftpupdateWork(FtpClient::wmRead, 3072);
        QCOMPARE(f.ui().lblcontador->text(), u"Transferidos: 1 Kb de 4 Kb"_s);
        QCOMPARE(f.ui().Gauge1->progress(), 75); // the gauge follows every piece
        f.now = start.addMSecs(20);
        f.form.ftpupdateWork(FtpClient::wmRead, 4096);
        QCOMPARE(f.ui().lblcontador->text(), u"Transferidos: 4 Kb de 4 Kb"_s);
        // 4 KB in 0.020 s give 200.00 KB/s, and the elapsed time is cut to 0 seconds.
        QCOMPARE(f.ui().lblstatus->text(),
                 u"Taxa de Transferencia: 200.00 KB/s; Tempo de download  0: 0: 0"_s);
        // The next transfer shows its first piece at once.
        f.form.ftpupdateWorkBegin(FtpClient::wmRead, 0);
        // The clock has not moved since the last refresh, so this text appears only if beginning a
        // transfer also clears the time of that refresh.
        f.form.ftpupdateWork(FtpClient::wmRead, 2048);
        QCOMPARE(f.ui().lblcontador->text(), u"Transferidos: 2 Kb de 4 Kb"_s);
    }

    // The percentage is count * 100 / size, cut to a whole number: 100,000 / 1,500 gives 66. The
    // 5,000,000,000 row exceeds 32 bits and must end at 100, and a size of 0 must skip the
    // division and leave the gauge as it was.
    void gauge_data()
    {
        QTest::addColumn<quint32>("size");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("progress");
        QTest::newRow("two thirds, fraction cut off") << quint32(1500) << qint64(1000) << 66;
        QTest::newRow("complete") << quint32(1500) << qint64(1500) << 100;
        QTest::newRow("larger than reported") << quint32(1000) << qint64(5000000000) << 100;
        QTest::newRow("no size reported") << quint32(4294967295u) << qint64(10 << 20) << 0;
        QTest::newRow("listing: gauge untouched") << quint32(0) << qint64(5000) << 42;
    }
    void gauge()
    {
        QFETCH(quint32, size);
        QFETCH(qint64, count);
        Form f;
        // A starting value that none of the other rows expects shows whether the gauge was really
        // set or left alone.
        f.ui().Gauge1->setProgress(42);
        f.form.setBytesToTransfer(size);
        f.form.ftpupdateWorkBegin(FtpClient::wmRead, 0);
        f.form.ftpupdateWork(FtpClient::wmRead, count);
        QTEST(f.ui().Gauge1->progress(), "progress");
        QVERIFY(f.ui().Gauge1->percentDone() <= 100);
    }

    void statusWords_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("resolving") << int(FtpClient::hsResolving) << u"Resolvendo.."_s;
        QTest::newRow("connecting") << int(FtpClient::hsConnecting) << u"Conectando.."_s;
        QTest::newRow("connected") << int(FtpClient::hsConnected)
                                   << u"Conectado ao Servidor FTP! Aguarde.."_s;
        QTest::newRow("disconnecting") << int(FtpClient::hsDisconnecting) << u"Desconectando.."_s;
        QTest::newRow("disconnected") << int(FtpClient::hsDisconnected) << u"Desconectado!"_s;
        QTest::newRow("status text") << int(FtpClient::hsStatusText) << u"client's own text"_s;
        QTest::newRow("transfer") << int(FtpClient::ftpTransfer) << u"Transferindo.."_s;
        QTest::newRow("ready") << int(FtpClient::ftpReady) << u"Lendo..."_s;
        QTest::newRow("aborted") << int(FtpClient::ftpAborted) << u"Abortado!"_s;
        // A status value without a word of its own falls back to the text the client sent, just as
        // hsStatusText does.
        QTest::newRow("unknown") << 9 << u"client's own text"_s;
    }
    void statusWords()
    {
        QFETCH(int, status);
        Form f;
        // Progress, maximum and visibility all start away from their reset values, so both a
        // missing reset and an unwanted one show up below.
        f.ui().Gauge1->setProgress(70);
        f.ui().Gauge1->setMaxValue(200);
        f.ui().Gauge1->hide();
        f.form.ftpupdateStatus(FtpClient::Status(status), u"client's own text"_s);
        QTEST(f.ui().StatusBar1->currentMessage(), "text");
        // Only the disconnection resets the gauge.
        const bool reset = status == FtpClient::hsDisconnected;
        QCOMPARE(f.ui().Gauge1->progress(), reset ? 0 : 70);
        QCOMPARE(f.ui().Gauge1->maxValue(), reset ? 100 : 200);
        // The form is never shown, so isVisible() would be false in every case; isVisibleTo()
        // tells whether the gauge itself was hidden.
        QCOMPARE(f.ui().Gauge1->isVisibleTo(&f.form), reset);
        QVERIFY(!f.ui().ProgressBar1->isVisibleTo(&f.form));
        if (reset)
            QCOMPARE(f.ui().Gauge1->foreColor(), QColor(Qt::yellow));
    }

private:
    // An update form that is never shown (no preparation), on a clock the test moves.
    struct Form
    {
        Form()
        {
            // Installed in the constructor body, when every member including the clock value is
            // already initialised.
            form.setClock([this] { return now; });
        }
        UpdateWidgets ui() { return UpdateWidgets(form); }
        // Declared before the form because the form is constructed from it; members are built in
        // this order and destroyed in reverse.
        zu::settings::DeploymentSettings settings;
        Tfrmzeltoupdate form{testOperator(), settings};
        QDateTime now = start;
    };
};

// Q_OBJECT is used in a .cpp file here, so the generated .moc has to be included after the class
// is complete.
ZELTO_TEST_MAIN(RunRulesTest)
#include "tst_runrules.moc"
