#!/usr/bin/env bash
# A request to end the program (SIGTERM) is honoured at every point: at the gate and in the update
# window it ends the program as "Sair" does; during a download (a throttled server) and during the
# database scripts (slow ones) it stops the run as the close box does. Each time the process ends by
# itself within 10 s with exit code 0, no product file is half-written, the scripts that ran are each
# recorded once, and the next run, left alone, completes.
#
# Environment as for e2e.sh (set by CMake).
set -euo pipefail

: "${ZELTO_SOURCE_DIR:?}" "${ZELTOUPDATE:?}" "${ZELTO_E2E_DIR:?}"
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
    [[ -z "${SLOW_PID:-}" ]] || kill "$SLOW_PID" 2>/dev/null || true
    env_sh stop "$run" >/dev/null 2>&1 || true
    xvfb_stop
}

rm -rf "$run"
mkdir -p "$run/xdg" "$run/old" "$run/new" "$run/logs"
chmod 700 "$run/xdg"
trap cleanup EXIT
app_env=(ZELTOUPDATE_INI="$run/zeltoupdate.ini" FIREBIRD_LOCK="$run/fblock" XDG_RUNTIME_DIR="$run/xdg"
    LANG=C.UTF-8 LC_ALL=C.UTF-8)
product=$run/ftp/tarvessimoro
scripts=12
product_files=(Relatorios.zip Leiame.txt Vostrane.rar)

# VERSAO of the working folder's database; empty without the table.
version_of() { env_sh version "$run" "$1" 2>/dev/null || true; }

db_value() { # WORK SQL
    env_sh sql "$run" "$1" "SET HEADING OFF; $2" | sed -e 's/^ *//' -e 's/ *$//' | grep -av '^$' | head -1
}

# A table, then scripts that each take a while before recording their row: a request to end the
# program lands among them.
fill_catalogue() {
    # shellcheck disable=SC1091
    source "$run/servers.env"
    {
        echo "DELETE FROM scripts;"
        printf "INSERT INTO scripts VALUES ('TARVESSIMORO', '0001', 'CREATE TABLE APLICADO (VERSAO VARCHAR(4));', 'S', NOW());\n"
        for ((v = 2; v <= scripts; ++v)); do
            printf "INSERT INTO scripts VALUES ('TARVESSIMORO', '%04d', 'SET TERM ^ ;\\\\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 10000000) DO I = I + 1; INSERT INTO APLICADO VALUES (''%04d''); END^', 'S', NOW());\n" "$v" "$v"
        done
    } | mariadb --no-defaults --socket="$MARIADB_SOCKET" --user="$(id -un)" --database=mssistema
}

# A second FTP server on the same product folder that sends 1 MB a second.
start_slow_server() {
    # shellcheck disable=SC1091
    source "$run/servers.env"
    /usr/bin/python3 "$ZELTO_SOURCE_DIR/tests/support/ftpserver.py" --root "$run/ftp" --user "$FTP_USER" \
        --password "$FTP_PASSWORD" --local-times --rate 1000000 \
        < <(tail --pid=$$ -f /dev/null) >"$run/logs/slow-ftp.port" 2>"$run/logs/slow-ftp.log" &
    SLOW_PID=$!
    local deadline=$((SECONDS + 30))
    until grep -q '^PORT ' "$run/logs/slow-ftp.port"; do
        ((SECONDS < deadline)) || drive_fail "the throttled FTP server did not start"
        sleep 0.1
    done
    SLOW_PORT=$(sed -n 's/^PORT //p' "$run/logs/slow-ftp.port")
}

new_workfolder() { # WORK [--ftp-port P]
    env_sh workfolder "$run" "$@"
    cp "$run/old/Relatorios.zip" "$1/"
    touch -d '10 days ago' "$1/Relatorios.zip"
    cp "$1/Vostrane.exe" "$run/old/Vostrane.exe"
    cp "$1/Leiame.txt" "$run/old/Leiame.txt"
}

wait_for_unpacker() {
    local deadline=$((SECONDS + 60))
    while pgrep -x unar >/dev/null; do
        ((SECONDS < deadline)) || drive_fail "the unpacker did not end"
        sleep 0.1
    done
}

