/*
 * Reads the latest run of each site from a catalogue database, together with how the releases
 * spread among the sites, and turns that into one HTML page in Portuguese. loadFleet() fills a
 * Fleet, and renderFleetPage() then builds the page from it without touching the database. Both
 * call listSites(): the loader to learn whose long texts to fetch, the renderer to write the rows,
 * so they must be given the same PageOptions. Texts written by sites pass through shownText() on
 * their way into the HTML. Ages and silences are measured against fleet.now, the server's clock
 * read once at the start of loading.
 */
#include "fleet/fleet.h"

#include "platform/mysql/mysql.h"
#include "platform/trust/release.h"

#include <QCollator>
#include <QMap>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace zu::fleet {

namespace {

// The longest text of each kind the page shows, as the table's columns and the procedures allow.
constexpr qsizetype kAccountLength = 128;
constexpr qsizetype kCompanyLength = 120;
constexpr qsizetype kComputerLength = 64;
constexpr qsizetype kVersionLength = 40;
constexpr qsizetype kProgramLength = 80;
constexpr qsizetype kOutcomeLength = 16;
constexpr qsizetype kScriptVersionLength = 10;
constexpr qsizetype kDatabaseLength = 300;
constexpr qsizetype kMessageLength = 2000;
constexpr qsizetype kSavedFileLength = 255;
constexpr qsizetype kUpdaterReasonLength = 300;
// Distinct releases read at most, before the newest are chosen among them.
constexpr int kDistinctReleasesRead = 100000;
// Ids per query when the texts of the listed sites are read.
constexpr qsizetype kIdsPerQuery = 500;

// shownOutcome() puts the first of these in place of a stored "interrompido"; the second is the
// section where sectionOf() gathers outcomes the page does not know. Both are compared as plain
// strings, so their spelling has to match look() and kShownOutcomes.
const QString kInProgress = u"em_andamento"_s;
const QString kOther = u"outro"_s;

// The server writes DATETIME values in its own clock; they are read, and compared with its NOW(),
// as times without a zone, so no daylight-saving step falls between two of them. Read by hand:
// QDateTime::fromString with a format costs a hundred times more, and a year of reports has tens
// of thousands of them.
QDateTime serverTime(QStringView text)
{
    // Expects "2024-03-05 14:07:09": 19 characters with the year at 0, the month at 5, the day at
    // 8 and the time from 11. Anything shorter, an empty text included, gives an invalid
    // QDateTime, which callers test with isValid(). Characters after the nineteenth are ignored.
    if (text.size() < 19)
        return {};
    // toInt() gives 0 for text that is not a number, so a broken year, month or day ends as an
    // invalid date, as does "0000-00-00 00:00:00". A broken hour, minute or second reads as 0
    // instead.
    auto number = [&](qsizetype at, qsizetype length) { return text.sliced(at, length).toInt(); };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, QTimeZone::utc());
}

// Release numbers compare as numbers; anything else a site wrote is older than any of them.
bool newerRelease(const QString& a, const QString& b)
{
    // The order has to be a strict one, because std::sort() runs on it: equal texts give false
    // both ways. Two texts that are not release numbers fall back to plain string order, which
    // puts them in a fixed order among themselves.
    const bool numberA = trust::isReleaseNumber(a), numberB = trust::isReleaseNumber(b);
    if (numberA && numberB)
        return trust::compareReleases(a, b) > 0;
    if (numberA != numberB)
        return numberA;
    return a > b;
}

// Identifies a site by what it declares, without its account, so sites of different accounts can
// share a key. The U+001F between the parts keeps "ab" with "c" apart from "a" with "bc".
QString siteKey(const QString& company, const QString& computer)
{
    return company + u'\x1f' + computer;
}

// Returns text for people, with a dash for an invalid time. The seconds are dropped, so two stamps
// that look equal can still be ordered differently in a table.
QString stamp(const QDateTime& time)
{
    return time.isValid() ? time.toString(u"dd/MM/yyyy HH:mm"_s) : u"—"_s;
}

// How one outcome appears on the page. An empty badge means the outcome is not known here, and
// badge() then shows the outcome's own text.
struct OutcomeLook
{
    QString label; // on its card
    QString colour;
    QString heading; // of its section of sites
    QString badge;   // in a table's row
};

// Maps a stored or derived outcome to its texts and colour. The last return serves both the
// gathered section "outro" and an outcome seen for the first time; a new outcome needs an entry
// here and one in kShownOutcomes, or it stays among the others.
OutcomeLook look(const QString& outcome)
{
    if (outcome == u"bloqueado")
        return {u"Bloqueado (script com erro salvo)"_s, u"#7b1fa2"_s, u"Bloqueados por um script com erro"_s,
                u"Bloqueado"_s};
    if (outcome == u"erro_script")
        return {u"Erro de script"_s, u"#c62828"_s, u"Erro de script"_s, u"Erro de script"_s};
    if (outcome == u"falha")
        return {u"Falha"_s, u"#d84315"_s, u"Falha"_s, u"Falha"_s};
    if (outcome == u"sem_conexao")
        return {u"Sem conexão FTP"_s, u"#ef6c00"_s, u"Sem conexão FTP"_s, u"Sem conexão"_s};
    if (outcome == u"interrompido")
        return {u"Interrompido"_s, u"#f9a825"_s, u"Interrompidos"_s, u"Interrompido"_s};
    if (outcome == kInProgress)
        return {u"Em andamento"_s, u"#1565c0"_s, u"Em andamento"_s, u"Em andamento"_s};
    if (outcome == u"sucesso")
        return {u"Sucesso"_s, u"#2e7d32"_s, u"Sucesso"_s, u"Sucesso"_s};
    return {u"Outro resultado"_s, u"#616161"_s, u"Outros resultados"_s, {}};
}

// The order of the cards and of the sections, and the source of outcomeRank(): "bloqueado" is 0,
// "outro" 5, "sucesso" 7. It must stay below kOther and kInProgress, since globals of one source
// file are initialised from top to bottom and this list copies both.
const QStringList kShownOutcomes{u"bloqueado"_s,    u"erro_script"_s, u"falha"_s,  u"sem_conexao"_s,
                                 u"interrompido"_s, kOther,           kInProgress, u"sucesso"_s};

