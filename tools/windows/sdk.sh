#!/usr/bin/env bash
# The Windows cross SDK for one architecture: Qt 6.4.2 qtbase, libcurl, libsodium and libzstd built
# for MinGW-w64 from Debian's own source packages, the MinGW runtime DLLs, and the database clients'
# header files (for the types; the libraries themselves are loaded at run time at the site).
# For the tests under wine only, the database clients themselves: libmariadb.dll (installed as
# libmysql.dll) and fbclient.dll, built from Debian's mariadb and firebird3.0 sources
# (dbclient-libmariadb.sh, dbclient-fbclient.sh), into PREFIX/dbclients/. The package never ships
# them: every site has its own Firebird and MySQL clients.
#
#   tools/windows/sdk.sh [--tarball FILE] [--dbclients-tarball FILE] i686|x86_64
#
# Installs into ZU_MINGW_PREFIX (default /opt/zu-mingw32 or /opt/zu-mingw64), outside the checkout.
# A piece already built from the same source version is skipped (a stamp file in the prefix).
# With --tarball FILE (or ZU_SDK_TARBALL=FILE) a prefix packed earlier is unpacked instead of
# building; such a tarball holds absolute paths under /opt/zu-mingwNN. A prefix unpacked from a
# tarball earlier is kept when no tarball is given. --dbclients-tarball FILE (or
# ZU_DBCLIENTS_TARBALL=FILE) takes the database clients from a tarball of DLLs built earlier by the
# same recipes (folders i686/ and x86_64/ with libmariadb.dll, fbclient.dll, firebird.msg) instead
# of building them (a few minutes per architecture).
# Work folder for sources and build trees: ZU_SDK_WORK (default ~/.cache/zeltoupdate-winsdk).
# Needs root (or sudo) for apt-get; JOBS (default 2) parallel jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

tarball=${ZU_SDK_TARBALL:-}
dbclients_tarball=${ZU_DBCLIENTS_TARBALL:-}
arch=
while (($#)); do
  case "$1" in
    --tarball) tarball=$2; shift 2 ;;
    --tarball=*) tarball=${1#*=}; shift ;;
    --dbclients-tarball) dbclients_tarball=$2; shift 2 ;;
    --dbclients-tarball=*) dbclients_tarball=${1#*=}; shift ;;
    i686|32) arch=i686; shift ;;
    x86_64|64) arch=x86_64; shift ;;
    *) echo "usage: $0 [--tarball FILE] [--dbclients-tarball FILE] i686|x86_64" >&2; exit 2 ;;
  esac
done
[[ -n $arch ]] || { echo "usage: $0 [--tarball FILE] [--dbclients-tarball FILE] i686|x86_64" >&2; exit 2; }

source "$here/env.sh" "$arch"
work=${ZU_SDK_WORK:-$HOME/.cache/zeltoupdate-winsdk}
jobs=${JOBS:-2}
started=$SECONDS
sudo=""
[[ $(id -u) -eq 0 ]] || sudo=sudo

# Versions of the Debian source packages; a stamp records what each piece was built from.
QT_VERSION=6.4.2+dfsg-10
CURL_VERSION=7.88.1-10+deb12u15
SODIUM_VERSION=1.0.18-1+deb12u1
ZSTD_VERSION=1.5.4+dfsg2-5+deb12u1

stamp() { echo "$PREFIX/share/zu/$1.stamp"; }
built() { [[ -f $(stamp "$1") && $(cat "$(stamp "$1")") == "$2" ]]; }
mark() { $sudo mkdir -p "$PREFIX/share/zu"; echo "$2" | $sudo tee "$(stamp "$1")" >/dev/null; }
step() { echo "=== $* ($((SECONDS - started)) s)"; }

bash "$here/../install-deps.sh"

# The headers of the database clients (Firebird's ibase.h, MariaDB Connector/C's mysql.h) are the
# same declarations on every system; the Debian packages of the host provide them.
client_headers() {
  $sudo mkdir -p "$PREFIX/include/firebird" "$PREFIX/include/mariadb"
  $sudo cp /usr/include/ibase.h /usr/include/iberror.h "$PREFIX/include/firebird/"
  $sudo cp -r /usr/include/mariadb/. "$PREFIX/include/mariadb/"
}

