#!/usr/bin/env bash
# A run killed at any instant never leaves a site worse off, and the next run heals it. The real
# updater is started under Xvfb in a fresh working folder, "Atualizar agora" is pressed, and the
# process is killed with SIGKILL after a delay; the delays are spread over the time a whole run takes.
# After each kill: every product file is byte for byte its old or its new version, and Vostrane.exe
# is the old or the new program (or missing while Vostrane.old holds the old one). Then a run that is
# left alone completes without a notice: the new program, the server's files, VERSAO at the last
# script, every script applied exactly once, and nothing of the updater's left in the folder.
#
# Usage: crash.sh [KILLS] (default 8). Environment as for e2e.sh (set by CMake).
set -euo pipefail

: "${ZELTO_SOURCE_DIR:?}" "${ZELTOUPDATE:?}" "${ZELTO_E2E_DIR:?}"
kills=${1:-${ZELTO_CRASH_KILLS:-8}}
tools=$ZELTO_SOURCE_DIR/tools/demo
# shellcheck source=tools/demo/drive.sh
source "$tools/drive.sh"

run=$ZELTO_E2E_DIR
road=setup
env_sh() { bash "$tools/env.sh" "$@"; }

drive_fail() {
    echo "FAIL [$road]: $*" >&2
    if [[ -n "${APP_LOG:-}" && -s "$APP_LOG" ]]; then
        echo "--- updater output ---" >&2
        cat "$APP_LOG" >&2
    fi
    exit 1
}
expect() { [[ "$2" == "$3" ]] || drive_fail "$1: got '$2', expected '$3'"; }

cleanup() {
    app_stop
    events_stop
    env_sh stop "$run" >/dev/null 2>&1 || true
    xvfb_stop
}

rm -rf "$run"
mkdir -p "$run/xdg" "$run/old" "$run/new"
chmod 700 "$run/xdg"
trap cleanup EXIT
app_env=(ZELTOUPDATE_INI="$run/zeltoupdate.ini" FIREBIRD_LOCK="$run/fblock" XDG_RUNTIME_DIR="$run/xdg"
    LANG=C.UTF-8 LC_ALL=C.UTF-8)
product=$run/ftp/tarvessimoro
scripts=12

db_value() { # WORK SQL
    env_sh sql "$run" "$1" "SET HEADING OFF; $2" | sed -e 's/^ *//' -e 's/ *$//' | grep -av '^$' | head -1
}

# A catalogue of one-statement scripts: a table, then one row per script. A script run twice either
# fails (the table exists) or leaves a second row of its version.
fill_catalogue() {
    # shellcheck disable=SC1091
    source "$run/servers.env"
    {
        echo "DELETE FROM scripts;"
        printf "INSERT INTO scripts VALUES ('TARVESSIMORO', '0001', 'CREATE TABLE APLICADO (VERSAO VARCHAR(4));', 'S', NOW());\n"
        for ((v = 2; v <= scripts; ++v)); do
            printf "INSERT INTO scripts VALUES ('TARVESSIMORO', '%04d', 'INSERT INTO APLICADO VALUES (''%04d'');', 'S', NOW());\n" "$v" "$v"
        done
    } | mariadb --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" --database=mssistema
}

# Two product files of several MB beside the demo's own, with their old local versions.
big_files() {
    head -c $((6 * 1024 * 1024)) /dev/urandom >"$product/Relatorios.zip"
    head -c $((9 * 1024 * 1024)) /dev/urandom >"$product/Manual.pdf"
    touch -d '1 hour ago' "$product/Relatorios.zip" "$product/Manual.pdf"
    head -c $((5 * 1024 * 1024)) /dev/urandom >"$run/old/Relatorios.zip"
    head -c $((8 * 1024 * 1024)) /dev/urandom >"$run/old/Manual.pdf"
}
product_files=(Relatorios.zip Manual.pdf Leiame.txt Vostrane.rar)

new_workfolder() { # WORK
    env_sh workfolder "$run" "$1"
    cp "$run/old/Relatorios.zip" "$run/old/Manual.pdf" "$1/"
    touch -d '10 days ago' "$1/Relatorios.zip" "$1/Manual.pdf"
    cp "$1/Vostrane.exe" "$run/old/Vostrane.exe"
    cp "$1/Leiame.txt" "$run/old/Leiame.txt"
}

