#!/usr/bin/env bash
# The limiter beside the clean peer limiters from Debian (x42-plugins,
# calf-plugins, zam-plugins, swh-plugins) at matched settings: loudness at
# -1 dBTP, true peak by BS.1770-4 and by the 16-fold reference, pumping, the
# largest octave-band change, THD+N of tones, SMPTE IMD, speed, and the hard
# material's true peaks. Offline, one core; prints the tables (see the
# opening of limiter_compare.cpp for the definitions).
#   bench/dsp/limiter_compare.sh [BUILD_DIR] [--quick]
# --quick: shorter programme and speed run; --ours: this limiter alone;
# --presets: the built-in presets on some of the material (their character);
# --other: material with other seeds, tempo and pitches (nothing was tuned on it).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
for lib in /usr/lib/ladspa/ZaMaximX2-ladspa.so /usr/lib/ladspa/fast_lookahead_limiter_1913.so \
           /usr/lib/lv2/dpl.lv2 /usr/lib/lv2/calf.lv2; do
  [ -e "$lib" ] || echo "limiter_compare.sh: $lib is missing (scripts/setup.sh installs the peers)" >&2
done
cmake --build "$build" -j8 --target dsp_limiter_compare >/dev/null
exec "$build/bench/dsp/dsp_limiter_compare" "$@"
