#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite:
#   1. the normal build: every test, the self-test and a short benchmark pass;
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the audio engine's tests built with ThreadSanitizer;
#   4. the fuzz targets, briefly, on their seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BRIMWALL_TEST_DIR:-$root/build-test}
"$root/scripts/setup.sh"

step() { printf '\n==== %s\n' "$*"; }

step "normal build"
"$root/scripts/build.sh" "$out/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$out/normal" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

step "address and undefined behaviour sanitizers"
"$root/scripts/build.sh" "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DBRIMWALL_SANITIZE="address;undefined" -DBRIMWALL_BENCH=OFF
(cd "$out/asan" && ctest --output-on-failure -j "$(nproc)" --timeout 900 -LE no-sanitizer)

step "thread sanitizer (audio engine)"
[ -f "$out/tsan/build.ninja" ] ||
  cmake -S "$root" -B "$out/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIMWALL_SANITIZE=thread -DBRIMWALL_BENCH=OFF
cmake --build "$out/tsan" -j "$(nproc)" --target bw_tsan_tests   # only what the step runs
(cd "$out/tsan" && ctest --output-on-failure -j "$(nproc)" --timeout 900 -L tsan)

if [ -d "$root/tests/fuzz" ]; then
  step "fuzzing"
  CC=clang CXX=clang++ "$root/scripts/build.sh" "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRIMWALL_FUZZ=ON -DBRIMWALL_TESTS=OFF -DBRIMWALL_BENCH=OFF
  "$root/tests/fuzz/run.sh" "$out/fuzz" "${BRIMWALL_FUZZ_SECONDS:-60}"
fi

step "all tests passed"
