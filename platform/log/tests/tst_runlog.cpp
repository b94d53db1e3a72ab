// The run's log: appended per run, trimmed at whole lines, every line stamped, secrets masked.
#include "platform/log/runlog.h"
#include "platform/settings/scramble.h"
#include "platform/text/codepage.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace zu::log;

namespace {

// A file that cannot be opened reads as empty text, and wholeStampedLines() accepts empty text, so
// a test that expects entries has to look for them by name as well.
QString contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Anchored at the start only. The two spaces at the end are the gap that write() puts between the
// stamp and the entry.
const QRegularExpression stamped(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  "_s);

// Every line of the file starts with a time stamp, and the file ends with a line end.
bool wholeStampedLines(const QString& text)
{
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        return false;
    // Text that ends with a line end splits into one extra empty piece: "a\nb\n" gives "a", "b"
    // and "". That last piece is no line and is removed before the stamps are checked. Empty text
    // leaves an empty list, which passes.
    QStringList lines = text.split(u'\n');
    lines.removeLast();
    return std::all_of(lines.cbegin(), lines.cend(),
                       [](const QString& line) { return stamped.match(line).hasMatch(); });
}

} // namespace

class RunLogTest final : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole test object, so files would carry over from one test to the next
    // without init().
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    // Qt Test calls this before each test function and again before each data row. Removing the
    // file matters because open() appends: entries left by an earlier row would upset the counts.
    void init()
    {
        m_path = m_dir.filePath(u"zeltoupdate.log"_s);
        QFile::remove(m_path);
    }

    void appendsPerRunWithStampedLines()
    {
        for (int run = 1; run <= 2; ++run) {
            // Each pass has its own RunLog, destroyed at the end of the pass, so the second open()
            // meets a finished file and must add to it rather than replace it.
            RunLog log;
            log.open(m_path);
            QVERIFY(log.isOpen());
            log.started(m_dir.path());
            log.error(u"primeira linha\r\nsegunda linha"_s);
            // 3 * 1024 * 1024 is 3145728 bytes; over 2000 ms that is 1572864 bytes a second, which
            // rateText() shows as 1.5 MB/s.
            log.fetched(u"Vostrane.rar"_s, 3 * 1024 * 1024, 2000);
            // Only the last argument holds characters outside the plain set of quoted() (the
            // asterisk and the brackets), so it alone is expected between single quotes.
            log.unpacker(u"/usr/bin/unar"_s, {u"-o"_s, u"./"_s, u"Vostrane.rar"_s, u"*.[eE][xX][eE]"_s}, 1);
        }
        const QString text = contents(m_path);
        QVERIFY2(wholeStampedLines(text), qPrintable(text));
        QCOMPARE(text.count(u"ZeltoUpdate iniciado"_s), 2);
        QVERIFY(text.contains(u"ERRO: primeira linha\\r\\nsegunda linha\n"_s));
        QVERIFY(text.contains(u"Baixado: Vostrane.rar, 3145728 bytes em 2.0 s (1.5 MB/s)"_s));
        QVERIFY(text.contains(u"/usr/bin/unar -o ./ Vostrane.rar '*.[eE][xX][eE]': código de saída 1"_s));
    }

    // Past the limit the oldest lines go, whole, and what is left fits; the newest line stays.
    void trimsAtWholeLines()
    {
        RunLog log;
        log.open(m_path, 1000, 600);
        QVERIFY(log.isOpen());
        for (int i = 0; i < 200; ++i) {
            // The varying run of x moves the cut to different places within a line. The longest
            // entry takes 72 bytes: 23 of stamp, 2 spaces, 10 for "linha 199 ", 36 x and the line
            // end. Whole-line trimming thus loses less than 80 bytes of the 600 allowed, which is
            // the slack in the last check.
            log.write(u"linha %1 %2"_s.arg(i).arg(QString(i % 37, u'x')));
            // Checked after each entry, because write() flushes and trims before it returns.
            QVERIFY(QFileInfo(m_path).size() <= 1000);
        }
        const QString text = contents(m_path);
        QVERIFY2(wholeStampedLines(text), qPrintable(text));
        QVERIFY(text.contains(u"linha 199 "_s));
        QVERIFY(!text.contains(u"linha 0 "_s));
        // It dropped no more than it had to: the line before the first kept one would not fit.
        QVERIFY(text.toUtf8().size() > 600 - 80);
    }

