#!/usr/bin/env bash
# Folder browser benchmark on loopback: the main window opens folders of
# 10,000 and 100,000 entries from zelvik-boxsim and scrolls each to the end.
# Prints, per folder: entries, pages, time from a page's arrival on the UI
# thread to the first paint, the longest UI-thread stall (5 ms timer probe)
# while opening and overall, the same probe over an idle second (what the
# machine's load alone costs), and resident memory before and after.
# A transfers row: TRANS (10000) paused downloads in the queue (the real
# download manager and its SQLite file), the transfers tab opened, refreshed
# five times and scrolled to the end; the longest stall and busy time of the
# window's thread in each step (goal: under 50 ms).
# A last row runs the window against the same box answering every command
# LATE_MS late (8000): the longest time the window's thread waited without
# processing events (goal: under 100 ms), its longest stall less the time it
# waited for a CPU, and how long quitting took (goal: under 3 s).
# Usage: bench/run-views-bench.sh [build-folder] (SIZES="10000 100000", TRANS=10000,
# LAYOUT=list|tiles, PROBE_ERR=file for the probe's log).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SIZES=${SIZES:-"10000 100000"}
LAYOUT=${LAYOUT:-list}
source bench/lib.sh
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim views_probe >/dev/null
BIN=$(abs_dir "$BUILD")/bin

FOLDERS=
for n in $SIZES; do
  mkdir -p "$W/box/disk1/f$n"
  python3 - "$W/box/disk1/f$n" "$n" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    open(os.path.join(d, "entry-%06d.txt" % i), "w").close()
PY
  FOLDERS=${FOLDERS:+$FOLDERS,}/disk1/f$n
done
mkdir -p "$W/box/disk1/late" && echo late > "$W/box/disk1/late/note.txt"
start_view_box 127.0.0.191 02:00:5e:10:01:91 --delay-file "$W/delay"
run_views_probe --bench "$FOLDERS" --layout "$LAYOUT" 2>"${PROBE_ERR:-$W/probe.err}" | grep '^folder' ||
  { tail -20 "${PROBE_ERR:-$W/probe.err}"; exit 1; }
mkdir -p "$W/dl"
run_views_probe --trans "${TRANS:-10000}" --trans-dir "$W/dl" 2>>"${PROBE_ERR:-$W/probe.err}" | grep '^transfers' ||
  { tail -20 "${PROBE_ERR:-$W/probe.err}"; exit 1; }
run_views_probe --late "$W/delay" --late-ms "${LATE_MS:-8000}" --late-folder /disk1/late \
  2>>"${PROBE_ERR:-$W/probe.err}" | grep '^late-box' || { tail -20 "${PROBE_ERR:-$W/probe.err}"; exit 1; }
