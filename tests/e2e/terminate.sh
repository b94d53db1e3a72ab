#!/usr/bin/env bash
# shellcheck disable=SC2034 # world.sh reads the settings given here
# A request to end the program (SIGTERM) is honoured at every point: at the gate and in the update
# window it ends the program as "Sair" does; during a download (a throttled server) and during the
# database scripts (slow ones) it stops the run as the close box does. Each time the process ends by
# itself within 10 s with exit code 0, no product file is half-written, the scripts that ran are each
# recorded once, and the next run, left alone, completes.
#
# Environment as for e2e.sh (set by CMake).
set -euo pipefail

# shellcheck source=tests/e2e/world.sh
source "$(dirname "${BASH_SOURCE[0]}")/world.sh"

scripts=12
product_files=(Relatorios.zip Leiame.txt Vostrane.rar)
sound_files=(Relatorios.zip Leiame.txt)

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

# SIGTERM to the updater: it must end by itself, within 10 s, with exit code 0.
terminate() {
    local start=$SECONDS
    kill -TERM "$APP_PID"
    app_wait_exit 10
    expect "exit code after SIGTERM" "$APP_EXIT" 0
    echo "terminate [$road]: ended $((SECONDS - start)) s after SIGTERM"
}

start_world
# Each script takes a while before it records its row: a request to end the program lands among them.
fill_catalogue 'SET TERM ^ ;\\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 10000000) DO I = I + 1; INSERT INTO APLICADO VALUES (''%04d''); END^'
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
until [[ -n "$(find "$run/download" -maxdepth 2 -name '*.zupart' -size +100k)" ]]; do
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