# SIGTERM to the updater: it must end by itself, within 10 s, with exit code 0.
terminate() {
    local start=$SECONDS
    kill -TERM "$APP_PID"
    app_wait_exit 10
    expect "exit code after SIGTERM" "$APP_EXIT" 0
    echo "terminate [$road]: ended $((SECONDS - start)) s after SIGTERM"
}

check_sound() { # WORK
    local work=$1 f
    for f in Relatorios.zip Leiame.txt; do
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
    # Every script that ran is recorded, once.
    local version rows distinct
    version=$(version_of "$work")
    if [[ -n "$version" ]] && ((10#$version > 1)); then
        rows=$(db_value "$work" 'SELECT COUNT(*) FROM APLICADO;')
        distinct=$(db_value "$work" 'SELECT COUNT(DISTINCT VERSAO) FROM APLICADO;')
        expect "rows of the scripts up to $version" "$rows" $((10#$version - 1))
        expect "scripts applied up to $version" "$distinct" $((10#$version - 1))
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

# A whole run, left alone, from the gate to "Sair".
full_run() { # WORK LOG
    app_start "$1" "$2" "${app_env[@]}"
    operator_confirm_gate
    operator_start_update
    app_wait_run_end "$RUN_MARK" 180
    operator_leave
    expect "exit code" "$APP_EXIT" 0
    wait_for_unpacker
    check_complete "$1"
}

xvfb_start "$run/xvfb.log"
events_start "$run/x-events.log"
env_sh servers "$run" --owner $$ >/dev/null
env_sh product "$run"
fill_catalogue
head -c $((12 * 1024 * 1024)) /dev/urandom >"$product/Relatorios.zip"
touch -d '1 hour ago' "$product/Relatorios.zip"
head -c $((5 * 1024 * 1024)) /dev/urandom >"$run/old/Relatorios.zip"
unar -q -f -o "$run/new" "$product/Vostrane.rar" >/dev/null
start_slow_server

# Outside a run: at the gate, nothing is touched.
road=gate
new_workfolder "$run/gate"
before=$(version_of "$run/gate")
app_start "$run/gate" "$run/gate.log" "${app_env[@]}"
app_window 'Atualização' >/dev/null
terminate
cmp -s "$run/gate/Vostrane.exe" "$run/old/Vostrane.exe" || drive_fail "Vostrane.exe changed"
expect "VERSAO" "$(version_of "$run/gate")" "$before"

# During a download from the throttled server: the transfer fails, the local file stays as it was.
road=download
new_workfolder "$run/download" --ftp-port "$SLOW_PORT"
app_start "$run/download" "$run/download.log" "${app_env[@]}"
operator_confirm_gate
operator_start_update
deadline=$((SECONDS + 60))
until [[ -n "$(find "$run/download" -maxdepth 1 \( -name '*.zupart' -o -name 'zeltoupdate-*.part' \) -size +100k)" ]]; do
    ((SECONDS < deadline)) || drive_fail "no download under way"
    sleep 0.1
done
terminate
wait_for_unpacker
check_sound "$run/download"
cmp -s "$run/download/Relatorios.zip" "$run/old/Relatorios.zip" || drive_fail "Relatorios.zip was replaced"
env_sh workfolder "$run" "$run/download-config" >/dev/null
cp "$run/download-config/atualiza.cfg" "$run/download/atualiza.cfg"
road="download, next run"
full_run "$run/download" "$run/download-next.log"

# During the scripts: the runner stops before its next script.
road=scripts
new_workfolder "$run/scripts"
app_start "$run/scripts" "$run/scripts.log" "${app_env[@]}"
operator_confirm_gate
operator_start_update
app_window Aviso 120 >/dev/null
sleep 1.5
terminate
wait_for_unpacker
check_sound "$run/scripts"
version=$(version_of "$run/scripts")
((10#$version < scripts)) || drive_fail "the scripts were not stopped (VERSAO $version)"
echo "terminate [scripts]: stopped at VERSAO $version"
road="scripts, next run"
full_run "$run/scripts" "$run/scripts-next.log"

# In the update window after a run: as "Sair".
road="after a run"
app_start "$run/scripts" "$run/after-run.log" "${app_env[@]}"
operator_confirm_gate
app_window 'Atualização de Sistema' >/dev/null
sleep 0.5
terminate
road=finished
echo "terminate: all roads passed"
