# wine on a virtual display, for the Windows scripts (sourced).
#   wine_start PREFIX [32|64]   makes the prefix when it is new (32-bit: the package the sites get,
#                               through wine32:i386, natively or through qemu-user as this kernel
#                               allows; 64-bit: wine64), starts Xvfb on a free display
#   wine_mode                   how 32-bit code runs here: native, qemu-binfmt (or 64-bit)
#   wine_stop                   ends the prefix's wineserver and that Xvfb
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" # no Mono or Gecko prompts, no menus
ZU_WINE_TOOLS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_start() {
  export WINEPREFIX=$1
  ZU_WINE_BITS=${2:-64}
  if ((ZU_WINE_BITS == 32)); then
    export WINEARCH=win32
    # Where the kernel cannot run i386 code, qemu-user takes it (registered once, as root).
    bash "$ZU_WINE_TOOLS/wine32-run.sh" --binfmt >/dev/null || return 1
    # qemu's default processor offers AVX2 but faults on some of it (vpmaskmovd in Qt's drawing
    # code: an illegal instruction as soon as a window paints): a processor without AVX instead,
    # so that Qt takes its SSE4 paths, as on the older machines of the sites.
    [[ $(bash "$ZU_WINE_TOOLS/wine32-run.sh" --mode) == native ]] || export QEMU_CPU=${QEMU_CPU:-Nehalem}
  else
    export WINEARCH=win64
  fi
  local n=90
  while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  ZU_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  # Under qemu every start of wine's own server costs seconds: keep it up between programs.
  wineserver -p600 >/dev/null 2>&1 || true
}

wine_mode() {
  if ((${ZU_WINE_BITS:-64} == 32)); then bash "$ZU_WINE_TOOLS/wine32-run.sh" --mode; else echo 64-bit; fi
}

wine_stop() {
  wineserver -k 2>/dev/null || true
  [[ -n ${ZU_XVFB_PID:-} ]] && kill "$ZU_XVFB_PID" 2>/dev/null
  ZU_XVFB_PID=
}
