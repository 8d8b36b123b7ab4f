#!/usr/bin/env bash
# What the session bus and the tray cost while nothing changes (prints the
# figures; not a test):
#   1. wake-ups: voluntary context switches per second of the bus library's
#      thread ("gdbus") and of the whole program, window shown and quiet (no
#      sound playing), on a session bus with a tray, and without any bus;
#   2. CPU (% of one core) hidden to the tray ("--hidden" with the tests'
#      stand-in tray), against the same program minimised without a bus,
#      which runs the same hidden loop; and the bus thread's share.
#   bench/gui/tray_idle.sh [BUILD_DIR] [pulseaudio|pipewire] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
kind=${2:-pulseaudio}
secs=${3:-20}
exe=$build/app/brimwall
tray=$build/tests/tray/bw_stand_in_tray
for f in "$exe" "$tray"; do
  [ -x "$f" ] || { echo "tray_idle.sh: build $f first" >&2; exit 1; }
done
wm=1
source "$root/bench/gui/session.sh"

# A session bus of our own (the sound sandbox may run one for its server).
mkdir -p "$work/bus"
cat > "$work/bus/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$work/bus/socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$work/bus/bus.conf" --nofork --nopidfile --nosyslog 2>/dev/null & pids+=("$!")
for _ in $(seq 500); do [ -S "$work/bus/socket" ] && break; sleep 0.01; done
bus=unix:path=$work/bus/socket
mkdir -p "$work/nobus" && chmod 700 "$work/nobus"
with_bus=(env "DBUS_SESSION_BUS_ADDRESS=$bus")
no_bus=(env "DBUS_SESSION_BUS_ADDRESS=" "XDG_RUNTIME_DIR=$work/nobus")

rm -f "$work/tray.in"; mkfifo "$work/tray.in"; exec 4<>"$work/tray.in"
"${with_bus[@]}" "$tray" < "$work/tray.in" > "$work/tray.out" & pids+=("$!")
for _ in $(seq 500); do grep -q ready "$work/tray.out" 2>/dev/null && break; sleep 0.01; done

# start ENV... -- ARGS...: the program, until its log says `until`
start() {
  local until=$1; shift
  rm -f "$log"
  "$@" > "$work/program.out" 2>&1 &
  ppid=$!
  for _ in $(seq 2000); do grep -q "$until" "$log" 2>/dev/null && return 0; sleep 0.01; done
  echo "tray_idle.sh: no '$until'" >&2; cat "$log" >&2; exit 1
}
stop() { kill -TERM "$ppid"; wait "$ppid" || true; }
# the id of the program's thread with this name ("" when none)
tid_of() { for t in /proc/$ppid/task/*; do if [ "$(cat "$t/comm")" = "$1" ]; then basename "$t"; fi; done | head -n 1; }
switches() { awk '/^voluntary_ctxt_switches/ {print $2}' "$1"; }
process_switches() { local n=0; for t in /proc/$ppid/task/*; do n=$((n + $(switches "$t/status"))); done; echo $n; }
# nanoseconds on a CPU: of one thread (its task folder), of the whole process
ns_of() { awk '{print $1}' "$1/schedstat"; }
ns_all() { local n=0; for t in /proc/$ppid/task/*; do n=$((n + $(ns_of "$t"))); done; echo $n; }
per_s() { awk -v n="$1" -v s="$2" 'BEGIN {printf "%.1f", n / s}'; }
pct() { awk -v t="$1" -v s="$2" 'BEGIN {printf "%.4f", 100 * t / 1e9 / s}'; }

# 1. Wake-ups, window shown and quiet.
start "Erstes Bild nach" "${with_bus[@]}" "$exe"
sleep 3
g=$(tid_of gdbus)
g0=$(switches "/proc/$ppid/task/$g/status"); p0=$(process_switches)
sleep "$secs"
g1=$(switches "/proc/$ppid/task/$g/status"); p1=$(process_switches)
stop
bus_wakeups=$((g1 - g0)); bus_process=$(per_s $((p1 - p0)) "$secs")
start "Erstes Bild nach" "${no_bus[@]}" "$exe"
sleep 3
p0=$(process_switches); sleep "$secs"; p1=$(process_switches)
stop
nobus_process=$(per_s $((p1 - p0)) "$secs")

# 2. Hidden: to the tray, and minimised without a bus.
start "Im Infobereich angezeigt" "${with_bus[@]}" "$exe" --hidden
sleep 3
g=$(tid_of gdbus)
t0=$(ns_all); b0=$(ns_of "/proc/$ppid/task/$g"); m0=$(ns_of "/proc/$ppid/task/$ppid"); s0=$(date +%s%N)
sleep "$secs"
t1=$(ns_all); b1=$(ns_of "/proc/$ppid/task/$g"); m1=$(ns_of "/proc/$ppid/task/$ppid"); s1=$(date +%s%N)
stop
span=$(awk -v a="$s0" -v b="$s1" 'BEGIN {print (b - a) / 1e9}')
hidden_tray=$(pct $((t1 - t0)) "$span"); hidden_bus_thread=$(pct $((b1 - b0)) "$span")
hidden_main=$(pct $((m1 - m0)) "$span")
start "Erstes Bild nach" "${no_bus[@]}" "$exe"
wid=$(xdotool search --name '^Brimwall$' | head -n 1)
xdotool windowminimize --sync "$wid"; sleep 3
t0=$(ns_all); m0=$(ns_of "/proc/$ppid/task/$ppid"); s0=$(date +%s%N)
sleep "$secs"
t1=$(ns_all); m1=$(ns_of "/proc/$ppid/task/$ppid"); s1=$(date +%s%N)
stop
span=$(awk -v a="$s0" -v b="$s1" 'BEGIN {print (b - a) / 1e9}')
minimised=$(pct $((t1 - t0)) "$span"); minimised_main=$(pct $((m1 - m0)) "$span")

echo "sound server: $kind; quiet intervals of ${secs} s"
echo "wake-ups of the bus thread, window shown: $bus_wakeups in ${secs} s;" \
     "voluntary switches per second of the whole program: on the bus with a tray $bus_process, without a bus $nobus_process"
echo "CPU, % of one core: hidden to the tray $hidden_tray (main thread $hidden_main, bus thread $hidden_bus_thread);" \
     "minimised without a bus $minimised (main thread $minimised_main)"
