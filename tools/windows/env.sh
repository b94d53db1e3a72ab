# Settings shared by the Windows scripts; sourced with the architecture: i686 or x86_64.
case "${1:-}" in
  i686|32)   ARCH=i686;   BITS=32; LIBGCC_DLL=libgcc_s_dw2-1.dll ;;
  x86_64|64) ARCH=x86_64; BITS=64; LIBGCC_DLL=libgcc_s_seh-1.dll ;;
  *) echo "architecture must be i686 or x86_64" >&2; exit 2 ;;
esac
TRIPLE=$ARCH-w64-mingw32
# Each architecture has a prefix of its own; ZU_MINGW_PREFIX32/64 override them one by one.
if ((BITS == 32)); then PREFIX=${ZU_MINGW_PREFIX32:-/opt/zu-mingw32}; else PREFIX=${ZU_MINGW_PREFIX64:-/opt/zu-mingw64}; fi
export ZU_MINGW_PREFIX=$PREFIX

# The Linux build whose tools the Windows tests borrow (the scramble tool, the RAR and patch writers,
# the fleet page): ZELTO_BUILD_DIR, else the test command's build-test/, else build/, else another
# build*/ folder of the checkout, never the sanitizer's (its programs report leaks on exit) nor a
# Windows one.
linux_build_dir() {
  local root=$1 d
  if [[ -n ${ZELTO_BUILD_DIR:-} ]]; then echo "$ZELTO_BUILD_DIR"; return; fi
  for d in "$root/build-test" "$root/build" "$root"/build*; do
    [[ $d == */build-asan || $d == */build-win* ]] && continue
    [[ -x $d/platform/settings/zeltoupdate-scramble && -x $d/tests/support/zelto-mkrar &&
      -x $d/tests/support/zelto-mkpatch ]] && { echo "$d"; return; }
  done
}
