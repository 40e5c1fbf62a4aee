#!/usr/bin/env bash
# Every test: installs packages, builds, runs the suite, then the core again
# under AddressSanitizer/UndefinedBehaviorSanitizer, then short fuzz runs.
# How long one test may run is set once, in tests/CMakeLists.txt
# (OMBRIX_TEST_TIMEOUT, longer for the sanitizer build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
SUMMARY=$(mktemp)
trap 'rm -f "$SUMMARY"' EXIT
# Runs CTest in a build folder and keeps its summary line for the total.
run_ctest() {
  ctest --test-dir "$@" | tee -a "$SUMMARY"
}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== build and test ($(date +%T)) =="
cmake -S . -B build -G Ninja -DTESTS=ON -DGUI=ON >/dev/null
cmake --build build -j"$JOBS"
run_ctest build --output-on-failure -j"$JOBS"

echo "== core under AddressSanitizer and UndefinedBehaviorSanitizer ($(date +%T)) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DGUI=OFF -DTESTS=ON >/dev/null
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan --output-on-failure -j"$JOBS"

echo "== fuzz targets (bounded runs) ($(date +%T)) =="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFUZZ=ON -DGUI=OFF -DTESTS=OFF -DTOOLS=OFF >/dev/null
cmake --build build-fuzz -j"$JOBS"
run_ctest build-fuzz --output-on-failure -j"$JOBS" --timeout 300

# One closing line over the three runs.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     END { printf "total: %d passed, %d failed\n", total - failed, failed }' "$SUMMARY"
