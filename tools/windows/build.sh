#!/usr/bin/env bash
# Builds the updater for Windows with the MinGW-w64 cross compilers and packs it for the sites.
#
#   tools/windows/build.sh [--vendor-key FILE.pub] [i686|x86_64 ...]     (default: both)
#
# --vendor-key writes the vendor's minisign public key (the second line of FILE.pub) into the
# package's zeltoupdate.ini, so that every site installed from it checks each release's signature.
#
# Each architecture builds into build-win32/ or build-win64/ (warnings as errors, as on Linux):
# zeltoupdate.exe, zeltoupdate-scramble.exe and the tests that run under wine, then packs
# build-winNN/zeltoupdate-winNN.zip: the two programs, every DLL they load (Qt with its platform and
# style plugins, libcurl, libsodium, libzstd for the binary patches, the MinGW runtime), a commented
# zeltoupdate.ini and LEIAME.txt.
# The 32-bit package is the one for the sites; the 64-bit one is what runs under wine here.
# Needs the SDK of each architecture (tools/windows/sdk.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# LEIAME.txt is made from docs/instalacao.md: a stale one is not packed.
bash "$root/tools/windows/leiame.sh" --check
arches=()
vendor_key=
while (($#)); do
  if [[ $1 == --vendor-key ]]; then
    [[ -r ${2:-} ]] || { echo "--vendor-key needs a readable minisign public key file" >&2; exit 2; }
    vendor_key=$(sed -n 2p "$2" | tr -d '\r')
    # "RW" and 54 more base64 characters: "Ed", the key id and the Ed25519 key.
    [[ $vendor_key =~ ^RW[A-Za-z0-9+/]{54}$ ]] || { echo "$2 is not a minisign public key" >&2; exit 2; }
    shift 2
  else
    arches+=("$1")
    shift
  fi
done
((${#arches[@]})) || arches=(i686 x86_64)

# Windows' own DLLs: present on every site, never shipped.
system_dll() {
  case "${1,,}" in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|ws2_32.dll|\
    winmm.dll|uxtheme.dll|dwmapi.dll|imm32.dll|comdlg32.dll|shlwapi.dll|version.dll|netapi32.dll|\
    userenv.dll|mpr.dll|crypt32.dll|bcrypt.dll|secur32.dll|wldap32.dll|normaliz.dll|iphlpapi.dll|\
    dwrite.dll|d3d9.dll|d3d11.dll|d3d12.dll|dxgi.dll|setupapi.dll|wtsapi32.dll|shcore.dll|authz.dll|\
    uiautomationcore.dll|msvcrt.dll|ntdll.dll|rpcrt4.dll|winspool.drv|comctl32.dll|d2d1.dll|dcomp.dll|\
    api-ms-*) return 0 ;;
  esac
  return 1
}

build_arch() {
  source "$root/tools/windows/env.sh" "$1"
  local build=$root/build-win$BITS
  local started=$SECONDS
  [[ -d $PREFIX/lib/cmake/Qt6 && -f $PREFIX/include/firebird/ibase.h ]] ||
    { echo "no Windows SDK in $PREFIX: run tools/windows/sdk.sh $ARCH first" >&2; exit 1; }

  echo "=== $TRIPLE: configure and build in $build"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/mingw$BITS-toolchain.cmake" -DZU_MINGW_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_WERROR=ON -DZELTO_TESTS=ON "${launcher[@]}" >/dev/null
  # ZU_WINDOWS_TARGETS narrows the build (e.g. to the programs the end-to-end run needs).
  local targets
  read -ra targets <<<"${ZU_WINDOWS_TARGETS:-zeltoupdate zeltoupdate-scramble windows_tests}"
  cmake --build "$build" --parallel "${JOBS:-2}" --target "${targets[@]}"

  echo "=== $TRIPLE: package"
  local name=zeltoupdate-win$BITS
  local stage=$build/package/$name
  rm -rf "$build/package" "$build/$name.zip"
  mkdir -p "$stage/platforms" "$stage/styles"
  for exe in zeltoupdate zeltoupdate-scramble; do
    "$TRIPLE-strip" -o "$stage/$exe.exe" "$build/$exe.exe"
  done
  cp "$PREFIX"/bin/{Qt6Core,Qt6Gui,Qt6Widgets,libcurl,libsodium-23,libzstd,libstdc++-6,libwinpthread-1}.dll "$PREFIX/bin/$LIBGCC_DLL" "$stage/"
  cp "$PREFIX/plugins/platforms/qwindows.dll" "$stage/platforms/"
  cp "$PREFIX/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  cp "$root/tools/windows/package/zeltoupdate.ini" "$stage/"
  if [[ -n $vendor_key ]]; then
    sed -i "s|^; public_key=\$|public_key=$vendor_key|" "$stage/zeltoupdate.ini"
    grep -qx "public_key=$vendor_key" "$stage/zeltoupdate.ini" || { echo "the key did not reach zeltoupdate.ini" >&2; exit 1; }
  fi
  # LEIAME.txt in the sites' code page, so that any Notepad shows its accents.
  iconv -f UTF-8 -t WINDOWS-1252 "$root/tools/windows/package/LEIAME.txt" >"$stage/LEIAME.txt"

  # Every DLL that a program or plugin imports is in the package or is part of Windows.
  local missing=0 dll
  while read -r dll; do
    [[ -e $stage/$dll ]] || system_dll "$dll" || { echo "MISSING from the package: $dll" >&2; missing=1; }
  done < <(find "$stage" -name '*.exe' -o -name '*.dll' | while read -r f; do
             "$TRIPLE-objdump" -p "$f" | awk '/DLL Name:/{print $3}'; done | sort -u)
  ((missing == 0)) || exit 1
  # GUI subsystem: no console window opens with either program.
  for exe in zeltoupdate zeltoupdate-scramble; do
    [[ $("$TRIPLE-objdump" -p "$stage/$exe.exe") == *"(Windows GUI)"* ]] ||
      { echo "$exe.exe is not a GUI-subsystem program" >&2; exit 1; }
  done

  (cd "$build/package" && zip -qr -9 "$build/$name.zip" "$name")
  echo "=== $TRIPLE: $build/$name.zip ($(du -h "$build/$name.zip" | cut -f1)), $((SECONDS - started)) s"
}

for a in "${arches[@]}"; do
  (build_arch "$a")
done
