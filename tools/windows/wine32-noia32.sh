#!/bin/sh
# usage: wine32-noia32.sh CMD... -- run CMD as if the kernel had no IA32 emulation: inside a private
# user and mount namespace (nothing on the machine changes), every i386 ELF exec fails with
# "Exec format error". Needs a kernel >= 6.7 (binfmt_misc instances per user namespace).
set -e
if [ "${ZU_NOIA32_INNER:-}" != 1 ]; then
    ZU_NOIA32_INNER=1 exec unshare --user --map-root-user --mount "$0" "$@"
fi
int=$(mktemp)  # a handler that is not a program: every i386 exec then fails
echo not-a-program >"$int"; chmod +x "$int"
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
printf '%s' ":noia32:M::\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$int:F" > /proc/sys/fs/binfmt_misc/register
exec "$@"
