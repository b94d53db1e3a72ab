#!/usr/bin/env bash
# Installs what is missing, then runs every test: the Linux build with warnings as errors and its
# suite (the end-to-end and crash tests included), the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows builds with their tests under wine.
#   ZELTO_SKIP_SANITIZE=1   leaves out the sanitizer suite
#   ZELTO_SKIP_WINDOWS=1    leaves out the Windows builds and the wine tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$SECONDS
lap() { echo "### $1: $((SECONDS - $2)) s"; }

bash tools/install-deps.sh
# One formatting: an unformatted source fails the run before anything is built.
bash tools/format.sh --check

t=$SECONDS
build=${ZELTO_BUILD_DIR:-build-test}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  # Debug information names the build folder; without this every clone in another folder misses.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_WERROR=ON -DZELTO_TESTS=ON \
  "${launcher[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 900
lap "Linux suite" "$t"

if [[ "${ZELTO_SKIP_SANITIZE:-}" != 1 ]]; then
  t=$SECONDS
  bash tools/sanitize.sh
  lap "sanitizer suite" "$t"
fi

if [[ "${ZELTO_SKIP_WINDOWS:-}" != 1 ]]; then
  t=$SECONDS
  bash tools/windows/ci.sh
  lap "Windows builds and wine tests" "$t"
fi
lap "all tests" "$started"
