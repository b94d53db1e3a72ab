# The program built at a commit of this repository in a scratch worktree, for the patch benchmarks
# (sourced by bench_delta.sh and bench_deltarun.sh). Needs: root (the repository), kind (win32 or
# linux), scratch (the folder of the worktrees, kept for the next run).
#
# build_at COMMIT prints the folder that holds the files the build gives.
build_at() {
  local commit=$1 tree=$scratch/$1
  [[ -d $tree ]] || git -C "$root" worktree add --detach "$tree" "$commit" >/dev/null 2>&1
  # Unchanged sources hit the compiler cache across the worktrees.
  export CCACHE_BASEDIR=$tree CCACHE_NOHASHDIR=1
  if [[ $kind == win32 ]]; then
    [[ -f $tree/build-win32/zeltoupdate-win32.zip ]] ||
      (cd "$tree" && ZU_WINDOWS_TARGETS="zeltoupdate zeltoupdate-scramble" bash tools/windows/build.sh i686) \
        >"$scratch/$commit.log" 2>&1
    echo "$tree/build-win32/package/zeltoupdate-win32"
  else
    if [[ ! -x $tree/build/zeltoupdate ]]; then
      cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_TESTS=OFF \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$scratch/$commit.log" 2>&1
      cmake --build "$tree/build" --target zeltoupdate >>"$scratch/$commit.log" 2>&1
    fi
    mkdir -p "$tree/program" && cp "$tree/build/zeltoupdate" "$tree/program/"
    echo "$tree/program"
  fi
}