    void trimsALargeLogOfEarlierRuns()
    {
        {
            // The inner scope closes this file before the log opens the same path. The 30000 lines
            // come to about 1.3 million bytes, past the default limit of 1048576.
            QFile old(m_path);
            old.open(QIODevice::WriteOnly);
            QVERIFY(old.isOpen());
            for (int i = 0; i < 30000; ++i)
                old.write("2026-01-01 00:00:00.000  linha antiga " + QByteArray::number(i) + '\n');
            QVERIFY(old.size() > MaxLogSize);
        }
        RunLog log;
        // open() trims by itself, so the old log is already cut to TrimmedLogSize at most before
        // the new entry is added.
        log.open(m_path);
        QVERIFY(log.isOpen());
        log.write(u"nova"_s);
        const QString text = contents(m_path);
        QVERIFY(text.toUtf8().size() <= MaxLogSize);
        QVERIFY(wholeStampedLines(text));
        QVERIFY(text.contains(u"linha antiga 29999\n"_s));
        QVERIFY(text.endsWith(u"  nova\n"_s));
    }

    // A line with no end in sight is dropped whole rather than cut.
    void aLineLongerThanTheLimit()
    {
        RunLog log;
        log.open(m_path, 1000, 600);
        QVERIFY(log.isOpen());
        log.write(u"curta"_s);
        // With one-byte line ends this entry takes 2026 bytes and the one before it 31. The kept
        // tail would start at byte 1457, inside the long line, and the next line end is the last
        // byte of the file. Nothing follows it, so both entries go and the file ends up empty.
        log.write(QString(2000, u'y'));
        QVERIFY(wholeStampedLines(contents(m_path)));
        QVERIFY(QFileInfo(m_path).size() <= 1000);
    }

