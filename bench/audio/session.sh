# The harness of the sound benchmarks (compare.sh, glitch.sh), sourced with
# $root, $driver and $me (the script's name for messages) set:
#   - a work folder and everything started, ended at exit ($pids, $busy; a
#     private server that is up, $server_up);
#   - CORES: everything started through "${on[@]}" runs on these cores only,
#     so the setups and the load share them; BUSY=1: one endless loop at
#     normal priority on every core (of CORES, or all) for the whole run;
#   - the driver (the program's start-up path without the window), reading
#     its commands from a FIFO held open on fd 3.
work=$(mktemp -d)
pids=()
busy=()
server_up=0
cleanup() {
  for p in "${pids[@]}" "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ $server_up = 1 ]; then eval "$("$root/tests/audio/server/stop.sh")"; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config
cores=${CORES:-}
on=()
[ -n "$cores" ] && on=(taskset -c "$cores")
if [ "${BUSY:-0}" = 1 ]; then
  for c in $(if [ -n "$cores" ]; then echo "${cores//,/ }"; else seq 0 $(($(nproc) - 1)); fi); do
    taskset -c "$c" yes > /dev/null &
    busy+=("$!")
  done
fi

server_start() {
  eval "$("${on[@]}" "$root/tests/audio/server/start.sh" "$1" 2>/dev/null)"
  server_up=1
  server_pids=$(awk '$2 != "dbus-daemon" {print $1}' "$SOUND_SANDBOX_DIR/pids" | tr '\n' ' ')
}
server_stop() { eval "$("$root/tests/audio/server/stop.sh")"; server_up=0; }

# Starts the driver with "$@" ($dpid) and waits for its "ready".
driver_launch() {
  rm -f "$work/cmd"; mkfifo "$work/cmd"; exec 3<>"$work/cmd"
  : > "$work/driver.out"
  "${on[@]}" "$driver" "$@" < "$work/cmd" > "$work/driver.out" &
  dpid=$!; pids+=("$dpid")
  for _ in $(seq 500); do grep -q ready "$work/driver.out" 2>/dev/null && return 0; sleep 0.02; done
  echo "$me: the driver did not start" >&2; exit 1
}
# Waits until the driver's status shows TEXT (e.g. "active=1").
driver_wait() {
  for _ in $(seq 200); do
    echo status >&3; sleep 0.05
    tail -n 1 "$work/driver.out" | grep -q "$1" && return 0
  done
  echo "$me: the driver's status never showed $1" >&2; exit 1
}
# Starts the driver and waits until the limiter is up.
driver_start() { driver_launch "$@"; driver_wait "active=1"; }
driver_stop() { echo quit >&3; wait "$dpid" || true; exec 3>&-; }
# The engine's counters: "dropped=B drop_events=N underflows=N".
driver_stats() {
  echo stats >&3
  for _ in $(seq 100); do
    tail -n 1 "$work/driver.out" | grep -q "^dropped=" && { tail -n 1 "$work/driver.out"; return 0; }
    sleep 0.02
  done
  echo "$me: the driver gave no counters" >&2; exit 1
}
