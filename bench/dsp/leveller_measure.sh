#!/usr/bin/env bash
# "Auto level" and the loudness meter measured offline on material of the
# program's own (see the opening of leveller_measure.cpp): levelling of
# speech -> music -> speech, pumping beside the limiter alone, the meter
# against libebur128, CPU.
#   bench/dsp/leveller_measure.sh [BUILD_DIR] [FOLDER for the WAV files]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
cmake --build "$build" -j6 --target dsp_leveller_measure >/dev/null
exec "$build/bench/dsp/dsp_leveller_measure" "$@"