    void masksSecrets_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("registered"); // "plain", "scrambled" (8-bit, settings) or "wide"
        QTest::newRow("clear") << u"S3nh@forte"_s << u"plain"_s;
        QTest::newRow("settings value") << u"S3nh@forte"_s << u"scrambled"_s;
        QTest::newRow("column value") << u"S3nh@forte"_s << u"wide"_s;
        // Characters outside ASCII send the 8-bit and the 16-bit forms through different
        // conversions, and both must still be recognised.
        QTest::newRow("accented") << u"Seña€"_s << u"scrambled"_s;
    }
    void masksSecrets()
    {
        QFETCH(QString, plain);
        QFETCH(QString, registered);
        // The forms that must never reach the file: clear, and scrambled with each key.
        QStringList forms{plain};
        for (int key = 1; key <= zu::settings::MaxScrambleKey; ++key) {
            // The clear text is at index 0; key k then adds its 16-bit form at 2k - 1 and its
            // 8-bit form at 2k. The indexes 6 and 9 used below depend on this order.
            forms << zu::settings::scrambleWide(plain, key);
            forms << zu::text::fromAnsi(zu::settings::scrambleAnsi(zu::text::toAnsi(plain), key));
        }
        RunLog log;
        log.open(m_path);
        QVERIFY(log.isOpen());
        if (registered == u"plain"_s)
            log.addSecret(plain);
        else if (registered == u"scrambled"_s)
            log.addScrambledSecret(forms.at(6)); // 8-bit, key 3
        else
            log.addScrambledSecret(forms.at(9), true); // 16-bit, key 5
        for (const QString& form : std::as_const(forms))
            log.error(u"Login failed for user vendas with password '%1' on db.example"_s.arg(form));
        // Two occurrences with nothing between them must give two masks in a row, checked at the
        // end as eight asterisks.
        log.check(plain + plain, u"ok"_s);

        const QString text = contents(m_path);
        for (const QString& form : std::as_const(forms))
            QVERIFY2(!text.contains(form.mid(1)), qPrintable(form));
        // One entry must remain for each form, with the words around the secret intact: masking
        // replaces the secret and not the line.
        QCOMPARE(text.count(u"Login failed for user vendas with password '"_s), forms.size());
        QVERIFY(text.contains(u"Verificação: ********: ok"_s));
    }

    // A text from outside (a file name, a server's reply) stays on the line of its entry, whatever
    // it holds: no line of the file may start without the entry's own stamp.
    void escapesControlCharacters_data()
    {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("written");
        // Has the exact look of a finished() entry with its stamp, so that only the missing line
        // break tells it from a real one.
        const QString forged = u"2026-12-16 10:00:00.000  ==== Fim: código de saída 0"_s;
        QTest::newRow("LF before a forged entry") << u"a.exe\n"_s + forged << u"a.exe\\n"_s + forged;
        QTest::newRow("CR LF") << u"a\r\nb"_s << u"a\\r\\nb"_s;
        QTest::newRow("lone CR, which an editor shows as a line end") << u"a\rb"_s << u"a\\rb"_s;
        QTest::newRow("bell, escape and NUL")
            << u"a"_s + QChar(0x07) + u"b\x1b[2Jc"_s + QChar(0) << u"a\\x07b\\x1b[2Jc\\x00"_s;
        QTest::newRow("tab and DEL") << u"a\tb\x7f"_s << u"a\\tb\\x7f"_s;
        // 0x85 is a control character below 0x100 and gets the two-digit escape. The separators of
        // the next row are not in the control category; they are tested for by name and get four
        // digits.
        QTest::newRow("C1 next line") << u"a"_s + QChar(0x85) + u"b"_s << u"a\\x85b"_s;
        QTest::newRow("Unicode line and paragraph separators")
            << u"a"_s + QChar(0x2028) + u"b"_s + QChar(0x2029) << u"a\\u2028b\\u2029"_s;
        // Backslashes in ordinary text are not doubled, so a path stays readable.
        QTest::newRow("ordinary text, accents and a Windows path")
            << u"Configuração C:\\Tarvessimoro\\Vostrane.exe"_s
            << u"Configuração C:\\Tarvessimoro\\Vostrane.exe"_s;
    }
    void escapesControlCharacters()
    {
        QFETCH(QString, outside);
        QFETCH(QString, written);
        {
            RunLog log;
            log.open(m_path);
            QVERIFY(log.isOpen());
            log.error(u"Download de %1: falhou"_s.arg(outside));
            log.fetched(outside, 10, 1000);
        }
        const QString text = contents(m_path);
        QVERIFY2(wholeStampedLines(text), qPrintable(text));
        // One line end for each of the two entries: a break let through from the outside text
        // would raise the count.
        QCOMPARE(text.count(u'\n'), 2);
        QVERIFY2(text.contains(u"  ERRO: Download de %1: falhou\n"_s.arg(written)), qPrintable(text));
        QVERIFY2(text.contains(u"  Baixado: %1, 10 bytes"_s.arg(written)), qPrintable(text));
    }

    // Only whole secrets of MinSecretLength characters or more are masked: a short password (or a
    // short scrambled value) must not blank the letters of every word.
    void masksOnlySecretsLongEnough_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("scrambled");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("written");
        QTest::newRow("one letter") << u"a"_s << false << u"a pasta de dados"_s << u"a pasta de dados"_s;
        QTest::newRow("three letters") << u"dad"_s << false << u"a pasta de dados"_s << u"a pasta de dados"_s;
        // The leading digit is the key, so a single letter of clear text is left, too short to
        // register. As the value starts with a digit, it is not registered as written either.
        QTest::newRow("scrambled value of one letter")
            << u"1h"_s << true << u"arquivo baixado"_s << u"arquivo baixado"_s;
        QTest::newRow("scrambled value without a key, two letters")
            << u"os"_s << true << u"os arquivos"_s << u"os arquivos"_s;
        // Matching is by substring and not by word: "dados" becomes "****s".
        QTest::newRow("four letters, masked wherever it stands")
            << u"dado"_s << false << u"senha=dado; ftp://u:dado@h dados"_s
            << u"senha=****; ftp://u:****@h ****s"_s;
        QTest::newRow("a long secret is masked whole, not in pieces")
            << u"segredo"_s << false << u"segred segredo segredosegredo"_s << u"segred **** ********"_s;
    }
    void masksOnlySecretsLongEnough()
    {
        QFETCH(QString, secret);
        QFETCH(bool, scrambled);
        QFETCH(QString, line);
        QFETCH(QString, written);
        // The log is never opened here; registering secrets and masked() work without a file.
        RunLog log;
        if (scrambled)
            log.addScrambledSecret(secret);
        else
            log.addSecret(secret);
        QCOMPARE(log.masked(line), written);
    }

    void unwritableLogIsSilent()
    {
        RunLog log;
        // Has to come before open(), which prints the warning. The test also fails if the warning
        // never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"zeltoupdate\\.log: "_s));
        log.open(m_dir.filePath(u"no/such/folder/zeltoupdate.log"_s));
        log.write(u"nada"_s);
        QVERIFY(!log.isOpen());
    }
};

QTEST_GUILESS_MAIN(RunLogTest)
#include "tst_runlog.moc"
