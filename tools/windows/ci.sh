#!/usr/bin/env bash
# CI for Windows, after the Linux suite: the SDKs, both Windows builds with their packages, and the
# tests under wine (tools/windows/test.sh, the end-to-end run included).
# The SDKs come from ../shared/windows-sdk/ (beside the checkout; ZU_SDK_TARBALLS names another
# folder) when the tarballs are there, and are built from Debian's sources otherwise (about half an
# hour per architecture on two idle cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tools/windows
started=$SECONDS
lap() { echo "### $1: $((SECONDS - ${2})) s"; }

bash "$root/tools/install-deps.sh"
shared=${ZU_SDK_TARBALLS:-$root/../shared/windows-sdk}
for arch in i686 x86_64; do
  t=$SECONDS
  bits=32; [[ $arch == x86_64 ]] && bits=64
  if [[ -f $shared/zu-mingw$bits-sdk.tar.xz ]]; then
    bash "$here/sdk.sh" --tarball "$shared/zu-mingw$bits-sdk.tar.xz" "$arch"
  else
    bash "$here/sdk.sh" "$arch"
  fi
  lap "sdk $arch" "$t"
done

t=$SECONDS; bash "$here/build.sh" i686 x86_64; lap "build both" "$t"

# test.sh compares the Windows scramble tool with the Linux one: make sure a Linux build has it.
if [[ -z $(find "$root" -maxdepth 4 -path "$root/build*" -name zeltoupdate-scramble -type f) ]]; then
  t=$SECONDS
  cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_WERROR=ON >/dev/null
  cmake --build "$root/build-test" --target zeltoupdate-scramble
  lap "Linux scramble tool" "$t"
fi

t=$SECONDS; bash "$here/test.sh"; lap "wine tests" "$t"
lap "Windows CI in all" "$started"
