#!/usr/bin/env bash
# Installs what is missing, builds the Release build (build/), the
# sanitizer build (build-asan/) and the fuzz build (build-fuzz/, clang),
# starts its own X server, and runs every test in the first two builds: the
# tests that need no display in parallel, the window tests one at a time;
# then every fuzz target for a short time (VX_FUZZ_SECONDS, 20 s each);
# last the Debian packages: built by scripts/package.sh into dist/, judged by
# lintian (an error or a warning fails) and installed and started by
# tests/smoke/package.sh, three tests. The last line counts every test:
# "Tests: N passed, M failed" (a build that fails counts as one failure).
set -uo pipefail
cd "$(dirname "$0")/.."

passed=0
failed=0
finish() {
  echo "Tests: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
  exit $?
}
build_failed() { echo "$1"; failed=$((failed + 1)); finish; }

scripts/setup.sh || build_failed "Setting up or building the Release build failed."
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON -DVX_BENCHMARKS=OFF >/dev/null ||
  build_failed "Configuring the sanitizer build failed."
cmake --build build-asan -j"$(nproc)" || build_failed "Building the sanitizer build failed."
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_TESTS=OFF \
  -DVX_BENCHMARKS=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null ||
  build_failed "Configuring the fuzz build failed."
cmake --build build-fuzz -j"$(nproc)" --target fuzzers || build_failed "Building the fuzz build failed."

. scripts/xvfb.sh
start_xvfb || build_failed "The X server for the window tests did not start."

log=$(mktemp)
trap 'rm -f "$log"; kill $XVFB_PID 2>/dev/null || true' EXIT
# Runs one label of one build and adds its counts from ctest's summary line
# ("NN% tests passed, F tests failed out of T"); no summary counts as a failure.
run() {
  local dir=$1 label=$2 jobs=$3
  echo "== $dir: tests labelled $label"
  (cd "$dir" && ctest -L "^$label\$" -j"$jobs" --output-on-failure --timeout 300) 2>&1 | tee "$log"
  local summary total bad
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)
  if [ -z "$summary" ]; then
    echo "ctest printed no summary for $dir ($label)"
    failed=$((failed + 1))
    return
  fi
  bad=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  total=$(echo "$summary" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  failed=$((failed + bad))
  passed=$((passed + total - bad))
}
JOBS=$(nproc)
run build nodisplay "$JOBS"
run build display 1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run build-asan nodisplay "$JOBS"
# The program keeps its windows and catalog until exit by design, and the X
# libraries keep their own caches: leak reports there say nothing.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run build-asan display 1
# Each fuzz target runs alone in its process; the tests set their own
# sanitizer options.
run build-fuzz fuzz "$JOBS"

# One step of the packages counts as one test.
step() {
  local what=$1; shift
  echo "== $what"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "$what failed"
    failed=$((failed + 1))
    return 1
  fi
}
build_packages() {
  scripts/package.sh >"$log" 2>&1 && tail -n 8 "$log" && return 0
  tail -n 60 "$log"
  return 1
}
if step "Debian packages: scripts/package.sh" build_packages; then
  step "lintian on the packages" lintian --fail-on error,warning --display-info dist/*.changes
  step "the packages installed and started" bash tests/smoke/package.sh "$PWD" "$PWD/dist"
fi

finish
