// The fleet page: what it reads from a real catalogue (a site per account, company and computer; the
// texts only of the sites it lists), the sections and their bounds, the escaping of what it draws,
// the accounts, and the command itself with the read-only account, its page opened in headless
// Chromium.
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

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace zu::fleet;
using zu::test::MariaDbFixture;

namespace {

// One report row, `days` days before the server's now (or `minutes` when days is negative), through
// `account` (empty: a row written before accounts).
QString row(const QString& company, const QString& computer, int days, const QString& outcome,
            const QString& release = {}, const QString& message = {}, bool ended = true,
            const QString& account = u"vendas"_s)
{
    const QString when =
        days >= 0 ? u"NOW() - INTERVAL %1 DAY"_s.arg(days) : u"NOW() - INTERVAL %1 MINUTE"_s.arg(-days);
    auto lit = [](const QString& v) { return v.isEmpty() ? u"NULL"_s : MariaDbFixture::textLiteral(v); };
    return u"INSERT INTO execucoes (empresa, computador, inicio, fim, versao_atualizador, programa_antes,"
           " programa_depois, liberacao, resultado, mensagem, conta) VALUES (%1, %2, %3, %4, '0.1.0',"
           " 'sha256:aa', %5, %6, %7, %8, %9);"_s.arg(
               lit(company), lit(computer), when, ended ? when + u" + INTERVAL 1 MINUTE"_s : u"NULL"_s,
               lit(release.isEmpty() ? QString() : u"versão "_s + release), lit(release), lit(outcome),
               lit(message), lit(account));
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

    Fleet load(const PageOptions& options = {})
    {
        zu::db::MySqlConnection catalogue;
        catalogue.params() = m_server->params();
        return loadFleet(catalogue, options);
    }
    // The companies of the listed site rows of a page, in order.
    static QStringList listed(const QString& page)
    {
        QStringList order;
        static const QRegularExpression siteRow(
            u"<tr class=\"site\" data-resultado=\"([^\"]*)\"><td>.*?</td><td>([^<]*)"_s);
        for (auto it = siteRow.globalMatch(page); it.hasNext();) {
            const auto match = it.next();
            order << match.captured(1) + u' ' + match.captured(2).trimmed();
        }
        return order;
    }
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
            m_server = zu::test::reportsCatalogue();
        } catch (const zu::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
    }
    void init() { m_server->execute(u"DELETE FROM execucoes; DELETE FROM contas_sites;"_s); }

    void latestRunOfEverySite()
    {
        m_server->execute(row(u"Alfa"_s, u"PC1"_s, 3, u"sucesso"_s, u"2027.1.9"_s) +
                          row(u"Alfa"_s, u"PC1"_s, 2, u"sucesso"_s, u"2027.1.10"_s) +
                          // The newest run failed: the site shows the failure, and still the newest
                          // release it installed.
                          row(u"Alfa"_s, u"PC1"_s, 1, u"erro_script"_s, {}, u"Table unknown"_s) +
                          row(u"Alfa"_s, u"PC2"_s, 1, u"sucesso"_s, u"2027.1.9"_s) +
                          row(u"Beta"_s, u"PC1"_s, 0, u"interrompido"_s, {}, {}, false) +
                          // A row from before the accounts is a site of its own.
                          row(u"Gama"_s, u"PC1"_s, 5, u"sucesso"_s, {}, {}, true, {}));
        const Fleet fleet = load();
        QCOMPARE(fleet.sites.size(), 4);
        const SiteReport* alfa = nullptr;
        for (const SiteReport& s : fleet.sites)
            if (s.company == u"Alfa" && s.computer == u"PC1")
                alfa = &s;
        QVERIFY(alfa);
        QCOMPARE(alfa->outcome, u"erro_script"_s);
        QCOMPARE(alfa->message, u"Table unknown"_s);
        QCOMPARE(alfa->release, u"2027.1.10"_s); // compared as numbers, not as text
        QCOMPARE(alfa->account, u"vendas"_s);
        const SiteReport* beta = find(fleet, u"Beta"_s);
        QVERIFY(beta && !beta->ended.isValid());
        QVERIFY(find(fleet, u"Gama"_s) && find(fleet, u"Gama"_s)->account.isEmpty());
        // Two releases, oldest first; 2027.1.9 reached two sites.
        QCOMPARE(fleet.releases.size(), 2);
        QCOMPARE(fleet.releases[0].release, u"2027.1.9"_s);
        QCOMPARE(fleet.releases[0].firstSuccess.size(), 2);
        QCOMPARE(fleet.releases[1].firstSuccess.size(), 1);
    }

