#!/usr/bin/env bash
# What a database's snapshot adds to a whole update: the real updater on Xvfb goes from "Atualizar
# agora" to the end of a run (the demo's product folder and twelve scripts) over a database of about
# 200 MB of rows, with [scripts] snapshot = sim and = nao in alternating rounds, each round in a fresh
# working folder with a copy of the same database. Prints each run's time and the medians.
#
# Usage: bench/release/snapshot_cost.sh BUILD-DIR [ROUNDS] (default 5). The database lies on this
# machine's disk (the build folder), forced writes on (Firebird's default), page cache warm for both.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: snapshot_cost.sh BUILD-DIR [ROUNDS]}" && pwd)
rounds=${2:-5}
export ZELTOUPDATE=$build/zeltoupdate ZELTO_SCRAMBLE=$build/platform/settings/zeltoupdate-scramble
export ZELTO_MKRAR=$build/tests/support/zelto-mkrar ZELTO_SOURCE_DIR=$root LANG=C.UTF-8 LC_ALL=C.UTF-8
export ZELTO_E2E_DIR=$build/bench/snapshot-cost
scripts=13
product_files=(Leiame.txt Vostrane.rar)
sound_files=(Leiame.txt)
# shellcheck source=tests/e2e/world.sh
source "$root/tests/e2e/world.sh"

start_world
fill_catalogue
# The new program, as a whole run leaves it.
unar -q -f -o "$run/new" "$product/Vostrane.rar" >/dev/null
template=$run/template.fdb
env_sh workfolder "$run" "$run/template-work"
env_sh sql "$run" "$run/template-work" "CREATE TABLE GRANDE (ID INTEGER NOT NULL PRIMARY KEY, CODIGO INTEGER,
TEXTO VARCHAR(250));
CREATE INDEX GRANDE_CODIGO ON GRANDE (CODIGO);
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE U VARCHAR(36); BEGIN WHILE (I < 800000) DO BEGIN
U = UUID_TO_CHAR(GEN_UUID()); INSERT INTO GRANDE VALUES (:I, MOD(:I, 5000), :U || REVERSE(:U) || :U ||
REVERSE(:U) || :U || REVERSE(:U)); I = I + 1; END END^
SET TERM ; ^
COMMIT;" >/dev/null
cp "$run/template-work/dados/VOSTRANE.FDB" "$template"
echo "snapshot cost: database of $(($(stat -c %s "$template") / 1048576)) MB, $rounds rounds"

declare -A times
for ((r = 1; r <= rounds; ++r)); do
    for mode in sim nao; do
        road=$mode-$r
        work=$run/$road
        env_sh workfolder "$run" "$work"
        cp "$template" "$work/dados/VOSTRANE.FDB"
        sed -i "/^snapshot=/d; s/^\[scripts\]\$/[scripts]\nsnapshot=$mode/" "$run/zeltoupdate.ini"
        full_run "$work" "$run/$road.log"
        times[$mode]+="$RUN_MS "
        echo "snapshot cost: round $r, snapshot=$mode: $RUN_MS ms"
        rm -rf "$work"
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
with=$(echo "${times[sim]}" | median)
without=$(echo "${times[nao]}" | median)
echo "snapshot cost: median whole run $with ms with the snapshot, $without ms without: +$((with - without)) ms"
road=finished
