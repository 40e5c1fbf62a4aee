#!/usr/bin/env bash
# Every test: installs packages, builds, runs the suite, then the core again
# under AddressSanitizer/UndefinedBehaviorSanitizer, then short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== build and test ($(date +%T)) =="
cmake -S . -B build -G Ninja -DTESTS=ON -DGUI=ON >/dev/null
cmake --build build -j"$JOBS"
ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 600

echo "== core under AddressSanitizer and UndefinedBehaviorSanitizer ($(date +%T)) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DGUI=OFF -DTESTS=ON >/dev/null
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$JOBS" --timeout 900

echo "== fuzz targets (bounded runs) ($(date +%T)) =="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFUZZ=ON -DGUI=OFF -DTESTS=OFF -DTOOLS=OFF >/dev/null
cmake --build build-fuzz -j"$JOBS"
ctest --test-dir build-fuzz --output-on-failure -j"$JOBS" --timeout 300
