// The vendor's view of every site: the reports of the catalogue's table execucoes read through a
// read-only account, and one self-contained HTML page drawn from them (no script, font or style
// from outside; the chart is inline SVG).
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace zu::db {
class MySqlConnection;
}

namespace zu::fleet {

// The latest report of one site.
struct SiteReport
{
    QString company;
    QString computer;
    QDateTime started;
    QDateTime ended;        // invalid: the run never ended
    QString updaterVersion; // the updater that started the run
    QString updaterAfter;   // the updater that replaced it during the run; empty when none did
    QString updaterRefused; // a newer updater the run did not take, with why
    QString updaterReason;
    QString program; // after the run, or before it when the run did not say
    QString release; // the newest release the site installed with success; empty when none
    QString outcome; // as in the table: sucesso, falha, erro_script, sem_conexao, interrompido, bloqueado
    QString scriptVersion;
    QString scriptDatabase;
    QString message;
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
    QList<ReleaseSpread> releases; // oldest release first
};

// Reads the fleet from the catalogue (the connection is opened when it is not). Throws zu::Error.
Fleet loadFleet(db::MySqlConnection& catalogue);

// How bad an outcome is for the vendor: 0 for the worst. Locked and failing sites come first.
int outcomeRank(const QString& outcome);

struct PageOptions
{
    int silentDays = 7;    // a site without a report for longer is listed as silent
    int chartReleases = 6; // the newest releases drawn in the chart
    int chartDays = 60;    // the chart's span, in days after a release's first success
};

// The page, UTF-8 HTML; every text from the reports escaped.
QString renderFleetPage(const Fleet& fleet, const PageOptions& options);

} // namespace zu::fleet
