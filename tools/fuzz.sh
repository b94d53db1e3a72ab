#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer (ASan + UBSan) and runs each for SECONDS
# (default 60). Prints per target the runs, the coverage and the findings; a finding (crash, broken
# rule, leak, time-out) is copied into fuzz/corpus/<name>/ so that the normal test run replays it.
#   tools/fuzz.sh [SECONDS] [TARGET...]      e.g. tools/fuzz.sh 300 fuzz_scriptsplit
# Environment: ZELTO_FUZZ_BUILD_DIR (default build-fuzz); ZELTO_FUZZ_RUNS ends a target after that many
# runs if it comes before SECONDS (the long run: ZELTO_FUZZ_RUNS=10000000 tools/fuzz.sh 3600).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh
seconds=${1:-60}
shift || true
build=${ZELTO_FUZZ_BUILD_DIR:-build-fuzz}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELTO_FUZZ=ON -DZELTO_TESTS=OFF "${launcher[@]}" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt")
fi
cmake --build "$build" --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR=$(cd "$build" && pwd)/xdg-runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tools/sanitizer/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# The readers' scratch files (and QSettings' synced writes) in memory: ten times the runs of a disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

total_findings=0
summary=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  corpus=fuzz/corpus/$name
  work=$build/fuzz-work/$name         # what the fuzzer learns; kept between runs, not checked in
  findings=$build/fuzz-findings/$name
  mkdir -p "$corpus" "$work" "$findings"
  log=$build/fuzz-findings/$name.log
  echo "== $target: ${seconds}s"
  set +e
  # A target may add libFuzzer options on a line "// Options: ..." of its source.
  read -r -a options < <(sed -n 's|^// Options:||p' "fuzz/$target.cpp" | head -1) || true
  "$build/fuzz/$target" "${options[@]}" -max_total_time="$seconds" -runs="${ZELTO_FUZZ_RUNS:--1}" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$corpus" >"$log" 2>&1
  status=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  found=0
  for f in "$findings"/*; do
    [ -f "$f" ] || continue
    cp "$f" "$corpus/$(basename "$f")"
    rm "$f"
    found=$((found + 1))
  done
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then
    found=1 # a report without an input (e.g. a leak at exit): see the log
  fi
  if [ "$found" -ne 0 ]; then
    grep -E 'ERROR|broken rule|runtime error|SUMMARY' "$log" | head -5 || true
    echo "   log: $log"
  fi
  total_findings=$((total_findings + found))
  summary+=("$(printf '%-22s runs %-10s %-22s findings %s' "$target" "${runs:-?}" "${cov:-cov: ?}" "$found")")
done

echo
printf '%s\n' "${summary[@]}"
[ "$total_findings" -eq 0 ]