# The unpacker runs on its own and outlives a killed updater: let it finish before looking.
wait_for_unpacker() {
    local deadline=$((SECONDS + 60))
    while pgrep -x unar >/dev/null; do
        ((SECONDS < deadline)) || drive_fail "the unpacker did not end"
        sleep 0.1
    done
}

check_sound() { # WORK
    local work=$1 f
    for f in Relatorios.zip Manual.pdf Leiame.txt; do
        cmp -s "$work/$f" "$run/old/$f" || cmp -s "$work/$f" "$product/$f" ||
            drive_fail "$f is neither its old nor its new version"
    done
    [[ ! -e "$work/Vostrane.rar" ]] || cmp -s "$work/Vostrane.rar" "$product/Vostrane.rar" ||
        drive_fail "Vostrane.rar is not the server's"
    if [[ -e "$work/Vostrane.exe" ]]; then
        cmp -s "$work/Vostrane.exe" "$run/old/Vostrane.exe" || cmp -s "$work/Vostrane.exe" "$run/new/Vostrane.exe" ||
            drive_fail "Vostrane.exe is neither the old nor the new program"
    else
        cmp -s "$work/Vostrane.old" "$run/old/Vostrane.exe" ||
            drive_fail "Vostrane.exe is missing and Vostrane.old is not the old program"
    fi
}

check_complete() { # WORK
    local work=$1 f left
    for f in "${product_files[@]}"; do
        cmp -s "$work/$f" "$product/$f" || drive_fail "$f is not the server's"
    done
    cmp -s "$work/Vostrane.exe" "$run/new/Vostrane.exe" || drive_fail "Vostrane.exe is not the new program"
    compgen -G "$work/SCRIPT_ERRO*" >/dev/null && drive_fail "a script was saved as failing"
    expect "VERSAO" "$(env_sh version "$run" "$work")" "$(printf '%04d' "$scripts")"
    expect "rows of the scripts" "$(db_value "$work" 'SELECT COUNT(*) FROM APLICADO;')" $((scripts - 1))
    expect "scripts applied" "$(db_value "$work" 'SELECT COUNT(DISTINCT VERSAO) FROM APLICADO;')" $((scripts - 1))
    left=$(cd "$work" && ls -A | grep -v -x -e Vostrane.exe -e Vostrane.old -e Vostrane.INI -e atualiza.cfg \
        -e dados -e Estoque.fr3 -e zeltoupdate.log "${product_files[@]/#/-e}" || true)
    expect "other files in the working folder" "$left" ""
}

# A whole run, left alone, from the gate to "Sair". Prints how long the run took (ms).
full_run() { # WORK LOG
    local start
    app_start "$1" "$2" "${app_env[@]}"
    operator_confirm_gate
    start=$(date +%s%N)
    operator_start_update
    app_wait_run_end "$RUN_MARK" 120
    RUN_MS=$((($(date +%s%N) - start) / 1000000))
    operator_leave
    expect "exit code" "$APP_EXIT" 0
}

xvfb_start "$run/xvfb.log"
events_start "$run/x-events.log"
env_sh servers "$run" --owner $$ >/dev/null
env_sh product "$run"
fill_catalogue
big_files
unar -q -f -o "$run/new" "$product/Vostrane.rar" >/dev/null

# How long an undisturbed run takes, to spread the kills over it.
road=measure
new_workfolder "$run/measure"
full_run "$run/measure" "$run/measure.log"
wait_for_unpacker
check_complete "$run/measure"
span=$((RUN_MS > 500 ? RUN_MS : 500))
echo "crash: an undisturbed run takes ${RUN_MS} ms; $kills kills spread over it"

for ((k = 0; k < kills; ++k)); do
    road="kill-$k"
    work=$run/kill-$k
    new_workfolder "$work"
    delay=$((span * (2 * k + 1) / (2 * kills)))
    app_start "$work" "$run/kill-$k.log" "${app_env[@]}"
    operator_confirm_gate
    operator_start_update
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -9 "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=
    wait_for_unpacker
    check_sound "$work"

    road="heal-$k"
    full_run "$work" "$run/heal-$k.log"
    wait_for_unpacker
    check_complete "$work"
    echo "crash: killed after $delay ms: sound, and healed by the next run"
done
road=finished
echo "crash: all $kills kills passed"
