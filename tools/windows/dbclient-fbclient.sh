#!/bin/bash
# Cross-build the Firebird 3.0 client library (fbclient.dll) for Windows from Debian 12's
# `firebird3.0` source package, using upstream's (experimental) CMake build in cross mode.
# Usage: dbclient-fbclient.sh x86_64|i686
# Output: $TOP/out/<ARCH>/fbclient.dll (+ firebird.msg, import lib)
#
# Host packages needed (all Debian 12):
#   gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix cmake ninja-build g++ dpkg-dev
#   firebird3.0-utils firebird3.0-server-core   (host gpre + isql-fb + embedded engine, run during the build)
#   libicu-dev        (ICU headers only; fbclient loads ICU DLLs lazily at run time)
#   libz-mingw-w64-dev (zlib.h for MinGW; fbclient loads zlib1.dll lazily for wire compression)
#   libboost1.74-dev is *downloaded* (apt-get download) and only boost/preprocessor is unpacked locally.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ARCH=${1:?usage: $0 x86_64}
# Upstream (MSVC projects, builds/win32/msvc*/yvalve.vcxproj) links fbclient with firebird.def for Win32 *and* x64.
# On i686 the API is __stdcall (API_ROUTINE / ISC_EXPORT), so the objects define _isc_attach_database@24 etc.;
# firebird.def names them undecorated and ld's stdcall fixup binds each plain export to its decorated symbol
# (the same as MSVC does): the DLL exports plain names only, like the MSVC-built 32-bit fbclient.dll.
# SSEFLAGS: upstream's CMake puts -msse4 on every MinGW C++ file, only CRC32C.cpp needs it (upstream's Linux make build
# uses it for that file alone; Hash.cpp checks CPUID at run time). For i686 keep the toolchain's baseline
# (-march=pentiumpro, x87 maths): with -msse4 the i686 DLL is full of SSE4.1 (pinsrd, pmovzx...)
# and would die with an illegal instruction on pre-2008 CPUs. x86_64 is left as it was.
# RTFLAGS: x86_64 takes libgcc/libstdc++ in (SEH unwinding copes with a second runtime in the process); i686 uses
# the shared libgcc_s_dw2-1.dll/libstdc++-6.dll/libwinpthread-1.dll that the updater's package ships: with DWARF-2
# unwinding, a static copy beside the program's shared one cannot catch the client's own exceptions (abort at attach).
case "$ARCH" in x86_64) DEF=firebird.def; XLDFLAGS=; SSEFLAGS=-msse4; RTFLAGS="-static -static-libgcc -static-libstdc++";; i686) DEF=firebird.def; XLDFLAGS=-Wl,--enable-stdcall-fixup; SSEFLAGS=; RTFLAGS="-shared-libgcc";;
  *) echo "bad ARCH" >&2; exit 2;; esac
TRIPLE=$ARCH-w64-mingw32
TOP=${ZU_SDK_WORK:-$HOME/.cache/zeltoupdate-winsdk}/dbclients
SRCDIR=$TOP/src/firebird
NAT=$TOP/build/fb-native              # host-side generated files ("NATIVE_BUILD_DIR" of upstream's CMake)
BLD=$TOP/build/fb-$ARCH
OUT=$TOP/out/$ARCH
JOBS=${JOBS:-2}
mkdir -p "$SRCDIR" "$NAT" "$BLD" "$OUT" "$TOP/logs"
TIMES=$TOP/logs/times-fbclient-$ARCH.txt
t() { local s=$(date +%s) rc=0; "$@" || rc=$?; echo "[time] $(( $(date +%s) - s ))s: $*" | tee -a "$TIMES"; return $rc; }

