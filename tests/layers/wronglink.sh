#!/usr/bin/env bash
# Configures the project with a link that breaks the layer rule (ZELTO_LAYER_PROBE: the update run's
# core links the forms) and requires the configuration to fail, naming that link.
#   wronglink.sh SOURCE SCRATCH
set -uo pipefail
source=$1 scratch=$2
rm -rf "$scratch"
out=$(cmake -S "$source" -B "$scratch" -G Ninja -DZELTO_TESTS=OFF -DZELTO_LAYER_PROBE=ON 2>&1)
status=$?
rm -rf "$scratch"
if ((status == 0)); then
  echo "FAIL: the configuration accepted zu_run linking zu_forms"
  exit 1
fi
for expected in "zu_run (core) links zu_forms (forms)" "zu_run (core) reaches Qt6::Widgets"; do
  if ! grep -qF "$expected" <<<"$out"; then
    echo "FAIL: the configuration failed without naming \"$expected\":"
    echo "$out" | tail -n 20
    exit 1
  fi
done
echo "refused, as it must be"
