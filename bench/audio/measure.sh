#!/usr/bin/env bash
# Measures the sound path on a private sound server and prints three figures:
#   1. the latency the limiter adds between a foreign player and the device
#      (look-ahead plus buffering): a click's travel time to the device's
#      monitor with the limiter minus the same without it (median of clicks);
#   2. the engine's CPU while it routes a playing program (% of one core);
#   3. the time from switching the limiter on to the first processed sound
#      at the device.
#   bench/audio/measure.sh [BUILD_DIR] [pulseaudio|pipewire]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
kind=${2:-pulseaudio}
probe=$build/tests/audio/bw_probe
driver=$build/tests/audio/bw_audio_driver
[ -x "$probe" ] && [ -x "$driver" ] || { echo "measure.sh: build bw_probe and bw_audio_driver in $build first" >&2; exit 1; }

me=measure.sh
source "$root/bench/audio/session.sh"
server_start "$kind"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "nan"}'; }

# 1. Added latency.
direct=$("$probe" latency speakers.monitor | median)
driver_start
echo latency >&3; sleep 0.1
lookahead=$(tail -n 1 "$work/driver.out")
limited=$("$probe" latency speakers.monitor | median)
added=$(awk -v a="$limited" -v b="$direct" 'BEGIN {printf "%.1f", a - b}')

# 2. CPU while routing a playing program, over 10 s.
"$probe" play ForeignPlayer 0.3 & pids+=("$!")
sleep 1
ticks() { awk '{print $14 + $15}' "/proc/$dpid/stat"; }
t0=$(ticks); s0=$(date +%s%N)
sleep 10
t1=$(ticks); s1=$(date +%s%N)
hz=$(getconf CLK_TCK)
cpu=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v ns="$((s1 - s0))" 'BEGIN {printf "%.2f", 100 * t / hz / (ns / 1e9)}')
driver_stop

# 3. First processed sound: a quiet player (0.05) is raised by the gain of
# the standard preset (+14 dB, to 0.25); the first fragment above 0.15 at
# the device is processed sound. The player is on the default device
# (headphones), the limiter plays to speakers: the server moves recordings of
# the default's monitor along with a new default, so speakers is not it.
kill "${pids[-1]}" 2>/dev/null || true
pactl set-default-sink headphones
"$probe" play QuietPlayer 0.05 & pids+=("$!")
driver_launch --off --device speakers
driver_wait "state=1"
first=$("$probe" firstsound speakers.monitor "$work/cmd" on 0.15)
driver_stop

echo "sound server: $kind"
echo "added latency: $added ms (click to device $direct ms direct, $limited ms through the limiter; look-ahead $lookahead frames = $(awk -v f="$lookahead" 'BEGIN {printf "%.1f", f / 48}') ms)"
echo "engine CPU while routing: $cpu % of one core"
echo "first processed sound after switching on: $first ms"
