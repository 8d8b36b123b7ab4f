#!/usr/bin/env bash
# The sound path's cost and delay beside what a user would run instead, on
# private sound servers, in one run; prints one table:
#   setup | whole-system CPU (% of one core: server + engine) | added latency
# Setups: this program's engine on PulseAudio and on PipeWire's pulse
# server (there its own streams are native streams of the graph), the
# server's LADSPA sink with a look-ahead limiter plugin (Debian package
# swh-plugins, plugin fast_lookahead_limiter_1913; on PipeWire a
# filter-chain node), and the player alone on each server.
#   CPU: a player (bw_probe play, the same in every setup)
#   plays for SECONDS into the default device; the CPU time of the server's
#   processes, of the engine and of the player over that time (the player
#   pays for every wake-up the server asks of it); median of ROUNDS runs;
#   "added" is that minus the player alone on the same server (when that
#   setup ran too).
#   Server wake-ups: context switches of all the server's threads a second.
#   Added latency: a click's travel time from a player on the default device
#   to the real device's monitor, with the setup in place minus without it
#   (median of ten clicks; the range over the rounds).
#   Underflows and dropped blocks: the engine's own counters over the CPU
#   windows of all rounds (the start of the streams is not in them).
#   Told: the latency the server tells a player on the default device
#   (pa_simple_get_latency, 20 ms buffer) beside the click's measured travel.
# bench/audio/compare.sh [BUILD_DIR]
# Environment:
#   SECONDS_PER_RUN (30), ROUNDS (3)
#   SETUPS   which setups, of: pa_plain pa_engine pa_streams pa_ladspa pw_plain
#            pw_engine pw_ladspa (all seven). On PulseAudio the engine runs its
#            limiter inside the server (its plugin in the server's LADSPA
#            sink); pa_streams is the engine with its own capture and playback
#            streams instead, as without the plugin
#   CORES    run everything on these cores only (taskset list, e.g. 2,3)
#   BUSY=1   a busy machine: one endless loop at normal priority on every
#            core (of CORES, or all), for the whole run
#   QUANTUM  PipeWire only: the graph runs at this quantum (frames) for the
#            whole run, as when a player asks for short blocks; without it
#            the graph takes the quantum its players ask for (the CPU of
#            every PipeWire setup follows it)
# A soak: BUSY=1 CORES=2,3 SETUPS=pa_engine ROUNDS=1 SECONDS_PER_RUN=600
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
secs=${SECONDS_PER_RUN:-30}
rounds=${ROUNDS:-3}
setups=${SETUPS:-pa_plain pa_engine pa_streams pa_ladspa pw_plain pw_engine pw_ladspa}
probe=$build/tests/audio/bw_probe
driver=$build/tests/audio/bw_audio_driver
ladspa_dir=${LADSPA_PATH:-/usr/lib/ladspa}
[ -x "$probe" ] && [ -x "$driver" ] || { echo "compare.sh: build bw_probe and bw_audio_driver in $build first" >&2; exit 1; }
[ -f "$ladspa_dir/fast_lookahead_limiter_1913.so" ] ||
  { echo "compare.sh: the LADSPA limiter is missing (apt-get install swh-plugins)" >&2; exit 1; }

