#!/usr/bin/env bash
# Pictures of the updater's windows for the README, taken on a virtual display while this script
# plays the operator through a successful update and through a failing script:
#   gate.png, gate-confirmed.png, update-ready.png, update-done.png, notice.png, contact.png
#
#   ZELTO_BUILD_DIR=build-demo bash tools/demo/pictures.sh [FOLDER]    (default: docs/)
#
# Needs a build with the tests (zelto-mkrar) and the programs of tools/packages.txt (ImageMagick's
# `import` takes the pictures).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
: "${ZELTO_BUILD_DIR:?ZELTO_BUILD_DIR names the build folder}"
export ZELTOUPDATE=${ZELTOUPDATE:-$ZELTO_BUILD_DIR/zeltoupdate}
out=$(mkdir -p "${1:-$root/docs}" && cd "${1:-$root/docs}" && pwd)
# shellcheck source=tools/demo/require.sh
source "$here/require.sh"
require_programs --headless

# shellcheck source=tests/support/shell/drive.sh
source "$root/tests/support/shell/drive.sh"
env_sh() { bash "$root/tests/support/shell/env.sh" "$@"; }

# Short folder names: the notice shows the saved file's name, which carries the database's path.
run=$(mktemp -d /tmp/zp.XXXX)
cleanup() {
    app_stop
    events_stop
    xvfb_stop
    env_sh stop "$run" || true
    [[ -n "${KEEP:-}" ]] || rm -rf "$run"
}
trap cleanup EXIT
mkdir -m 700 "$run/xdg"
app_env=(ZELTOUPDATE_INI="$run/zeltoupdate.ini" FIREBIRD_LOCK="$run/fblock" XDG_RUNTIME_DIR="$run/xdg")

xvfb_start "$run/xvfb.log"
events_start "$run/x-events.log"
env_sh setup "$run" --owner $$ >/dev/null

# A successful update.
app_start "$run/work" "$run/success.log" "${app_env[@]}"
PICTURES=$out operator_update

# A failing script: the notice during the run, then the contact message.
env_sh catalogue "$run" failing
env_sh workfolder "$run" "$run/loja"
app_start "$run/loja" "$run/failing.log" "${app_env[@]}"
operator_confirm_gate
operator_start_update
window_picture "$out/notice.png" Erro
app_keys Erro alt+c
window_picture "$out/contact.png" ZeltoUpdate
app_keys ZeltoUpdate Return
app_wait_exit 30
echo "pictures in $out: $(cd "$out" && ls -- *.png | tr '\n' ' ')"
