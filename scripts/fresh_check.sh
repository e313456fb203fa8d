#!/usr/bin/env bash
# The new user's first run, on this machine: removes every package the fresh
# Debian 12 image lacks (scripts/strip_to_base.sh), clones the repository's
# committed main into a temporary folder and runs the README's two commands
# there: scripts/test.sh, then scripts/demo.sh on an X server of its own,
# answering the pump-address prompt and checking that the main window opens
# connected to the simulator (the identification is in the simulator's
# trace). Usage: scripts/fresh_check.sh [REVISION]   (default main)
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-main}
work=$(mktemp -d /tmp/fresh_check.XXXXXX)
echo "== fresh clone of $rev into $work/clone"
git clone -q "$repo" "$work/clone" && git -C "$work/clone" checkout -q "$rev" || exit 1
cd "$work/clone" || exit 1
echo "== removing what the base image lacks"
scripts/strip_to_base.sh || exit 1
for p in fluid libfltk1.3-dev libcjson-dev xvfb xdotool; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" &&
    { echo "$p is still installed"; exit 1; }
done
echo "== scripts/test.sh"
scripts/test.sh >"$work/test.log" 2>&1
test_status=$?
tail -n 3 "$work/test.log"
[ $test_status -eq 0 ] || { echo "scripts/test.sh FAILED (log: $work/test.log)"; exit 1; }

echo "== scripts/demo.sh"
. scripts/xvfb.sh
start_xvfb || exit 1
scripts/demo.sh >"$work/demo.log" 2>&1 &
demo=$!
main=""
for _ in $(seq 600); do
  prompt=$(xdotool search --onlyvisible --class FLTK 2>/dev/null | head -n1)
  [ -n "$prompt" ] && break
  sleep 0.1
done
[ -n "$prompt" ] && xdotool key --window "$prompt" Return 2>/dev/null
for _ in $(seq 300); do
  main=$(xdotool search --onlyvisible --name '^Vantorix v3' 2>/dev/null | head -n1)
  [ -n "$main" ] && break
  sleep 0.1
done
ok=1
if [ -n "$main" ]; then
  echo "main window: $(xdotool getwindowname "$main")"
else
  echo "the main window did not open"; ok=0
fi
grep -m1 'identify addr=' build/demo/simulator.log || { echo "the simulator saw no identification"; ok=0; }
grep -A1 -m1 '^At the prompt' "$work/demo.log" | tail -n1
pkill -f "$work/clone/build/vantorix_v3" 2>/dev/null
kill $demo 2>/dev/null; wait $demo 2>/dev/null
[ $ok -eq 1 ] && echo "fresh check passed" || echo "fresh check FAILED (demo log: $work/demo.log)"
[ $ok -eq 1 ]
