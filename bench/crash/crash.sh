#!/usr/bin/env bash
# The crash test of the suite (tests/e2e/crash.sh) with any number of power cuts: the real updater
# and its unpacker stopped at once at instants spread over a whole run and aimed at the copy of the
# old program, the unpack and the scripts, each cut followed by a run that must heal the working
# folder. Prints how many cuts passed, which phases they hit, and how long it took.
#
# Usage: bench/crash/crash.sh BUILD-DIR [CUTS] (default 200). BUILD-DIR is a build with the tests
# (-DZELTO_TESTS=ON), which brings the updater and the tools the test needs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: crash.sh BUILD-DIR [CUTS]}" && pwd)
cuts=${2:-200}

export ZELTOUPDATE=$build/zeltoupdate
export ZELTO_SCRAMBLE=$build/platform/settings/zeltoupdate-scramble
export ZELTO_MKRAR=$build/tests/support/zelto-mkrar
export ZELTO_SOURCE_DIR=$root
export ZELTO_E2E_DIR=$build/bench/crash-run
export LANG=C.UTF-8 LC_ALL=C.UTF-8
for tool in "$ZELTOUPDATE" "$ZELTO_SCRAMBLE" "$ZELTO_MKRAR"; do
    [[ -x "$tool" ]] || { echo "crash.sh: $tool is missing (build with -DZELTO_TESTS=ON)" >&2; exit 1; }
done

mkdir -p "$build/bench"
start=$SECONDS
status=0
bash "$root/tests/e2e/crash.sh" "$cuts" | tee "$build/bench/crash.out" || status=$?
summary=$(grep -E '^crash: ([0-9]+ of [0-9]+ cuts|cuts that hit)' "$build/bench/crash.out" | sed 's/^crash: //' | paste -sd ';')
echo "crash bench: ${summary//;/; }; $((SECONDS - start)) s"
exit "$status"
