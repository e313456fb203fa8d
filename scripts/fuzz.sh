#!/usr/bin/env bash
# Builds the fuzz build (build-fuzz/, clang with libFuzzer, ASan and UBSan)
# and runs fuzz targets, each on its own, starting from the seed corpus in
# fuzz/corpus/<target>/; what a run learns is kept in build-fuzz/fuzz/corpus/.
#   scripts/fuzz.sh [-t SECONDS] [-n RUNS] [TARGET...]
#     -t SECONDS   run each target this long (default 60)
#     -n RUNS      run each target for this many executions instead
#     TARGET       catalog, config, settings_image, replies, sim_line (default: all)
# Prints one line per target (executions, result) and exits non-zero when a
# target found a crash, a leak or a hang; the input that did it is saved in
# build-fuzz/fuzz/artifacts/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=60
runs=""
while getopts "t:n:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) sed -n '2,11p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_TESTS=OFF \
  -DVX_BENCHMARKS=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null || exit 1
cmake --build build-fuzz -j"$(nproc)" --target fuzzers || exit 1

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("${f##*/fuzz_}")
  done
fi

limit=(-max_total_time="$seconds")
[ -n "$runs" ] && limit=(-runs="$runs")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
status=0
for t in "${targets[@]}"; do
  bin=$root/build-fuzz/fuzz/fuzz_$t
  if [ ! -x "$bin" ]; then
    echo "no fuzz target '$t'"
    status=1
    continue
  fi
  work=$root/build-fuzz/fuzz/corpus/$t
  artifacts=$root/build-fuzz/fuzz/artifacts
  mkdir -p "$work" "$artifacts"
  log=$root/build-fuzz/fuzz/$t.log
  "$bin" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t-" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  if [ $rc -eq 0 ]; then
    echo "$t: ${execs:-?} executions, no crash, leak or hang"
  else
    echo "$t: FAILED after ${execs:-?} executions (see $log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz invariant)' "$log" | head -n5
    status=1
  fi
done
exit $status
