# What the smoke tests share; sourced with $src set to the source folder.
# A temporary work folder, the simulator ($sim) and the tool ($tool) they
# start ended on exit, an X server when none is there, the waits, and the
# first steps every start goes through.
work=$(mktemp -d)
sim=""
tool=""
cleanup() {
  [ -n "$tool" ] && kill "$tool" 2>/dev/null && wait "$tool" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  return 0
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  . "$src/scripts/xvfb.sh"
  start_xvfb || { echo "FAIL: no X server"; exit 1; }
  trap cleanup EXIT  # start_xvfb set its own trap
fi

fail() {
  echo "FAIL: $*"
  for f in sim.out tool.out; do
    [ -f "$work/$f" ] && { echo "--- $f"; tail -n 30 "$work/$f"; }
  done
  exit 1
}

# Waits up to $1 tenths of a second for the command in the remaining
# arguments to succeed.
wait_for() {
  local n=$1; shift
  for _ in $(seq "$n"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Starts the simulator program $1 on a free loopback port, its trace in
# $work/trace.log; sets $sim_port.
start_sim() {
  "$1" --tcp-listen 0 --trace "$work/trace.log" >"$work/sim.out" 2>&1 &
  sim=$!
  reported_port() { sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/sim.out" | head -n1; }
  has_port() { [ -n "$(reported_port)" ]; }
  wait_for 100 has_port || fail "the simulator $1 did not report its port"
  sim_port=$(reported_port)
}

# The pump-address prompt is the only window shown before the main window:
# it is answered with Return (without a window manager keys go to the window
# under the pointer).
answer_prompt() {
  local prompt=""
  find_prompt() { prompt=$(xdotool search --onlyvisible --class FLTK 2>/dev/null | head -n1); [ -n "$prompt" ]; }
  wait_for 200 find_prompt || fail "the pump-address prompt did not appear"
  xdotool mousemove --window "$prompt" 20 20 2>/dev/null
  xdotool key --window "$prompt" Return 2>/dev/null
}
