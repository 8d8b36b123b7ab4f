#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite:
#   1. the normal build: every test (the self-test among them), then one short
#      pass of every benchmark so that its figures stand in the log;
#   1b. the Debian package of that build: lintian, then installed with apt into
#      a clean Debian 12 root, run there and removed again (needs root);
#   2. the same tests but the window's built with AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   3. the audio engine's tests built with ThreadSanitizer;
#   4. the fuzz targets, briefly, on their seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BRIMWALL_TEST_DIR:-$root/build-test}
"$root/scripts/setup.sh"

t_start=$(date +%s)
step() { printf '\n==== %s (at %d s)\n' "$*" "$(( $(date +%s) - t_start ))"; }

# run_tests DIR TIMEOUT EXCLUDE [INCLUDE]: the tests of one build, without the
# labels matching EXCLUDE and, when given, only those labelled INCLUDE. Every
# test runs once: one that passes only on a second try has found a fault.
run_tests() {
  local dir=$1 timeout=$2 exclude=$3 include=${4:-}
  # Sound and window tests play in real time against servers of their own;
  # more than four at once only makes them wait for each other's processor
  # (and PipeWire's session manager then shows a default change late).
  local jobs; jobs=$(nproc); [ "$jobs" -le 4 ] || jobs=4
  local args=(--output-on-failure -j "$jobs" --timeout "$timeout")
  if [ -n "$include" ]; then args+=(-L "$include"); fi
  (cd "$dir" && ctest "${args[@]}" ${exclude:+-LE "$exclude"})
}

step "normal build"
# Line tables (-g1) are all the test reports and the sanitizers need; full
# debug information would add a quarter to every compile of the suite.
"$root/scripts/build.sh" "$out/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
run_tests "$out/normal" 600 ""
for bench in "$out"/normal/bench/*/*; do
  if [ -x "$bench" ] && [ -f "$bench" ]; then "$bench" --benchmark_min_time=0.05; fi
done

step "Debian package"
pkg_t0=$(date +%s)
deb=$("$root/scripts/package.sh" "$out/normal")
lintian_out=$(lintian --display-level '>=warning' "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$lintian_out" ] || printf '%s\n' "$lintian_out"
if grep -q '^E: ' <<< "$lintian_out"; then echo "lintian reports errors on $deb"; exit 1; fi
echo "lintian: no errors, $(grep -c '^W: ' <<< "$lintian_out" || true) warnings"
if [ "$(id -u)" -eq 0 ]; then
  "$root/packaging/check-in-debian.sh" "$deb"
elif sudo -n true 2>/dev/null; then
  sudo "$root/packaging/check-in-debian.sh" "$deb"
else
  echo "not root and no sudo without a password: the check in a clean Debian root is skipped"
fi
echo "Debian package step: $(( $(date +%s) - pkg_t0 )) s"

step "address and undefined behaviour sanitizers"
# Sanitized builds are optimised (-O1): the sound tests play in real time, and
# an unoptimised limiter under the sanitizers cannot keep up with 48 kHz, so
# the device would record silence for reasons no user ever meets.
"$root/scripts/build.sh" "$out/asan" -DCMAKE_BUILD_TYPE=Sanitize -DBRIMWALL_SANITIZE="address;undefined" -DBRIMWALL_BENCH=OFF
# The window tests ran in the normal build: under the sanitizers a software-
# rendered window costs more than a 2-core machine has, and the interface's
# code is covered here by its own tests without a window.
run_tests "$out/asan" 900 "no-sanitizer|gui"

step "thread sanitizer (audio engine)"
# Only what the step runs.
BUILD_TARGETS=bw_tsan_tests "$root/scripts/build.sh" "$out/tsan" -DCMAKE_BUILD_TYPE=Sanitize \
  -DBRIMWALL_SANITIZE=thread -DBRIMWALL_BENCH=OFF
run_tests "$out/tsan" 900 "" tsan

if [ -d "$root/tests/fuzz" ]; then
  step "fuzzing"
  # Only the targets the step runs, not the whole program once more.
  CC=clang CXX=clang++ BUILD_TARGETS="fuzz_deserialize fuzz_parse_params fuzz_clean_name fuzz_decrypt" \
    "$root/scripts/build.sh" "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRIMWALL_FUZZ=ON -DBRIMWALL_TESTS=OFF -DBRIMWALL_BENCH=OFF
  "$root/tests/fuzz/run.sh" "$out/fuzz" "${BRIMWALL_FUZZ_SECONDS:-60}"
fi

step "all tests passed"
