#!/usr/bin/env bash
# Whole-process figures of the running program, for scripts/bench.sh: the
# program is started against the simulator (emulating the byte time of a
# 4800 baud line) on an X server of its own, and measured from outside:
#   * start-up: from the answered pump-address prompt to the main window on
#     the screen, against the wire time of what the start-up exchanged;
#   * resident memory after start-up, against a bare toolkit window
#     (benchmarks/bare_window) started the same way;
#   * CPU share over 10 s idle on the "Main" tab, against the bare window
#     idle; on the "Load" tab watching an idle pump, and watching a test
#     filling (started with "Load Volume", the chart drawing every sample),
#     each against the bare window woken by a timer at the status monitor's
#     pace; each pair measured over the same seconds.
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
sim=""; tool=""; bare=""
cleanup() {
  [ -n "$tool" ] && kill "$tool" 2>/dev/null && wait "$tool" 2>/dev/null
  [ -n "$bare" ] && kill "$bare" 2>/dev/null && wait "$bare" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
  kill "$XVFB_PID" 2>/dev/null
  return 0
}
trap cleanup EXIT
ms() { date +%s%3N; }
# The status monitor's timer period, from its one definition.
period=$(sed -n 's/.*MONITOR_PERIOD_S *= *\([0-9.]*\);.*/\1/p' workflow/monitor.h)
[ -n "$period" ] || { echo "no MONITOR_PERIOD_S in workflow/monitor.h" >&2; exit 1; }
# Starts the bare window (with a timer of $1 seconds, or none) and waits
# until it is on the screen.
start_bare() {
  "$build/benchmarks/bare_window" "$@" >/dev/null 2>&1 &
  bare=$!
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "^bare window\$" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "the bare window did not show" >&2
  exit 1
}
stop_bare() { kill "$bare" 2>/dev/null; wait "$bare" 2>/dev/null; bare=""; }
rss_mb() { awk '/^VmRSS:/ { printf "%.2f", $2 / 1024 }' "/proc/$1/status"; }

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
rss=$(rss_mb "$tool")
start_bare
bare_rss=$(rss_mb "$bare")

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
share() { awk -v c="$1" -v w="$2" 'BEGIN { printf "%.4f", c / 1e6 / w * 100 }'; }
# The CPU shares of the tool and of the bare window over the same seconds:
# sets ours and ref.
idle_shares() {
  local a0 a1 b0 b1 w0 w1
  a0=$(cpu_ns "$tool"); b0=$(cpu_ns "$bare"); w0=$(ms)
  sleep "$IDLE_S"
  a1=$(cpu_ns "$tool"); b1=$(cpu_ns "$bare"); w1=$(ms)
  ours=$(share $((a1 - a0)) $((w1 - w0)))
  ref=$(share $((b1 - b0)) $((w1 - w0)))
}
sleep 1
idle_shares
main_share=$ours; main_ref=$ref
stop_bare
# The "Load" tab header, as the screenshot script finds it.
xdotool mousemove --window "$main" 405 44 click 1 2>/dev/null
start_bare "$period"
sleep 1
idle_shares
load_share=$ours; load_ref=$ref
# A test filling of 999 l on side A, nozzle 1 (the simulator counts 0.50 l
# a status request: minutes of "Loading"); its "Ok" is answered with Return.
xdotool mousemove --window "$main" 200 76 click 1 2>/dev/null
xdotool type --window "$main" 999 2>/dev/null
xdotool mousemove --window "$main" 305 76 click 1 2>/dev/null
sleep 1
xdotool key Return 2>/dev/null
sleep 1
grep -q '(start) -> done' "$work/trace" || { echo "the test filling did not start" >&2; exit 1; }
idle_shares
fill_share=$ours; fill_ref=$ref

cat <<JSON
{"benchmarks": [{"name": "Process",
  "startup_ms:value": $((t1 - t0)), "startup_ms:ref": $wire, "startup_ms:goal_diff": 150,
  "rss_mb:value": $rss, "rss_mb:ref": $bare_rss, "rss_mb:goal_max": 20,
  "idle_cpu_main_pct:value": $main_share, "idle_cpu_main_pct:ref": $main_ref, "idle_cpu_main_pct:goal_max": 0.3,
  "idle_cpu_load_pct:value": $load_share, "idle_cpu_load_pct:ref": $load_ref, "idle_cpu_load_pct:goal_max": 0.5,
  "filling_cpu_load_pct:value": $fill_share, "filling_cpu_load_pct:ref": $fill_ref, "filling_cpu_load_pct:goal_max": 1
}]}
JSON
