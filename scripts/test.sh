#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite. Every test runs
# in one build only (BRIMWALL_TEST_SET in tests/CMakeLists.txt):
#   1. the normal build: the window tests, those that cannot run under the
#      sanitizers and the installed files' tests, then one short pass of every
#      benchmark so that its figures stand in the log;
#   1b. the Debian package of that build: lintian, then installed with apt into
#      a clean Debian 12 root, run there and removed again (needs root);
#   2. every other test (the unit and sound tests, the self-test among them)
#      built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the audio engine's tests built with ThreadSanitizer;
#   4. the fuzz targets, briefly, on their seed corpus.
# At the end (also after a failure) the wall time of every step is listed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BRIMWALL_TEST_DIR:-$root/build-test}
"$root/scripts/setup.sh"

t_start=$(date +%s)
steps=() t_step=$t_start
step_done() {
  if [ ${#steps[@]} -gt 0 ]; then
    local now; now=$(date +%s)
    steps[-1]="$(printf '%6d s  %s' "$(( now - t_step ))" "${steps[-1]}")"
    t_step=$now
  fi
}
step() {
  step_done
  steps+=("$*")
  printf '\n==== %s (at %d s)\n' "$*" "$(( $(date +%s) - t_start ))"
}
# On exit, passed or not: the steps with their wall times.
step_times() {
  local status=$?
  step_done
  printf '\n==== wall time per step\n'
  printf '%s\n' "${steps[@]}"
  printf '%6d s  in all\n' "$(( $(date +%s) - t_start ))"
  if [ "$status" -eq 0 ]; then printf '\n==== all tests passed\n'; else printf '\n==== FAILED (exit status %d)\n' "$status"; fi
}
trap step_times EXIT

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
"$root/scripts/build.sh" "$out/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMWALL_TEST_SET=unsanitized \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
step "normal tests"
run_tests "$out/normal" 600 ""
step "benchmarks"
# Only the Google Benchmark programs: bench/ also builds tools that print
# figures of their own (dsp_output_hash), which take no benchmark options.
for bench in "$out"/normal/bench/*/*; do
  if [ -x "$bench" ] && [ -f "$bench" ] && "$bench" --benchmark_list_tests > /dev/null 2>&1; then
    "$bench" --benchmark_min_time=0.05
  fi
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

step "address and undefined behaviour sanitizer build"
# Sanitized builds are optimised (-O1): the sound tests play in real time, and
# an unoptimised limiter under the sanitizers cannot keep up with 48 kHz, so
# the device would record silence for reasons no user ever meets.
# The window tests run in the normal build only: under the sanitizers a
# software-rendered window costs more than a 2-core machine has, and the
# interface's code is covered here by its own tests without a window.
"$root/scripts/build.sh" "$out/asan" -DCMAKE_BUILD_TYPE=Sanitize -DBRIMWALL_SANITIZE="address;undefined" \
  -DBRIMWALL_BENCH=OFF -DBRIMWALL_TEST_SET=sanitized
step "address and undefined behaviour sanitizer tests"
run_tests "$out/asan" 900 ""

step "thread sanitizer build (audio engine)"
# Only what the step runs.
BUILD_TARGETS=bw_tsan_tests "$root/scripts/build.sh" "$out/tsan" -DCMAKE_BUILD_TYPE=Sanitize \
  -DBRIMWALL_SANITIZE=thread -DBRIMWALL_BENCH=OFF
step "thread sanitizer tests (audio engine)"
run_tests "$out/tsan" 900 "" tsan

if [ -d "$root/tests/fuzz" ]; then
  step "fuzzing"
  # Only the targets the step runs, not the whole program once more.
  CC=clang CXX=clang++ BUILD_TARGETS="fuzz_deserialize fuzz_parse_params fuzz_clean_name fuzz_decrypt" \
    "$root/scripts/build.sh" "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRIMWALL_FUZZ=ON -DBRIMWALL_TESTS=OFF -DBRIMWALL_BENCH=OFF
  "$root/tests/fuzz/run.sh" "$out/fuzz" "${BRIMWALL_FUZZ_SECONDS:-60}"
fi

