#!/usr/bin/env bash
# shellcheck disable=SC2034 # world.sh reads the settings given here
# A power loss at any instant never leaves a site worse off, and the next run heals it. The real
# updater is started under Xvfb in a fresh working folder, "Atualizar agora" is pressed, and at a
# chosen instant the updater and every process it started (the unpacker, in a session of its own,
# included) stop at once, as they would when the power goes (tests/support/powercut.py). The cuts
# are spread over a whole run, and aimed as well at the old program's copy to Vostrane.old, at the
# unpack and at the scripts; each cut says which of them it hit.
#
# The program is tens of MB (those windows are wide) and every script is five `N = N + 1`
# statements on rows of their own, so a statement applied twice shows as N = 2.
#
# After each cut: every product file is byte for byte its old or its new version, Vostrane.exe the
# old or the new program (or missing while Vostrane.old holds the old one), no statement applied
# twice and the scripts' statements a prefix of the catalogue's, and nothing of the updater's in the
# folder but its log, its partial copies and its journal. Then a run that is left alone completes
# without a notice: the new program, the server's files, VERSAO at the last script, every N = 1,
# and nothing of the updater's left in the folder.
#
# Every cut is tried, and each outcome printed, before the test fails.
#
# Usage: crash.sh [CUTS] (default 8). Environment as for e2e.sh (set by CMake);
# ZELTO_CRASH_PROGRAM_MB sets the program's size (default 40). ZELTO_CRASH_SHARD=I/N runs only the
# cuts K of the plan with K mod N = I, so that N worlds side by side share one plan of CUTS cuts.
set -euo pipefail

cuts=${1:-${ZELTO_CRASH_KILLS:-8}}
shard=${ZELTO_CRASH_SHARD:-0/1}
shard_index=${shard%/*} shard_count=${shard#*/}
[[ $shard_index =~ ^[0-9]+$ && $shard_count =~ ^[1-9][0-9]*$ ]] && ((shard_index < shard_count)) ||
    { echo "crash.sh: ZELTO_CRASH_SHARD must be I/N with 0 <= I < N" >&2; exit 2; }
# shellcheck source=tests/e2e/world.sh
source "$(dirname "${BASH_SOURCE[0]}")/world.sh"

scripts=13
statements=5
program_mb=${ZELTO_CRASH_PROGRAM_MB:-40}
product_files=(Relatorios.zip Manual.pdf Leiame.txt Vostrane.rar)
sound_files=(Relatorios.zip Manual.pdf Leiame.txt)
# What a cut may leave of the updater's own: partial copies and its journal.
cut_leftovers=('zeltoupdate.journal' 'zeltoupdate.journal.zutmp' 'zeltoupdate.novo' 'zeltoupdate.antigo'
    'zeltoupdate.hashes')
powercut=(/usr/bin/python3 "$ZELTO_SOURCE_DIR/tests/support/powercut.py")

# Script 0001 makes the counters, one row per statement of the later scripts; script V (2 and on)
# adds 1 to its own five rows, and every third one commits halfway, as a script may.
script_text() { # VERSION
    local v=$1 i
    if ((v == 1)); then
        echo "CREATE TABLE CONTADOR (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER NOT NULL);"
        echo "COMMIT;"
        for ((i = 1; i <= (scripts - 1) * statements; ++i)); do
            echo "INSERT INTO CONTADOR VALUES ($i, 0);"
        done
        return
    fi
    for ((i = 1; i <= statements; ++i)); do
        echo "UPDATE CONTADOR SET N = N + 1 WHERE ID = $(((v - 2) * statements + i));"
        ((v % 3 != 0 || i != 3)) || echo "COMMIT;"
    done
}

# The counters as "N N N ..." in the order of the rows.
counters() { # WORK
    env_sh sql "$run" "$1" "SET HEADING OFF; SELECT N FROM CONTADOR ORDER BY ID;" | awk 'NF { printf "%s ", $1 }'
}

