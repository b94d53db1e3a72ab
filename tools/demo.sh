#!/usr/bin/env bash
# The local demo: installs what is missing, builds the updater (build-demo, Release), sets up
# demo-run/ (MariaDB scripts catalogue, FTP update server, Firebird database, working folder) and
# starts the updater in its working folder. The servers stop when the updater ends.
#
# With a display ($DISPLAY) you are the operator. Without one the updater runs on a virtual display
# and this script plays the operator (both boxes, Continuar, Atualizar agora, Sair), leaving
# pictures of each window in demo-run/pictures/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh
# shellcheck source=tools/demo/require.sh
source "$root/tools/demo/require.sh"
if [[ -n "${DISPLAY:-}" ]]; then
    require_programs --build
else
    require_programs --build --headless
fi

build=${ZELTO_DEMO_BUILD_DIR:-$root/build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=ON >/dev/null
# zelto-mkrar packs the new Vostrane.exe; Debian has no RAR packer.
cmake --build "$build" --target zeltoupdate zeltoupdate-scramble zelto-mkrar zeltoupdate-fleet

demo=$root/demo-run
env_sh() { bash "$root/tests/support/shell/env.sh" "$@"; }
export ZELTO_BUILD_DIR=$build
export ZELTOUPDATE=$build/zeltoupdate

# A demo that was interrupted may have left its servers running.
env_sh stop "$demo" 2>/dev/null || true
rm -rf "$demo"
mkdir -p "$demo"

cleanup() {
    [[ -n "${APP_PID:-}" ]] && app_stop
    [[ -n "${EVENTS_PID:-}" ]] && events_stop
    [[ -n "${XVFB_PID:-}" ]] && xvfb_stop
    env_sh stop "$demo" || true
}
trap cleanup EXIT
echo "Setting up $demo ..."
env_sh setup "$demo" --owner $$
# shellcheck disable=SC1091
source "$demo/servers.env"
work=$demo/work

cat <<TEXT

  Scripts catalogue  MariaDB on 127.0.0.1:$MARIADB_PORT, database mssistema
                     (scripts 0001-0003 released for TARVESSIMORO, 0004 not released)
  FTP update server  127.0.0.1:$FTP_PORT, folder tarvessimoro: Vostrane.rar (new Vostrane.exe),
                     Leiame.txt (changed), Estoque.fr3 (unchanged), Arquivos_dlls (never fetched)
  Working folder     $work
                     Vostrane.exe, Vostrane.INI, atualiza.cfg, dados/VOSTRANE.FDB
  Settings           $demo/zeltoupdate.ini (ZELTOUPDATE_INI)

TEXT

app_env=(ZELTOUPDATE_INI="$demo/zeltoupdate.ini" FIREBIRD_LOCK="$demo/fblock")

# shellcheck source=tests/support/shell/drive.sh
source "$root/tests/support/shell/drive.sh"

if [[ -n "${DISPLAY:-}" ]]; then
    echo "Starting the updater. Tick both boxes, press Continuar, then Atualizar agora; Sair ends it."
    status=0
    (cd "$work" && env "${app_env[@]}" "$ZELTOUPDATE") || status=$?
else
    echo "No display (\$DISPLAY is not set): the updater runs on a virtual display (Xvfb) and this"
    echo "script plays the operator. Pictures of each window go to $demo/pictures/."
    pictures=$demo/pictures
    mkdir -p "$pictures"
    xvfb_start "$demo/logs/xvfb.log"
    events_start "$demo/logs/x-events.log"
    mkdir -m 700 "$demo/xdg"
    # A locale the C library knows, so that the window titles xdotool looks for read right.
    app_start "$work" "$demo/logs/zeltoupdate-output.log" "${app_env[@]}" XDG_RUNTIME_DIR="$demo/xdg" LC_ALL=C.UTF-8
    PICTURES=$pictures operator_update
    status=$APP_EXIT
fi
echo "The updater ended (exit code $status)."

# The unpacker runs on its own and may still be writing the new Vostrane.exe.
for _ in $(seq 50); do
    [[ -f "$work/Vostrane.exe" ]] && break
    sleep 0.2
done
echo
echo "Working folder after the update:"
ls -l --time-style=+%d/%m/%Y\ %H:%M "$work"
# The demo's Vostrane.exe is a two-line stand-in; shown, not run.
[[ -f "$work/Vostrane.exe" ]] && echo "Vostrane.exe now holds: $(sed -n 's/^echo //p' "$work/Vostrane.exe")"
echo "VERSAO of the database: $(env_sh version "$demo" "$work" 2>/dev/null || echo '?')"
if [[ -f "$work/zeltoupdate.log" ]]; then
    echo
    echo "The updater's log, $work/zeltoupdate.log:"
    sed 's/^/  /' "$work/zeltoupdate.log"
fi
# The vendor's side: every run reported itself to the catalogue; the fleet page draws them.
echo
echo "Reports in the catalogue (table execucoes):"
env_sh reports "$demo" "SELECT id, empresa, computador, inicio, fim, resultado FROM execucoes ORDER BY id;" |
    sed 's/^/  /'
if env_sh fleet "$demo" "$demo/frota.html" >/dev/null; then
    echo "The fleet page (zeltoupdate-fleet): $demo/frota.html"
else
    echo "The fleet page could not be written (see above)."
fi
echo
echo "Stopping the servers."
