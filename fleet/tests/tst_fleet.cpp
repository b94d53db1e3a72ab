// The fleet page: what it reads from a real catalogue, the order and escaping of what it draws, and
// the command itself with the read-only account, its page opened in headless Chromium.
#include "fleet/fleet.h"
#include "platform/mysql/mysql.h"
#include "platform/report/tests/reportstable.h"
#include "platform/settings/scramble.h"
#include "platform/settings/settings.h"
#include "platform/text/codepage.h"
#include "tests/support/mariadbfixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace zu::fleet;
using zu::test::MariaDbFixture;

namespace {

// One report row, `days` days before the server's now.
QString row(const QString& company, const QString& computer, int days, const QString& outcome,
            const QString& release = {}, const QString& message = {}, bool ended = true)
{
    // The age is an SQL expression, not a timestamp, so the server's clock dates the rows and the
    // test machine's time zone plays no part.
    const QString when = u"NOW() - INTERVAL %1 DAY"_s.arg(days);
    // Empty text becomes NULL, so a row without a release stores NULL in both programa_depois and
    // liberacao.
    auto lit = [](const QString& v) { return v.isEmpty() ? u"NULL"_s : MariaDbFixture::textLiteral(v); };
    // The eight values go in through one arg() call, which fills all slots in a single pass, so a
    // percent sign inside a value is not taken for a slot. The closing semicolon lets callers join
    // several rows with + and send them as one batch.
    return u"INSERT INTO execucoes (empresa, computador, inicio, fim, versao_atualizador, programa_antes,"
           " programa_depois, liberacao, resultado, mensagem) VALUES (%1, %2, %3, %4, '0.1.0', 'sha256:aa',"
           " %5, %6, %7, %8);"_s.arg(lit(company), lit(computer), when,
                                     ended ? when + u" + INTERVAL 1 MINUTE"_s : u"NULL"_s,
                                     lit(release.isEmpty() ? QString() : u"versão "_s + release),
                                     lit(release), lit(outcome), lit(message));
}

// Builds a report without the database. The computer is the same for each site made here, so the
// company alone tells them apart.
SiteReport site(const QString& company, const QString& outcome, const QDateTime& started)
{
    SiteReport s;
    s.company = company;
    s.computer = u"PC"_s;
    s.outcome = outcome;
    s.started = started;
    s.ended = started.addSecs(60);
    return s;
}

} // namespace

