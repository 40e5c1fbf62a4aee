#!/usr/bin/env bash
# Runs the suites most exposed to timing (transfers, streams, tunnels,
# discovery, the facade, the command line against a restarted box) again
# and again, two tests at a time, in the normal and the sanitizer build,
# stopping a test at its first failure. Shows whether a test fails by
# chance under load.
#   scripts/repeat-tests.sh [REPEATS]      (default 20)
# BUILDS="build build-asan" picks the build folders, JOBS the parallel tests,
# NO_BUILD=1 runs what is built; SUITES is a label pattern (layer or program).
set -euo pipefail
cd "$(dirname "$0")/.."

REPEATS=${1:-20}
JOBS=${JOBS:-2}
BUILDS=${BUILDS:-build build-asan}
SUITES=${SUITES:-^(transfers|facade|cli)$|stream_transfer|discovery|tunnel}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

status=0
for dir in $BUILDS; do
  sanitize=OFF
  [[ $dir == *asan* ]] && sanitize=ON
  if [[ -z ${NO_BUILD:-} ]]; then
    if [[ $sanitize == ON ]]; then
      cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DGUI=OFF -DTESTS=ON >/dev/null
    else
      cmake -S . -B "$dir" -G Ninja -DTESTS=ON >/dev/null
    fi
    cmake --build "$dir" -j"$JOBS"
  fi
  echo "== $dir: $REPEATS repetitions of the labels '$SUITES', $JOBS at a time ($(date +%T)) =="
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "$dir" -L "$SUITES" -j"$JOBS" --repeat until-fail:"$REPEATS" --output-on-failure; then
    status=1
  fi
done
exit $status
