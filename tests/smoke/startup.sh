#!/usr/bin/env bash
# End-to-end start of the real program: the simulator listens on a free
# loopback port, the tool starts in a fresh directory whose configuration file
# names it, the pump-address prompt is answered with xdotool, and the main
# window must appear with its title and geometry while the simulator has seen
# the identify request. Both processes are ended by their PIDs.
# Usage: startup.sh SRC_DIR BUILD_DIR   (uses DISPLAY, or starts its own Xvfb)
set -uo pipefail
src=${1:?source dir}
build=${2:?build dir}
sim_bin=$build/zove_sim
tool_bin=$build/vantorix_v3

if [ ! -x "$sim_bin" ]; then
  echo "SKIP: $sim_bin is not built"
  exit 0
fi
if [ ! -x "$tool_bin" ]; then
  echo "FAIL: $tool_bin is not built"
  exit 1
fi
for t in xdotool xwininfo; do
  command -v $t >/dev/null || { echo "FAIL: $t is missing"; exit 1; }
done

. "$src/tests/smoke/lib/common.sh"

start_sim "$sim_bin"
printf 'TCPC_127.0.0.1:%s 4800 8 N 1 38400' "$sim_port" >"$work/vantorix_v3.ini"

(cd "$work" && exec "$tool_bin") >"$work/tool.out" 2>&1 &
tool=$!
answer_prompt

title="Vantorix v3 Oct  9 2024"
main=""
find_main() { main=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1); [ -n "$main" ]; }
wait_for 300 find_main || fail "the main window did not appear"

info=$(xwininfo -id "$main")
value() { echo "$info" | sed -n "s/^ *$1: *\(-\?[0-9]*\).*/\1/p"; }
name=$(xdotool getwindowname "$main")
[ "$name" = "$title" ] || fail "title is '$name'"
x=$(value "Absolute upper-left X"); y=$(value "Absolute upper-left Y")
w=$(value "Width"); h=$(value "Height")
[ "$x $y $w $h" = "273 197 996 615" ] || fail "geometry is ${w}x${h} at $x,$y"

# The start-up identification reached the simulator (it runs before the
# window is shown, so the trace has it by now; allow for file buffering).
wait_for 50 grep -q "identify addr=1" "$work/trace.log" || fail "no identify request in the simulator's trace"

echo "PASS: main window '$title' ${w}x${h} at $x,$y; identify request traced"
exit 0
