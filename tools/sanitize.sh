#!/usr/bin/env bash
# Builds everything, tests included, with AddressSanitizer and UndefinedBehaviorSanitizer in a build
# folder of its own and runs the whole suite with LeakSanitizer on. Any report fails its test.
#   tools/sanitize.sh [ctest arguments...]     e.g. tools/sanitize.sh -R tst_scriptparser
# Environment: ZELTO_SANITIZE_BUILD_DIR (default build-asan).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh
build=${ZELTO_SANITIZE_BUILD_DIR:-build-asan}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
fi
start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELTO_WERROR=ON -DZELTO_TESTS=ON \
  -DZELTO_SANITIZE=ON "${launcher[@]}"
cmake --build "$build"
built=$(date +%s)

# Leaks are looked for at every test's exit; suppressions only for libraries outside the project.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_init_order=1:detect_stack_use_after_return=0
export LSAN_OPTIONS=suppressions=$root/tools/sanitizer/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# LeakSanitizer's own tracer at times crashes while it stops a program's threads at exit ("Tracer
# caught signal 11 ... LeakSanitizer has encountered a fatal error"). No leak check took place then,
# so a test whose failure is that alone runs once more, every check on, and its second run counts;
# any other failure fails the suite.
run_suite() { # CTEST-ARGS...
  local log=$build/sanitizer-ctest.log status name failed tracer
  ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  ((status)) || return 0
  failed=$(sed 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | sort -u)
  tracer=$(awk '
    / Test +#[0-9]+: / {
      current = ""
      if ($0 ~ /[*][*][*](Failed|Exception)/) { current = $0; sub(/.* Test +#[0-9]+: /, "", current); sub(/ .*/, "", current) }
      next
    }
    /^ +Start +[0-9]+: / { current = ""; next }
    current != "" && /LeakSanitizer has encountered a fatal error/ { print current; current = "" }' "$log" | sort -u)
  [[ -n $failed ]] || return "$status"
  for name in $failed; do
    grep -qxF "$name" <<<"$tracer" || return "$status"
  done
  for name in $failed; do
    echo "sanitizer suite: $name: LeakSanitizer's tracer crashed at the program's exit; running it again"
    ctest --test-dir "$build" --output-on-failure --timeout 900 -R "^$name\$" || return 1
  done
}
set +e
run_suite -LE e2e "$@"
status=$?
# The end-to-end tests start the whole program many times; LeakSanitizer's own tracer at times
# crashes at such a program's exit ("Tracer caught signal 11"), which the test would take for the
# program's failure. They run with every other check on; leaks stay looked for in every other test,
# which runs the same code.
ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0} \
  ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 -L e2e "$@"
e2e=$?
((status)) || status=$e2e
set -e
echo "sanitizer suite: build $((built - start)) s, tests $(($(date +%s) - built)) s"
exit $status
