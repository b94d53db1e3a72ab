#!/usr/bin/env bash
# The fleet page on a year of reports: 1,000 sites with one run a day for 365 days (365,000 rows of
# execucoes) generated into a real MariaDB on 127.0.0.1, then zeltoupdate-fleet timed end to end
# (start, connect, both queries, page written) against two references measured in the same run:
# the mariadb command line running the same two queries, and the target of 2 s. The figure is the
# median of the rounds.
#
#   bash bench/fleet/bench_fleet.sh [--sites N] [--days N] [--rounds N] [--build DIR] [--page FILE]
#
# The reports: a site's company holds two computers; a release comes out every 30 days and reaches
# each site after a lag of its own (0-23 days, by site and release); about 3% of runs fail in some way, a few sites end
# failing or locked, and one site in 97 went silent 10 days ago. --page keeps the last page.
# Needs a build of zeltoupdate-fleet and zeltoupdate-scramble (default build/ beside this
# repository) and MariaDB; everything lives in a scratch folder removed at the end.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
sites=1000
days=365
rounds=5
build=$root/build
page=
while (($#)); do
    case "$1" in
        --sites) sites=$2; shift 2 ;;
        --days) days=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --page) page=$2; shift 2 ;;
        *) echo "usage: $0 [--sites N] [--days N] [--rounds N] [--build DIR] [--page FILE]" >&2; exit 2 ;;
    esac
done
export ZELTO_BUILD_DIR=$build
for tool in fleet/zeltoupdate-fleet platform/settings/zeltoupdate-scramble; do
    [[ -x "$build/$tool" ]] || { echo "bench_fleet: $build/$tool missing (cmake --build $build --target $(basename $tool))" >&2; exit 1; }
done

run=$(mktemp -d "$( [[ -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/zelto-bench-fleet-XXXXXX")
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

start=$(date +%s%N)
# One statement: site s runs on day d at a minute of its own. lag: the days a release takes to reach
# the site; k: the release it runs; h: a hash that picks the rare outcomes.
sql <<SQL
SET @base = NOW() - INTERVAL $days DAY;
INSERT INTO execucoes (empresa, computador, inicio, fim, versao_atualizador, programa_antes, programa_depois,
                       liberacao, arquivos, bytes, milissegundos, bancos, resultado, script_versao,
                       script_banco, mensagem)
SELECT CONCAT('Cliente ', LPAD((s - 1) DIV 2 + 1, 4, '0')), CONCAT('PC-', s % 2 + 1),
       inicio, IF(resultado = 'interrompido', NULL, inicio + INTERVAL 3 MINUTE), '1.4.0',
       CONCAT('versão 2026.', GREATEST(k - 1, 0), '.0.1'), CONCAT('versão 2026.', k, '.0.1'),
       IF(resultado = 'sucesso', CONCAT('2026.', k), NULL), 2, 48000000, 9000,
       '[{"antes":"0102","banco":"dados/VOSTRANE.FDB","depois":"0103"}]', resultado,
       IF(resultado = 'erro_script', '0103', NULL), IF(resultado = 'erro_script', 'dados/VOSTRANE.FDB', NULL),
       CASE resultado WHEN 'erro_script' THEN 'Dynamic SQL Error | SQL error code = -204 | Table unknown | PRODUTOS'
                      WHEN 'bloqueado' THEN 'SCRIPT_ERRO_DT_14_12_2026_HR_09_12.TXT' END
FROM (
  SELECT s, d, @base + INTERVAL d - 1 DAY + INTERVAL (s * 37) % 600 MINUTE AS inicio,
         -- The release out on day d reaches site s after a lag of its own, longer for some releases.
         IF(d % 30 >= (s * 7919 + (d DIV 30) * 104729) % (6 + (d DIV 30) % 4 * 6), d DIV 30,
            GREATEST(d DIV 30 - 1, 0)) AS k,
         CASE WHEN d = $days AND s % 53 = 0 THEN 'erro_script'
              WHEN d = $days AND s % 71 = 0 THEN 'bloqueado'
              WHEN (s * 31 + d * 17) % 100 < 2 THEN 'falha'
              WHEN (s * 13 + d * 7) % 100 = 0 THEN 'sem_conexao'
              WHEN (s * 11 + d * 3) % 300 = 0 THEN 'interrompido'
              ELSE 'sucesso' END AS resultado
  FROM (SELECT CAST(seq AS SIGNED) AS s FROM seq_1_to_$sites) AS a CROSS JOIN (SELECT CAST(seq AS SIGNED) AS d FROM seq_1_to_$days) AS b
  WHERE NOT (s % 97 = 0 AND d > $days - 10)
) AS g;
ANALYZE TABLE execucoes;
SQL
rows=$(sql --batch --skip-column-names -e "SELECT COUNT(*) FROM execucoes")
echo "bench_fleet: $rows reports of $sites sites over $days days generated in $((($(date +%s%N) - start) / 1000000)) ms"
echo "bench_fleet: the plans of the two queries:"
sql --table -e "EXPLAIN SELECT MAX(id) AS id FROM execucoes GROUP BY empresa, computador;
EXPLAIN SELECT liberacao, empresa, computador, MIN(fim) FROM execucoes
  WHERE resultado = 'sucesso' AND liberacao IS NOT NULL GROUP BY resultado, liberacao, empresa, computador" |
    sed 's/^/  /'

# The same two queries through the command line client, reading the same account's way.
reference() {
    sql --batch --skip-column-names >/dev/null <<'SQL'
SELECT e.empresa, e.computador, CAST(e.inicio AS CHAR), CAST(e.fim AS CHAR), e.versao_atualizador,
       e.programa_antes, e.programa_depois, e.resultado, e.script_versao, e.script_banco, e.mensagem
  FROM execucoes e JOIN (SELECT MAX(id) AS id FROM execucoes GROUP BY empresa, computador) m ON e.id = m.id;
SELECT liberacao, empresa, computador, CAST(MIN(fim) AS CHAR) FROM execucoes
  WHERE resultado = 'sucesso' AND liberacao IS NOT NULL GROUP BY resultado, liberacao, empresa, computador;
SQL
}
ms() { local t0; t0=$(date +%s%N); "$@" >/dev/null; echo $((($(date +%s%N) - t0) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

out=$run/frota.html
fleet_ms=()
ref_ms=()
for ((r = 1; r <= rounds; ++r)); do
    # Alternate which goes first, so neither always finds the server's caches warm.
    if ((r % 2)); then
        fleet_ms+=("$(ms env_sh fleet "$run" "$out")")
        ref_ms+=("$(ms reference)")
    else
        ref_ms+=("$(ms reference)")
        fleet_ms+=("$(ms env_sh fleet "$run" "$out")")
    fi
    echo "bench_fleet: round $r: zeltoupdate-fleet ${fleet_ms[-1]} ms, mariadb -e ${ref_ms[-1]} ms"
done
fleet=$(printf '%s\n' "${fleet_ms[@]}" | median)
ref=$(printf '%s\n' "${ref_ms[@]}" | median)
echo "bench_fleet: page $(stat -c %s "$out") bytes, $(grep -c 'class="site"' "$out") sites"
echo "bench_fleet: median of $rounds: zeltoupdate-fleet $fleet ms; mariadb -e (same queries) $ref ms;" \
    "ratio to mariadb $(awk -v a="$fleet" -v b="$ref" 'BEGIN {printf "%.2f", a / (b > 0 ? b : 1)}');" \
    "ratio to the 2 s target $(awk -v a="$fleet" 'BEGIN {printf "%.2f", a / 2000}')"
[[ -z "$page" ]] || cp "$out" "$page"
