#include "fleet/fleet.h"

#include "platform/mysql/mysql.h"
#include "platform/trust/release.h"

#include <QHash>
#include <QMap>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zu::fleet {

namespace {

// The server writes DATETIME values in its own clock; they are read, and compared with its NOW(),
// as times without a zone, so no daylight-saving step falls between two of them. Read by hand:
// QDateTime::fromString with a format costs a hundred times more, and a year of reports has tens
// of thousands of them.
QDateTime serverTime(QStringView text)
{
    if (text.size() < 19)
        return {};
    auto number = [&](qsizetype at, qsizetype length) { return text.sliced(at, length).toInt(); };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, QTimeZone::utc());
}

bool newerRelease(const QString& a, const QString& b)
{
    if (trust::isReleaseNumber(a) && trust::isReleaseNumber(b))
        return trust::compareReleases(a, b) > 0;
    return a > b;
}

QString siteKey(const QString& company, const QString& computer)
{
    return company + u'\x1f' + computer;
}

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

QString stamp(const QDateTime& time)
{
    return time.isValid() ? time.toString(u"dd/MM/yyyy HH:mm"_s) : u"—"_s;
}

struct OutcomeLook
{
    QString label;
    QString colour;
};

OutcomeLook look(const QString& outcome)
{
    if (outcome == u"bloqueado")
        return {u"Bloqueado (script com erro salvo)"_s, u"#7b1fa2"_s};
    if (outcome == u"erro_script")
        return {u"Erro de script"_s, u"#c62828"_s};
    if (outcome == u"falha")
        return {u"Falha"_s, u"#d84315"_s};
    if (outcome == u"sem_conexao")
        return {u"Sem conexão FTP"_s, u"#ef6c00"_s};
    if (outcome == u"interrompido")
        return {u"Interrompido"_s, u"#f9a825"_s};
    if (outcome == u"sucesso")
        return {u"Sucesso"_s, u"#2e7d32"_s};
    return {outcome, u"#616161"_s};
}