# The database clients for the tests under wine, from the tarball or built from Debian's sources.
DBCLIENTS_VERSION="mariadb-10.11 firebird3.0-3.0.11 recipes-1"
dbclients() {
  local dest=$PREFIX/dbclients key
  if [[ -n $dbclients_tarball ]]; then
    key="$(stat -c '%s %Y' "$dbclients_tarball") $(basename "$dbclients_tarball")"
    if built dbclients "$key" && [[ -f $dest/fbclient.dll ]]; then
      step "database clients already unpacked from $(basename "$dbclients_tarball")"; return
    fi
    step "database clients from $dbclients_tarball"
    local tmp
    tmp=$(mktemp -d)
    tar -C "$tmp" -xJf "$dbclients_tarball" "$arch"
    $sudo mkdir -p "$dest"
    $sudo install -m644 "$tmp/$arch/libmariadb.dll" "$dest/libmysql.dll"
    $sudo install -m644 "$tmp/$arch/fbclient.dll" "$tmp/$arch/firebird.msg" "$dest/"
    rm -rf "$tmp"
    mark dbclients "$key"
    return
  fi
  if [[ -f $dest/fbclient.dll && -f $dest/libmysql.dll ]] && { built dbclients "$DBCLIENTS_VERSION" ||
    [[ $(cat "$(stamp dbclients)" 2>/dev/null) == *.tar.xz ]]; }; then
    step "database clients already in $dest"; return
  fi
  step "libmariadb.dll and fbclient.dll for $TRIPLE from Debian's sources"
  local out=$work/dbclients/out/$arch
  ZU_SDK_WORK=$work JOBS=$jobs bash "$here/dbclient-libmariadb.sh" "$arch"
  ZU_SDK_WORK=$work JOBS=$jobs bash "$here/dbclient-fbclient.sh" "$arch"
  $sudo mkdir -p "$dest"
  $sudo install -m644 "$out/libmariadb.dll" "$dest/libmysql.dll"
  $sudo install -m644 "$out/fbclient.dll" "$dest/"
  [[ ! -f $out/firebird.msg ]] || $sudo install -m644 "$out/firebird.msg" "$dest/"
  mark dbclients "$DBCLIENTS_VERSION"
}

# libzstd (the binary patches' streams): a piece of its own, so that an SDK unpacked from a tarball
# made before it gets it too (a minute or two), from the same kind of temporary deb-src entry.
zstd_lib() {
  if built libzstd "$ZSTD_VERSION" && [[ -f $PREFIX/bin/libzstd.dll ]]; then
    step "libzstd $ZSTD_VERSION already built"; return
  fi
  step "libzstd $ZSTD_VERSION for $TRIPLE"
  local src=$work/src/libzstd build=$work/build/libzstd-$arch
  if [[ ! -f $src/build/cmake/CMakeLists.txt ]]; then
    mkdir -p "$work/src"
    $sudo bash "$here/debsrc.sh" on
    (cd "$work/src" && apt-get source --download-only "libzstd=$ZSTD_VERSION" &&
      rm -rf libzstd && dpkg-source -x "libzstd_${ZSTD_VERSION#*:}.dsc" libzstd) || {
      $sudo bash "$here/debsrc.sh" off; exit 1; }
    $sudo bash "$here/debsrc.sh" off
  fi
  rm -rf "$build"
  # The library alone, as a DLL; one thread (the sites decode, the publisher encodes on Linux). The
  # checkout's toolchain file, as build.sh uses it: a tarball's prefix has its own.
  cmake -G Ninja -S "$src/build/cmake" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/windows/mingw$BITS-toolchain.cmake" -DZU_MINGW_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
    -DZSTD_BUILD_STATIC=OFF -DZSTD_BUILD_SHARED=ON -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF \
    >/dev/null
  cmake --build "$build" --parallel "$jobs" >/dev/null
  $sudo cmake --install "$build" --strip >/dev/null
  [[ -f $PREFIX/bin/libzstd.dll ]] || { echo "libzstd.dll did not reach $PREFIX/bin" >&2; exit 1; }
  mark libzstd "$ZSTD_VERSION"
}

if [[ -n $tarball ]]; then
  if built tarball "$(stat -c '%s %Y' "$tarball") $(basename "$tarball")"; then
    step "$PREFIX already unpacked from $(basename "$tarball")"
  else
    step "unpacking $tarball"
    $sudo rm -rf "$PREFIX"
    $sudo tar -C / -xJf "$tarball"
    [[ -d $PREFIX/lib/cmake/Qt6 ]] || { echo "$tarball did not unpack to $PREFIX" >&2; exit 1; }
    mark tarball "$(stat -c '%s %Y' "$tarball") $(basename "$tarball")"
  fi
  client_headers
  dbclients
  zstd_lib
  step "SDK ready in $PREFIX: $((SECONDS - started)) s"
  exit 0
fi
# An SDK unpacked from a tarball earlier is kept: building from source would only make it again.
if [[ -f $(stamp tarball) && -d $PREFIX/lib/cmake/Qt6 ]]; then
  client_headers
  dbclients
  zstd_lib
  step "$PREFIX unpacked earlier from $(cut -d' ' -f3- "$(stamp tarball)"), kept"
  exit 0
fi