// The database tests share one server, started once and emptied before each test; the two
// rendering tests build their Fleet by hand with a fixed clock, so their pages do not depend on
// the day they run.
class TestFleet final : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase instead of a constructor, so that a server that cannot start is
    // reported as a test failure with its message.
    std::unique_ptr<MariaDbFixture> m_server;
    // Holds the settings file, the written page and the browser's profile; the directory is
    // deleted along with this object.
    QTemporaryDir m_dir;

    // Each call uses a connection of its own with the fixture's parameters. The Fleet is returned
    // by value and outlives that connection.
    Fleet load()
    {
        zu::db::MySqlConnection catalogue;
        catalogue.params() = m_server->params();
        return loadFleet(catalogue);
    }
    // Returns the first site of the company, or null. The pointer points into the caller's fleet
    // and must not outlive it. With several computers in one company the match is ambiguous, which
    // is why latestRunOfEverySite looks for Alfa's PC1 itself.
    const SiteReport* find(const Fleet& fleet, const QString& company)
    {
        for (const SiteReport& s : fleet.sites)
            if (s.company == company)
                return &s;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        try {
            m_server = std::make_unique<MariaDbFixture>();
        } catch (const zu::Error& e) {
            // QFAIL leaves the function here, and Qt Test then skips the test functions, so none
            // of them meets a null m_server.
            QFAIL(qPrintable(e.message()));
        }
        m_server->execute(zu::test::reportsTableSql());
    }
    // Runs before each test function; without it, rows of an earlier test would change the site
    // and release counts of the next.
    void init() { m_server->execute(u"DELETE FROM execucoes;"_s); }

    void latestRunOfEverySite()
    {
        // A site is a company and computer together: these five rows make three sites, Alfa/PC1,
        // Alfa/PC2 and Beta/PC1.
        m_server->execute(row(u"Alfa"_s, u"PC1"_s, 3, u"sucesso"_s, u"2027.1.9"_s) +
                          row(u"Alfa"_s, u"PC1"_s, 2, u"sucesso"_s, u"2027.1.10"_s) +
                          // The newest run failed: the site shows the failure, and still the newest
                          // release it installed.
                          row(u"Alfa"_s, u"PC1"_s, 1, u"erro_script"_s, {}, u"Table unknown"_s) +
                          row(u"Alfa"_s, u"PC2"_s, 1, u"sucesso"_s, u"2027.1.9"_s) +
                          row(u"Beta"_s, u"PC1"_s, 0, u"interrompido"_s, {}, {}, false));
        const Fleet fleet = load();
        QCOMPARE(fleet.sites.size(), 3);
        const SiteReport* alfa = nullptr;
        for (const SiteReport& s : fleet.sites)
            if (s.company == u"Alfa" && s.computer == u"PC1")
                alfa = &s;
        QVERIFY(alfa);
        QCOMPARE(alfa->outcome, u"erro_script"_s);
        QCOMPARE(alfa->message, u"Table unknown"_s);
        // As text, 2027.1.9 would win over 2027.1.10, because '9' sorts after '1'; by number, 10
        // is greater than 9.
        QCOMPARE(alfa->release, u"2027.1.10"_s); // compared as numbers, not as text
        const SiteReport* beta = find(fleet, u"Beta"_s);
        // The row was written with a NULL fim, which has to come back as an invalid date and not
        // as some default time.
        QVERIFY(beta && !beta->ended.isValid());
        // Two releases, oldest first; 2027.1.9 reached two sites.
        QCOMPARE(fleet.releases.size(), 2);
        QCOMPARE(fleet.releases[0].release, u"2027.1.9"_s);
        // Alfa/PC1 got it three days ago and Alfa/PC2 one day ago. The failed and interrupted rows
        // name no release and add nothing.
        QCOMPARE(fleet.releases[0].firstSuccess.size(), 2);
        QCOMPARE(fleet.releases[1].firstSuccess.size(), 1);
    }

    // Only a run that succeeded counts as arrival, and a site counts once, at its first success.
    void releaseArrivalIsTheFirstSuccess()
    {
        m_server->execute(row(u"Alfa"_s, u"PC1"_s, 9, u"falha"_s, u"2027.2"_s) +
                          row(u"Alfa"_s, u"PC1"_s, 6, u"sucesso"_s, u"2027.2"_s) +
                          row(u"Alfa"_s, u"PC1"_s, 2, u"sucesso"_s, u"2027.2"_s) +
                          row(u"Beta"_s, u"PC1"_s, 8, u"sucesso"_s, u"2027.2"_s));
        const Fleet fleet = load();
        QCOMPARE(fleet.releases.size(), 1);
        // A copy, because the fleet is const and the test does not rely on the order of arrivals
        // within a release.
        QList<QDateTime> arrivals = fleet.releases[0].firstSuccess;
        std::sort(arrivals.begin(), arrivals.end());
        QCOMPARE(arrivals.size(), 2);
        // Counting the failed run would give a gap of 1 day (9 and 8 days ago), and taking Alfa's
        // last success would give 6 (8 and 2). Rounding absorbs the seconds that may pass between
        // the NOW() of separate inserts.
        QCOMPARE(qRound(double(arrivals[0].secsTo(arrivals[1])) / 86400.0), 2); // 8 days, then 6 days ago
    }

    void failingAndLockedFirstSilentListed()
    {
        const QDateTime now = QDateTime::fromString(u"2027-03-01T12:00:00Z"_s, Qt::ISODate);
        Fleet fleet;
        fleet.now = now;
        // Given in an order the page must change. D-bloqueado is older than C-erro yet comes
        // first, so outcome weighs more than time; of the two successes, the recent A-ok precedes
        // E-calado.
        fleet.sites = {site(u"A-ok"_s, u"sucesso"_s, now.addDays(-1)),
                       site(u"B-interrompido"_s, u"interrompido"_s, now.addDays(-1)),
                       site(u"C-erro"_s, u"erro_script"_s, now.addDays(-1)),
                       site(u"D-bloqueado"_s, u"bloqueado"_s, now.addDays(-2)),
                       site(u"E-calado"_s, u"sucesso"_s, now.addDays(-30))};
        const QString page = renderFleetPage(fleet, PageOptions{});
        QStringList order;
        // Captures the first cell, the company. It depends on the exact attribute order and
        // quoting of the row, so a change to that mark-up has to be matched here and in
        // commandPageInChromium.
        static const QRegularExpression siteRow(
            u"<tr class=\"site\" data-resultado=\"[^\"]*\"><td>([^<]*)</td>"_s);
        for (auto it = siteRow.globalMatch(page); it.hasNext();)
            order << it.next().captured(1);
        QCOMPARE(order,
                 (QStringList{u"D-bloqueado"_s, u"C-erro"_s, u"B-interrompido"_s, u"A-ok"_s, u"E-calado"_s}));
        // Cuts out the text from the marker to the next table end, since A-ok also appears in the
        // main table. If the marker is absent the result is empty and the next check fails.
        const QString silent = page.section(u"id=\"silenciosos\""_s, 1).section(u"</table>"_s, 0, 0);
        QVERIFY(silent.contains(u"E-calado"_s));
        QVERIFY(!silent.contains(u"A-ok"_s));
        // With a longer window nobody is silent.
        PageOptions patient;
        // E-calado last ran 30 days ago, inside a window of 60, and the whole section must then
        // vanish, not just its rows.
        patient.silentDays = 60;
        QVERIFY(!renderFleetPage(fleet, patient).contains(u"id=\"silenciosos\""_s));
    }

    // Whatever a site wrote is text on the page: no mark-up, no slot of a format, nothing fetched.
    void siteTextIsEscapedAndThePageSelfContained()
    {
        const QDateTime now = QDateTime::fromString(u"2027-03-01T12:00:00Z"_s, Qt::ISODate);
        Fleet fleet;
        fleet.now = now;
        // The %2 and %10 would be replaced if the page were filled by successive arg() calls after
        // this text was inserted.
        SiteReport hostile = site(u"<script>alert(1)</script> %2 %10 \"x\" & y"_s, u"erro_script"_s, now);
        hostile.message = u"<img src=http://evil.example/x onerror=alert(1)>"_s;
        hostile.release = u"<b>1.0</b>"_s;
        hostile.program = u"%1"_s;
        fleet.sites = {hostile};
        // The same release text is also given as a release of its own, so it is tested in both
        // places the fleet carries it.
        fleet.releases = {{u"<b>1.0</b>"_s, {now}}};
        const QString page = renderFleetPage(fleet, PageOptions{});
        QVERIFY(!page.contains(u"<script"_s, Qt::CaseInsensitive));
        QVERIFY(!page.contains(u"<img"_s, Qt::CaseInsensitive));
        QVERIFY(!page.contains(u"<b>1.0"_s));
        QVERIFY(page.contains(u"&lt;b&gt;1.0&lt;/b&gt;"_s));
        QVERIFY(page.contains(u"&lt;script&gt;alert(1)&lt;/script&gt; %2 %10 &quot;x&quot; &amp; y"_s));
        QVERIFY(page.contains(u"<td>%1</td>"_s));
        // Nothing from outside: the only address is the SVG namespace, which is a name, not a fetch.
        QString rest = page;
        // Works on a copy, as later checks need the full page. Once the two known addresses are
        // gone, any "http" left, https included, is an unexpected reference.
        rest.remove(u"xmlns=\"http://www.w3.org/2000/svg\""_s);
        rest.remove(u"http://evil.example"_s); // escaped text of the message, checked above
        QVERIFY(!rest.contains(u"http"_s));
        // Style sheets can load resources too, through url(), @import or a link element.
        QVERIFY(!page.contains(u"url("_s));
        QVERIFY(!page.contains(u"@import"_s));
        QVERIFY(!page.contains(u"<link"_s));
    }

    // The command as the vendor runs it: the read-only account of the documentation from a settings
    // file, the page written, then opened in headless Chromium, whose DOM lists the failing site
    // first.
    void commandPageInChromium()
    {
        const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
        // A missing browser fails the test instead of skipping it, so the check cannot drop out
        // unnoticed.
        if (chromium.isEmpty())
            QFAIL("chromium is not installed (tools/packages.txt)");
        // The account may only read this one table, so the command has to manage without any write
        // or access to other tables.
        m_server->execute(u"CREATE USER IF NOT EXISTS 'frota'@'127.0.0.1' IDENTIFIED BY 'leitura-Fr0ta';"
                          " GRANT SELECT ON mssistema.execucoes TO 'frota'@'127.0.0.1';"_s);
        QString sql;
        // Thirty daily successes: days 30 to 11 ago on 2027.1, days 10 to 1 on 2027.2. The last
        // run is one day old, within the 7 silent days passed below.
        for (int day = 30; day >= 1; --day)
            sql +=
                row(u"Zeta Ferragens"_s, u"CAIXA"_s, day, u"sucesso"_s, day > 10 ? u"2027.1"_s : u"2027.2"_s);
        sql += row(u"Almoxarifado Central"_s, u"ESTOQUE-01"_s, 3, u"sucesso"_s, u"2027.1"_s);
        sql += row(u"Almoxarifado Central"_s, u"ESTOQUE-01"_s, 1, u"erro_script"_s, {},
                   u"Dynamic SQL Error | Table unknown | PRODUTOS"_s);
        m_server->execute(sql);

        const QString settings = m_dir.filePath(u"zeltoupdate-fleet.ini"_s);
        {
            QFile file(settings);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Narrowed before the credentials are written, and needed for the first run to
            // succeed, since the command rejects a file others can read. The enclosing block
            // closes and flushes the file before the command starts.
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            // Scrambling works on code page bytes, so the text is converted to them and back
            // before being quoted as an INI value.
            auto scrambled = [](const QString& plain) {
                return zu::settings::iniValueText(
                    zu::text::fromAnsi(zu::settings::scrambleAnsi(zu::text::toAnsi(plain), 4)));
            };
            file.write("[scripts]\nhost=127.0.0.1\nport=" + QByteArray::number(m_server->port()) + "\nuser=" +
                       scrambled(u"frota"_s) + "\npassword=" + scrambled(u"leitura-Fr0ta"_s) + "\n");
        }
        const QString page = m_dir.filePath(u"frota.html"_s);
        QProcess command;
        // The path of the program comes from the environment; if it is unset, the process cannot
        // start and waitForFinished returns false.
        command.start(qEnvironmentVariable("ZELTO_FLEET"),
                      {u"--settings"_s, settings, u"--output"_s, page, u"--silent-days"_s, u"7"_s});
        QVERIFY(command.waitForFinished(60000));
        QVERIFY2(command.exitCode() == 0, command.readAllStandardError().constData());
        // The 32 rows belong to two company and computer pairs.
        QVERIFY(command.readAllStandardOutput().contains("2 sites"));

        // A settings file every user may read is refused.
        QVERIFY(QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadOther));
        // Writes to the same output path, and the browser opens that page afterwards, so the
        // refused run must leave the earlier page in place.
        command.start(qEnvironmentVariable("ZELTO_FLEET"), {u"--settings"_s, settings, u"--output"_s, page});
        QVERIFY(command.waitForFinished(60000));
        QCOMPARE(command.exitCode(), 1);

        QProcess browser;
        browser.setWorkingDirectory(m_dir.path());
        // The profile lives in the temporary directory, keeping the run apart from the user's own
        // browser data. --dump-dom prints the parsed document to standard output.
        browser.start(chromium, {u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s, u"--no-first-run"_s,
                                 u"--user-data-dir="_s + m_dir.filePath(u"chromium"_s), u"--dump-dom"_s,
                                 QUrl::fromLocalFile(page).toString()});
        QVERIFY(browser.waitForFinished(120000));
        const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
        QVERIFY2(dom.contains(u"id=\"sites\""_s),
                 qPrintable(QString::fromUtf8(browser.readAllStandardError())));
        static const QRegularExpression firstSite(
            u"<tr class=\"site\" data-resultado=\"([^\"]*)\"><td>([^<]*)</td>"_s);
        // match() stops at the first hit, which is the top row of the table.
        const auto match = firstSite.match(dom);
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(1), u"erro_script"_s);
        QCOMPARE(match.captured(2), u"Almoxarifado Central"_s);
        QVERIFY(dom.contains(u"Table unknown | PRODUTOS"_s));
        QVERIFY(dom.contains(u"<polyline"_s));
    }
};

// A core application is enough, because the browser runs as a separate process.
QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
