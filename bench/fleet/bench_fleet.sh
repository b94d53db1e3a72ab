#!/usr/bin/env bash
# The fleet page under load. 10,000 sites with one run a day for three years (10.95 million rows of
# execucoes) are generated into a real MariaDB on 127.0.0.1; zeltoupdate-fleet is timed end to end
# (start, connect, every read, page written) against the mariadb command line running the page's
# reads and against the target of 2 s, with the page's size and the command's peak memory; the page
# is drawn in headless Chromium, against Chromium drawing an empty page and the target of 5 s. Then
# the flood: forged sites (100,000 by default) sent through the sites' shared account and the
# procedures, each held with a 1,500-character message, and the same figures again. Each figure is
# the median of the rounds.
#
#   bash bench/fleet/bench_fleet.sh [--sites N] [--days N] [--flood N] [--rounds N] [--build DIR]
#                                   [--pictures DIR]
#
# The reports: a company has two computers, seven companies in ten report through an account of
# their own (one computer in 997 declares another company), the rest through the shared account; a
# release comes out every 30 days and reaches each site after a lag of its own (0-23 days); about
# 3% of runs fail in some way, a few sites end failing, locked or with a run under way, and one site
# in 97 went silent 10 days ago. --pictures keeps each page and a picture of it at 1,280 px.
# Needs a Release build of zeltoupdate-fleet and zeltoupdate-scramble (default build/ beside this
# repository), MariaDB and Chromium; MariaDB's data goes to ZELTO_WORLD_DATA (default /var/tmp: the
# three years take about 4 GB), removed at the end.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
sites=10000
days=1095
flood=100000
rounds=5
build=$root/build
pictures=
while (($#)); do
    case "$1" in
        --sites) sites=$2; shift 2 ;;
        --days) days=$2; shift 2 ;;
        --flood) flood=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --pictures) mkdir -p "$2"; pictures=$(cd "$2" && pwd); shift 2 ;;
        *) echo "usage: $0 [--sites N] [--days N] [--flood N] [--rounds N] [--build DIR] [--pictures DIR]" >&2
           exit 2 ;;
    esac
done
export ZELTO_BUILD_DIR=$build
export ZELTO_WORLD_DATA=${ZELTO_WORLD_DATA:-/var/tmp}
for tool in fleet/zeltoupdate-fleet platform/settings/zeltoupdate-scramble; do
    [[ -x "$build/$tool" ]] || { echo "bench_fleet: $build/$tool missing (cmake --build $build --target $(basename $tool))" >&2; exit 1; }
done
chromium=$(command -v chromium || true)
[[ -n "$chromium" ]] || { echo "bench_fleet: chromium missing (tools/packages.txt)" >&2; exit 1; }

