#!/bin/sh
# wine32-setup.sh -- make a fresh Debian 12 (bookworm) amd64 machine able to run 32-bit Windows (PE32) programs
# with Wine, also on a kernel that cannot exec i386 ELF (no IA32 emulation): i386 ELF is then handed to
# qemu-i386 (user mode, from bookworm-backports) through binfmt_misc.  Idempotent; run as root.
#   W32_WITH_GUI_TOOLS=0  skip xvfb/xdotool/imagemagick
set -eu
export DEBIAN_FRONTEND=noninteractive
[ "$(id -u)" = 0 ] || { echo "wine32-setup.sh: run as root" >&2; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)

# 1. multiarch + bookworm-backports (only qemu-user is taken from backports, by explicit -t)
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
BP=/etc/apt/sources.list.d/bookworm-backports.sources
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # the machine's own Debian archive, suite bookworm-backports
  uri=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  [ -n "$uri" ] || { echo "wine32-setup.sh: no Debian archive found in the apt sources" >&2; exit 1; }
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" > "$BP"
fi
apt-get -o DPkg::Lock::Timeout=900 update -qq

# 2. 64-bit side, qemu-user 10.x (qemu 7.2 from bookworm itself is unusable for wine: see wine32-run.sh)
pkgs="wine wine64"
[ "${W32_WITH_GUI_TOOLS:-1}" = 1 ] && pkgs="$pkgs xvfb xdotool imagemagick x11-utils"
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $pkgs
rm_old=""
dpkg-query -W -f='${Status} ${Version}\n' qemu-user-static 2>/dev/null | grep -q '^install ok installed 1:[0-8]\.' \
  && rm_old="qemu-user-static-"
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends -t bookworm-backports qemu-user $rm_old

# 3. if this kernel cannot exec i386 ELF, route it to qemu-i386 before any i386 package is configured
"$HERE/wine32-run.sh" --binfmt

# 4. the 32-bit half of wine (its i386 ELF loader + PE DLLs)
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends wine32:i386
echo "wine32-setup.sh: done ($("$HERE/wine32-run.sh" --mode))"
