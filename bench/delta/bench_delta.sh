#!/usr/bin/env bash
# Patch bytes against the compressed archive on real builds of this repository: the program built at
# three commits (the new release, one release back, two releases back) in scratch worktrees, then
# bench_delta on each step (one release, two releases) and the archive of the new build compressed
# whole, by xz -9e (as close to WinRAR's best as Debian has) and by zstd -19, in the same run.
#
#   bash bench/delta/bench_delta.sh [--kind win32|linux] [--build build-bench] [--levels 19[,L...]]
#                                   [NEW ONE-BACK TWO-BACK]
#
# --kind win32 (default): the 32-bit package (tools/windows/build.sh i686: zeltoupdate.exe, its
# DLLs and plugins) as the files of Vostrane.rar; linux: the RelWithDebInfo zeltoupdate program,
# debug information included, as one file. The worktrees and their builds stay in
# BUILD/delta-builds/ for the next run (remove them with `git worktree remove`). Needs the bench
# build (-DZELTO_BENCH=ON), xz and zstd; bsdiff, when installed, is shown beside.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kind=win32
build=$root/build-bench
levels=19
commits=()
while (($#)); do
  case $1 in
    --kind) kind=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    *) commits+=("$1"); shift ;;
  esac
done
((${#commits[@]})) || commits=(914b338 e75b496 7d44ae6)
((${#commits[@]} == 3)) || { echo "three commits: NEW ONE-BACK TWO-BACK" >&2; exit 2; }
bench=$build/bench/delta/bench_delta
[[ -x $bench ]] || { echo "no $bench: build with -DZELTO_BENCH=ON first" >&2; exit 2; }
scratch=$build/delta-builds
mkdir -p "$scratch"

# shellcheck source=bench/delta/builds.sh
source "$root/bench/delta/builds.sh"

folders=()
for c in "${commits[@]}"; do
  echo "=== building $c ($kind)"
  folders+=("$(build_at "$c")")
done
new=${folders[0]}

xz_bytes=$(tar -C "$new" -cf - . | xz -9e -T1 | wc -c)
zstd_bytes=$(tar -C "$new" -cf - . | zstd -q -19 --long=27 -T1 | wc -c)
echo "=== new build ${commits[0]}: $(du -sb "$new" | cut -f1) bytes in $(find "$new" -type f | wc -l) files;" \
  "the archive compressed whole: xz -9e $xz_bytes, zstd -19 $zstd_bytes"
steps=("one release" "two releases")
for i in 1 2; do
  echo "=== ${steps[i - 1]} back: ${commits[i]} -> ${commits[0]} (load $(cut -d' ' -f1 /proc/loadavg))"
  out=$("$bench" --from "${folders[i]}" --to "$new" --levels "$levels")
  echo "$out"
  bytes=$(sed -n 's/^patch bytes: //p' <<<"$out")
  echo "patches / archive: $(awk -v p="$bytes" -v a="$xz_bytes" 'BEGIN{printf "%.2f", 100*p/a}') % of xz -9e," \
    "$(awk -v p="$bytes" -v a="$zstd_bytes" 'BEGIN{printf "%.2f", 100*p/a}') % of zstd -19 (target: <= 10 % for one release)"
done