run=$(mktemp -d "${TMPDIR:-/tmp}/zelto-bench-fleet-XXXXXX")
env_sh() { bash "$root/tests/support/shell/env.sh" "$@"; }
cleanup() {
    env_sh stop "$run" >/dev/null 2>&1 || true
    rm -rf "$run"
}
trap cleanup EXIT
env_sh servers "$run" --owner $$ >/dev/null
# shellcheck disable=SC1091
source "$run/servers.env"
sql() { mariadb --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" --database=mssistema "$@"; }
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
# A vendor's server holds its reports in memory; the test world's 64 MB would measure the disk.
sql -e "SET GLOBAL innodb_buffer_pool_size = 2147483648"

start=$(date +%s%N)
sql <<SQL
INSERT INTO contas_sites (conta, empresa, criada)
SELECT CONCAT('cliente_', LPAD(c, 5, '0')), CONCAT('Cliente ', LPAD(c, 5, '0')), NOW()
  FROM (SELECT CAST(seq AS SIGNED) AS c FROM seq_1_to_$(((sites + 1) / 2))) AS companies WHERE c % 10 < 7;
SQL
# One statement per 100 days: site s runs on day d at a minute of its own. lag: the days a release
# takes to reach the site; k: the release it runs; the outcome picks the rare failures by hashes.
for ((from = 1; from <= days; from += 100)); do
    to=$((from + 99 < days ? from + 99 : days))
    sql <<SQL
SET @base = NOW() - INTERVAL $days DAY;
INSERT INTO execucoes (empresa, computador, inicio, fim, versao_atualizador, programa_antes, programa_depois,
                       liberacao, arquivos, bytes, milissegundos, bancos, resultado, script_versao,
                       script_banco, mensagem, conta, origem, arquivo_salvo)
SELECT IF(s % 997 = 0, 'Cliente 99999', CONCAT('Cliente ', LPAD(c, 5, '0'))), CONCAT('PC-', s % 2 + 1),
       IF(em_andamento, NOW() - INTERVAL 30 MINUTE, inicio),
       IF(resultado = 'interrompido', NULL, inicio + INTERVAL 3 MINUTE), '1.4.0',
       CONCAT('versão 2026.', GREATEST(k - 1, 0), '.0.1'), IF(resultado = 'interrompido', NULL, CONCAT('versão 2026.', k, '.0.1')),
       IF(resultado = 'sucesso', CONCAT('2026.', k), NULL), 2, 48000000, 9000,
       '[{"antes":"0102","banco":"dados/VOSTRANE.FDB","depois":"0103"}]', resultado,
       IF(resultado IN ('erro_script', 'bloqueado'), '0103', NULL),
       IF(resultado IN ('erro_script', 'bloqueado'), 'dados/VOSTRANE.FDB', NULL),
       CASE resultado WHEN 'erro_script' THEN 'Dynamic SQL Error | SQL error code = -204 | Table unknown | PRODUTOS'
                      WHEN 'bloqueado' THEN 'Dynamic SQL Error | SQL error code = -204 | Table unknown | PRODUTOS'
                      WHEN 'falha' THEN 'Não foi possível apagar arquivo Vostrane.exe.'
                      WHEN 'sem_conexao' THEN '530 Login incorrect.' END,
       IF(c % 10 < 7, CONCAT('cliente_', LPAD(c, 5, '0')), 'vendas'),
       CONCAT('10.', c DIV 256 % 256, '.', c % 256, '.', s % 2 + 1),
       IF(resultado = 'bloqueado', 'SCRIPT_ERRO_DT_14-12-2026_HR_09-12-00 M-dados_VOSTRANE.FDB.TXT', NULL)
FROM (
  SELECT s, (s - 1) DIV 2 + 1 AS c, d, @base + INTERVAL d - 1 DAY + INTERVAL (s * 37) % 600 MINUTE AS inicio,
         d = $days AND s % 89 = 0 AS em_andamento,
         -- The release out on day d reaches site s after a lag of its own, longer for some releases.
         IF(d % 30 >= (s * 7919 + (d DIV 30) * 104729) % (6 + (d DIV 30) % 4 * 6), d DIV 30,
            GREATEST(d DIV 30 - 1, 0)) AS k,
         CASE WHEN d = $days AND s % 89 = 0 THEN 'interrompido'
              WHEN d = $days AND s % 53 = 0 THEN 'erro_script'
              WHEN d = $days AND s % 71 = 0 THEN 'bloqueado'
              WHEN (s * 31 + d * 17) % 100 < 2 THEN 'falha'
              WHEN (s * 13 + d * 7) % 100 = 0 THEN 'sem_conexao'
              WHEN (s * 11 + d * 3) % 300 = 0 THEN 'interrompido'
              ELSE 'sucesso' END AS resultado
  FROM (SELECT CAST(seq AS SIGNED) AS s FROM seq_1_to_$sites) AS a
       CROSS JOIN (SELECT CAST(seq AS SIGNED) AS d FROM seq_${from}_to_$to) AS b
  WHERE NOT (s % 97 = 0 AND d > $days - 10)
) AS g;
SQL
done
sql -e "ANALYZE TABLE execucoes" >/dev/null
rows=$(sql --batch --skip-column-names -e "SELECT COUNT(*) FROM execucoes")
echo "bench_fleet: $rows reports of $sites sites over $days days generated in $(ms_since "$start") ms" \
    "(buffer pool 2 GB, data in $ZELTO_WORLD_DATA)"
# The page's reads, as zeltoupdate-fleet makes them: the latest run of every site, the releases,
# and the first successes of the newest 12 (the texts of the listed sites left out).
latest_sql="SELECT e.id, e.conta, e.origem, e.empresa, e.computador, CAST(e.inicio AS CHAR), CAST(e.fim AS CHAR),
       e.versao_atualizador, e.programa_antes, e.programa_depois, e.resultado
  FROM execucoes e JOIN (SELECT MAX(id) AS id FROM execucoes GROUP BY conta, empresa, computador) m ON e.id = m.id"
releases_sql="SELECT DISTINCT resultado, liberacao FROM execucoes LIMIT 100000"
arrivals_sql() { # RELEASE...
    local list
    list=$(printf "'%s'," "$@")
    echo "SELECT resultado, liberacao, empresa, computador, CAST(MIN(fim) AS CHAR) FROM execucoes
  WHERE resultado >= 'sucesso' AND resultado <= 'sucesso' AND liberacao IN (${list%,})
  GROUP BY resultado, liberacao, empresa, computador"
}
newest_releases() {
    sql --batch --skip-column-names -e "$releases_sql" | awk -F'\t' '$1 == "sucesso" && $2 != "NULL" {print $2}' |
        sort -V | tail -12
}
echo "bench_fleet: the plans of the page's reads:"
# shellcheck disable=SC2046 # one release a word
sql --table -e "EXPLAIN $latest_sql; EXPLAIN $releases_sql; EXPLAIN $(arrivals_sql $(newest_releases))" | sed 's/^/  /'

reference() {
    # shellcheck disable=SC2046 # one release a word
    printf '%s;\n' "$latest_sql" "$releases_sql" "$(arrivals_sql $(newest_releases))" |
        sql --batch --skip-column-names >/dev/null
}
ms() { local t0; t0=$(date +%s%N); "$@" >/dev/null; ms_since "$t0"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / (b > 0 ? b : 1)}'; }

browser_flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --hide-scrollbars --window-size=1280,2400)
# Chromium refuses to start as root with its sandbox; users run it with it.
[[ $(id -u) -ne 0 ]] || browser_flags+=(--no-sandbox)
draw() { # PAGE PICTURE
    rm -rf "$run/chromium"
    timeout 120 "$chromium" "${browser_flags[@]}" --user-data-dir="$run/chromium" --screenshot="$2" \
        "file://$1" >/dev/null 2>&1
    [[ -s "$2" ]] || { echo "bench_fleet: chromium drew nothing for $1" >&2; exit 1; }
}
printf '<!DOCTYPE html>\n<html><head><meta charset="utf-8"></head><body></body></html>\n' >"$run/empty.html"