# Scripts up to VERSION whole, the next one a prefix of its statements, the later ones untouched;
# never a statement twice.
ledger_sound() { # WORK VERSION
    local version=$((10#$2)) n=0 v i value state=whole
    for value in $(counters "$1"); do
        v=$((n / statements + 2)) i=$((n % statements + 1)) n=$((n + 1))
        ((value <= 1)) || drive_fail "script $(printf %04d $v), statement $i applied $value times (VERSAO $2)"
        if ((v <= version)); then
            ((value == 1)) || drive_fail "script $(printf %04d $v) recorded in VERSAO, statement $i not applied"
        elif ((v == version + 1)) && [[ $state == whole ]]; then
            ((value == 1)) || state="cut"
        else
            ((value == 0)) || drive_fail "script $(printf %04d $v), statement $i applied after an earlier one was not" \
                "(VERSAO $2)"
        fi
    done
    expect "counters" "$n" $(((scripts - 1) * statements))
}

ledger_complete() { # WORK
    local n=0 value wrong=()
    for value in $(counters "$1"); do
        ((value == 1)) || wrong+=("script $(printf %04d $((n / statements + 2))) statement $((n % statements + 1)): N = $value")
        n=$((n + 1))
    done
    expect "counters" "$n" $(((scripts - 1) * statements))
    ((${#wrong[@]} == 0)) || drive_fail "statements not applied exactly once: $(printf '%s; ' "${wrong[@]}")"
}

# Where a cut left the scripts: VERSAO, and the script under way with the statements its record
# counts (its groups committed so far), if any.
scripts_state() { # WORK
    local progress
    progress=$(env_sh sql "$run" "$1" "SET HEADING OFF; SELECT VERSAO, FEITOS FROM PROGRESSO_SCRIPT WHERE VERSAO IS NOT NULL;" |
        awk 'NF == 2 { printf ", script %s recorded after %s statements", $1, $2 }')
    echo "VERSAO $(version_of "$1")$progress"
}

# Big product files beside the demo's own, with their old local versions, and a program of tens of
# MB, old and new, the new one packed as the vendor ships it.
big_files() {
    head -c $((6 * 1024 * 1024)) /dev/urandom >"$product/Relatorios.zip"
    head -c $((9 * 1024 * 1024)) /dev/urandom >"$product/Manual.pdf"
    touch -d '1 hour ago' "$product/Relatorios.zip" "$product/Manual.pdf"
    head -c $((5 * 1024 * 1024)) /dev/urandom >"$run/old/Relatorios.zip"
    head -c $((8 * 1024 * 1024)) /dev/urandom >"$run/old/Manual.pdf"
    head -c $((program_mb * 1024 * 1024)) /dev/urandom >"$run/old/Vostrane.exe"
    head -c $((program_mb * 1024 * 1024)) /dev/urandom >"$run/new/Vostrane.exe"
    touch -d '2 hours ago' "$run/new/Vostrane.exe"
    (cd "$run/new" && "$ZELTO_MKRAR" "$product/Vostrane.rar" Vostrane.exe)
    touch -d '26 hours ago' "$product/Vostrane.rar"
    # The released program is what the real unpacker makes of the archive.
    mkdir -p "$run/unpacked"
    unar -q -f -o "$run/unpacked" "$product/Vostrane.rar" >/dev/null
    cmp -s "$run/unpacked/Vostrane.exe" "$run/new/Vostrane.exe" || drive_fail "unar does not give back the program"
    rm -rf "$run/unpacked"
}

# The database as an earlier update left it: at script 0001, which created the table the scripts
# change, so every script a cut can reach is data only. (Firebird's embedded engine itself cannot
# survive a process killed while it commits a CREATE TABLE: the table is left without a format
# and no row can ever be written to it. isql-fb alone shows it.)
new_workfolder() { # WORK
    env_sh workfolder "$run" "$1"
    if [[ -f "$run/template.fdb" ]]; then
        cp "$run/template.fdb" "$1/dados/VOSTRANE.FDB"
    else
        # Rows enough (about 30 MB) for the snapshot before the scripts to take a while; built once.
        env_sh sql "$run" "$1" "CREATE TABLE VERSAO (VERSAO VARCHAR(10));
CREATE TABLE PROGRESSO_SCRIPT (VERSAO VARCHAR(10), FEITOS INTEGER, RESUMO CHAR(64));
$(script_text 1)
INSERT INTO VERSAO VALUES ('0001');
INSERT INTO PROGRESSO_SCRIPT VALUES (NULL, 0, NULL);
CREATE TABLE ESTOQUE (ID INTEGER, TEXTO VARCHAR(200));
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE U VARCHAR(36); BEGIN WHILE (I < 120000) DO BEGIN
U = UUID_TO_CHAR(GEN_UUID()); INSERT INTO ESTOQUE VALUES (:I, :U || REVERSE(:U) || :U || REVERSE(:U)); I = I + 1;
END END^
SET TERM ; ^
COMMIT;" >/dev/null
        cp "$1/dados/VOSTRANE.FDB" "$run/template.fdb"
    fi
    cp "$run/old/Relatorios.zip" "$run/old/Manual.pdf" "$run/old/Vostrane.exe" "$1/"
    touch -d '10 days ago' "$1/Relatorios.zip" "$1/Manual.pdf"
    touch -d '40 days ago' "$1/Vostrane.exe"
    cp "$1/Leiame.txt" "$run/old/Leiame.txt"
}

# The phases an undisturbed run shows, as "PHASE FIRST-MS LAST-MS" lines after the press.
watch_phases() { # WORK
    "${powercut[@]}" watch --pid "$APP_PID" --work "$1" >"$run/measure.phases" &
    WATCH_PID=$!
}

# A road that failed before its cut leaves no process behind, the unpacker included.
cut_road_end() {
    app_stop
    [[ -n "${group:-}" ]] || return 0
    echo 1 >"$group/cgroup.kill" 2>/dev/null || true
    sleep 0.2
    rmdir "$group" 2>/dev/null || true
}

# The cut of road K, aimed as powercut.py's watch is told (AIM and its options); prints what it
# hit; then the checks and the run that heals. Runs in a subshell of its own: a failure ends this
# road only.
cut_road() { # K AIM [OPTION...]
    local k=$1 work=$run/cut-$1 picture
    group=""
    trap cut_road_end EXIT
    road="cut-$k"
    new_workfolder "$work"
    app_start "$work" "$run/cut-$k.log" "${app_env[@]}"
    group=$("${powercut[@]}" join "$APP_PID")
    operator_confirm_gate
    operator_start_update
    picture=$("${powercut[@]}" watch --pid "$APP_PID" --work "$work" --cgroup "$group" --at "$2" "${@:3}" \
        --deadline $((span * 3 / 1000 + 30)))
    echo "crash [cut-$k]: $picture"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
    [[ -z "$group" ]] || rmdir "$group"
    group=
    echo "crash [cut-$k]: scripts left at $(scripts_state "$work")"
    # A folder found unsound is still handed to the next run: what it makes of it is evidence too.
    local sound=yes
    (all_of "check_sound_files $work" "check_sound_ledger $work" "check_cut_leftovers $work") || sound=
    road="heal-$k"
    full_run "$work" "$run/heal-$k.log"
    [[ -n "$sound" ]] || drive_fail "healed, but the cut left the folder unsound"
    echo "crash [cut-$k]: sound, and healed by the next run"
    rm -rf "$work"
}

# A failing last script, and the power cut while the site is put back: the next start finishes the
# put-back before anything else and is then held at the notice; the site is the old one whole.
putback_road() {
    ((shard_index == 0)) || return 0
    tried=$((tried + 1))
    if ! (cut_putback) 2>"$run/cut-putback.err" | tee "$run/cut-putback.out"; then
        failed+=("cut-putback")
        grep '^FAIL ' "$run/cut-putback.err" | grep -v 'see the failures above' | sed "s/^/crash [cut-putback]: /"
    fi
}

cut_putback() {
    local work=$run/cut-putback picture watcher
    group=""
    trap cut_road_end EXIT
    road=cut-putback
    failing_text() { if (($1 == scripts)); then echo "UPDATE NAO_EXISTE SET N = 1;"; else script_text "$1"; fi; }
    fill_catalogue_from failing_text
    new_workfolder "$work"
    app_start "$work" "$run/cut-putback.log" "${app_env[@]}"
    group=$("${powercut[@]}" join "$APP_PID")
    operator_confirm_gate
    operator_start_update
    "${powercut[@]}" watch --pid "$APP_PID" --work "$work" --cgroup "$group" --at putback \
        --deadline $((span * 3 / 1000 + 60)) >"$run/cut-putback.picture" &
    watcher=$!
    app_keys Erro alt+c
    wait "$watcher"
    echo "crash [cut-putback]: $(cat "$run/cut-putback.picture")"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
    [[ -z "$group" ]] || rmdir "$group"
    group=
    grep -q '; hit: .*putback' "$run/cut-putback.picture" || drive_fail "the cut missed the put-back"
    # The next start: the put-back finished before the gate, then the saved script holds it.
    road=heal-putback
    app_start "$work" "$run/heal-putback.log" "${app_env[@]}"
    app_keys Erro alt+c
    app_wait_exit 60
    all_of "check_old_site $work"
    echo "crash [cut-putback]: the next start put the old site back whole"
}

# A signed release whose program comes as a patch for the site's copy, and the power cut in the
# middle of its rebuild: nothing is in place yet, so the site holds its old program whole, and the
# next run rebuilds and installs the new one. Comes last: it makes the release anew.
rebuild_road() {
    ((shard_index == 0)) || return 0
    tried=$((tried + 1))
    if ! (cut_rebuild) 2>"$run/cut-rebuild.err" | tee "$run/cut-rebuild.out"; then
        failed+=("cut-rebuild")
        grep '^FAIL ' "$run/cut-rebuild.err" | grep -v 'see the failures above' | sed "s/^/crash [cut-rebuild]: /"
    fi
}

cut_rebuild() {
    local work=$run/cut-rebuild settings=$run/zeltoupdate-assinado.ini half=$((program_mb * 524288)) picture
    group=""
    trap cut_road_end EXIT
    road=cut-rebuild
    : "${ZELTO_MKPATCH:?}"
    fill_catalogue_from script_text
    # The next build of the old program: new code in its middle.
    { head -c "$half" "$run/old/Vostrane.exe"; head -c 65536 /dev/urandom
        tail -c +$((half + 1)) "$run/old/Vostrane.exe"; } >"$run/new/Vostrane.exe"
    (cd "$run/new" && "$ZELTO_MKRAR" "$product/Vostrane.rar" Vostrane.exe)
    touch -d '26 hours ago' "$product/Vostrane.rar"
    minisign -G -W -p "$run/vendor.pub" -s "$run/vendor.key" >/dev/null 2>&1 || drive_fail "minisign -G failed"
    (cd "$product" && find . -maxdepth 1 -type f -printf '%P\0' | xargs -0 sha256sum >"$run/sums" &&
        mv "$run/sums" SHA256SUMS &&
        printf '%s  Vostrane.rar/Vostrane.exe\n' "$(sha256sum <"$run/new/Vostrane.exe" | cut -c1-64)" >>SHA256SUMS &&
        "$ZELTO_MKPATCH" "$run/old/Vostrane.exe" "$run/new/Vostrane.exe" deltas 3 >>SHA256SUMS &&
        minisign -S -s "$run/vendor.key" -m SHA256SUMS -t "release=2027.1 date=$(date -u +%F)" >/dev/null 2>&1) ||
        drive_fail "cannot sign the release with its patch"
    { cat "$run/zeltoupdate.ini"; printf '[trust]\npublic_key=%s\n' "$(sed -n 2p "$run/vendor.pub")"; } >"$settings"
    chmod 600 "$settings"
    new_workfolder "$work"
    app_start "$work" "$run/cut-rebuild.log" "${app_env[@]}" ZELTOUPDATE_INI="$settings"
    group=$("${powercut[@]}" join "$APP_PID")
    operator_confirm_gate
    operator_start_update
    picture=$("${powercut[@]}" watch --pid "$APP_PID" --work "$work" --cgroup "$group" --at rebuild \
        --bytes "$half" --deadline $((span * 3 / 1000 + 60)))
    echo "crash [cut-rebuild]: $picture"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
    [[ -z "$group" ]] || rmdir "$group"
    group=
    [[ $picture == *"; hit: "*rebuild* ]] || drive_fail "the cut missed the rebuild"
    all_of "check_sound_ledger $work" "check_cut_leftovers $work"
    cmp -s "$work/Vostrane.exe" "$run/old/Vostrane.exe" || drive_fail "Vostrane.exe is not the old program"
    road=heal-rebuild
    app_start "$work" "$run/heal-rebuild.log" "${app_env[@]}" ZELTOUPDATE_INI="$settings"
    operator_update
    expect "exit code" "$APP_EXIT" 0
    cmp -s "$work/Vostrane.exe" "$run/new/Vostrane.exe" || drive_fail "Vostrane.exe is not the new program"
    cmp -s "$work/Vostrane.old" "$run/old/Vostrane.exe" || drive_fail "Vostrane.old is not the old program"
    grep -q 'refeito com patches' "$work/zeltoupdate.log" || drive_fail "the program did not come by its patch"
    ! grep -q 'Baixado: Vostrane.rar,' "$work/zeltoupdate.log" || drive_fail "the archive was fetched"
    all_of "check_complete_ledger $work"
    local left
    left=$(leftovers "$work" 'SCRIPT_ERRO*')
    expect "other files in the working folder" "${left//$'\n'/ }" ""
    echo "crash [cut-rebuild]: sound, and the next run rebuilt and installed the new program"
}

check_old_site() { # WORK
    local work=$1 f
    for f in "${sound_files[@]}"; do
        cmp -s "$work/$f" "$run/old/$f" || drive_fail "$f is not its old version"
    done
    cmp -s "$work/Vostrane.exe" "$run/old/Vostrane.exe" || drive_fail "Vostrane.exe is not the old program"
    [[ ! -e "$work/Vostrane.rar" && ! -e "$work/Vostrane.old" ]] || drive_fail "a file of the release stayed"
    expect "VERSAO" "$(version_of "$work")" 0001
    expect "counters" "$(counters "$work" | tr -d ' 0')" ""
    check_nothing_left "$work" 'SCRIPT_ERRO*'
}

check_cut_leftovers() { # WORK
    local left
    left=$(leftovers "$1" "${cut_leftovers[@]}")
    expect "files of the updater's left by the cut" "${left//$'\n'/ }" ""
}

start_world
big_files
fill_catalogue_from script_text

# How long an undisturbed run takes and when its phases come, to aim the cuts.
road=measure
new_workfolder "$run/measure"
full_run "$run/measure" "$run/measure.log" watch_phases "$run/measure"
wait "$WATCH_PID"
span=$((RUN_MS > 500 ? RUN_MS : 500))
database_bytes=$(stat -c %s "$run/template.fdb")
echo "crash: an undisturbed run takes ${RUN_MS} ms with a program of $program_mb MB; phases (ms after the press):"
sed 's/^/crash:   /' "$run/measure.phases"
rm -rf "$run/measure"

# The cuts go in turn to the whole run, the copy, the unpack, the scripts, the database's snapshot and
# the commit, each spread evenly over its own window: the time of a whole run, the program's bytes
# copied or unpacked, the snapshot's bytes, the scripts (a cut inside the script after the N-th), the
# commit's start. A window the measure did not show lends its turns to the whole run.
declare -A first last count taken
while read -r phase from to; do
    first[$phase]=$from last[$phase]=$to
done <"$run/measure.phases"
[[ -n "${first[unpack]:-}" ]] || drive_fail "the measured run started no unpacker"
per_script=$(((${last[scripts]:-0} - ${first[scripts]:-0}) / (scripts - 2)))
plan=()
turns=(start copy unpack scripts snapshot commit)
for ((k = 0; k < cuts; ++k)); do
    phase=${turns[k % ${#turns[@]}]}
    [[ $phase == start || -n "${first[$phase]:-}" ]] || phase=start
    plan+=("$phase")
    count[$phase]=$((${count[$phase]:-0} + 1))
done

failed=()
tried=0
for ((k = 0; k < cuts; ++k)); do
    phase=${plan[k]}
    j=${taken[$phase]:-0}
    taken[$phase]=$((j + 1))
    m=${count[$phase]}
    ((k % shard_count == shard_index)) || continue
    tried=$((tried + 1))
    case $phase in
        start) aim=(--after $((span * (2 * j + 1) / (2 * m)))) ;;
        copy | unpack) aim=(--bytes $((program_mb * 1048576 * (2 * j + 1) / (2 * m)))) ;;
        scripts) aim=(--count $((1 + j * (scripts - 2) / m)) --after $((per_script * (2 * j + 1) / (2 * m)))) ;;
        snapshot) aim=(--bytes $((database_bytes * (2 * j + 1) / (2 * m)))) ;;
        commit) aim=(--after 0) ;;
    esac
    if ! (cut_road "$k" "$phase" "${aim[@]}") 2>"$run/cut-$k.err" | tee "$run/cut-$k.out"; then
        failed+=("cut-$k")
        grep '^FAIL ' "$run/cut-$k.err" | grep -v 'see the failures above' | sed "s/^/crash [cut-$k]: /"
        # The folder stays for a look, its files over a MB (the program, the product) as a listing.
        if [[ -d "$run/cut-$k" ]]; then
            ls -l "$run/cut-$k" >>"$run/cut-$k.err"
            find "$run/cut-$k" -maxdepth 1 -type f -size +1M -delete
        fi
    fi
done
road=finished

putback_road
rebuild_road
for phase in download rebuild copy unpack snapshot scripts commit putback; do
    echo "crash: cuts that hit the $phase: $(cat "$run"/cut-*.out | grep -c "; hit: [a-z ]*\b$phase\b" || true)"
done
# Among the scripts: after the first script of the run and before the last, or inside one's groups.
among=$(cat "$run"/cut-*.out | awk -v last="$scripts" \
    '/scripts left at VERSAO/ { v = $7 + 0; if ((v > 1 && v < last) || /, script /) n++ } END { print n + 0 }')
echo "crash: cuts that left the scripts between the first and the last: $among"
echo "crash: $((tried - ${#failed[@]})) of $tried cuts sound and healed"
((${#failed[@]} == 0)) || drive_fail "failed: ${failed[*]} (the updater's output of each: $run/cut-K.err)"
echo "crash: all $tried cuts passed"
