// The vendor's view of every site: the reports of the catalogue's table execucoes read through a
// read-only account, and one self-contained HTML page drawn from them (no script, font or style
// from outside; the chart is inline SVG). Whatever the sites wrote, the page stays small: it reads
// one row a site, the texts only of the sites it lists, a bounded number of releases, lists a
// bounded number of sites per section and counts the rest, and cuts and escapes every text.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace zu::db {
class MySqlConnection;
}

namespace zu::fleet {

// A run that has not ended reads "em andamento" for this long after its start, then "interrompido":
// longer than a whole release over a slow link and every script on a large database take.
inline constexpr int LongestRunMinutes = 180;

// The latest report of one site: its account, company and computer.
struct SiteReport
{
    qint64 id = 0;
    QString account; // the calling account's user name; empty for reports written before accounts
    QString company;
    QString computer;
    QDateTime started;
    QDateTime ended;        // invalid: the run never ended
    QString updaterVersion; // the updater that started the run
    QString updaterAfter;   // the updater that replaced it during the run; empty when none did
    QString updaterRefused; // a newer updater the run did not take, with why
    QString updaterReason;
    QString program; // after the run, or before it when the run did not say
    QString release; // the newest release read that the site installed with success; empty when none
    QString outcome; // as in the table: sucesso, falha, erro_script, sem_conexao, interrompido, bloqueado
    // Read only for the sites the page lists.
    QString scriptVersion;
    QString scriptDatabase;
    QString message;
    QString savedFile;
};

// When each site first finished a run of one release with success.
struct ReleaseSpread
{
    QString release;
    QList<QDateTime> firstSuccess; // one per site that has it, in no particular order
};

struct Fleet
{
    QDateTime now; // the catalogue server's clock, against which silence is measured
    QList<SiteReport> sites;
    QList<ReleaseSpread> releases; // the newest ones read, oldest first
    qsizetype olderReleases = 0;   // releases with successes that were not read
    // Each site's own account (table contas_sites): its user name and the company it was made for.
    QHash<QString, QString> accountCompanies;
};

struct PageOptions
{
    int silentDays = 7;         // a site without a report for longer is listed as silent
    int chartReleases = 6;      // the newest releases drawn in the chart
    int chartDays = 60;         // the chart's span, in days after a release's first success
    int releases = 12;          // the newest releases read and listed
    int sitesPerSection = 1000; // sites listed in each section; the rest are counted
    int namesPerTable = 20;     // programs, releases and accounts listed; the rest are counted
};

// Reads the fleet from the catalogue (the connection is opened when it is not): the latest run of
// every site, and the texts of those the page will list. Throws zu::Error.
Fleet loadFleet(db::MySqlConnection& catalogue, const PageOptions& options);

// How the page shows a site's latest run: its outcome, or "em_andamento" for a run under way.
QString shownOutcome(const SiteReport& site, const QDateTime& now);
// How bad a shown outcome is for the vendor: 0 for the worst. Locked and failing sites come first.
int outcomeRank(const QString& outcome);

// The sites each section of the page lists, in order: for each shown outcome, worst first, at most
// options.sitesPerSection indexes into fleet.sites, those of their own accounts first, then by
// account, company and computer; and the silent sites, longest silent first.
struct Listing
{
    QList<std::pair<QString, QList<qsizetype>>> sections; // shown outcome, its listed sites
    QHash<QString, qsizetype> counts;                     // shown outcome, all its sites
    QList<qsizetype> silent;
    qsizetype silentCount = 0;
};
Listing listSites(const Fleet& fleet, const PageOptions& options);

// A text of a report as the page shows it: at most `limit` characters, escaped for HTML, control
// and direction characters shown as their code ("[U+202E]") instead of acting.
QString shownText(const QString& text, qsizetype limit);

// The page, UTF-8 HTML.
QString renderFleetPage(const Fleet& fleet, const PageOptions& options);

} // namespace zu::fleet
