#!/usr/bin/env bash
# Measures the window and prints its figures (not a test; the numbers vary
# with the machine's load):
#   1. time from start to the first frame ("Erstes Bild nach" in the log),
#      median of 5 starts, on the software renderer and on the default one;
#   2. CPU of the whole program (% of one core) while a foreign player plays
#      through the limiter: the engine alone (the test driver: the start-up
#      without a window), then the window idle focused, unfocused, minimised,
#      and the compact strip;
#   3. resident memory of the running program;
#   4. frame pacing: frames per second focused, unfocused and minimised,
#      counted where frames are shown by a preloaded counter (present_count.c).
#   bench/gui/measure.sh [BUILD_DIR] [pulseaudio|pipewire] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
kind=${2:-pulseaudio}
secs=${3:-8}
exe=$build/app/brimwall
probe=$build/tests/audio/bw_probe
driver=$build/tests/audio/bw_audio_driver
for f in "$exe" "$probe" "$driver"; do
  [ -x "$f" ] || { echo "measure.sh: build $f first" >&2; exit 1; }
done

wm=1
source "$root/bench/gui/session.sh"
hz=$(getconf CLK_TCK)

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "nan"}'; }
cpu_ticks() { awk '{print $14 + $15}' "$1"; }
percent() { awk -v t="$1" -v hz="$hz" -v ns="$2" 'BEGIN {printf "%.2f", 100 * t / hz / (ns / 1e9)}'; }
# cpu PID SECONDS: % of one core over that time, of the whole process; the
# share of its main thread (the window's loop and drawing) goes to $main_thread
cpu() {
  local t0 t1 m0 m1 s0 s1
  t0=$(cpu_ticks "/proc/$1/stat"); m0=$(cpu_ticks "/proc/$1/task/$1/stat"); s0=$(date +%s%N)
  sleep "$2"
  t1=$(cpu_ticks "/proc/$1/stat"); m1=$(cpu_ticks "/proc/$1/task/$1/stat"); s1=$(date +%s%N)
  main_thread=$(percent "$((m1 - m0))" "$((s1 - s0))")
  percent "$((t1 - t0))" "$((s1 - s0))" > "$work/cpu"
}
# start_program ARGS...: the program in the background with the settings of a
# first start (nothing a run before stored, such as the compact view), waits
# for its first frame
start_program() {
  rm -f "$log" "$XDG_CONFIG_HOME"/Brimwall/settings.dat*
  "$exe" "$@" > "$work/program.out" 2>&1 &
  ppid=$!
  for _ in $(seq 1000); do grep -q "Erstes Bild nach" "$log" 2>/dev/null && return 0; sleep 0.01; done
  echo "measure.sh: no first frame" >&2; cat "$log" >&2; exit 1
}
stop_program() { kill -TERM "$ppid"; wait "$ppid" || true; }
first_frame_ms() { sed -n 's/.*Erstes Bild nach \([0-9]*\) ms.*/\1/p' "$log"; }

# 1. First frame.
soft=(); accel=()
for _ in 1 2 3 4 5; do
  SDL_RENDER_DRIVER=software start_program; soft+=("$(first_frame_ms)"); stop_program
  start_program; accel+=("$(first_frame_ms)"); renderer=$(sed -n 's/.*Video: \(.*\)/\1/p' "$log"); stop_program
done

# 2. CPU while a player plays through the limiter.
"$probe" play ForeignPlayer 0.3 & pids+=("$!")
rm -f "$work/cmd"; mkfifo "$work/cmd"; exec 3<>"$work/cmd"
"$driver" < "$work/cmd" > "$work/driver.out" &
dpid=$!
for _ in $(seq 500); do grep -q ready "$work/driver.out" 2>/dev/null && break; sleep 0.02; done
sleep 2
cpu "$dpid" "$secs"; engine=$(cat "$work/cpu")
echo quit >&3; wait "$dpid" || true; exec 3>&-

# A window that covers ours takes the focus for the unfocused figures.
cover() {
  xmessage -name cover -geometry 1900x1000+0+0 cover >/dev/null 2>&1 & cpid=$!; pids+=("$cpid")
  for _ in $(seq 300); do xdotool search --name '^cover$' >/dev/null 2>&1 && break; sleep 0.01; done
  xdotool windowactivate --sync "$(xdotool search --name '^cover$' | head -n 1)" >/dev/null 2>&1
  sleep 0.5
}
uncover() { kill "$cpid" 2>/dev/null || true; wait "$cpid" 2>/dev/null || true; }

start_program
wid=$(xdotool search --name '^Brimwall$' | head -n 1)
xdotool windowactivate --sync "$wid" >/dev/null 2>&1; sleep 2
cpu "$ppid" "$secs"; focused=$(cat "$work/cpu"); main_focused=$main_thread
rss=$(awk '/VmRSS/ {print $2}' "/proc/$ppid/status")
cover; cpu "$ppid" "$secs"; unfocused=$(cat "$work/cpu"); main_unfocused=$main_thread; uncover
xdotool windowminimize --sync "$wid"; sleep 1
cpu "$ppid" "$secs"; hidden=$(cat "$work/cpu"); main_hidden=$main_thread
stop_program
start_program --compact; sleep 2
cpu "$ppid" "$secs"; compact=$(cat "$work/cpu"); main_compact=$main_thread
stop_program

# 4. Frames per second, counted.
count() { cat "$work/frames" 2>/dev/null || echo 0; }
fps() {  # fps SECONDS
  local c0 c1 s0 s1
  c0=$(count); s0=$(date +%s%N); sleep "$1"; c1=$(count); s1=$(date +%s%N)
  awk -v c="$((c1 - c0))" -v ns="$((s1 - s0))" 'BEGIN {printf "%.1f", c / (ns / 1e9)}'
}
BW_PRESENT_COUNT=$work/frames LD_PRELOAD=$work/present_count.so start_program
wid=$(xdotool search --name '^Brimwall$' | head -n 1)
xdotool windowactivate --sync "$wid" >/dev/null 2>&1; sleep 1
fps_focused=$(fps 4)
cover; fps_unfocused=$(fps 4); uncover
xdotool windowminimize --sync "$wid"; sleep 1
fps_hidden=$(fps 4)
stop_program

above() { awk -v a="$1" -v b="$engine" 'BEGIN {printf "%+.2f", a - b}'; }
echo "sound server: $kind; renderer: $renderer"
echo "first frame (median of 5): software renderer $(printf '%s\n' "${soft[@]}" | median) ms" \
     "(${soft[*]}), default renderer $(printf '%s\n' "${accel[@]}" | median) ms (${accel[*]})"
echo "CPU with a player playing, % of one core over ${secs} s: engine alone $engine;" \
     "window focused $focused ($(above "$focused")), unfocused $unfocused ($(above "$unfocused"))," \
     "minimised $hidden ($(above "$hidden")); compact strip $compact ($(above "$compact"))"
echo "of that the main thread (window loop, interface, drawing): focused $main_focused, unfocused $main_unfocused," \
     "minimised $main_hidden, compact strip $main_compact"
echo "resident memory of the program: $((rss / 1024)) MiB ($rss kB)"
echo "frames per second: focused $fps_focused, unfocused $fps_unfocused, minimised $fps_hidden" \
     "(a frame that would change nothing is not shown, so a steady picture counts fewer)"
