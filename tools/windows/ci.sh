#!/usr/bin/env bash
# CI for Windows, after the Linux suite: the SDKs, both Windows builds with their packages, and the
# tests under wine (tools/windows/test.sh, the end-to-end run included).
# The SDKs come from ../shared/windows-sdk/ (beside the checkout; ZU_SDK_TARBALLS names another
# folder) when the tarballs are there, and are built from Debian's sources otherwise (about half an
# hour per architecture on two idle cores); the same for the database clients the tests load
# (dbclients/zu-dbclients-prebuilt.tar.xz there, or a few minutes per architecture from source).
# 32-bit wine (natively where the kernel runs i386 code, through qemu-user where it does not) is
# set up by wine32-setup.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tools/windows
started=$SECONDS
lap() { echo "### $1: $((SECONDS - ${2})) s"; }

bash "$root/tools/install-deps.sh"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo=sudo
t=$SECONDS; $sudo bash "$here/wine32-setup.sh"; lap "wine32 setup ($(bash "$here/wine32-run.sh" --mode))" "$t"
shared=${ZU_SDK_TARBALLS:-$root/../shared/windows-sdk}
for arch in i686 x86_64; do
  t=$SECONDS
  bits=32; [[ $arch == x86_64 ]] && bits=64
  args=()
  [[ ! -f $shared/zu-mingw$bits-sdk.tar.xz ]] || args+=(--tarball "$shared/zu-mingw$bits-sdk.tar.xz")
  [[ ! -f $shared/dbclients/zu-dbclients-prebuilt.tar.xz ]] ||
    args+=(--dbclients-tarball "$shared/dbclients/zu-dbclients-prebuilt.tar.xz")
  bash "$here/sdk.sh" "${args[@]}" "$arch"
  lap "sdk $arch" "$t"
done

t=$SECONDS; bash "$here/build.sh" i686 x86_64; lap "build both" "$t"

# test.sh compares the Windows scramble tool with the Linux one, and the end-to-end run fills the
# catalogue and packs the product with the Linux tools: make sure a Linux build has them.
source "$here/env.sh" i686
if [[ -z $(linux_build_dir "$root") ]]; then
  t=$SECONDS
  cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_WERROR=ON \
    -DZELTO_TESTS=ON >/dev/null
  cmake --build "$root/build-test" --target zeltoupdate-scramble zelto-mkrar zelto-mkpatch zeltoupdate-fleet
  lap "Linux tools" "$t"
fi

t=$SECONDS; bash "$here/test.sh"; lap "wine tests" "$t"
lap "Windows CI in all" "$started"
