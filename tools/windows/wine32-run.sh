#!/bin/sh
# wine32-run.sh EXE [ARGS...]  -- run a 32-bit Windows program (PE32) with wine on this machine.
# wine32-run.sh --mode         -- print how i386 code would be run here (native | qemu-binfmt | needs-qemu)
# wine32-run.sh --binfmt       -- (root) make the kernel hand i386 ELF to qemu-i386 if it cannot run it itself
# wine32-run.sh --kill         -- stop the wineserver (and all wine processes) of the prefix
#
# Environment:
#   W32_MODE     auto (default): native i386 if the kernel runs it, else qemu-i386 via binfmt_misc
#                qemu   force qemu-i386 even where IA32 works (private binfmt_misc in a user namespace,
#                       nothing global is changed; needs kernel >= 6.7)
#                wow64  wine64 "new WoW64" (no i386 ELF at all); console/winsock OK, but with Debian's
#                       wine 8.0 GDI drawing of 32-bit programs fails (windows are blank)
#   W32_PREFIX   wine prefix (default $HOME/.cache/zeltoupdate-w32/prefix; wow64 mode: $HOME/.cache/zeltoupdate-w32/prefix64)
#   W32_QEMU     qemu-i386 binary (default /usr/bin/qemu-i386 from bookworm-backports, >= 8 needed)
#   W32_PERSIST  seconds the wineserver (and wine's services) stay up after the last program exits
#                (default 0); e.g. 600 makes later starts ~10x faster under qemu
#   WINEDEBUG    default -all
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
STATE=${W32_STATE:-$HOME/.cache/zeltoupdate-w32/state}
BM=/proc/sys/fs/binfmt_misc
MAGIC='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
mkdir -p "$STATE"

die() { echo "wine32-run.sh: $*" >&2; exit 125; }

# a 93-byte static i386 ELF that just calls exit(0)
probe() {
  p=$STATE/probe-i386
  [ -x "$p" ] || {
    printf '\177\105\114\106\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\135\000\000\000\135\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\061\333\315\200' > "$p.tmp"
    chmod +x "$p.tmp"; mv "$p.tmp" "$p"; }
  "$p" 2>/dev/null
}

pick_qemu() {
  for q in ${W32_QEMU:-} /usr/bin/qemu-i386 /usr/bin/qemu-i386-static; do
    [ -x "$q" ] || continue
    v=$("$q" --version 2>/dev/null | sed -n 's/.*version \([0-9]*\)\..*/\1/p;q')
    [ "${v:-0}" -ge 8 ] && { echo "$q"; return 0; }
    echo "wine32-run.sh: skipping $q (qemu $v: wine needs minutes per process under qemu < 8)" >&2
  done
  return 1
}

mode() {
  if [ -e $BM/qemu-i386 ] && grep -qx enabled $BM/qemu-i386 2>/dev/null; then echo qemu-binfmt
  elif probe; then echo native
  else echo needs-qemu; fi
}

register() {   # $1 = qemu binary; writes into whatever binfmt_misc instance is mounted at $BM
  [ -e $BM/register ] || mount -t binfmt_misc binfmt_misc $BM
  if [ -e $BM/qemu-i386 ]; then
    grep -qx "interpreter $1" $BM/qemu-i386 && return 0
    echo -1 > $BM/qemu-i386
  fi
  printf '%s' ":qemu-i386:M::$MAGIC:$MASK:$1:F" > $BM/register
}

ensure_binfmt() {
  case $(mode) in
    native) return 0 ;;
    qemu-binfmt)  # keep it unless it points at an old qemu (< 8) and we can fix that
      cur=$(sed -n 's/^interpreter //p' $BM/qemu-i386)
      [ "$(id -u)" = 0 ] && q=$(pick_qemu 2>/dev/null) && [ "$q" != "$cur" ] && register "$q"
      return 0 ;;
  esac
  [ "$(id -u)" = 0 ] || die "this kernel cannot exec i386 ELF; run '$0 --binfmt' as root first"
  q=$(pick_qemu) || die "no usable qemu-i386 (install qemu-user from bookworm-backports: wine32-setup.sh)"
  [ -d $BM ] || modprobe binfmt_misc 2>/dev/null || true
  register "$q"
  probe || die "i386 ELF still does not run after registering $q in $BM"
}

case "${1:-}" in
  "") die "usage: $0 EXE [ARGS...] | --mode | --binfmt | --kill" ;;
  --mode) mode; exit 0 ;;
  --binfmt) ensure_binfmt; mode; exit 0 ;;
  --ns-inner)  # internal: inside a fresh user+mount namespace (W32_MODE=qemu)
    shift; mount -t binfmt_misc binfmt_misc $BM || die "no private binfmt_misc (kernel < 6.7?)"
    register "$(pick_qemu)" || die "cannot register qemu-i386 in a private binfmt_misc"
    W32_MODE=qemu-inner; export W32_MODE ;;
esac

export WINEDEBUG=${WINEDEBUG:--all}
# qemu's default processor offers AVX2 but faults on some of it (vpmaskmovd in Qt's drawing code):
# under qemu, a processor without AVX.
[ "$(mode)" = native ] || { QEMU_CPU=${QEMU_CPU:-Nehalem}; export QEMU_CPU; }
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
MODE=${W32_MODE:-auto}

if [ "$MODE" = wow64 ]; then
  export WINEPREFIX=${W32_PREFIX:-$HOME/.cache/zeltoupdate-w32/prefix64} WINEARCH=win64
  # 64-bit wine finds the i386 PE DLLs (from wine32:i386) and its own x86_64 unix libs here
  mkdir -p "$STATE/wow64dlls"
  ln -sfn /usr/lib/i386-linux-gnu/wine/i386-windows "$STATE/wow64dlls/i386-windows"
  ln -sfn /usr/lib/x86_64-linux-gnu/wine/x86_64-unix "$STATE/wow64dlls/x86_64-unix"
  export WINEDLLPATH=$STATE/wow64dlls
  WINE=/usr/lib/wine/wine64 SERVER=/usr/lib/wine/wineserver64
else
  export WINEPREFIX=${W32_PREFIX:-$HOME/.cache/zeltoupdate-w32/prefix} WINEARCH=win32
  WINE=wine SERVER=wineserver
  [ -x /usr/lib/wine/wine ] || die "wine32:i386 is not installed (tools/windows/wine32-setup.sh)"
  case $MODE in
    auto) ensure_binfmt ;;
    qemu) exec unshare --user --map-root-user --mount "$0" --ns-inner "$@" ;;
    qemu-inner) ;;
    *) die "unknown W32_MODE=$MODE" ;;
  esac
fi

if [ "$1" = --kill ]; then "$SERVER" -k 2>/dev/null || true; exit 0; fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot -i >/dev/null 2>&1 || true
fi
[ "${W32_PERSIST:-0}" = 0 ] || "$SERVER" -p"$W32_PERSIST" 2>/dev/null || true
exec "$WINE" "$@"
