# wine64 on a virtual display, for the Windows scripts (sourced).
#   wine_start PREFIX   makes the prefix when it is new, starts Xvfb on a free display
#   wine_stop           ends the prefix's wineserver and that Xvfb
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer prompts
export WINEARCH=win64

wine_start() {
  export WINEPREFIX=$1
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
}

wine_stop() {
  wineserver -k 2>/dev/null || true
  [[ -n ${ZU_XVFB_PID:-} ]] && kill "$ZU_XVFB_PID" 2>/dev/null
  ZU_XVFB_PID=
}