# ---------------------------------------------------------------- 0. host packages + sources
packages() {
  local need=()
  for p in cmake ninja-build g++ dpkg-dev firebird3.0-utils firebird3.0-server-core libicu-dev \
           libz-mingw-w64-dev g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
  done
  [ ${#need[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
}
get_sources() {
  cd "$SRCDIR"
  if ls -d firebird3.0-3.0.*/src >/dev/null 2>&1 && ls -d libtommath-*/ >/dev/null 2>&1 && [ -d "$TOP/src/boost/inc/boost/preprocessor" ]; then return; fi
  local added=
  if ! grep -rqs '^Types: deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    "$HERE/debsrc.sh" on; added=1
  fi
  ls -d firebird3.0-3.0.*/src >/dev/null 2>&1 || apt-get source -q firebird3.0
  ls -d libtommath-*/ >/dev/null 2>&1 || apt-get source -q libtommath      # Debian strips extern/libtommath
  if [ ! -d "$TOP/src/boost/inc/boost/preprocessor" ]; then                # Debian strips the bundled boost PP headers
    mkdir -p "$TOP/src/boost/x" "$TOP/src/boost/inc"; cd "$TOP/src/boost"
    apt-get download -q libboost1.74-dev
    dpkg-deb --fsys-tarfile libboost1.74-dev_*.deb | tar -x -C x ./usr/include/boost/preprocessor ./usr/include/boost/preprocessor.hpp
    mv x/usr/include/boost inc/ && rm -rf x
  fi
  if [ -n "$added" ]; then "$HERE/debsrc.sh" off; fi
}
t packages
t get_sources
FB=$(ls -d "$SRCDIR"/firebird3.0-3.0.*/ | sort -V | tail -1); FB=${FB%/}
TM=$(ls -d "$SRCDIR"/libtommath-*/ | sort -V | tail -1); TM=${TM%/}
echo "firebird source: $FB"; echo "libtommath source: $TM"

# ---------------------------------------------------------------- 1. put back what Debian's repack removed / fix MinGW issues
prepare_tree() {
  cd "$FB"
  # 1a. libtommath (FB3 bundles it; Debian builds against the system one) -> compiled into fbclient
  mkdir -p extern/libtommath && cp "$TM"/*.c "$TM"/*.h extern/libtommath/
  # 1b. ICU headers (only headers are needed: unicode_util loads icuuc/icuin DLLs at run time)
  mkdir -p extern/icu/include && rm -rf extern/icu/include/unicode && cp -r /usr/include/unicode extern/icu/include/
  # 1c. autoconfig.h.in for CMake is not in Debian's tarball: derive a MinGW one from autoconfig_msvc.h
  { echo "/* generated by dbclient-fbclient.sh from autoconfig_msvc.h for MinGW-w64 */"
    grep -v "#pragma warning" src/include/gen/autoconfig_msvc.h |
      sed -e 's/defined(_M_IX86)/defined(__i386__)/; s/defined(_M_AMD64)/defined(__x86_64__)/' \
          -e 's|^#define WIN_NT$|#define WIN_NT\n#ifdef __MINGW32__\n#define HAVE_CMATH 1\n#endif|'
  } > src/include/gen/autoconfig.h.in
  # 1d. registry.h is dropped by Debian; only instreg.exe (never built here) needs it, but CMake lists it
  [ -f src/utilities/install/registry.h ] || printf '/* placeholder: dropped from the Debian tarball; only instreg uses it */\n#error "registry.h not available"\n' > src/utilities/install/registry.h
  # 1e. upstream CMake always defines DEV_BUILD (debug allocator, fb_assert): make it opt-in
  grep -q FB_DEV_BUILD CMakeLists.txt || sed -i 's/^add_definitions(-DDEV_BUILD)/if (FB_DEV_BUILD)\n    add_definitions(-DDEV_BUILD)\nendif()/' CMakeLists.txt
  # 1e2. -msse4 for MinGW: per architecture (SSEFLAGS above); CRC32C.cpp gets SSE4.2 through a target pragma
  sed -i 's/set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} -msse4 -std=c++11")/set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} ${FB_MINGW_SSE} -std=c++11")/' CMakeLists.txt
  grep -q 'pragma GCC target("sse4.2")' src/common/CRC32C.cpp ||
    sed -i 's|^#include <nmmintrin.h>|#if defined(__GNUC__) \&\& !defined(__SSE4_2__)\n#pragma GCC target("sse4.2")\n#endif\n#include <nmmintrin.h>|' src/common/CRC32C.cpp
  # 1f. do not let the build host's /proc/self/exe leak into a Windows config
  sed -i 's|^if (EXISTS "/proc/self/exe")|if (NOT CMAKE_CROSSCOMPILING AND EXISTS "/proc/self/exe")|' builds/cmake/Configure.cmake
  # 1g. MinGW has a real isinf(); FpeControl.h's MSVC replacement clashes with it
  python3 - src/common/classes/FpeControl.h <<'PY'
import sys; p = sys.argv[1]; s = open(p).read()
old = "// getting a portable isinf() is harder than you would expect\n#ifdef WIN_NT\n"
if old in s: s = s.replace(old, "// getting a portable isinf() is harder than you would expect\n#if defined(WIN_NT) && !defined(__MINGW32__)\n")
# i686: MinGW-w64's msvcrt has no __control87_2 (MSVC x86 only); use _controlfp there, as upstream does for AMD64
s = s.replace("#ifdef AMD64\n\t\t_controlfp(", "#if defined(AMD64) || defined(__MINGW32__)\n\t\t_controlfp(")
s = s.replace("#ifdef AMD64\n\t\tm = _controlfp(", "#if defined(AMD64) || defined(__MINGW32__)\n\t\tm = _controlfp(")
open(p, "w").write(s)
PY
  # 1h. Debian's fbserver-startup.patch adds a POSIX kill(getppid-ish, SIGUSR1) to remote/inet.cpp: guard it for Windows
  python3 - src/remote/inet.cpp <<'PY'
import sys; p = sys.argv[1]; s = open(p).read()
old = "\tchar *parent_pid;\n\tif (parent_pid = getenv(\"FB_SIGNAL_PROCESS\"))\n\t{\n\t\tkill(atoi(parent_pid), SIGUSR1);\n\t}\n"
if old in s: open(p, "w").write(s.replace(old, "#ifndef WIN_NT\n" + old + "#endif\n"))
PY
  # 1i. MinGW import libraries are lower-case (libws2_32.a)
  sed -i 's/set(LIB_Ws2_32 Ws2_32)/set(LIB_Ws2_32 ws2_32)/' CMakeLists.txt
  # 1j. case-sensitive file system: sources include <Windows.h>, <WinSock2.h>, ...; MinGW ships lower-case names
  mkdir -p "$TOP/build/winshim"
  for h in Security WinSock2 Windows Winsock2 Ws2tcpip Wspiapi; do
    echo "#include <$(echo $h | tr A-Z a-z).h>" > "$TOP/build/winshim/$h.h"; done
}
t prepare_tree

# ---------------------------------------------------------------- 2. host-side generated files (what upstream builds "boot" tools for)
native_prep() {
  mkdir -p "$NAT/btyacc" "$NAT/cloop" "$NAT/src/include/gen" "$NAT/src/dsql" "$NAT/src/yvalve" "$NAT/gpre" "$NAT/lock"
  # 2a. cloop (host) -> src/include/firebird/IdlFbInterfaces.h (dropped from Debian's tarball)
  ( cd "$NAT/cloop"; for f in "$FB"/extern/cloop/src/cloop/*.cpp; do nice -n 10 g++ -O1 -w -c "$f" -o "$(basename "$f" .cpp).o"; done
    g++ -o cloop *.o
    ./cloop "$FB/src/include/firebird/FirebirdInterface.idl" c++ "$FB/src/include/firebird/IdlFbInterfaces.h" IDL_FB_INTERFACES_H Firebird I )
  # 2b. btyacc (host) -> parse.h / parse.cpp (parse.h is included by common/keywords.cpp)
  ( cd "$NAT/btyacc"; for f in "$FB"/extern/btyacc/*.c; do gcc -O1 -w -c "$f" -o "$(basename "$f" .c).o"; done; gcc -o btyacc *.o )
  ( cd "$NAT/src"
    sed -n "/%type .*/p" "$FB/src/dsql/parse.y" > types.y
    sed "s/%type .*//" "$FB/src/dsql/parse.y" > y.y
    "$NAT/btyacc/btyacc" -l -d -S "$FB/src/dsql/btyacc_fb.ske" y.y
    cp y_tab.h include/gen/parse.h; cp y_tab.c dsql/parse.cpp )
  # 2c. metadata database (upstream: builds/misc/metadata.gbak, dropped by Debian) from dbs/metadata.sql
  #     with Debian's host isql-fb in embedded mode, then Debian's host gpre preprocesses yvalve/array.epp, blob.epp
  ( cd "$NAT"; export FIREBIRD_LOCK=$NAT/lock FIREBIRD_TMP=$NAT/lock
    rm -f metadata.fdb; isql-fb -q -i "$FB/src/dbs/metadata.sql"; cp metadata.fdb gpre/yachts.lnk
    for f in array blob; do gpre -m -z -n -b "$NAT/gpre/" "$FB/src/yvalve/$f.epp" "$NAT/src/yvalve/$f.epp.master.cpp"; done )
}
t native_prep > "$TOP/logs/fbclient-native.log" 2>&1 || { tail -30 "$TOP/logs/fbclient-native.log"; exit 1; }

# ---------------------------------------------------------------- 3. cross configure + build only the client (target yvalve -> fbclient.dll)
cat > "$BLD/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $ARCH)
set(CMAKE_C_COMPILER   /usr/bin/$TRIPLE-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/$TRIPLE-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/$TRIPLE-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$TRIPLE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
configure() {
  cmake -S "$FB" -B "$BLD" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$BLD/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DNATIVE_BUILD_DIR="$NAT" -DFB_MINGW_SSE="$SSEFLAGS" -DICU_EXTRACT=true -DZLIB_EXTRACT=true \
    -DCMAKE_CXX_FLAGS="-I$TOP/build/winshim -I$TOP/src/boost/inc -w" -DCMAKE_C_FLAGS="-w" \
    -DCMAKE_SHARED_LINKER_FLAGS="$RTFLAGS $XLDFLAGS $FB/builds/win32/defs/$DEF"
}
t configure > "$TOP/logs/fbclient-$ARCH-configure.log" 2>&1 || { tail -40 "$TOP/logs/fbclient-$ARCH-configure.log"; exit 1; }
build() { cd "$BLD" && nice -n 10 ninja -j "$JOBS" yvalve; }
t build > "$TOP/logs/fbclient-$ARCH-build.log" 2>&1 || { grep -A8 FAILED "$TOP/logs/fbclient-$ARCH-build.log" | head -60; exit 1; }

# ---------------------------------------------------------------- 4. collect
$TRIPLE-strip -o "$OUT/fbclient.dll" "$BLD/firebird/fbclient.dll"
if [ "$ARCH" = i686 ]; then
  # MinGW import library: CMake's (made from the plain-name firebird.def) lacks the @N of the __stdcall functions that
  # ibase.h callers reference; make one with dlltool --kill-at from the objects' decorated names (like MSVC's import lib)
  find "$BLD" \( -name '*.obj' -o -name '*.a' \) ! -name '*fbclient.dll.a' -print0 | xargs -0 $TRIPLE-nm -g --defined-only 2>/dev/null |
    awk '$2=="T" && $3 ~ /@[0-9]+$/ {print substr($3, 2)}' | sort -u > "$BLD/stdcall-names.txt"
  { echo "LIBRARY fbclient.dll"; echo "EXPORTS"
    sed -n '/^EXPORTS/,$p' "$FB/builds/win32/defs/$DEF" | sed 's/;.*//' | awk 'NF && $1 != "EXPORTS" {print $1}' |
    while read -r e; do d=; case $e in *=*) ;; *) d=$(grep -m1 "^$e@[0-9]*$" "$BLD/stdcall-names.txt" || true);; esac; echo "  ${d:-$e}"; done
  } > "$BLD/fbclient-$ARCH.def"
  $TRIPLE-dlltool -k -d "$BLD/fbclient-$ARCH.def" -D fbclient.dll -l "$OUT/libfbclient.dll.a"
else
  find "$BLD" -name 'libfbclient.dll.a' -exec cp {} "$OUT/" \; || true
fi
# firebird.msg (optional error texts; fbclient has built-in fallbacks) from Debian libfbclient2: same little-endian file format on Windows
cp /usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.msg "$OUT/firebird.msg" 2>/dev/null || true   # from libfbclient2
echo "DLL imports:"; $TRIPLE-objdump -p "$OUT/fbclient.dll" | awk '/DLL Name/{print "  "$3}'
ls -l "$OUT/fbclient.dll"
[ "$ARCH" != i686 ] || { echo "decorated exports (must be 0): $($TRIPLE-objdump -p "$OUT/fbclient.dll" | sed -n '/Ordinal\/Name Pointer/,/^$/p' | grep -c '@' || true)"; }