me=compare.sh
source "$root/bench/audio/session.sh"
hz=$(getconf CLK_TCK)
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "nan"}'; }
range() { sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {if (NR) printf "%.0f to %.0f", lo, hi; else print "nan"}'; }
ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0))); done; echo $t; }
# Context switches of every thread of the given processes: each is a wake-up
# (a thread that slept or was put off the core and runs again).
wakes() {
  local p
  for p in "$@"; do cat /proc/"$p"/task/*/status 2>/dev/null; done |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {n += $2} END {print n + 0}'
}
percent() { awk -v t="$1" -v hz="$hz" -v s="$2" 'BEGIN {printf "%.2f\n", 100 * t / hz / s}'; }

# PipeWire's graph held at one quantum for the whole run.
hold_quantum() {
  if [ "$1" = pipewire ] && [ -n "${QUANTUM:-}" ]; then
    pw-metadata -n settings 0 clock.force-quantum "$QUANTUM" >/dev/null
  fi
}
counter() { tr ' ' '\n' <<< "$1" | awk -F= -v k="$2" '$1 == k {print $2}'; }

click_ms() { "${on[@]}" "$probe" latency speakers.monitor | median; }

# One setup: CPU (server, engine) and latency figures into $work/NAME.*
# Arguments: NAME KIND on|off (engine) ladspa|plain
run_setup() {
  local name=$1 kind=$2 engine=$3 sink=$4 r
  for r in $(seq "$rounds"); do
    server_start "$kind"; hold_quantum "$kind"
    local direct; direct=$(click_ms)
    local epids=""
    if [ "$sink" = ladspa ]; then
      pactl load-module module-ladspa-sink sink_name=ladspa_limiter sink_master=speakers \
        plugin=fast_lookahead_limiter_1913 label=fastLookaheadLimiter control=0,-0.3,0.06 >/dev/null
      pactl set-default-sink ladspa_limiter
    fi
    if [ "$engine" = on ]; then
      if [ "$name" = pa_streams ]; then QRNC_LADSPA_PLUGIN= driver_start; else driver_start; fi
      epids=$dpid
      echo latency >&3; sleep 0.1; tail -n 1 "$work/driver.out" > "$work/lookahead"
    fi
    local through; through=$(click_ms)
    awk -v a="$through" -v b="$direct" 'BEGIN {printf "%.1f\n", a - b}' >> "$work/$name.lat"
    # What a player on the default device is told (lip sync), and the truth.
    echo "$("${on[@]}" "$probe" told) told, $through measured" >> "$work/$name.told"

    "${on[@]}" "$probe" play ForeignPlayer 0.3 & local player=$!
    pids+=("$player")
    sleep 1
    local c0=""; [ "$engine" = on ] && c0=$(driver_stats)
    local s0 e0 p0 w0 n0; s0=$(ticks $server_pids); e0=$( [ -n "$epids" ] && ticks $epids || echo 0 )
    p0=$(ticks "$player"); w0=$(wakes $server_pids); n0=$(date +%s%N)
    sleep "$secs"
    local s1 e1 p1 w1 n1; s1=$(ticks $server_pids); e1=$( [ -n "$epids" ] && ticks $epids || echo 0 )
    p1=$(ticks "$player"); w1=$(wakes $server_pids); n1=$(date +%s%N)
    if [ "$engine" = on ]; then
      local c1; c1=$(driver_stats)
      echo "$(( $(counter "$c1" underflows) - $(counter "$c0" underflows) ))" \
        "$(( $(counter "$c1" drop_events) - $(counter "$c0" drop_events) ))" >> "$work/$name.counts"
    fi
    local wall; wall=$(awk -v a="$n0" -v b="$n1" 'BEGIN {print (b - a) / 1e9}')
    percent $((s1 - s0)) "$wall" >> "$work/$name.server"
    percent $((e1 - e0)) "$wall" >> "$work/$name.engine"
    percent $((p1 - p0)) "$wall" >> "$work/$name.player"
    awk -v w="$((w1 - w0))" -v s="$wall" 'BEGIN {printf "%.0f\n", w / s}' >> "$work/$name.wakes"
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
  local server engine player total added="-" lat wakes
  server=$(median < "$work/$name.server")
  engine=$(median < "$work/$name.engine")
  player=$(median < "$work/$name.player")
  wakes=$(median < "$work/$name.wakes")
  total=$(awk -v a="$server" -v b="$engine" -v c="$player" 'BEGIN {printf "%.2f", a + b + c}')
  local plain=${name%_*}_plain
  [ -f "$work/$plain.server" ] &&
    added=$(awk -v t="$total" -v p="$(median < "$work/$plain.server")" -v q="$(median < "$work/$plain.player")" \
      'BEGIN {printf "%+.2f", t - p - q}')
  lat=$(range < "$work/$name.lat")
  local counts="-"
  [ -f "$work/$name.counts" ] && counts=$(awk '{u += $1; d += $2} END {printf "%d / %d", u, d}' "$work/$name.counts")
  printf '| %s | %s (server %s, engine %s, player %s) | %s | %s | %s ms | %s |\n' \
    "$label" "$total" "$server" "$engine" "$player" "$added" "$wakes" "$lat" "$counts"
}

declare -A label=(
  [pa_plain]="PulseAudio, the player alone"
  [pa_engine]="PulseAudio + this program's engine (limiter in the server)"
  [pa_streams]="PulseAudio + this program's engine (own streams)"
  [pa_ladspa]="PulseAudio + its LADSPA sink with fast_lookahead_limiter_1913"
  [pw_plain]="PipeWire, the player alone"
  [pw_engine]="PipeWire + this program's engine"
  [pw_ladspa]="PipeWire + its LADSPA sink (filter-chain) with fast_lookahead_limiter_1913"
)
for n in $setups; do
  case $n in
    pa_plain) run_setup pa_plain pulseaudio off plain ;;
    pa_engine) run_setup pa_engine pulseaudio on plain ;;
    pa_streams) run_setup pa_streams pulseaudio on plain ;;
    pa_ladspa) run_setup pa_ladspa pulseaudio off ladspa ;;
    pw_plain) run_setup pw_plain pipewire off plain ;;
    pw_engine) run_setup pw_engine pipewire on plain ;;
    pw_ladspa) run_setup pw_ladspa pipewire off ladspa ;;
    *) echo "compare.sh: unknown setup $n" >&2; exit 2 ;;
  esac
done

echo "one player, ${secs} s per round, median of ${rounds} rounds; latency: range of the rounds' medians"
echo "machine: $(if [ "${BUSY:-0}" = 1 ]; then echo "busy (a loop on every core)"; else echo "as found"; fi)${cores:+, cores $cores}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
[ -n "${QUANTUM:-}" ] && echo "PipeWire's graph held at a quantum of $QUANTUM frames"
echo
echo "| setup | whole-system CPU (% of one core) | added by the limiter | server wake-ups/s | added latency | underflows / dropped blocks in $((secs * rounds)) s |"
echo "|---|---|---|---|---|---|"
for n in $setups; do row "$n" "${label[$n]}"; done
echo
for n in $setups; do
  [ -f "$work/$n.drops" ] && echo "$n log: $(tr '\n' ' ' < "$work/$n.drops")"
done
for n in $setups; do
  echo "$n: a player on the default device is told / a click takes (ms): $(tr '\n' ';' < "$work/$n.told")"
done
if [ -f "$work/lookahead" ]; then echo "look-ahead of the limiter: $(awk '{printf "%.1f", $1 / 48}' "$work/lookahead") ms"; fi
