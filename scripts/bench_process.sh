#!/usr/bin/env bash
# Whole-process figures of the running program, for scripts/bench.sh: the
# program is started against the simulator (emulating the byte time of a
# 4800 baud line) on an X server of its own, and measured from outside:
#   * start-up: from the answered pump-address prompt to the main window on
#     the screen, against the wire time of what the start-up exchanged;
#   * resident memory after start-up;
#   * CPU share over 10 s idle on the "Main" tab and on the "Load" tab.
# Prints one JSON object in Google Benchmark's layout (rows as counters
# "<row>:value", "<row>:ref", "<row>:goal_*").
#   scripts/bench_process.sh [BUILD_DIR]     (default build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd) || exit 1
IDLE_S=${VX_IDLE_SECONDS:-10}
. scripts/xvfb.sh
start_xvfb || exit 1
work=$(mktemp -d)
sim=""; tool=""
cleanup() {
  [ -n "$tool" ] && kill "$tool" 2>/dev/null && wait "$tool" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
  kill "$XVFB_PID" 2>/dev/null
  return 0
}
trap cleanup EXIT
ms() { date +%s%3N; }

"$build/zove_sim" --tcp-listen 0 --baud-emulation 4800 --trace "$work/trace" >"$work/sim.out" 2>&1 &
sim=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/sim.out" | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the simulator did not start" >&2; exit 1; }
printf 'TCPC_127.0.0.1:%s 4800 8 N 1 38400' "$port" >"$work/vantorix_v3.ini"

(cd "$work" && exec "$build/vantorix_v3") >"$work/tool.out" 2>&1 &
tool=$!
prompt=""
for _ in $(seq 300); do
  prompt=$(xdotool search --onlyvisible --class FLTK 2>/dev/null | head -n1)
  [ -n "$prompt" ] && break
  sleep 0.05
done
[ -n "$prompt" ] || { echo "no prompt" >&2; exit 1; }
: >"$work/trace.before"
cp "$work/trace" "$work/trace.before" 2>/dev/null
t0=$(ms)
xdotool key --window "$prompt" Return 2>/dev/null
main=""
for _ in $(seq 3000); do
  main=$(xdotool search --onlyvisible --name '^Vantorix v3' 2>/dev/null | head -n1)
  [ -n "$main" ] && break
done
t1=$(ms)
[ -n "$main" ] || { echo "no main window" >&2; exit 1; }
# Wire time: every byte the start-up exchanged, 10 bits at 4800 baud.
bytes=$(awk '/ (RX|TX) / { n = 0; for (i = 1; i <= NF; ++i) { if ($i == "RX" || $i == "TX") { for (j = i + 1; j <= NF && $j ~ /^[0-9A-F][0-9A-F]$/; ++j) n++ } } s += n } END { print s + 0 }' "$work/trace")
wire=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b * 10 * 1000 / 4800 }')
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$tool/status")

cpu_ns() { cat /proc/"$tool"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
idle_share() {
  local c0 c1 w0 w1
  c0=$(cpu_ns); w0=$(ms)
  sleep "$IDLE_S"
  c1=$(cpu_ns); w1=$(ms)
  awk -v c="$((c1 - c0))" -v w="$((w1 - w0))" 'BEGIN { printf "%.4f", c / 1e6 / w * 100 }'
}
sleep 1
main_share=$(idle_share)
# The "Load" tab header, as the screenshot script finds it.
xdotool mousemove --window "$main" 405 44 click 1 2>/dev/null
sleep 1
load_share=$(idle_share)

cat <<JSON
{"benchmarks": [{"name": "Process",
  "startup_ms:value": $((t1 - t0)), "startup_ms:ref": $wire, "startup_ms:goal_diff": 150,
  "rss_mb:value": $(awk -v k="$rss_kb" 'BEGIN { printf "%.2f", k / 1024 }'), "rss_mb:goal_max": 20,
  "idle_cpu_main_pct:value": $main_share, "idle_cpu_main_pct:goal_max": 0.3,
  "idle_cpu_load_pct:value": $load_share, "idle_cpu_load_pct:goal_max": 2
}]}
JSON
