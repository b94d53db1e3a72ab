#!/usr/bin/env bash
# The crash test of the suite (tests/e2e/crash.sh) with any number of power cuts: the real updater
# and its unpacker stopped at once at instants spread over a whole run and aimed at the copy of the
# old program, the unpack, the database's snapshot, the scripts, the commit and (once per run) the
# put-back, each cut followed by a run that must heal the working folder. Prints how many cuts passed,
# which phases they hit, how many left the scripts part-way, and how long it took.
#
# Usage: bench/crash/crash.sh BUILD-DIR [CUTS] [WORLDS] (default 200 cuts, 1 world). BUILD-DIR is a
# build with the tests (-DZELTO_TESTS=ON), which brings the updater and the tools the test needs.
# WORLDS worlds (servers, display, working folders of their own) run side by side, each taking every
# WORLDS-th cut of the one plan of CUTS cuts; each world measures its own undisturbed run to aim
# them, so a loaded machine moves the instants with the run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: crash.sh BUILD-DIR [CUTS]}" && pwd)
cuts=${2:-200}
worlds=${3:-1}

export ZELTOUPDATE=$build/zeltoupdate
export ZELTO_SCRAMBLE=$build/platform/settings/zeltoupdate-scramble
export ZELTO_MKRAR=$build/tests/support/zelto-mkrar
export ZELTO_SOURCE_DIR=$root
export LANG=C.UTF-8 LC_ALL=C.UTF-8
for tool in "$ZELTOUPDATE" "$ZELTO_SCRAMBLE" "$ZELTO_MKRAR"; do
    [[ -x "$tool" ]] || { echo "crash.sh: $tool is missing (build with -DZELTO_TESTS=ON)" >&2; exit 1; }
done

mkdir -p "$build/bench"
start=$SECONDS
pids=()
for ((w = 0; w < worlds; ++w)); do
    ZELTO_E2E_DIR=$build/bench/crash-run-$w ZELTO_CRASH_SHARD=$w/$worlds \
        bash "$root/tests/e2e/crash.sh" "$cuts" >"$build/bench/crash-$w.out" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "$build/bench"/crash-*.out >"$build/bench/crash.out"
grep -E '^(crash( \[cut-[0-9]+\])?: |FAIL )' "$build/bench/crash.out" | grep -v '^crash:   ' || true
sum() { grep -hoE "$1" "$build/bench"/crash-*.out | grep -oE '[0-9]+' | awk "NR % $2 == $3 { s += \$1 } END { print s + 0 }"; }
summary="$(sum '^crash: [0-9]+ of [0-9]+ cuts' 2 1) of $(sum '^crash: [0-9]+ of [0-9]+ cuts' 2 0) cuts sound and healed"
for phase in download copy unpack snapshot scripts commit putback; do
    summary+="; cuts that hit the $phase: $(sum "^crash: cuts that hit the $phase: [0-9]+" 1 0)"
done
summary+="; cuts that left the scripts between the first and the last: $(sum '^crash: cuts that left the scripts between the first and the last: [0-9]+' 1 0)"
echo "crash bench: $summary; $worlds world(s); $((SECONDS - start)) s"
exit "$status"
