#!/usr/bin/env bash
# The packaged 64-bit updater end to end under wine: build-win64/zeltoupdate-win64.zip unzipped into a
# fresh wine prefix and started in a prepared working folder.
#   1. the gate comes up titled "Atualização"; "Sair" (Alt+S) ends the program with exit code 0;
#   2. with a SCRIPT_ERRO*.TXT in the folder the notice "Erro" comes up instead; "Cont.." (Alt+C)
#      closes it and the program ends with exit code 0.
# A picture of each window goes to docs/windows-gate.png and docs/windows-notice.png.
# Called by tools/windows/test.sh; runs alone too (it starts its own display when none is given).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-win64
zip=$build/zeltoupdate-win64.zip
[[ -f $zip ]] || { echo "no $zip: run tools/windows/build.sh x86_64 first" >&2; exit 2; }

source "$root/tools/windows/wine-env.sh"
# A fresh prefix of its own: nothing from the build or the SDK is reachable but the package.
prefix=$build/e2e-prefix
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
rm -rf "$prefix"
unset WINEPATH QT_PLUGIN_PATH ZELTO_SOURCE_DIR ZELTO_BINARY_DIR
wine_start "$prefix"
trap wine_stop EXIT

program_dir=$prefix/drive_c/ZeltoUpdate
unzip -q "$zip" -d "$prefix/drive_c" && mv "$prefix/drive_c/zeltoupdate-win64" "$program_dir"
work=$prefix/drive_c/Vostrane
mkdir -p "$work"
printf 'MZ stand-in\r\n' >"$work/Vostrane.exe"
printf '[BANCO]DADOS=1C:\\Vostrane\\dados\\VOSTRANE.FDB\r\n' >"$work/Vostrane.INI"

fail=0
check() { if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; fail=1; fi; }

# Waits for a top-level window of this exact title; prints its id.
wait_window() {
  local id
  for _ in $(seq 120); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
    # Give the window time to settle (paint, focus) before it is pictured and driven.
    [[ -n $id ]] && { sleep 3; echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}

# Starts the packaged updater in the working folder; its exit code goes to $1, wine's messages to $1.log.
start_updater() {
  (cd "$work" && WINEDEBUG=err+all wine 'C:\ZeltoUpdate\zeltoupdate.exe' >"$1.log" 2>&1; echo $? >"$1") &
}

# Focuses window $1 and types $2 (through XTEST, which wine takes like a real keyboard) until the
# program ends and leaves its exit code in $3; a key typed before wine has given the window the
# focus gets lost, hence the repeats.
press_until_exit() {
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool key "$2"
    for _ in $(seq 10); do [[ -s $3 ]] && return 0; sleep 0.5; done
  done
  return 1
}

echo "end to end: the gate"
rm -f "$build"/e2e-*.rc
start_updater "$build/e2e-gate.rc"
if id=$(wait_window 'Atualização'); then
  check 'the gate is titled "Atualização"' '[[ $(xdotool getwindowname "$id") == "Atualização" ]]'
  import -window "$id" "$root/docs/windows-gate.png"
  check 'Sair (Alt+S) ends the program' 'press_until_exit "$id" alt+s "$build/e2e-gate.rc"'
  check 'with exit code 0' '[[ $(cat "$build/e2e-gate.rc" 2>/dev/null) == 0 ]]'
else
  check 'the gate comes up' false
fi
wineserver -w

echo "end to end: the notice"
saved='SCRIPT_ERRO_DT_16_12_2026_HR_10_30_00 M-VOSTRANE.TXT'
printf '/* ERRO: teste */\r\nSELECT 1 FROM RDB$DATABASE;\r\n' >"$work/$saved"
start_updater "$build/e2e-notice.rc"
if id=$(wait_window 'Erro'); then
  check 'the notice "Erro" comes up' true
  import -window "$id" "$root/docs/windows-notice.png"
  check 'Cont.. (Alt+C) closes it and the program ends' 'press_until_exit "$id" alt+c "$build/e2e-notice.rc"'
  check 'with exit code 0' '[[ $(cat "$build/e2e-notice.rc" 2>/dev/null) == 0 ]]'
  check 'the saved script stays' '[[ -f "$work/$saved" ]]'
else
  check 'the notice comes up' false
fi
exit $fail