    // A site is its account, company and computer: a newer row that another account wrote in a
    // site's name is a site of its own, flagged, and hides nothing of the site's own latest run.
    void aForgedRowHidesNoSite()
    {
        m_server->execute(
            u"INSERT INTO contas_sites VALUES ('almox', 'Almoxarifado Central', NOW()),"
            " ('filial', 'Filial Norte', NOW());"_s +
            row(u"Almoxarifado Central"_s, u"ESTOQUE"_s, 2, u"erro_script"_s, {}, u"Table unknown"_s, true,
                u"almox"_s) +
            row(u"almoxarifado central "_s, u"CAIXA"_s, 2, u"sucesso"_s, {}, {}, true, u"almox"_s) +
            row(u"Almoxarifado Central"_s, u"ESTOQUE"_s, 1, u"sucesso"_s, {}, {}, true, u"filial"_s) +
            row(u"Almoxarifado Central"_s, u"ESTOQUE"_s, 0, u"sucesso"_s, {}, {}, true, u"vendas"_s) +
            // Through the shared account, in a name that sorts first: listed after the known sites.
            row(u"AAA forjada"_s, u"PC"_s, 0, u"erro_script"_s, {}, {}, true, u"vendas"_s));
        const Fleet fleet = load();
        QCOMPARE(fleet.sites.size(), 5);
        QCOMPARE(fleet.accountCompanies.value(u"almox"_s), u"Almoxarifado Central"_s);
        const QString page = renderFleetPage(fleet, PageOptions{});
        QCOMPARE(listed(page),
                 (QStringList{u"erro_script Almoxarifado Central"_s, u"erro_script AAA forjada"_s,
                              u"sucesso almoxarifado central"_s, u"sucesso Almoxarifado Central"_s,
                              u"sucesso Almoxarifado Central"_s}));
        // Only the row of another site's account is flagged: letter case and blanks are no difference.
        QCOMPARE(page.count(u"⚠ a conta é de Filial Norte"_s), 1);
        QCOMPARE(page.count(u"⚠"_s), 1);
        // The shared account: its identities are the sites' word.
        QVERIFY(page.contains(u"id=\"identidades\""_s));
        QVERIFY(page.contains(u"2 sites relatam por uma conta compartilhada"_s));

        m_server->execute(u"DELETE FROM execucoes WHERE conta = 'vendas';"_s);
        QVERIFY(!renderFleetPage(load(), PageOptions{}).contains(u"id=\"identidades\""_s));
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

    // The newest releases are read, the older ones counted; a text that is no release number is
    // older than any release.
    void newestReleasesOnly()
    {
        QString sql;
        for (int r = 1; r <= 15; ++r)
            sql += row(u"Alfa"_s, u"PC1"_s, 30 - r, u"sucesso"_s, u"2027.%1"_s.arg(r));
        sql += row(u"Forjada"_s, u"PC1"_s, 1, u"sucesso"_s, u"zz-9999"_s);
        m_server->execute(sql);
        PageOptions options;
        options.releases = 4;
        const Fleet fleet = load(options);
        QStringList read;
        for (const ReleaseSpread& r : fleet.releases)
            read << r.release;
        QCOMPARE(read, (QStringList{u"2027.12"_s, u"2027.13"_s, u"2027.14"_s, u"2027.15"_s}));
        QCOMPARE(fleet.olderReleases, 12);
        QVERIFY(renderFleetPage(fleet, options).contains(u"… e mais 12 liberações anteriores, não lidas"_s));
    }

    void sectionsWorstFirstSilentListed()
    {
        const QDateTime now = QDateTime::fromString(u"2027-03-01T12:00:00Z"_s, Qt::ISODate);
        Fleet fleet;
        fleet.now = now;
        SiteReport underWay = site(u"F-andamento"_s, u"interrompido"_s, now.addSecs(-20 * 60));
        underWay.ended = {};
        SiteReport cut =
            site(u"B-interrompido"_s, u"interrompido"_s, now.addSecs(-(LongestRunMinutes + 1) * 60));
        cut.ended = {};
        fleet.sites = {site(u"A-ok"_s, u"sucesso"_s, now.addDays(-1)),
                       cut,
                       site(u"C-erro"_s, u"erro_script"_s, now.addDays(-1)),
                       underWay,
                       site(u"D-bloqueado"_s, u"bloqueado"_s, now.addDays(-2)),
                       site(u"G-desconhecido"_s, u"novo"_s, now.addDays(-1)),
                       site(u"E-calado"_s, u"sucesso"_s, now.addDays(-30))};
        const QString page = renderFleetPage(fleet, PageOptions{});
        QCOMPARE(listed(page),
                 (QStringList{u"bloqueado D-bloqueado"_s, u"erro_script C-erro"_s,
                              u"interrompido B-interrompido"_s, u"novo G-desconhecido"_s,
                              u"em_andamento F-andamento"_s, u"sucesso A-ok"_s, u"sucesso E-calado"_s}));
        QVERIFY(page.contains(u"(em andamento desde 01/03/2027 11:40)"_s));
        QVERIFY(page.contains(u"(a execução não chegou ao fim)"_s));
        const QString silent = page.section(u"id=\"silenciosos\""_s, 1).section(u"</table>"_s, 0, 0);
        QVERIFY(silent.contains(u"E-calado"_s));
        QVERIFY(!silent.contains(u"A-ok"_s));
        // With a longer window nobody is silent.
        PageOptions patient;
        patient.silentDays = 60;
        QVERIFY(!renderFleetPage(fleet, patient).contains(u"id=\"silenciosos\""_s));
    }

    // However many sites the table holds, each section lists a bounded number and counts the rest;
    // only the listed sites' texts are read, each cut to 2,000 characters whatever the table holds.
    void sectionsAreBounded()
    {
        QString sql;
        for (int i = 0; i < 30; ++i)
            sql += row(u"Bloqueada %1"_s.arg(i, 2, 10, QLatin1Char('0')), u"PC"_s, 1, u"bloqueado"_s, {},
                       u"mensagem %1"_s.arg(i));
        for (int i = 0; i < 12; ++i)
            sql += row(u"Calada %1"_s.arg(i, 2, 10, QLatin1Char('0')), u"PC"_s, 20, u"sucesso"_s);
        m_server->execute(sql);
        // A row written straight into the table, before the procedures cut it.
        m_server->execute(
            u"UPDATE execucoes SET mensagem = REPEAT('x', 64640) WHERE empresa = 'Bloqueada 00';"_s);
        PageOptions options;
        options.sitesPerSection = 10;
        const Fleet fleet = load(options);
        QCOMPARE(fleet.sites.size(), 42);
        QCOMPARE(find(fleet, u"Bloqueada 00"_s)->message.size(), 2000);
        QCOMPARE(find(fleet, u"Bloqueada 09"_s)->message, u"mensagem 9"_s);
        QVERIFY(find(fleet, u"Bloqueada 10"_s)->message.isEmpty());
        const QString page = renderFleetPage(fleet, options);
        QCOMPARE(listed(page).size(), 20);
        QVERIFY(page.contains(u"<b>30</b>Bloqueado"_s));
        QVERIFY(page.contains(u"Bloqueados por um script com erro (30)"_s));
        QVERIFY(page.contains(u"… e mais 20 sites com este resultado, não listados"_s));
        QVERIFY(page.contains(u"… e mais 2 sites sem contato, não listados"_s));
        QVERIFY(page.contains(QString(2000, u'x')));
        QVERIFY(!page.contains(QString(2001, u'x')));
    }

    // Whatever a site wrote is text on the page: no mark-up, no slot of a format, nothing fetched,
    // and no character that acts instead of showing.
    void siteTextIsEscapedAndThePageSelfContained()
    {
        const QDateTime now = QDateTime::fromString(u"2027-03-01T12:00:00Z"_s, Qt::ISODate);
        Fleet fleet;
        fleet.now = now;
        SiteReport hostile = site(u"<script>alert(1)</script> %2 %10 \"x\" & y"_s, u"erro_script"_s, now);
        hostile.message = u"<img src=http://evil.example/x onerror=alert(1)>"_s;
        hostile.release = u"<b>1.0</b>"_s;
        hostile.program = u"%1"_s;
        SiteReport controls = site(u"Nul\u0000 Esc\u001b[31m Rlo\u202Etxt.exe"_s, u"falha"_s, now);
        controls.computer = u"PC\u2028\u2066linha\uFEFF"_s;
        controls.message = u"linha 1\r\nlinha 2\ttab\r\u0085 fim"_s + QChar(0xD800);
        fleet.sites = {hostile, controls};
        fleet.releases = {{u"<b>1.0</b>"_s, {now}}};
        const QString page = renderFleetPage(fleet, PageOptions{});
        QVERIFY(!page.contains(u"<script"_s, Qt::CaseInsensitive));
        QVERIFY(!page.contains(u"<img"_s, Qt::CaseInsensitive));
        QVERIFY(!page.contains(u"<b>1.0"_s));
        QVERIFY(page.contains(u"&lt;b&gt;1.0&lt;/b&gt;"_s));
        QVERIFY(page.contains(u"&lt;script&gt;alert(1)&lt;/script&gt; %2 %10 &quot;x&quot; &amp; y"_s));
        QVERIFY(page.contains(u"<td>%1</td>"_s));
        const QString ctl = u"<span class=\"ctl\">[U+%1]</span>"_s;
        QVERIFY(page.contains(u"Nul%1 Esc%2[31m Rlo%3txt.exe"_s.arg(ctl.arg(u"0000"_s), ctl.arg(u"001B"_s),
                                                                    ctl.arg(u"202E"_s))));
        QVERIFY(page.contains(
            u"PC%1%2linha%3"_s.arg(ctl.arg(u"2028"_s), ctl.arg(u"2066"_s), ctl.arg(u"FEFF"_s))));
        QVERIFY(page.contains(u"linha 1\nlinha 2\ttab%1%2 fim%3"_s.arg(ctl.arg(u"000D"_s), ctl.arg(u"0085"_s),
                                                                       ctl.arg(u"D800"_s))));
        for (const QChar c : page)
            QVERIFY2((c >= u' ' || c == u'\n' || c == u'\t') && c.category() != QChar::Other_Format &&
                         !c.isSurrogate() && c != QChar(0x2028) && c != QChar(0x85),
                     qPrintable(QString::number(c.unicode(), 16)));
        // Nothing from outside: the only address is the SVG namespace, which is a name, not a fetch.
        QString rest = page;
        rest.remove(u"xmlns=\"http://www.w3.org/2000/svg\""_s);
        rest.remove(u"http://evil.example"_s); // escaped text of the message, checked above
        QVERIFY(!rest.contains(u"http"_s));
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
        if (chromium.isEmpty())
            QFAIL("chromium is not installed (tools/packages.txt)");
        m_server->execute(u"CREATE USER IF NOT EXISTS 'frota'@'127.0.0.1' IDENTIFIED BY 'leitura-Fr0ta';"
                          " GRANT SELECT ON mssistema.execucoes TO 'frota'@'127.0.0.1';"
                          " GRANT SELECT ON mssistema.contas_sites TO 'frota'@'127.0.0.1';"_s);
        QString sql;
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
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            auto scrambled = [](const QString& plain) {
                return zu::settings::iniValueText(
                    zu::text::fromAnsi(zu::settings::scrambleAnsi(zu::text::toAnsi(plain), 4)));
            };
            file.write("[scripts]\nhost=127.0.0.1\nport=" + QByteArray::number(m_server->port()) + "\nuser=" +
                       scrambled(u"frota"_s) + "\npassword=" + scrambled(u"leitura-Fr0ta"_s) + "\n");
        }
        const QString page = m_dir.filePath(u"frota.html"_s);
        QProcess command;
        command.start(qEnvironmentVariable("ZELTO_FLEET"),
                      {u"--settings"_s, settings, u"--output"_s, page, u"--silent-days"_s, u"7"_s});
        QVERIFY(command.waitForFinished(60000));
        QVERIFY2(command.exitCode() == 0, command.readAllStandardError().constData());
        QVERIFY(command.readAllStandardOutput().contains("2 sites"));

        // A settings file every user may read is refused.
        QVERIFY(QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadOther));
        command.start(qEnvironmentVariable("ZELTO_FLEET"), {u"--settings"_s, settings, u"--output"_s, page});
        QVERIFY(command.waitForFinished(60000));
        QCOMPARE(command.exitCode(), 1);