const char* const kStyle = R"(
body{font-family:"DejaVu Sans",Verdana,Arial,sans-serif;margin:24px;color:#212121;background:#fafafa}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px}
.sub{color:#616161;font-size:13px}
.cards{display:flex;gap:10px;flex-wrap:wrap;margin-top:14px}
.card{background:#fff;border:1px solid #ddd;border-left:6px solid;border-radius:4px;padding:8px 14px;min-width:110px}
.card b{display:block;font-size:22px}
table{border-collapse:collapse;background:#fff;font-size:13px;width:100%}
th,td{border:1px solid #e0e0e0;padding:4px 8px;text-align:left;vertical-align:top;white-space:nowrap}
th{background:#eceff1;white-space:normal}
.badge{color:#fff;border-radius:3px;padding:1px 6px;white-space:nowrap;font-size:12px}
td.msg{font-family:"DejaVu Sans Mono",monospace;font-size:12px;white-space:pre-wrap;min-width:320px}
.silent{color:#b71c1c;font-weight:bold}
.cols{display:flex;gap:24px;flex-wrap:wrap}.cols>div{flex:1;min-width:280px}
#liberacoes{width:auto}
svg text{font-family:"DejaVu Sans",Verdana,Arial,sans-serif;font-size:11px}
)";

const QStringList kPalette{u"#1565c0"_s, u"#2e7d32"_s, u"#ef6c00"_s,
                           u"#6a1b9a"_s, u"#00838f"_s, u"#c62828"_s};

QString badge(const QString& outcome)
{
    const OutcomeLook l = look(outcome);
    return u"<span class=\"badge\" style=\"background:%1\">%2</span>"_s.arg(l.colour, esc(l.label));
}

QString countTable(const QString& heading, const QMap<QString, int>& counts)
{
    QList<std::pair<QString, int>> rows;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        rows.append({it.key(), it.value()});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QString html = u"<table><tr><th>%1</th><th>Sites</th></tr>"_s.arg(esc(heading));
    for (const auto& [name, count] : rows)
        html += u"<tr><td>%1</td><td>%2</td></tr>"_s.arg(esc(name.isEmpty() ? u"(desconhecido)"_s : name),
                                                         QString::number(count));
    return html + u"</table>"_s;
}

double daysBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.secsTo(to)) / 86400.0;
}

QString spreadChart(const Fleet& fleet, const PageOptions& options)
{
    const int width = 760, height = 320, left = 50, right = 170, top = 16, bottom = 40;
    const int plotW = width - left - right, plotH = height - top - bottom;
    const qsizetype total = std::max<qsizetype>(fleet.sites.size(), 1);
    const int days = std::max(options.chartDays, 1);
    auto x = [&](double day) { return left + plotW * std::clamp(day, 0.0, double(days)) / days; };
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

    const qsizetype shown = std::min<qsizetype>(fleet.releases.size(), std::max(options.chartReleases, 0));
    for (qsizetype i = 0; i < shown; ++i) {
        const ReleaseSpread& spread = fleet.releases[fleet.releases.size() - shown + i];
        const QString colour = kPalette[i % kPalette.size()];
        QList<double> arrivals;
        if (spread.firstSuccess.isEmpty())
            continue;
        const QDateTime zero = *std::min_element(spread.firstSuccess.begin(), spread.firstSuccess.end());
        for (const QDateTime& t : spread.firstSuccess)
            arrivals.append(daysBetween(zero, t));
        std::sort(arrivals.begin(), arrivals.end());
        // A step line: the share of all sites that have the release, day by day.
        QString points = u"%1,%2"_s.arg(x(0)).arg(y(0));
        double share = 0;
        for (qsizetype k = 0; k < arrivals.size() && arrivals[k] <= days; ++k) {
            points += u" %1,%2"_s.arg(x(arrivals[k])).arg(y(share));
            share = double(k + 1) / double(total);
            points += u" %1,%2"_s.arg(x(arrivals[k])).arg(y(share));
        }
        points += u" %1,%2"_s.arg(x(std::min(daysBetween(zero, fleet.now), double(days)))).arg(y(share));
        svg +=
            u"<polyline fill=\"none\" stroke=\"%1\" stroke-width=\"2\" points=\"%2\"/>"_s.arg(colour, points);
        const int ly = top + 14 + int(i) * 18;
        svg += u"<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\" stroke-width=\"3\"/>"_s
                   .arg(left + plotW + 12)
                   .arg(ly - 4)
                   .arg(left + plotW + 30)
                   .arg(colour);
        svg += u"<text x=\"%1\" y=\"%2\">%3 (%4%)</text>"_s.arg(
            QString::number(left + plotW + 36), QString::number(ly), esc(spread.release),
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
    const auto needed = qsizetype(std::ceil(share * double(total)));
    if (needed < 1 || needed > times.size())
        return u"—"_s;
    return QString::number(daysBetween(times.first(), times[needed - 1]), 'f', 1);
}

} // namespace

int outcomeRank(const QString& outcome)
{
    static const QStringList order{u"bloqueado"_s,   u"erro_script"_s,  u"falha"_s,
                                   u"sem_conexao"_s, u"interrompido"_s, u"sucesso"_s};
    const qsizetype at = order.indexOf(outcome);
    return at < 0 ? 4 : int(at); // an outcome this page does not know is shown with the interrupted
}

Fleet loadFleet(db::MySqlConnection& catalogue)
{
    catalogue.open();
    Fleet fleet;
    db::MySqlQuery query(catalogue);
    query.setSql(u"SELECT CAST(NOW() AS CHAR) AS agora"_s);
    query.open();
    fleet.now = serverTime(query.text(u"agora"_s));

    // The latest run of every site: a walk over por_site, one step per site.
    query.setSql(
        u"SELECT e.empresa, e.computador, CAST(e.inicio AS CHAR) AS inicio, CAST(e.fim AS CHAR) AS fim,"
        " e.versao_atualizador, e.programa_antes, e.programa_depois, e.resultado, e.script_versao,"
        " e.script_banco, e.mensagem, e.atualizador_depois, e.atualizador_recusado, e.atualizador_motivo"
        " FROM execucoes e JOIN (SELECT MAX(id) AS id FROM execucoes GROUP BY empresa, computador) m"
        " ON e.id = m.id"_s);
    query.open();
    QHash<QString, qsizetype> index;
    for (; !query.eof(); query.next()) {
        SiteReport site;
        site.company = query.text(u"empresa"_s);
        site.computer = query.text(u"computador"_s);
        site.started = serverTime(query.text(u"inicio"_s));
        site.ended = serverTime(query.text(u"fim"_s));
        site.updaterVersion = query.text(u"versao_atualizador"_s);
        site.updaterAfter = query.text(u"atualizador_depois"_s);
        site.updaterRefused = query.text(u"atualizador_recusado"_s);
        site.updaterReason = query.text(u"atualizador_motivo"_s);
        site.program = query.text(u"programa_depois"_s);
        if (site.program.isEmpty())
            site.program = query.text(u"programa_antes"_s);
        site.outcome = query.text(u"resultado"_s);
        site.scriptVersion = query.text(u"script_versao"_s);
        site.scriptDatabase = query.text(u"script_banco"_s);
        site.message = query.text(u"mensagem"_s);
        index.insert(siteKey(site.company, site.computer), fleet.sites.size());
        fleet.sites.append(site);
    }

    // The first success of every site with every release: a walk over sucessos_por_liberacao.
    query.setSql(u"SELECT liberacao, empresa, computador, CAST(MIN(fim) AS CHAR) AS primeiro FROM execucoes"
                 " WHERE resultado = 'sucesso' AND liberacao IS NOT NULL"
                 " GROUP BY resultado, liberacao, empresa, computador"_s);
    query.open();
    QHash<QString, qsizetype> releases;
    for (; !query.eof(); query.next()) {
        const QString release = query.text(u"liberacao"_s);
        auto at = releases.find(release);
        if (at == releases.end()) {
            at = releases.insert(release, fleet.releases.size());
            fleet.releases.append({release, {}});
        }
        fleet.releases[*at].firstSuccess.append(serverTime(query.text(u"primeiro"_s)));
        const auto site = index.find(siteKey(query.text(u"empresa"_s), query.text(u"computador"_s)));
        if (site != index.end()) {
            QString& current = fleet.sites[*site].release;
            if (current.isEmpty() || newerRelease(release, current))
                current = release;
        }
    }
    std::sort(
        fleet.releases.begin(), fleet.releases.end(),
        [](const ReleaseSpread& a, const ReleaseSpread& b) { return newerRelease(b.release, a.release); });
    return fleet;
}

QString renderFleetPage(const Fleet& fleet, const PageOptions& options)
{
    QList<SiteReport> sites = fleet.sites;
    std::stable_sort(sites.begin(), sites.end(), [](const SiteReport& a, const SiteReport& b) {
        const int ra = outcomeRank(a.outcome), rb = outcomeRank(b.outcome);
        if (ra != rb)
            return ra < rb;
        if (a.company != b.company)
            return a.company.localeAwareCompare(b.company) < 0;
        return a.computer.localeAwareCompare(b.computer) < 0;
    });
    const QDateTime silentBefore = fleet.now.addDays(-options.silentDays);
    auto silent = [&](const SiteReport& s) { return !s.started.isValid() || s.started < silentBefore; };

    QMap<QString, int> byOutcome, programs, releases, updaters;
    QList<SiteReport> quiet;
    for (const SiteReport& s : sites) {
        ++byOutcome[s.outcome];
        ++programs[s.program];
        ++updaters[s.updaterAfter.isEmpty() ? s.updaterVersion : s.updaterAfter];
        ++releases[s.release.isEmpty() ? u"(nenhuma com sucesso)"_s : s.release];
        if (silent(s))
            quiet.append(s);
    }
    std::stable_sort(quiet.begin(), quiet.end(),
                     [](const SiteReport& a, const SiteReport& b) { return a.started < b.started; });

    QString html = u"<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
                   "<title>Frota ZeltoUpdate</title><style>"_s;
    html += QString::fromUtf8(kStyle) + u"</style></head><body>\n"_s;
    html += u"<h1>Frota ZeltoUpdate</h1><div class=\"sub\">%1 sites · relatório gerado em %2 (horário do "
            u"servidor)"
            "</div>\n"_s.arg(sites.size())
                .arg(esc(stamp(fleet.now)));
    html += u"<div class=\"cards\">"_s;
    for (const QString& outcome :
         {u"bloqueado"_s, u"erro_script"_s, u"falha"_s, u"sem_conexao"_s, u"interrompido"_s, u"sucesso"_s}) {
        const OutcomeLook l = look(outcome);
        html += u"<div class=\"card\" style=\"border-left-color:%1\"><b>%2</b>%3</div>"_s.arg(l.colour)
                    .arg(byOutcome.value(outcome))
                    .arg(esc(l.label));
    }
    html += u"<div class=\"card\" style=\"border-left-color:#b71c1c\"><b>%1</b>Sem contato há mais de %2 dias"
            "</div></div>\n"_s.arg(quiet.size())
                .arg(options.silentDays);

    // The big table comes last: what the vendor reads at a glance stays on the first screen.
    html += u"<h2>Chegada das liberações aos sites</h2>\n<div class=\"sub\">Parte dos sites que já concluíram"
            " com sucesso uma execução da liberação, por dias desde o primeiro site.</div>\n"_s;
    html += u"<div class=\"cols\"><div style=\"flex:0 0 auto\">"_s + spreadChart(fleet, options) +
            u"</div><div style=\"min-width:440px\">"_s;
    html += u"\n<table id=\"liberacoes\"><tr><th>Liberação</th><th>Primeiro site</th>"
            "<th>Sites</th><th>Dias até 50%</th><th>Dias até 90%</th></tr>\n"_s;
    const qsizetype total = std::max<qsizetype>(sites.size(), 1);
    for (auto it = fleet.releases.rbegin(); it != fleet.releases.rend(); ++it) {
        const QDateTime first = it->firstSuccess.isEmpty()
                                    ? QDateTime()
                                    : *std::min_element(it->firstSuccess.begin(), it->firstSuccess.end());
        html += u"<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n"_s.arg(
            esc(it->release), esc(stamp(first)), QString::number(it->firstSuccess.size()),
            daysToReach(*it, total, 0.5), daysToReach(*it, total, 0.9));
    }
    html += u"</table></div></div>\n"_s;
    html += u"<div class=\"cols\"><div><h2>Programas em uso</h2>\n"_s +
            countTable(u"Programa (versão ou SHA-256)"_s, programs) +
            u"</div><div><h2>Liberações em uso</h2>\n"_s + countTable(u"Liberação"_s, releases) +
            u"</div><div><h2>Atualizadores em uso</h2>\n"_s +
            countTable(u"Versão do atualizador"_s, updaters) + u"</div></div>\n"_s;

    html += u"<h2>Sites sem contato há mais de %1 dias</h2>\n"_s.arg(options.silentDays);
    if (quiet.isEmpty()) {
        html += u"<p class=\"sub\">Todos os sites relataram nesse período.</p>\n"_s;
    } else {
        html += u"<table id=\"silenciosos\"><tr><th>Empresa</th><th>Computador</th><th>Última execução</th>"
                "<th>Dias</th><th>Resultado</th></tr>\n"_s;
        for (const SiteReport& s : quiet)
            html += u"<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n"_s.arg(
                esc(s.company), esc(s.computer), esc(stamp(s.started)),
                s.started.isValid() ? QString::number(int(daysBetween(s.started, fleet.now))) : u"—"_s,
                badge(s.outcome));
        html += u"</table>\n"_s;
    }

    html +=
        u"<h2>Sites e último resultado</h2>\n<table id=\"sites\"><tr><th>Empresa</th><th>Computador</th>"
        "<th>Última execução</th><th>Resultado</th><th>Programa</th><th>Liberação</th><th>Atualizador</th>"
        "<th>Mensagem</th></tr>\n"_s;
    for (const SiteReport& s : sites) {
        QString message;
        if (!s.scriptVersion.isEmpty() || !s.scriptDatabase.isEmpty())
            message = u"Script %1 em %2: "_s.arg(s.scriptVersion, s.scriptDatabase);
        message += s.message;
        if (s.outcome == u"interrompido" && !s.ended.isValid())
            message = u"(a execução não chegou ao fim)"_s;
        QString updater =
            s.updaterAfter.isEmpty() ? s.updaterVersion : s.updaterVersion + u" → "_s + s.updaterAfter;
        if (!s.updaterRefused.isEmpty())
            updater += u" (%1 não instalado: %2)"_s.arg(s.updaterRefused, s.updaterReason);
        // One pass of arg() with every value: a "%1" inside a site's text is text, never a slot.
        html += u"<tr class=\"site\" "
                u"data-resultado=\"%1\"><td>%2</td><td>%3</td><td%4>%5</td><td>%6</td><td>%7</td>"
                "<td>%8</td><td>%9</td><td class=\"msg\">%10</td></tr>\n"_s.arg(
                    esc(s.outcome), esc(s.company), esc(s.computer),
                    silent(s) ? u" class=\"silent\""_s : QString(), esc(stamp(s.started)), badge(s.outcome),
                    esc(s.program), esc(s.release), esc(updater), esc(message));
    }
    html += u"</table>\n"_s;

    html += u"</body></html>\n"_s;
    return html;
}

} // namespace zu::fleet
