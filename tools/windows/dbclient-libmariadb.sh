#!/bin/bash
# Build MariaDB Connector/C (libmariadb.dll) for Windows from Debian 12's `mariadb` source package.
# Usage: dbclient-libmariadb.sh x86_64|i686
# Output: $TOP/out/<ARCH>/libmariadb.dll (+ libmysql.dll copy, import lib, headers)
# Needs: gcc-mingw-w64-{x86-64,i686}-posix, cmake, ninja-build, dpkg-dev (apt-get source).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ARCH=${1:?usage: $0 x86_64|i686}
case "$ARCH" in x86_64|i686) ;; *) echo "bad ARCH $ARCH" >&2; exit 2;; esac
TRIPLE=$ARCH-w64-mingw32
TOP=${ZU_SDK_WORK:-$HOME/.cache/zeltoupdate-winsdk}/dbclients
SRC=$TOP/src/mariadb
BLD=$TOP/build/libmariadb-$ARCH
OUT=$TOP/out/$ARCH
JOBS=${JOBS:-2}
mkdir -p "$SRC" "$BLD" "$OUT" "$TOP/logs"
t() { local s=$(date +%s); "$@"; echo "[time] $(( $(date +%s) - s ))s: $*" | tee -a "$TOP/logs/times-libmariadb-$ARCH.txt"; }

# 1. source (Debian 12 `mariadb`, which bundles Connector/C 3.3.x under libmariadb/).
#    Needs a deb-src entry; added temporarily if missing, removed afterwards.
get_source() {
  if ls -d "$SRC"/mariadb-10.11.*/libmariadb >/dev/null 2>&1; then return; fi
  local added=
  if ! grep -rqs '^Types: deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    "$HERE/debsrc.sh" on; added=1
  fi
  # The newest version listed may only be in bookworm-security (not always mirrored): try each listed version.
  ( cd "$SRC"
    for v in $(apt-cache showsrc mariadb | awk '/^Version:/{print $2}' | sort -rV | uniq); do
      apt-get source -q "mariadb=$v" && break
    done )
  if [ -n "$added" ]; then "$HERE/debsrc.sh" off; fi
}
t get_source
CC_SRC=$(ls -d "$SRC"/mariadb-10.11.*/libmariadb | sort -V | tail -1)
echo "Connector/C source: $CC_SRC"

# 1b. i686 fix: the variadic mysql_load_plugin() is defined STDCALL but declared without it
#     (MSVC silently makes variadic stdcall cdecl; GCC rejects the mismatch). Drop STDCALL from the definition.
python3 - "$CC_SRC/libmariadb/ma_client_plugin.c.in" <<'PY'
import re, sys
p = sys.argv[1]; s = open(p).read()
s2 = re.sub(r'struct st_mysql_client_plugin \* STDCALL\n(mysql_load_plugin\(MYSQL \*mysql, const char \*name, int type, int argc, \.\.\.\))',
            r'struct st_mysql_client_plugin *\n\1', s)
if s2 != s: open(p, 'w').write(s2); print("patched", p)
PY

# 2. toolchain file (posix-thread MinGW-w64 compilers, as used by the product)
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

# 3. configure: Schannel TLS, bundled zlib, no curl/zstd/gssapi libs; every auth plugin built *into* the DLL
#    so no plugin directory is needed at run time.
configure() {
  cmake -S "$CC_SRC" -B "$BLD" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$BLD/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$BLD/install" \
    -DWITH_SSL=SCHANNEL \
    -DWITH_EXTERNAL_ZLIB=OFF -DWITH_CURL=OFF -DWITH_UNIT_TESTS=OFF \
    -DWITH_ICONV=OFF -DWITH_DYNCOL=ON \
    -DCLIENT_PLUGIN_DIALOG=STATIC \
    -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC \
    -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=STATIC \
    -DCLIENT_PLUGIN_PVIO_NPIPE=STATIC \
    -DCLIENT_PLUGIN_PVIO_SHMEM=STATIC \
    -DCLIENT_PLUGIN_REMOTE_IO=OFF \
    -DCLIENT_PLUGIN_ZSTD=OFF \
    -DCLIENT_PLUGIN_REPLICATION=OFF \
    -DCMAKE_C_FLAGS="-Wno-incompatible-pointer-types" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc"
}
t configure > "$TOP/logs/libmariadb-$ARCH-configure.log" 2>&1 || { tail -40 "$TOP/logs/libmariadb-$ARCH-configure.log"; exit 1; }

# 4. build only the client library target(s)
build() { nice -n 10 cmake --build "$BLD" -j "$JOBS" --target libmariadb; }
t build > "$TOP/logs/libmariadb-$ARCH-build.log" 2>&1 || { tail -60 "$TOP/logs/libmariadb-$ARCH-build.log"; exit 1; }

# 5. collect
DLL=$(find "$BLD" -name libmariadb.dll | head -1)
$TRIPLE-strip -o "$OUT/libmariadb.dll" "$DLL"
cp "$OUT/libmariadb.dll" "$OUT/libmysql.dll"     # the program loads it under this name
find "$BLD" -name 'libmariadb.dll.a' -exec cp {} "$OUT/" \; || true
mkdir -p "$OUT/include/mariadb"
cp "$CC_SRC"/include/{mysql.h,mariadb_com.h,mariadb_stmt.h,ma_list.h,mariadb_ctype.h,mariadb_dyncol.h,errmsg.h,mysqld_error.h,mariadb_rpl.h} "$OUT/include/mariadb/" 2>/dev/null || true
cp "$BLD"/include/mariadb_version.h "$OUT/include/mariadb/" 2>/dev/null || true
echo "DLL imports:"; $TRIPLE-objdump -p "$OUT/libmariadb.dll" | awk '/DLL Name/{print "  "$3}'
ls -l "$OUT"/libmariadb.dll