        QProcess browser;
        browser.setWorkingDirectory(m_dir.path());
        QStringList flags{u"--headless"_s,
                          u"--disable-gpu"_s,
                          u"--disable-quic"_s,
                          u"--no-first-run"_s,
                          u"--disable-background-networking"_s,
                          u"--disable-component-update"_s,
                          u"--disable-sync"_s,
                          u"--user-data-dir="_s + m_dir.filePath(u"chromium"_s),
                          u"--dump-dom"_s,
                          QUrl::fromLocalFile(page).toString()};
        // Chromium refuses to start as root with its sandbox.
        if (geteuid() == 0)
            flags.prepend(u"--no-sandbox"_s);
        browser.start(chromium, flags);
        QVERIFY(browser.waitForFinished(120000));
        const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
        QVERIFY2(dom.contains(u"id=\"sites\""_s),
                 qPrintable(QString::fromUtf8(browser.readAllStandardError())));
        const QStringList sites = listed(dom);
        QVERIFY(!sites.isEmpty());
        QCOMPARE(sites.first(), u"erro_script Almoxarifado Central"_s);
        QVERIFY(dom.contains(u"Table unknown | PRODUTOS"_s));
        QVERIFY(dom.contains(u"<polyline"_s));
    }
};

// A core application is enough, because the browser runs as a separate process.
QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
