#!/bin/bash
# debsrc.sh on|off: a temporary deb-src entry made from this machine's own apt sources (the same
# archive and suites that it installs binary packages from), so that `apt-get source` works.
SRCLIST=/etc/apt/sources.list.d/zeltoupdate-winsdk-src.sources
case ${1:-} in
on)
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ "$f" = "$SRCLIST" ] || [ ! -f "$f" ] || sed 's/^Types:.*/Types: deb-src/' "$f"
            echo
        done
    } >"$SRCLIST.tmp"
    if ! grep -q '^URIs:' "$SRCLIST.tmp" && [ -f /etc/apt/sources.list ]; then
        # one-line format only
        rm -f "$SRCLIST.tmp"; SRCLIST=/etc/apt/sources.list.d/zeltoupdate-winsdk-src.list
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$SRCLIST.tmp"
    fi
    mv "$SRCLIST.tmp" "$SRCLIST"
    apt-get update -q >/dev/null
    ;;
off)
    rm -f /etc/apt/sources.list.d/zeltoupdate-winsdk-src.sources /etc/apt/sources.list.d/zeltoupdate-winsdk-src.list
    apt-get update -q >/dev/null 2>&1 || true
    ;;
*) echo "usage: debsrc.sh on|off" >&2; exit 2 ;;
esac
