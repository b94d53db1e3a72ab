#!/usr/bin/env bash
# shellcheck disable=SC2034 # world.sh reads the settings given here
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

kills=${1:-${ZELTO_CRASH_KILLS:-8}}
# shellcheck source=tests/e2e/world.sh
source "$(dirname "${BASH_SOURCE[0]}")/world.sh"

scripts=13
product_files=(Relatorios.zip Manual.pdf Leiame.txt Vostrane.rar)
sound_files=(Relatorios.zip Manual.pdf Leiame.txt)

# Two product files of several MB beside the demo's own, with their old local versions.
big_files() {
    head -c $((6 * 1024 * 1024)) /dev/urandom >"$product/Relatorios.zip"
    head -c $((9 * 1024 * 1024)) /dev/urandom >"$product/Manual.pdf"
    touch -d '1 hour ago' "$product/Relatorios.zip" "$product/Manual.pdf"
    head -c $((5 * 1024 * 1024)) /dev/urandom >"$run/old/Relatorios.zip"
    head -c $((8 * 1024 * 1024)) /dev/urandom >"$run/old/Manual.pdf"
}

# The database as an earlier update left it: at script 0001, which created the table the scripts
# fill, so every script a kill can reach is one statement of data. (Firebird's embedded engine
# itself cannot survive a process killed while it commits a CREATE TABLE: the table is left
# without a format and no row can ever be written to it. isql-fb alone shows it.)
new_workfolder() { # WORK
    env_sh workfolder "$run" "$1"
    env_sh sql "$run" "$1" "CREATE TABLE VERSAO (VERSAO VARCHAR(10));
CREATE TABLE APLICADO (VERSAO VARCHAR(4));
COMMIT;
INSERT INTO VERSAO VALUES ('0001');
COMMIT;" >/dev/null
    cp "$run/old/Relatorios.zip" "$run/old/Manual.pdf" "$1/"
    touch -d '10 days ago' "$1/Relatorios.zip" "$1/Manual.pdf"
    cp "$1/Vostrane.exe" "$run/old/Vostrane.exe"
    cp "$1/Leiame.txt" "$run/old/Leiame.txt"
}

start_world
fill_catalogue
big_files
unar -q -f -o "$run/new" "$product/Vostrane.rar" >/dev/null

# How long an undisturbed run takes, to spread the kills over it.
road=measure
new_workfolder "$run/measure"
full_run "$run/measure" "$run/measure.log"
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
    echo "crash: killed after $delay ms: sound, and healed by the next run"
done
road=finished
echo "crash: all $kills kills passed"
