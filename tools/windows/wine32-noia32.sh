#!/bin/sh
# usage: wine32-noia32.sh CMD... -- run CMD as if the kernel had no IA32 emulation: inside a private
# user and mount namespace (nothing on the machine changes), every i386 ELF exec fails with
# "Exec format error". Needs a kernel >= 6.7 (binfmt_misc instances per user namespace).
# Run as root, every user and group keeps its own id inside, so that what CMD starts may read the
# files of other users (the Firebird server's security database belongs to "firebird"); otherwise
# only the caller is mapped, to root.
set -e
if [ "${ZU_NOIA32_INNER:-}" != 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        ZU_NOIA32_INNER=1 exec unshare --user --map-root-user --mount "$0" "$@"
    fi
    # The namespace's maps can only be written from outside it, once it exists: the inner shell
    # waits on a pipe until they are.
    go=$(mktemp -u)
    mkfifo "$go"
    ZU_NOIA32_INNER=1 unshare --user --mount sh -c 'read -r _ <"$0"; rm -f "$0"; exec "$@"' "$go" "$0" "$@" &
    inner=$!
    while [ "$(readlink /proc/$inner/ns/user)" = "$(readlink /proc/self/ns/user)" ]; do sleep 0.05; done
    echo '0 0 4294967295' >/proc/$inner/uid_map
    echo '0 0 4294967295' >/proc/$inner/gid_map
    echo go >"$go"
    status=0
    wait "$inner" || status=$?
    exit "$status"
fi
int=$(mktemp)  # a handler that is not a program: every i386 exec then fails
echo not-a-program >"$int"; chmod +x "$int"
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
printf '%s' ":noia32:M::\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$int:F" > /proc/sys/fs/binfmt_misc/register
exec "$@"
