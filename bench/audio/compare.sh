#!/usr/bin/env bash
# The sound path's cost and delay beside what a user would run instead, on
# private sound servers, in one run; prints one table:
#   setup | whole-system CPU (% of one core: server + engine) | added latency
# Setups: this program's engine on PulseAudio and on PipeWire's pulse
# server, and PulseAudio's LADSPA sink with a look-ahead limiter plugin
# (Debian package swh-plugins, plugin fast_lookahead_limiter_1913).
#   CPU: a player (bw_probe play, the same in every setup and not counted)
#   plays for SECONDS into the default device; the CPU time of the server's
#   processes and of the engine over that time; median of ROUNDS runs.
#   Added latency: a click's travel time from a player on the default device
#   to the real device's monitor, with the setup in place minus without it
#   (median of ten clicks; the range over the rounds).
#   Drops and underflows: the engine's own counters over all CPU runs.
#   Told: the latency the server tells a player on the default device
#   (pa_simple_get_latency, 20 ms buffer) beside the click's measured travel.
# bench/audio/compare.sh [BUILD_DIR]   (SECONDS=30 ROUNDS=3 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
secs=${SECONDS_PER_RUN:-30}
rounds=${ROUNDS:-3}
probe=$build/tests/audio/bw_probe
driver=$build/tests/audio/bw_audio_driver
ladspa_dir=${LADSPA_PATH:-/usr/lib/ladspa}
[ -x "$probe" ] && [ -x "$driver" ] || { echo "compare.sh: build bw_probe and bw_audio_driver in $build first" >&2; exit 1; }
[ -f "$ladspa_dir/fast_lookahead_limiter_1913.so" ] ||
  { echo "compare.sh: the LADSPA limiter is missing (apt-get install swh-plugins)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
server_up=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ $server_up = 1 ]; then eval "$("$root/tests/audio/server/stop.sh")"; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config
hz=$(getconf CLK_TCK)

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "nan"}'; }
range() { sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {if (NR) printf "%.0f-%.0f", lo, hi; else print "nan"}'; }
ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0))); done; echo $t; }
percent() { awk -v t="$1" -v hz="$hz" -v s="$2" 'BEGIN {printf "%.2f\n", 100 * t / hz / s}'; }

server_start() {
  eval "$("$root/tests/audio/server/start.sh" "$1" 2>/dev/null)"
  server_up=1
  server_pids=$(awk '$2 != "dbus-daemon" {print $1}' "$SOUND_SANDBOX_DIR/pids" | tr '\n' ' ')
}
server_stop() { eval "$("$root/tests/audio/server/stop.sh")"; server_up=0; }

# The driver (the program's start-up path without the window) reads its
# commands from a FIFO held open here on fd 3.
driver_start() {
  rm -f "$work/cmd"; mkfifo "$work/cmd"; exec 3<>"$work/cmd"
  : > "$work/driver.out"
  "$driver" "$@" < "$work/cmd" > "$work/driver.out" &
  dpid=$!; pids+=("$dpid")
  for _ in $(seq 500); do grep -q ready "$work/driver.out" 2>/dev/null && break; sleep 0.02; done
  for _ in $(seq 200); do
    echo status >&3; sleep 0.05
    tail -n 1 "$work/driver.out" | grep -q "active=1" && return 0
  done
  echo "compare.sh: the limiter did not come up" >&2; exit 1
}
driver_stop() { echo quit >&3; wait "$dpid" || true; exec 3>&-; }

click_ms() { "$probe" latency speakers.monitor | median; }

# One setup: CPU (server, engine) and latency figures into $work/NAME.*
# Arguments: NAME KIND on|off (engine) ladspa|plain
run_setup() {
  local name=$1 kind=$2 engine=$3 sink=$4 r
  for r in $(seq "$rounds"); do
    server_start "$kind"
    local direct; direct=$(click_ms)
    local epids=""
    if [ "$sink" = ladspa ]; then
      pactl load-module module-ladspa-sink sink_name=ladspa_limiter sink_master=speakers \
        plugin=fast_lookahead_limiter_1913 label=fastLookaheadLimiter control=0,-0.3,0.06 >/dev/null
      pactl set-default-sink ladspa_limiter
    fi
    if [ "$engine" = on ]; then driver_start; epids=$dpid; fi
    local through; through=$(click_ms)
    awk -v a="$through" -v b="$direct" 'BEGIN {printf "%.1f\n", a - b}' >> "$work/$name.lat"
    # What a player on the default device is told (lip sync), and the truth.
    echo "$("$probe" told) told, $through measured" >> "$work/$name.told"

    "$probe" play ForeignPlayer 0.3 & local player=$!
    pids+=("$player")
    sleep 1
    local s0 e0 n0; s0=$(ticks $server_pids); e0=$( [ -n "$epids" ] && ticks $epids || echo 0 ); n0=$(date +%s%N)
    sleep "$secs"
    local s1 e1 n1; s1=$(ticks $server_pids); e1=$( [ -n "$epids" ] && ticks $epids || echo 0 ); n1=$(date +%s%N)
    local wall; wall=$(awk -v a="$n0" -v b="$n1" 'BEGIN {print (b - a) / 1e9}')
    percent $((s1 - s0)) "$wall" >> "$work/$name.server"
    percent $((e1 - e0)) "$wall" >> "$work/$name.engine"
    kill "$player" 2>/dev/null || true
    wait "$player" 2>/dev/null || true
    if [ "$engine" = on ]; then
      driver_stop
      grep -h "Tonweg" "$XDG_CONFIG_HOME/Brimwall/Brimwall.log" >> "$work/$name.drops" 2>/dev/null || true
    fi
    server_stop
  done
}

row() {
  local name=$1 label=$2
  local server engine total lat
  server=$(median < "$work/$name.server")
  engine=$(median < "$work/$name.engine")
  total=$(awk -v a="$server" -v b="$engine" 'BEGIN {printf "%.2f", a + b}')
  lat=$(range < "$work/$name.lat")
  printf '| %s | %s (server %s, engine %s) | %s ms |\n' "$label" "$total" "$server" "$engine" "$lat"
}

run_setup pa_engine pulseaudio on plain
run_setup pw_engine pipewire on plain
run_setup pa_ladspa pulseaudio off ladspa

echo "one player, ${secs} s per round, median of ${rounds} rounds; latency: range of the rounds' medians"
echo
echo "| setup | whole-system CPU (% of one core) | added latency |"
echo "|---|---|---|"
row pa_engine "PulseAudio + this program's engine"
row pw_engine "PipeWire + this program's engine"
row pa_ladspa "PulseAudio + its LADSPA sink with fast_lookahead_limiter_1913"
echo
for n in pa_engine pw_engine; do
  echo "$n drops/underflows: $(cat "$work/$n.drops" 2>/dev/null | tr '\n' ' ' || true)"
done
for n in pa_engine pw_engine pa_ladspa; do
  echo "$n: a player on the default device is told / a click takes (ms): $(tr '\n' ';' < "$work/$n.told")"
done
echo "look-ahead of the limiter: $(awk 'BEGIN {printf "%.1f", 560 / 48}') ms"
