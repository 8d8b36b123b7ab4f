#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR;
# with BUILD_TARGETS set, only those targets. Compiles through ccache when it
# is installed, so that a machine that built the same sources before (CI
# runs one build after another) does not compile them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@"
fi
# Paths below the checkout count relative to it, and the build folder does
# not count: a fresh clone in another folder still finds its objects.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# shellcheck disable=SC2086  # a list of target names
cmake --build "$dir" -j "$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