# Sources: a temporary deb-src entry made from this machine's own apt sources (debsrc.sh).
fetch_sources() {
  mkdir -p "$work/src"
  [[ -d $work/src/qt6-base && -d $work/src/curl && -d $work/src/libsodium ]] && return
  step "fetching Debian sources"
  trap "$sudo bash '$here/debsrc.sh' off" EXIT
  $sudo bash "$here/debsrc.sh" on
  (
    cd "$work/src"
    [[ -d qt6-base ]] || { apt-get source --download-only "qt6-base=$QT_VERSION" &&
      dpkg-source -x qt6-base_*.dsc qt6-base; }
    [[ -d curl ]] || { apt-get source --download-only "curl=$CURL_VERSION" &&
      dpkg-source -x curl_*.dsc curl; }
    [[ -d libsodium ]] || { apt-get source --download-only "libsodium=$SODIUM_VERSION" &&
      dpkg-source -x libsodium_*.dsc libsodium && (cd libsodium && ./autogen.sh -s); }
  )
}

# The toolchain files go into the prefix as well: Qt's installed qt.toolchain.cmake names the one
# it was built with, which must not point into a checkout.
toolchain=$PREFIX/share/zu/mingw$BITS-toolchain.cmake
install_toolchain() {
  $sudo mkdir -p "$PREFIX/share/zu"
  $sudo cp "$here/../../cmake/windows/mingw-common.cmake" "$here/../../cmake/windows/mingw$BITS-toolchain.cmake" \
    "$PREFIX/share/zu/"
}

build_qt() {
  built qtbase "$QT_VERSION" && { step "qtbase $QT_VERSION already built"; return; }
  step "qtbase $QT_VERSION for $TRIPLE"
  local build=$work/build/qtbase-$arch
  rm -rf "$build"; mkdir -p "$build"
  # -no-feature-tabletevent: Debian's +dfsg source drops wintab.h. -no-feature-androiddeployqt:
  # Debian's cross patch turns it on. direct2d stays on: without it qwindows.dll misses the
  # DirectWrite font database in 6.4.2; only the separate direct2d plugin (direct2d1_1) goes.
  (cd "$build" && "$work/src/qt6-base/configure" \
    -prefix "$PREFIX" -xplatform win32-g++ -qt-host-path /usr -release -shared \
    -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-icu -no-openssl -no-zstd -no-pkg-config -no-freetype -no-libjpeg \
    -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -qt-doubleconversion \
    -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-concurrent \
    -no-feature-xml -no-feature-vulkan -no-feature-direct2d1_1 -no-feature-tabletevent \
    -no-feature-androiddeployqt \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZU_MINGW_PREFIX="$PREFIX" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
  cmake --build "$build" --parallel "$jobs"
  $sudo cmake --install "$build" --strip
  mark qtbase "$QT_VERSION"
}

build_curl() {
  built curl "$CURL_VERSION" && { step "libcurl $CURL_VERSION already built"; return; }
  step "libcurl $CURL_VERSION for $TRIPLE"
  local build=$work/build/curl-$arch
  rm -rf "$build"
  # HTTP stays: Debian's 7.88.1 security patch makes the FTP code call into http.c.
  cmake -G Ninja -S "$work/src/curl" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZU_MINGW_PREFIX="$PREFIX" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_WINDOWS_SSPI=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_GSSAPI=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_FILE=ON \
    -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON \
    -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_SMB=ON
  cmake --build "$build" --parallel "$jobs"
  $sudo cmake --install "$build" --strip
  mark curl "$CURL_VERSION"
}

build_sodium() {
  built libsodium "$SODIUM_VERSION" && { step "libsodium $SODIUM_VERSION already built"; return; }
  step "libsodium $SODIUM_VERSION for $TRIPLE"
  local build=$work/build/libsodium-$arch
  rm -rf "$build"; mkdir -p "$build"
  (cd "$build" && "$work/src/libsodium/configure" --host="$TRIPLE" --prefix="$PREFIX" \
    --disable-static --enable-shared CC="$TRIPLE-gcc-posix" >/dev/null &&
    make -j"$jobs" >/dev/null && $sudo make install >/dev/null)
  mark libsodium "$SODIUM_VERSION"
}

runtime_dlls() {
  step "MinGW runtime DLLs"
  local gcclib
  gcclib=$(dirname "$("$TRIPLE-g++-posix" -print-libgcc-file-name)")
  $sudo mkdir -p "$PREFIX/bin"
  $sudo install -m644 "$gcclib/$LIBGCC_DLL" "$gcclib/libstdc++-6.dll" "/usr/$TRIPLE/lib/libwinpthread-1.dll" \
    "$PREFIX/bin/"
  for d in "$LIBGCC_DLL" libstdc++-6.dll libwinpthread-1.dll; do $sudo "$TRIPLE-strip" --strip-unneeded "$PREFIX/bin/$d"; done
}

fetch_sources
install_toolchain
build_qt
build_curl
build_sodium
runtime_dlls
client_headers
dbclients
zstd_lib
step "SDK for $TRIPLE ready in $PREFIX: $((SECONDS - started)) s"