# One set of figures: the command against the reads and 2 s, the page's size, memory and drawing.
measure() { # NAME
    local name=$1 out=$run/frota-$1.html fleet_ms=() ref_ms=() draw_ms=() empty_ms=() r fleet ref drawn empty
    for ((r = 1; r <= rounds; ++r)); do
        # Alternate which goes first, so neither always finds the server's caches warm.
        if ((r % 2)); then
            fleet_ms+=("$(ms env_sh fleet "$run" "$out")")
            ref_ms+=("$(ms reference)")
        else
            ref_ms+=("$(ms reference)")
            fleet_ms+=("$(ms env_sh fleet "$run" "$out")")
        fi
        draw_ms+=("$(ms draw "$out" "$run/$name.png")")
        empty_ms+=("$(ms draw "$run/empty.html" "$run/empty.png")")
        echo "bench_fleet: $name round $r: zeltoupdate-fleet ${fleet_ms[-1]} ms, mariadb ${ref_ms[-1]} ms;" \
            "chromium ${draw_ms[-1]} ms, empty page ${empty_ms[-1]} ms (load $(cut -d' ' -f1 /proc/loadavg))"
    done
    fleet=$(printf '%s\n' "${fleet_ms[@]}" | median)
    ref=$(printf '%s\n' "${ref_ms[@]}" | median)
    drawn=$(printf '%s\n' "${draw_ms[@]}" | median)
    empty=$(printf '%s\n' "${empty_ms[@]}" | median)
    local peak
    peak=$( { /usr/bin/time -f '%M' "$build/fleet/zeltoupdate-fleet" --settings "$run/zeltoupdate-fleet.ini" \
        --output "$out" >/dev/null; } 2>&1 | tail -1)
    echo "bench_fleet: $name: page $(stat -c %s "$out") bytes, $(grep -c 'class="site"' "$out") sites listed;" \
        "peak memory $((peak / 1024)) MB"
    echo "bench_fleet: $name: median of $rounds: zeltoupdate-fleet $fleet ms, mariadb (the page's reads) $ref ms," \
        "ratio $(ratio "$fleet" "$ref"), ratio to 2 s $(ratio "$fleet" 2000);" \
        "chromium $drawn ms, empty page $empty ms, ratio to 5 s $(ratio "$drawn" 5000)"
    if [[ -n "$pictures" ]]; then
        cp "$out" "$pictures/frota-$name.html"
        cp "$run/$name.png" "$pictures/frota-$name.png"
    fi
}
measure "$sites-sites"

if ((flood > 0)); then
    # Forged sites through the shared account, as any site could send them: each a company of its
    # own, held, with a long message; one call each, so the cap of one site's runs does not stop it.
    start=$(date +%s%N)
    message=$(printf 'Table unknown PRODUTOS %.0s' $(seq 66) | head -c 1500)
    seq "$flood" | awk -v m="$message" '{printf "CALL execucao_bloqueada(\x27Forjado %06d\x27, \x27PC\x27, \x271.4.0\x27, \x27\x27, \x270103\x27, \x27dados/VOSTRANE.FDB\x27, \x27%s\x27, \x27\x27);\n", $1, m}' |
        MYSQL_PWD=$MARIADB_PASSWORD mariadb --no-defaults --host=127.0.0.1 --port="$MARIADB_PORT" \
            --user="$MARIADB_USER" --database=mssistema
    echo "bench_fleet: $flood forged sites sent through the procedures in $(ms_since "$start") ms"
    measure "$sites-sites-and-$flood-forged"
fi
