#!/usr/bin/env bash
# Frames per second of the real window while a knob is dragged, against the
# same window with the same music and no drag (not a test; the numbers vary
# with the machine's load). The program runs under Xvfb with a foreign player
# playing through the limiter on a private sound server; xdotool drags the
# left mix knob up and down for SECONDS, one pointer move every 10 ms; the
# presented frames are counted at SDL_RenderPresent (bench/gui/present_count.c).
#   bench/input/drag_frames.sh [BUILD_DIR] [pulseaudio|pipewire] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
kind=${2:-pulseaudio}
secs=${3:-4}
exe=$build/app/brimwall
probe=$build/tests/audio/bw_probe
for f in "$exe" "$probe"; do
  [ -x "$f" ] || { echo "drag_frames.sh: build $f first" >&2; exit 1; }
done

source "$root/bench/gui/session.sh"

"$probe" play ForeignPlayer 0.3 & pids+=("$!")
BW_PRESENT_COUNT=$work/frames LD_PRELOAD=$work/present_count.so "$exe" > "$work/program.out" 2>&1 &
ppid=$!; pids+=("$ppid")
for _ in $(seq 1000); do grep -q "Erstes Bild nach" "$log" 2>/dev/null && break; sleep 0.01; done
grep -q "Erstes Bild nach" "$log" || { echo "drag_frames.sh: no first frame" >&2; exit 1; }
wid=$(xdotool search --name '^Brimwall$' | head -n 1)
xdotool windowfocus --sync "$wid"
sleep 2
renderer=$(sed -n 's/.*Video: \(.*\)/\1/p' "$log")

count() { cat "$work/frames" 2>/dev/null || echo 0; }
now_ns() { date +%s%N; }
rate() { awk -v c="$1" -v ns="$2" 'BEGIN {printf "%.1f frames/s (%.1f ms a frame)", c / (ns / 1e9), ns / 1e6 / c}'; }

# The same music, no drag.
c0=$(count); s0=$(now_ns); sleep "$secs"; c1=$(count); s1=$(now_ns)
idle=$(rate "$((c1 - c0))" "$((s1 - s0))")

# The left mix knob of the full view at 1180 x 800 (its layout: unit L at
# y 404, knob row at y + 90, mix at 856).
x=856 y=494
xdotool mousemove --window "$wid" "$x" "$y" mousedown 1
c0=$(count); s0=$(now_ns); end=$((s0 + secs * 1000000000)); k=0
while [ "$(now_ns)" -lt "$end" ]; do
  k=$((k + 1))
  xdotool mousemove --window "$wid" "$x" $((y - (k % 120) + 60))
  sleep 0.01
done
c1=$(count); s1=$(now_ns)
xdotool mouseup 1
drag=$(rate "$((c1 - c0))" "$((s1 - s0))")

echo "sound server: $kind; renderer: $renderer; $k pointer moves in ${secs} s"
echo "music playing, no drag:   $idle"
echo "music playing, dragging:  $drag"
