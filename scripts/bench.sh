#!/usr/bin/env bash
# Builds the Release benchmarks and prints one table: every figure beside its
# reference measured in the same run (a bare loop, the line's physical limit
# or the deadline sum), their ratio and difference, and the goal.
#
# A benchmark reports its rows as counters named "<row>:value", "<row>:ref"
# and optionally "<row>:goal_ratio" (value/ref at most), "<row>:goal_diff"
# (value - ref at most) or "<row>:goal_max" (value at most). A zero value
# against a zero reference has the ratio 1. Whole-process figures (idle CPU, start-up, memory)
# come from scripts/bench_process.sh in the same format.
#   scripts/bench.sh [BENCHMARK_FILTER]
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --no-build || exit 1
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVX_TESTS=OFF -DVX_BENCHMARKS=ON >/dev/null || exit 1
cmake --build build-bench -j"$(nproc)" >/dev/null || exit 1
# bench_load drives the real main window: the programs get an X server.
. scripts/xvfb.sh
start_xvfb || exit 1
out=$(mktemp -d)
trap 'rm -rf "$out"; kill $XVFB_PID 2>/dev/null || true' EXIT
filter=${1:-.}
for b in build-bench/benchmarks/bench_*; do
  [ -x "$b" ] || continue
  n=$(basename "$b")
  echo "running $n ..." >&2
  # The figures go to a file of their own: what a benchmark prints on its
  # way (a summary line, the tool's log) must not spoil them.
  "$b" --benchmark_filter="$filter" --benchmark_out="$out/$n.json" --benchmark_out_format=json \
    >"$out/$n.out" 2>"$out/$n.err" ||
    echo "$n failed: $(tail -n 3 "$out/$n.err")" >&2
done
if [ -x scripts/bench_process.sh ] && [ "$filter" = . ]; then
  echo "running the program itself ..." >&2
  scripts/bench_process.sh build-bench >"$out/process.json" 2>"$out/process.err" ||
    echo "process figures failed: $(tail -n 3 "$out/process.err")" >&2
fi
python3 - "$out" <<'PY'
import json, os, sys
rows = []
for f in sorted(os.listdir(sys.argv[1])):
    if not f.endswith('.json'):
        continue
    try:
        data = json.load(open(os.path.join(sys.argv[1], f)))
    except ValueError:
        print('%s: unreadable, its figures are missing' % f, file=sys.stderr)
        continue
    for b in data.get('benchmarks', []):
        name = b['name'].split('/')[0].replace('BM_', '')
        figs = {}
        for k, v in b.items():
            if ':' in k:
                row, kind = k.rsplit(':', 1)
                figs.setdefault(row, {})[kind] = v
        for row, d in figs.items():
            if 'value' in d:
                rows.append((name + ' ' + row, d))
print('%-52s %12s %12s %8s %10s  %s' % ('figure', 'value', 'reference', 'ratio', 'diff', 'goal'))
for name, d in rows:
    v, r = d['value'], d.get('ref')
    # A zero reference (an idle share, say) with a zero value is equal to it.
    q = None
    if r:
        q = v / r
    elif r is not None:
        q = 1.0 if v == 0 else float('inf')
    ratio = '%8.3f' % q if q is not None else '%8s' % '-'
    diff = '%10.3f' % (v - r) if r is not None else '%10s' % '-'
    goal = ''
    if 'goal_ratio' in d and q is not None:
        goal = 'ratio <= %g: %s' % (d['goal_ratio'], 'met' if q <= d['goal_ratio'] else 'NOT MET')
    elif 'goal_diff' in d and r is not None:
        goal = 'diff <= %g: %s' % (d['goal_diff'], 'met' if v - r <= d['goal_diff'] else 'NOT MET')
    elif 'goal_max' in d:
        goal = 'value <= %g: %s' % (d['goal_max'], 'met' if v <= d['goal_max'] else 'NOT MET')
    rr = '%12.4f' % r if r is not None else '%12s' % '-'
    print('%-52s %12.4f %s %s %s  %s' % (name, v, rr, ratio, diff, goal))
PY