// The section of a shown outcome: an outcome the page does not know goes with the others.
QString sectionOf(const QString& shown)
{
    return kShownOutcomes.contains(shown) ? shown : kOther;
}

// The rules lean on markup written further down. A card's left border gets its colour from an
// inline style, "pre-wrap" on td.msg keeps the line breaks that shownText() and messageOf() leave
// in a message, and .ctl marks the code points shownText() spells out. Renaming a class here means
// renaming it there.
const char* const kStyle = R"(
body{font-family:"DejaVu Sans",Verdana,Arial,sans-serif;margin:24px;color:#212121;background:#fafafa}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px}h3{font-size:15px;margin:20px 0 6px}
.sub{color:#616161;font-size:13px}
.note{background:#fff8e1;border:1px solid #ffe082;border-radius:4px;padding:6px 10px;font-size:13px;margin-top:10px}
.cards{display:flex;gap:10px;flex-wrap:wrap;margin-top:14px}
.card{background:#fff;border:1px solid #ddd;border-left:6px solid;border-radius:4px;padding:8px 14px;min-width:110px}
.card b{display:block;font-size:22px}
table{border-collapse:collapse;background:#fff;font-size:13px;width:100%}
th,td{border:1px solid #e0e0e0;padding:4px 8px;text-align:left;vertical-align:top;overflow-wrap:break-word}
th{background:#eceff1}
table.sites{table-layout:fixed;font-size:12px}table.sites td{overflow-wrap:anywhere}
.badge{color:#fff;border-radius:3px;padding:1px 6px;font-size:12px;display:inline-block}
td.msg{font-family:"DejaVu Sans Mono",monospace;font-size:12px;white-space:pre-wrap}
.ctl{color:#b71c1c;background:#ffebee;font-family:"DejaVu Sans Mono",monospace;font-size:11px}
.flag{color:#b71c1c;font-weight:bold}
.more{color:#616161;font-style:italic}
.silent{color:#b71c1c;font-weight:bold}
.cols{display:flex;gap:24px;flex-wrap:wrap}.cols>div{flex:1;min-width:280px}
#liberacoes{width:auto}
svg text{font-family:"DejaVu Sans",Verdana,Arial,sans-serif;font-size:11px}
)";

// Line colours of the chart, taken in turn: with more than six releases drawn, the seventh has the
// colour of the first again.
const QStringList kPalette{u"#1565c0"_s, u"#2e7d32"_s, u"#ef6c00"_s,
                           u"#6a1b9a"_s, u"#00838f"_s, u"#c62828"_s};

// Groups digits the Brazilian way, 1234 as "1.234". It is meant for text people read; in an SVG
// coordinate or an HTML attribute that dot would be taken for a decimal point.
QString number(qsizetype n)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(n);
}

// Returns finished HTML, not to be escaped again. An outcome unknown to look() shows as its own
// text, cut and escaped by shownText(), on the grey of the others.
QString badge(const QString& outcome)
{
    const OutcomeLook l = look(outcome);
    const QString label = l.badge.isEmpty() ? shownText(outcome, kOutcomeLength) : l.badge;
    return u"<span class=\"badge\" style=\"background:%1\">%2</span>"_s.arg(l.colour, label);
}

// The row that counts what a table leaves out: `one` and `many` name a single one and several.
QString moreRow(int columns, qsizetype more, const QString& one, const QString& many)
{
    return u"<tr><td class=\"more\" colspan=\"%1\">… e mais %2 %3</td></tr>\n"_s.arg(columns).arg(
        number(more), more == 1 ? one : many);
}

// A table of names and how many sites each has, the most common first; at most `limit` names.
QString countTable(const QString& heading, const QHash<QString, qsizetype>& counts, qsizetype nameLength,
                   int limit)
{
    // The hash has no useful order, so its entries are copied to a list that can be sorted.
    QList<std::pair<QString, qsizetype>> rows;
    rows.reserve(counts.size());
    for (auto it = counts.begin(); it != counts.end(); ++it)
        rows.append({it.key(), it.value()});
    // Ties in the count are settled by name. Without that, equal counts would follow the hash's
    // order, which can change from one run of the program to the next.
    const auto order = [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    // A negative limit counts as 0. The partial sort orders just the rows that are shown; the rest
    // stay in no particular order, which is enough because they are only summed below.
    const qsizetype shown = std::min<qsizetype>(rows.size(), std::max(limit, 0));
    std::partial_sort(rows.begin(), rows.begin() + shown, rows.end(), order);
    QString html = u"<table><tr><th>%1</th><th>Sites</th></tr>"_s.arg(heading.toHtmlEscaped());
    for (qsizetype i = 0; i < shown; ++i)
        html += u"<tr><td>%1</td><td>%2</td></tr>"_s.arg(
            rows[i].first.isEmpty() ? u"(desconhecido)"_s : shownText(rows[i].first, nameLength),
            number(rows[i].second));
    // Keeps the table's total complete. With a limit of 2 and the counts 5, 3, 3 and 1, the first
    // two are listed and the last row says 2 more values with 4 sites.
    if (rows.size() > shown) {
        qsizetype sites = 0;
        for (qsizetype i = shown; i < rows.size(); ++i)
            sites += rows[i].second;
        html += u"<tr><td class=\"more\">… e mais %1 valores</td><td>%2</td></tr>"_s.arg(
            number(rows.size() - shown), number(sites));
    }
    return html + u"</table>"_s;
}

// A fraction of a day, to the second: 12 hours give 0.5. The result is negative when `to` is the
// earlier one.
double daysBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.secsTo(to)) / 86400.0;
}

// Draws the newest releases as step lines in an inline SVG: days since a release's first success
// across, share of the sites upwards. Each line starts at its own day 0, so releases of different
// dates can be compared by their slope. Coordinates go in through arg() with numbers, which writes
// a decimal point whatever the locale.
QString spreadChart(const Fleet& fleet, const PageOptions& options)
{
    // The plot is what the margins leave: 760 - 50 - 170 = 540 wide and 320 - 16 - 40 = 264 high.
    // The wide right margin holds the legend.
    const int width = 760, height = 320, left = 50, right = 170, top = 16, bottom = 40;
    const int plotW = width - left - right, plotH = height - top - bottom;
    // At least 1, because shares are divided by it and a fleet may have no sites. The day count
    // below is held to at least 1 for the same reason.
    const qsizetype total = std::max<qsizetype>(fleet.sites.size(), 1);
    const int days = std::max(options.chartDays, 1);
    // Days outside the chart are pressed to its edges. With 30 days a day is 540 / 30 = 18 units
    // wide, so day 2 lies at 50 + 36 = 86.
    auto x = [&](double day) { return left + plotW * std::clamp(day, 0.0, double(days)) / days; };
    // SVG counts downwards, hence 1 - share: a share of 0 lies at 280, the bottom of the plot, 0.5
    // at 148 and 1 at 16.
    auto y = [&](double share) { return top + plotH * (1.0 - share); };

    QString svg =
        u"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\""
        " role=\"img\" aria-label=\"Chegada das liberações aos sites\">"_s.arg(width)
            .arg(height);
    svg += u"<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"#fff\"/>"_s.arg(width).arg(height);
    for (int p = 0; p <= 100; p += 25) {
        svg += u"<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#e0e0e0\"/>"_s.arg(left)
                   .arg(y(p / 100.0))
                   .arg(left + plotW);
        svg += u"<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3%</text>"_s.arg(left - 6)
                   .arg(y(p / 100.0) + 4)
                   .arg(p);
    }
    // Keeps the day labels from running into each other: daily up to 14 days, weekly up to 60,
    // then every 30. A chart of 45 days is marked 0, 7, 14 and so on to 42.
    const int step = days <= 14 ? 1 : days <= 60 ? 7 : 30;
    for (int d = 0; d <= days; d += step) {
        svg += u"<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#eeeeee\"/>"_s.arg(x(d)).arg(top).arg(
            top + plotH);
        svg += u"<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>"_s.arg(x(d))
                   .arg(top + plotH + 14)
                   .arg(d);
    }
    svg += u"<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">dias após a primeira instalação</text>"_s
               .arg(left + plotW / 2)
               .arg(height - 6);
    svg +=
        u"<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"none\" stroke=\"#9e9e9e\"/>"_s.arg(left)
            .arg(top)
            .arg(plotW)
            .arg(plotH);

    // fleet.releases runs from oldest to newest, so the ones to draw are its last entries, still
    // in that order. With 8 releases and 3 to show, i = 0, 1, 2 picks the entries 5, 6 and 7.
    const qsizetype shown = std::min<qsizetype>(fleet.releases.size(), std::max(options.chartReleases, 0));
    for (qsizetype i = 0; i < shown; ++i) {
        const ReleaseSpread& spread = fleet.releases[fleet.releases.size() - shown + i];
        const QString colour = kPalette[i % kPalette.size()];
        QList<double> arrivals;
        if (spread.firstSuccess.isEmpty())
            continue;
        // Day 0 of this line is the earliest success. The list comes in the order of the query's
        // groups, so the minimum has to be searched for, and the check above must come first
        // because an empty list has none.
        const QDateTime zero = *std::min_element(spread.firstSuccess.begin(), spread.firstSuccess.end());
        for (const QDateTime& t : spread.firstSuccess)
            arrivals.append(daysBetween(zero, t));
        std::sort(arrivals.begin(), arrivals.end());
        // A step line: the share of all sites that have the release, day by day. Only the points
        // where it moves, so that thousands of sites draw as a few hundred points at most.
        QString points = u"%1,%2"_s.arg(x(0)).arg(y(0));
        double share = 0;
        // Arrivals less than half a unit right of the group's first one become a single step. With
        // 4 sites, 30 days and arrivals at 0, 0.01 and 2, the first two lie at 50 and 50.18: the
        // line rises there from 280 to 148 (2 of 4), runs level to 86 and rises to 82 (3 of 4).
        // The sorting above is required, as `next` doubles as the number of sites arrived so far.
        for (qsizetype k = 0; k < arrivals.size() && arrivals[k] <= days;) {
            const double at = x(arrivals[k]);
            qsizetype next = k + 1;
            while (next < arrivals.size() && arrivals[next] <= days && x(arrivals[next]) - at < 0.5)
                ++next;
            // Two points at the same x: the old share first, then the new one. That makes the line
            // rise upright instead of sloping from one arrival to the next.
            points += u" %1,%2"_s.arg(at).arg(y(share));
            share = double(next) / double(total);
            points += u" %1,%2"_s.arg(at).arg(y(share));
            k = next;
        }
        // Carries the last share on to today, or to the right edge if the release is older than
        // the chart. A release that is 5 days old ends at day 5, which shows how much of its curve
        // is still open.
        points += u" %1,%2"_s.arg(x(std::min(daysBetween(zero, fleet.now), double(days)))).arg(y(share));
        svg +=
            u"<polyline fill=\"none\" stroke=\"%1\" stroke-width=\"2\" points=\"%2\"/>"_s.arg(colour, points);
        const int ly = top + 14 + int(i) * 18;
        svg += u"<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\" stroke-width=\"3\"/>"_s
                   .arg(left + plotW + 12)
                   .arg(ly - 4)
                   .arg(left + plotW + 30)
                   .arg(colour);
        // The percentage counts the arrivals after the last drawn day too, so it can be higher
        // than the end of the line. The numbers are made into strings first so that one arg() call
        // takes the four values, and a "%1" inside a release's text stays text.
        svg += u"<text x=\"%1\" y=\"%2\">%3 (%4%)</text>"_s.arg(
            QString::number(left + plotW + 36), QString::number(ly),
            shownText(spread.release, kVersionLength),
            QString::number(qRound(100.0 * double(spread.firstSuccess.size()) / double(total))));
    }
    return svg + u"</svg>"_s;
}

// Days until a share of all sites had the release; empty when it has not got there.
QString daysToReach(const ReleaseSpread& spread, qsizetype total, double share)
{
    if (spread.firstSuccess.isEmpty())
        return u"—"_s;
    QList<QDateTime> times = spread.firstSuccess;
    std::sort(times.begin(), times.end());
    // Rounded up, since a share is reached only with a whole site: half of 7 sites needs the 4th
    // arrival, times[3]. The total includes sites without the release, so with 8 arrivals among 10
    // sites 90% needs a 9th and the answer is a dash.
    const auto needed = qsizetype(std::ceil(share * double(total)));
    if (needed < 1 || needed > times.size())
        return u"—"_s;
    return QString::number(daysBetween(times.first(), times[needed - 1]), 'f', 1);
}

// Whether the site's declared company differs from the one its own account was made for.
bool companyDiffers(const Fleet& fleet, const SiteReport& site)
{
    // An account without an entry in accountCompanies has nothing to compare with and gives false.
    // Case and outer spaces do not count: "Loja Sul " and "loja sul" are the same company.
    const auto own = fleet.accountCompanies.constFind(site.account);
    return own != fleet.accountCompanies.cend() &&
           own->trimmed().compare(site.company.trimmed(), Qt::CaseInsensitive) != 0;
}

// Returns HTML, with the account's text already escaped. An empty account gets its own note and
// skips the lookup; an account without an entry in accountCompanies is marked as shared.
QString accountCell(const Fleet& fleet, const SiteReport& site)
{
    if (site.account.isEmpty())
        return u"<span class=\"more\">(anterior às contas)</span>"_s;
    QString cell = shownText(site.account, kAccountLength);
    if (!fleet.accountCompanies.contains(site.account))
        cell += u" <span class=\"more\">(compartilhada)</span>"_s;
    return cell;
}

QString companyCell(const Fleet& fleet, const SiteReport& site)
{
    QString cell = shownText(site.company, kCompanyLength);
    if (companyDiffers(fleet, site))
        cell +=
            u" <span class=\"flag\" title=\"empresa declarada diferente da conta\">⚠ a conta é de %1</span>"_s
                .arg(shownText(fleet.accountCompanies.value(site.account), kCompanyLength));
    return cell;
}

// Puts together the script's place, the message and the saved file, as escaped HTML. `shown` is
// the outcome from shownOutcome(), which can differ from site.outcome.
QString messageOf(const SiteReport& site, const QString& shown)
{
    QString message;
    if (!site.scriptVersion.isEmpty() || !site.scriptDatabase.isEmpty())
        message = u"Script %1 em %2: "_s.arg(shownText(site.scriptVersion, kScriptVersionLength),
                                             shownText(site.scriptDatabase, kDatabaseLength));
    message += shownText(site.message, kMessageLength);
    if (!site.savedFile.isEmpty())
        message += u"\n(arquivo %1)"_s.arg(shownText(site.savedFile, kSavedFileLength));
    // These two notes replace the text built above instead of adding to it. The order matters: a
    // run in progress still has "interrompido" stored and no end, so with the tests swapped it
    // would be described as one that did not finish.
    if (shown == kInProgress)
        message = u"(em andamento desde %1)"_s.arg(stamp(site.started));
    else if (site.outcome == u"interrompido" && !site.ended.isValid())
        message = u"(a execução não chegou ao fim)"_s;
    return message;
}

// The updater that started the run, "→" the one that replaced it during the run, and a newer one the
// run did not take, with why.
QString updaterCell(const SiteReport& site)
{
    QString cell = shownText(site.updaterVersion, kVersionLength);
    if (!site.updaterAfter.isEmpty())
        cell += u" → "_s + shownText(site.updaterAfter, kVersionLength);
    if (!site.updaterRefused.isEmpty())
        cell += u" (%1 não instalado: %2)"_s.arg(shownText(site.updaterRefused, kVersionLength),
                                                 shownText(site.updaterReason, kUpdaterReasonLength));
    return cell;
}

// `silent` comes from the caller, which knows the cut-off day, and only colours the cell of the
// last run. The data-resultado attribute carries the derived outcome, so a run in progress is
// marked as that and not as interrupted.
QString siteRow(const Fleet& fleet, const SiteReport& site, bool silent)
{
    const QString shown = shownOutcome(site, fleet.now);
    // One pass of arg() with every value: a "%1" inside a site's text is text, never a slot.
    return u"<tr class=\"site\" data-resultado=\"%1\"><td>%2</td><td>%3</td><td>%4</td><td%5>%6</td>"
           "<td>%7</td><td>%8</td><td>%9</td><td>%10</td><td class=\"msg\">%11</td></tr>\n"_s.arg(
               shownText(shown, kOutcomeLength), accountCell(fleet, site), companyCell(fleet, site),
               shownText(site.computer, kComputerLength), silent ? u" class=\"silent\""_s : QString(),
               stamp(site.started), badge(shown), shownText(site.program, kProgramLength),
               shownText(site.release, kVersionLength), updaterCell(site), messageOf(site, shown));
}

// Nine columns whose widths add up to 100%. The widths, the headings here, the cells in siteRow()
// and the colspan of 9 that renderFleetPage() passes to moreRow() have to change together.
const QString kSitesHead =
    u"<table class=\"sites\"><colgroup><col style=\"width:11%\"><col style=\"width:11%\">"
    "<col style=\"width:9%\"><col style=\"width:8%\"><col style=\"width:8%\"><col style=\"width:10%\">"
    "<col style=\"width:8%\"><col style=\"width:8%\"><col style=\"width:27%\"></colgroup>"
    "<tr><th>Conta</th><th>Empresa</th><th>Computador</th><th>Última execução</th><th>Resultado</th>"
    "<th>Programa</th><th>Liberação</th><th>Atualizador</th><th>Mensagem</th></tr>\n"_s;

// Who the sites are: each account with its sites, those whose declared company differs first.
QString accountsTable(const Fleet& fleet, const PageOptions& options)
{
    struct Account
    {
        QString name;
        qsizetype sites = 0;
        qsizetype differing = 0;
    };
    // One pass over the sites gathers the counts. Sites without an account meet under the empty
    // name and become one row.
    QHash<QString, Account> byName;
    for (const SiteReport& site : fleet.sites) {
        Account& account = byName[site.account];
        account.name = site.account;
        ++account.sites;
        if (companyDiffers(fleet, site))
            ++account.differing;
    }
    QList<Account> accounts = byName.values();
    const qsizetype shown = std::min<qsizetype>(accounts.size(), std::max(options.namesPerTable, 0));
    std::partial_sort(accounts.begin(), accounts.begin() + shown, accounts.end(),
                      [](const Account& a, const Account& b) {
                          // Accounts with differing companies lead, then the larger ones, then by
                          // name. An account with 1 differing site out of 2 therefore stands above
                          // one with 500 sites and none differing, and is not lost when the table
                          // is cut.
                          if (a.differing != b.differing)
                              return a.differing > b.differing;
                          return a.sites != b.sites ? a.sites > b.sites : a.name < b.name;
                      });
    QString html = u"<table id=\"contas\"><tr><th>Conta</th><th>Empresa da conta</th><th>Sites</th>"
                   "<th>Com empresa diferente da conta</th></tr>\n"_s;
    for (qsizetype i = 0; i < shown; ++i) {
        const Account& a = accounts[i];
        const auto own = fleet.accountCompanies.constFind(a.name);
        const QString company = own != fleet.accountCompanies.cend()
                                    ? shownText(*own, kCompanyLength)
                                    : u"<span class=\"more\">compartilhada: identidades declaradas</span>"_s;
        html += u"<tr><td>%1</td><td>%2</td><td>%3</td><td%4>%5</td></tr>\n"_s.arg(
            a.name.isEmpty() ? u"<span class=\"more\">(anterior às contas)</span>"_s
                             : shownText(a.name, kAccountLength),
            company, number(a.sites), a.differing > 0 ? u" class=\"flag\""_s : QString(),
            number(a.differing));
    }
    if (accounts.size() > shown)
        html += moreRow(4, accounts.size() - shown, u"conta, não listada"_s, u"contas, não listadas"_s);
    return html + u"</table>\n"_s;
}

// "?, ?, ?": the marks of `count` bound values.
QString placeholders(qsizetype count)
{
    // A count of 0 would give an empty text, and "IN ()" is not valid SQL in MySQL or MariaDB. The
    // callers keep to at least 1: one asks for read > 0, the other loops only while ids are left.
    QStringList marks;
    marks.fill(u"?"_s, count);
    return marks.join(u", "_s);
}

// An empty view means the character needs no entity. Both kinds of quotes are included because
// shownText() also fills attribute values. The views point at literals, so they outlive the call.
QStringView htmlEntity(QChar c)
{
    switch (c.unicode()) {
    case u'<':
        return u"&lt;";
    case u'>':
        return u"&gt;";
    case u'&':
        return u"&amp;";
    case u'"':
        return u"&quot;";
    case u'\'':
        return u"&#39;";
    default:
        return {};
    }
}

} // namespace

// Turns a text into HTML that shows what is really in it: markup is escaped, and characters that
// are invisible or change the direction of the text appear as their code. The limit counts UTF-16
// units of the text itself, before the escaping, so an entity or a code mark is never cut in half
// and the result can be longer than the limit.
QString shownText(const QString& text, qsizetype limit)
{
    QString cut = text;
    // Done before measuring, so that a Windows line end counts as one character. A carriage return
    // left on its own is a control character and shows as [U+000D].
    cut.replace(u"\r\n"_s, u"\n"_s);
    if (cut.size() > limit) {
        // One place is kept for the "…": with a limit of 5, "abcdefg" becomes "abcd…". If the cut
        // falls inside a surrogate pair, the half left at the end is dropped, or it would be shown
        // as a code mark.
        cut.truncate(std::max<qsizetype>(limit - 1, 0));
        if (!cut.isEmpty() && cut.back().isHighSurrogate())
            cut.chop(1);
        cut += u"…"_s;
    }
    QString out;
    out.reserve(cut.size() + cut.size() / 8);
    // Writes the code point in capital hex with at least four digits: a right-to-left override
    // appears as [U+202E], a NUL as [U+0000].
    const auto code = [&out](char32_t c) {
        out += u"<span class=\"ctl\">[U+%1]</span>"_s.arg(
            QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
    };
    for (qsizetype i = 0; i < cut.size(); ++i) {
        const QChar c = cut[i];
        // A character outside the basic plane takes two units and is judged as one, so an emoji
        // passes through whole. The extra step of i skips its second half.
        if (c.isHighSurrogate() && i + 1 < cut.size() && cut[i + 1].isLowSurrogate()) {
            const char32_t wide = QChar::surrogateToUcs4(c, cut[i + 1]);
            if (QChar::category(wide) == QChar::Other_Format)
                code(wide);
            else
                out += QStringView(cut).sliced(i, 2);
            ++i;
            continue;
        }
        // Must come before the category test: line feed and tab are control characters as well and
        // would otherwise be spelled out.
        if (c == u'\n' || c == u'\t') {
            out += c;
            continue;
        }
        if (const QStringView entity = htmlEntity(c); !entity.isEmpty()) {
            out += entity;
            continue;
        }
        const QChar::Category category = c.category();
        // A surrogate that gets here has no partner. It is written as a code, since alone it
        // cannot be encoded in UTF-8.
        if (c.isSurrogate() || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            code(c.unicode());
        else
            out += c;
    }
    return out;
}

// Derives "em andamento", for a run stored as "interrompido" without an end and begun less than
// LongestRunMinutes before `now`. After that time the same record counts as interrupted, with
// nothing changed in the database. `now` must be the server's time, because `started` is.
QString shownOutcome(const SiteReport& site, const QDateTime& now)
{
    if (site.outcome == u"interrompido" && !site.ended.isValid() && site.started.isValid() &&
        site.started > now.addSecs(-qint64(LongestRunMinutes) * 60))
        return kInProgress;
    return site.outcome;
}

// The place of an outcome in kShownOutcomes, lower being nearer the top of the page. An unknown
// outcome gets the place of "outro", in line with sectionOf().
int outcomeRank(const QString& outcome)
{
    const qsizetype at = kShownOutcomes.indexOf(outcome);
    return at < 0 ? int(kShownOutcomes.indexOf(kOther)) : int(at);
}

// Chooses what the page lists and counts what it leaves out. The counts cover the whole fleet,
// while sections and silent hold indexes into fleet.sites, cut to sitesPerSection, so they go
// stale if that list is reordered. The choice uses identity, outcome and times, not the texts
// loadFleet() adds later; that is why the listing is the same before and after they are read.
Listing listSites(const Fleet& fleet, const PageOptions& options)
{
    Listing listing;
    QHash<QString, QList<qsizetype>> bySection;
    const QDateTime silentBefore = fleet.now.addDays(-options.silentDays);
    QList<qsizetype> silent;
    for (qsizetype i = 0; i < fleet.sites.size(); ++i) {
        const SiteReport& site = fleet.sites[i];
        const QString section = sectionOf(shownOutcome(site, fleet.now));
        bySection[section].append(i);
        ++listing.counts[section];
        // A site whose start could not be read counts as silent. Silence is independent of the
        // outcome, so a site may stand both in its section and in this list.
        if (!site.started.isValid() || site.started < silentBefore)
            silent.append(i);
    }
    const qsizetype limit = std::max(options.sitesPerSection, 0);
    QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // Accounts, companies and computers are ordered as a Brazilian reader expects: without regard
    // to case, and with numbers by value, so that PC2 comes before PC10.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    // The sites of their own accounts first: their identities are known, the others only declared.
    const auto bySite = [&](qsizetype a, qsizetype b) {
        const SiteReport &x = fleet.sites[a], &y = fleet.sites[b];
        const bool ownX = fleet.accountCompanies.contains(x.account),
                   ownY = fleet.accountCompanies.contains(y.account);
        if (ownX != ownY)
            return ownX;
        // The first field that differs decides; a compare() of 0 is false and lets the next field
        // speak.
        if (const int c = collator.compare(x.account, y.account))
            return c < 0;
        if (const int c = collator.compare(x.company, y.company))
            return c < 0;
        return collator.compare(x.computer, y.computer) < 0;
    };
    for (const QString& section : kShownOutcomes) {
        QList<qsizetype> sites = bySection.value(section);
        if (sites.isEmpty())
            continue;
        // Orders only as many sites as will be listed, then drops the rest. With a limit of 0 the
        // section is still added, empty, and the page shows its heading and the number left out.
        const qsizetype shown = std::min(sites.size(), limit);
        std::partial_sort(sites.begin(), sites.begin() + shown, sites.end(), bySite);
        sites.resize(shown);
        listing.sections.append({section, sites});
    }
    listing.silentCount = silent.size();
    const qsizetype shown = std::min(silent.size(), limit);
    // Earliest start first, so the sites silent for longest survive the cut.
    std::partial_sort(silent.begin(), silent.begin() + shown, silent.end(), [&](qsizetype a, qsizetype b) {
        return fleet.sites[a].started < fleet.sites[b].started;
    });
    silent.resize(shown);
    listing.silent = silent;
    return listing;
}

// Reads in steps that build on each other: the server's time, the accounts, the latest runs, the
// releases, and last the texts. The texts must come last because listSites() decides from the
// earlier steps which sites need them. Database errors go to the caller, except the one for a
// missing accounts table.
Fleet loadFleet(db::MySqlConnection& catalogue, const PageOptions& options)
{
    catalogue.open();
    Fleet fleet;
    db::MySqlQuery query(catalogue);
    // CAST makes the server write the time as text in the layout that serverTime() takes apart;
    // the run times below are read the same way.
    query.setSql(u"SELECT CAST(NOW() AS CHAR) AS agora"_s);
    query.open();
    fleet.now = serverTime(query.text(u"agora"_s));

    // The sites' own accounts; a catalogue set up before them has none.
    try {
        query.setSql(u"SELECT conta, empresa FROM contas_sites"_s);
        query.open();
        for (; !query.eof(); query.next())
            fleet.accountCompanies.insert(query.text(u"conta"_s), query.text(u"empresa"_s));
    } catch (const Error& e) {
        // Only the missing table is let through. accountCompanies then stays empty, and the rest
        // of the code treats the accounts as shared. Any other error is thrown on, since an empty
        // list would wrongly look like a catalogue without accounts.
        if (std::find(e.codes().begin(), e.codes().end(), db::mycode::tableMissing) == e.codes().end())
            throw;
    }

    // The latest run of every site, without its texts: a walk over por_conta, one step per site.
    query.setSql(
        u"SELECT e.id, e.conta, e.empresa, e.computador, CAST(e.inicio AS CHAR) AS inicio,"
        " CAST(e.fim AS CHAR) AS fim, e.versao_atualizador, e.atualizador_depois, e.atualizador_recusado,"
        " COALESCE(NULLIF(e.programa_depois, ''), e.programa_antes) AS programa, e.resultado"
        " FROM execucoes e JOIN (SELECT MAX(id) AS id FROM execucoes GROUP BY conta, empresa, computador) m"
        " ON e.id = m.id"_s);
    query.open();
    // The values many sites share are kept once: a flood of sites through one account costs a row
    // of small texts each, not a copy of every one.
    QSet<QString> shared;
    // insert() returns the element already in the set when there is an equal one, so the copy
    // handed back shares that element's buffer. QString counts its references, which keeps the
    // text alive after the set is gone.
    const auto once = [&shared](const QString& text) { return *shared.insert(text); };
    QHash<QString, QList<qsizetype>> byIdentity;
    for (; !query.eof(); query.next()) {
        SiteReport site;
        site.id = query.integer(u"id"_s);
        site.account = once(query.text(u"conta"_s));
        site.company = query.text(u"empresa"_s);
        site.computer = once(query.text(u"computador"_s));
        site.started = serverTime(query.text(u"inicio"_s));
        site.ended = serverTime(query.text(u"fim"_s));
        site.updaterVersion = once(query.text(u"versao_atualizador"_s));
        site.updaterAfter = once(query.text(u"atualizador_depois"_s));
        site.updaterRefused = once(query.text(u"atualizador_recusado"_s));
        // The query has already chosen: the program after the run, or the one before it when the
        // former is NULL or empty.
        site.program = once(query.text(u"programa"_s));
        site.outcome = once(query.text(u"resultado"_s));
        // Has to stand before the append below: the present size is the index this site is about
        // to get. A key can collect several indexes, one for each account that declares the same
        // company and computer.
        byIdentity[siteKey(site.company, site.computer)].append(fleet.sites.size());
        fleet.sites.append(site);
    }
    query.close();

    // The releases that reached a site, and of the newest of them, when each site first installed
    // it: walks over sucessos_por_liberacao (a release counts by the company and computer declared).
    // Every outcome with every release, one step of the index each; the releases that reached a
    // site are those with a success.
    query.setSql(
        u"SELECT DISTINCT resultado, liberacao FROM execucoes LIMIT %1"_s.arg(kDistinctReleasesRead));
    query.open();
    QStringList releases;
    // The outcomes are filtered here and not in the SQL. The pairs are distinct, so a release with
    // many successes arrives once.
    for (; !query.eof(); query.next())
        if (query.text(u"resultado"_s) == u"sucesso" && !query.isNull(u"liberacao"_s))
            releases.append(query.text(u"liberacao"_s));
    std::sort(releases.begin(), releases.end(),
              [](const QString& a, const QString& b) { return newerRelease(a, b); });
    // The list now runs from newest to oldest, so its first `read` entries are the newest. With 30
    // releases and options.releases at 12, the spread of 12 is read and olderReleases becomes 18,
    // which the page reports in a last row.
    const qsizetype read = std::min<qsizetype>(releases.size(), std::max(options.releases, 0));
    fleet.olderReleases = releases.size() - read;
    if (read > 0) {
        const QString marks = placeholders(read);
        // The outcome as a range, not "=": so MariaDB walks the index one site at a time (a loose
        // index scan) instead of reading every success of the release.
        query.setSql(
            u"SELECT resultado, liberacao, empresa, computador, CAST(MIN(fim) AS CHAR) AS primeiro"
            " FROM execucoes WHERE resultado >= 'sucesso' AND resultado <= 'sucesso'"
            " AND liberacao IN (%1) GROUP BY resultado, liberacao, empresa, computador"_s.arg(marks));
        QHash<QString, qsizetype> spreads;
        // Runs backwards so that fleet.releases ends up oldest first, the order the chart and the
        // page count on. Each text is bound at its own index, so the direction does not matter to
        // the query. spreads remembers where in fleet.releases a release went.
        for (qsizetype r = read - 1; r >= 0; --r) {
            query.bindText(int(r), releases[r]);
            spreads.insert(releases[r], fleet.releases.size());
            fleet.releases.append({releases[r], {}});
        }
        query.open();
        for (; !query.eof(); query.next()) {
            const QString release = query.text(u"liberacao"_s);
            const auto spread = spreads.constFind(release);
            // The database compares by the column's collation, which may treat texts as equal that
            // differ here, for instance in case. Rows whose outcome or release is not the exact
            // text are passed over.
            if (query.text(u"resultado"_s) != u"sucesso" || spread == spreads.cend())
                continue;
            // One entry per company and computer, as the query groups them: the account is not
            // part of it.
            fleet.releases[*spread].firstSuccess.append(serverTime(query.text(u"primeiro"_s)));
            for (const qsizetype site :
                 byIdentity.value(siteKey(query.text(u"empresa"_s), query.text(u"computador"_s)))) {
                QString& current = fleet.sites[site].release;
                // The rows come in no order that can be relied on, so the newest release is kept
                // by comparison. The site's release is thus the newest it has ever installed among
                // those read, which need not be the one of its latest run.
                if (current.isEmpty() || newerRelease(release, current))
                    current = release;
            }
        }
    }

    // The texts, only of the sites the page lists.
    const Listing listing = listSites(fleet, options);
    // From a run's id to the site's index. Being a hash, it also removes doubles: a silent site
    // that is listed in its section too is asked for once.
    QHash<qint64, qsizetype> byId;
    for (const auto& [section, sites] : listing.sections)
        for (const qsizetype site : sites)
            byId.insert(fleet.sites[site].id, site);
    for (const qsizetype site : listing.silent)
        byId.insert(fleet.sites[site].id, site);
    const QList<qint64> ids = byId.keys();
    // 1200 ids make three queries of 500, 500 and 200.
    for (qsizetype from = 0; from < ids.size(); from += kIdsPerQuery) {
        const qsizetype count = std::min(kIdsPerQuery, ids.size() - from);
        const QString marks = placeholders(count);
        // LEFT keeps long texts from travelling whole, with the same lengths the page shows. The
        // marks go in as the last argument and contain no "%", so the chained arg() calls cannot
        // mistake them for a slot.
        query.setSql(
            u"SELECT id, LEFT(script_versao, %1) AS script_versao, LEFT(script_banco, %2) AS script_banco,"
            " LEFT(mensagem, %3) AS mensagem, LEFT(arquivo_salvo, %4) AS arquivo_salvo,"
            " LEFT(atualizador_motivo, %5) AS atualizador_motivo FROM execucoes WHERE id IN (%6)"_s
                .arg(kScriptVersionLength)
                .arg(kDatabaseLength)
                .arg(kMessageLength)
                .arg(kSavedFileLength)
                .arg(kUpdaterReasonLength)
                .arg(marks));
        for (qsizetype i = 0; i < count; ++i)
            query.bindInteger(int(i), ids[from + i]);
        query.open();
        for (; !query.eof(); query.next()) {
            // The rows may come in another order than the ids were bound, so each one finds its
            // site through its own id.
            SiteReport& site = fleet.sites[byId.value(query.integer(u"id"_s))];
            site.scriptVersion = query.text(u"script_versao"_s);
            site.scriptDatabase = query.text(u"script_banco"_s);
            site.message = query.text(u"mensagem"_s);
            site.savedFile = query.text(u"arquivo_salvo"_s);
            site.updaterReason = query.text(u"atualizador_motivo"_s);
        }
    }
    return fleet;
}

// Builds the page from top to bottom as one string. `options` has to be the one loadFleet() was
// given: with larger limits, rows would appear for sites whose message and script were not
// fetched.
QString renderFleetPage(const Fleet& fleet, const PageOptions& options)
{
    const Listing listing = listSites(fleet, options);
    QHash<QString, qsizetype> programs, releases, updaters;
    qsizetype shared = 0, differing = 0;
    for (const SiteReport& s : fleet.sites) {
        ++programs[s.program];
        // The version each site's latest run ended on.
        ++updaters[s.updaterAfter.isEmpty() ? s.updaterVersion : s.updaterAfter];
        ++releases[s.release.isEmpty() ? u"(nenhuma das lidas com sucesso)"_s : s.release];
        // Sites without an account count as shared here as well. A differing company can be found
        // only for an account of the site's own, hence the else.
        if (!fleet.accountCompanies.contains(s.account))
            ++shared;
        else if (companyDiffers(fleet, s))
            ++differing;
    }

    QString html = u"<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
                   "<title>Frota ZeltoUpdate</title><style>"_s;
    html += QString::fromUtf8(kStyle) + u"</style></head><body>\n"_s;
    html += u"<h1>Frota ZeltoUpdate</h1><div class=\"sub\">%1 sites · relatório gerado em %2 (horário do "
            u"servidor)</div>\n"_s.arg(number(fleet.sites.size()), stamp(fleet.now));
    if (shared > 0)
        html += u"<div class=\"note\" id=\"identidades\"><b>Identidades declaradas pelos próprios sites:</b> "
                u"%1 sites relatam por uma conta compartilhada (sem conta própria em contas_sites); a "
                u"empresa e o "
                u"computador desses relatórios não são verificados, e um site pode se passar por outro. Uma "
                u"conta "
                u"por site (zeltoupdate-publish --site-account) os identifica.</div>\n"_s.arg(number(shared));
    if (differing > 0)
        html +=
            u"<div class=\"note flag\">%1 sites declaram uma empresa diferente da sua conta.</div>\n"_s.arg(
                number(differing));
    html += u"<div class=\"cards\">"_s;
    for (const QString& outcome : kShownOutcomes) {
        // The known outcomes keep their card even at 0, so the row looks the same from day to day.
        // The card of the others appears only when there is something in it.
        if (outcome == kOther && !listing.counts.contains(kOther))
            continue;
        const OutcomeLook l = look(outcome);
        html += u"<div class=\"card\" style=\"border-left-color:%1\"><b>%2</b>%3</div>"_s.arg(
            l.colour, number(listing.counts.value(outcome)), l.label);
    }
    html += u"<div class=\"card\" style=\"border-left-color:#b71c1c\"><b>%1</b>Sem contato há mais de %2 dias"
            "</div></div>\n"_s.arg(number(listing.silentCount))
                .arg(options.silentDays);

    // The big tables come last: what the vendor reads at a glance stays on the first screen.
    html += u"<h2>Chegada das liberações aos sites</h2>\n<div class=\"sub\">Parte dos sites que já concluíram"
            " com sucesso uma execução da liberação, por dias desde o primeiro site.</div>\n"_s;
    html += u"<div class=\"cols\"><div style=\"flex:0 0 auto\">"_s + spreadChart(fleet, options) +
            u"</div><div style=\"min-width:440px\">"_s;
    html += u"\n<table id=\"liberacoes\"><tr><th>Liberação</th><th>Primeiro site</th>"
            "<th>Sites</th><th>Dias até 50%</th><th>Dias até 90%</th></tr>\n"_s;
    const qsizetype total = std::max<qsizetype>(fleet.sites.size(), 1);
    // Backwards, so that the newest release is in the first row; the row about the releases not
    // read then follows the oldest one.
    for (auto it = fleet.releases.rbegin(); it != fleet.releases.rend(); ++it) {
        const QDateTime first = it->firstSuccess.isEmpty()
                                    ? QDateTime()
                                    : *std::min_element(it->firstSuccess.begin(), it->firstSuccess.end());
        html += u"<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n"_s.arg(
            shownText(it->release, kVersionLength), stamp(first), number(it->firstSuccess.size()),
            daysToReach(*it, total, 0.5), daysToReach(*it, total, 0.9));
    }
    if (fleet.olderReleases > 0)
        html += moreRow(5, fleet.olderReleases, u"liberação anterior, não lida"_s,
                        u"liberações anteriores, não lidas"_s);
    html += u"</table></div></div>\n"_s;
    // The three tables count each site once, so the numbers of one table, with its last row, add
    // up to the number of sites.
    html += u"<div class=\"cols\"><div><h2>Programas em uso</h2>\n"_s +
            countTable(u"Programa (versão ou SHA-256)"_s, programs, kProgramLength, options.namesPerTable) +
            u"</div><div><h2>Liberações em uso</h2>\n"_s +
            countTable(u"Liberação"_s, releases, kVersionLength, options.namesPerTable) +
            u"</div><div><h2>Atualizadores em uso</h2>\n"_s +
            countTable(u"Versão do atualizador"_s, updaters, kVersionLength, options.namesPerTable) +
            u"</div></div>\n"_s;
    html += u"<h2>Contas</h2>\n"_s + accountsTable(fleet, options);

    html += u"<h2>Sites sem contato há mais de %1 dias (%2)</h2>\n"_s.arg(options.silentDays)
                .arg(number(listing.silentCount));
    if (listing.silent.isEmpty()) {
        html += u"<p class=\"sub\">Todos os sites relataram nesse período.</p>\n"_s;
    } else {
        html += u"<table id=\"silenciosos\"><tr><th>Conta</th><th>Empresa</th><th>Computador</th>"
                "<th>Última execução</th><th>Dias</th><th>Resultado</th></tr>\n"_s;
        for (const qsizetype i : listing.silent) {
            const SiteReport& s = fleet.sites[i];
            // The days are whole ones with the fraction dropped: 45.9 days without contact show as
            // 45. A site without a readable start has a dash instead.
            html += u"<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>\n"_s.arg(
                accountCell(fleet, s), companyCell(fleet, s), shownText(s.computer, kComputerLength),
                stamp(s.started),
                s.started.isValid() ? QString::number(int(daysBetween(s.started, fleet.now))) : u"—"_s,
                badge(shownOutcome(s, fleet.now)));
        }
        if (listing.silentCount > listing.silent.size())
            html += moreRow(6, listing.silentCount - listing.silent.size(),
                            u"site sem contato, não listado"_s, u"sites sem contato, não listados"_s);
        html += u"</table>\n"_s;
    }

    // The same cut-off and the same test as in listSites(), so a start shown in red here belongs
    // to a site counted as silent above. Change both together.
    const QDateTime silentBefore = fleet.now.addDays(-options.silentDays);
    html += u"<h2>Sites e último resultado</h2>\n<div id=\"sites\">\n"_s;
    for (const auto& [section, sites] : listing.sections) {
        const qsizetype all = listing.counts.value(section);
        // section and heading go in without shownText() because both are constants from this code:
        // listSites() takes its sections from kShownOutcomes, and look() supplies the heading. An
        // outcome text written by a site does not get here.
        html += u"<h3 id=\"secao-%1\">%2 (%3)</h3>\n"_s.arg(section, look(section).heading, number(all));
        html += kSitesHead;
        for (const qsizetype i : sites) {
            const SiteReport& s = fleet.sites[i];
            html += siteRow(fleet, s, !s.started.isValid() || s.started < silentBefore);
        }
        // The heading gives the full count, and this row accounts for the difference: 350 sites
        // with 200 listed leave "… e mais 150".
        if (all > sites.size())
            html += moreRow(9, all - sites.size(), u"site com este resultado, não listado"_s,
                            u"sites com este resultado, não listados"_s);
        html += u"</table>\n"_s;
    }
    html += u"</div>\n</body></html>\n"_s;
    return html;
}

} // namespace zu::fleet
