# Sourced by the window's figure scripts (bench/gui/measure.sh and others):
# a private sound server of kind $kind, an Xvfb at 1920x1080 (with openbox
# when $wm is 1), a scratch folder $work with the frame counter
# $work/present_count.so built in it, and a private XDG_CONFIG_HOME and HOME;
# $log is the program's log. Background processes go into the array pids;
# everything is stopped and removed when the script exits.
# Needs: root (the repository), kind; optional: wm.
work=$(mktemp -d)
pids=()
bw_session_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${SOUND_SANDBOX_DIR:-}" ] && eval "$("$root/tests/audio/server/stop.sh")"
  rm -rf "$work"
}
trap bw_session_cleanup EXIT

cc -shared -fPIC -O2 -o "$work/present_count.so" "$root/bench/gui/present_count.c" -ldl
eval "$("$root/tests/audio/server/start.sh" "$kind" 2>/dev/null)"
Xvfb -displayfd 6 -screen 0 1920x1080x24 -nolisten tcp -noreset 6>"$work/display" 2>/dev/null &
pids+=("$!")
for _ in $(seq 500); do [ -s "$work/display" ] && break; sleep 0.01; done
export DISPLAY=":$(head -n 1 "$work/display")"
if [ "${wm:-0}" = 1 ]; then
  openbox --sm-disable >/dev/null 2>&1 & pids+=("$!")
  for _ in $(seq 500); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.01; done
fi
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$XDG_CONFIG_HOME" "$HOME"
log=$XDG_CONFIG_HOME/Brimwall/Brimwall.log
