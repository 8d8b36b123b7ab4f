#!/usr/bin/env bash
# Gaps in the sound at the device: a continuous tone whose period is not a
# whole number of blocks (997 Hz: 48.14 samples a cycle, so a block that is
# missing, repeated or silent breaks the sine) plays into the default device
# through the limiter; the device's monitor is recorded for the whole run
# and every place where the sine does not go on is counted (bw_probe gaps;
# the start and the end of one gap count once when they are within 100 ms).
# Prints one line per run: gaps, seconds, the path the limiter took, the
# engine's underflows and dropped blocks, the load.
#   bench/audio/glitch.sh [BUILD_DIR]
# Environment:
#   SECONDS_PER_RUN (600), RUNS (3)
#   CORES, BUSY=1  as in compare.sh (bench/audio/session.sh)
#   SERVER     pulseaudio (default) or pipewire
#   STREAMS=1  our own capture and playback streams on PulseAudio, as without
#              the limiter plugin (the path the plugin replaced)
#   PLAIN=1    the tone straight to the device, without the limiter
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
secs=${SECONDS_PER_RUN:-600}
runs=${RUNS:-3}
kind=${SERVER:-pulseaudio}
probe=$build/tests/audio/bw_probe
driver=$build/tests/audio/bw_audio_driver
[ -x "$probe" ] && [ -x "$driver" ] || { echo "glitch.sh: build bw_probe and bw_audio_driver in $build first" >&2; exit 1; }
[ "${STREAMS:-0}" = 1 ] && export QRNC_LADSPA_PLUGIN=

me=glitch.sh
source "$root/bench/audio/session.sh"

for r in $(seq "$runs"); do
  server_start "$kind"
  path=plain
  if [ "${PLAIN:-0}" != 1 ]; then
    driver_start
    if pactl list short sinks | grep -q "brimwall	module-ladspa-sink"; then path="in the server"; else path="own streams"; fi
  fi
  "${on[@]}" "$probe" play GlitchTone 0.05 "" 997 & player=$!
  pids+=("$player")
  sleep 3  # the take-over's gain glide is over
  result=$("${on[@]}" "$probe" gaps speakers.monitor "$secs" 997 2> "$work/gaps.$r")
  counts="-"
  if [ "$path" != plain ]; then
    counts=$(driver_stats)
    driver_stop
  fi
  kill "$player" 2>/dev/null || true; wait "$player" 2>/dev/null || true
  server_stop
  echo "run $r: $result path=$kind, $path; engine: $counts; load average $(cut -d' ' -f1-3 /proc/loadavg)${cores:+, cores $cores}$( [ "${BUSY:-0}" = 1 ] && echo ", every core busy")"
  sed 's/^/  /' "$work/gaps.$r" | head -20
done
