#!/usr/bin/env bash
# Pictures of the main window against zelvik-boxsim on loopback: the root,
# a folder of mixed types in list and tile layout, the right-click menu, a
# rename, search results, the empty folder, a folder of two pages, short
# names in the breadcrumb, an unreadable folder, keyboard focus on the
# toolbar, the account menu, the box switched off, the transfers tab (empty
# and with rows in each state), the upload panel with its tree, the copy, move
# and busy windows and the delete question, the questions before quitting or
# logging out while transfers run, the skipped-files toast, in the three
# languages.
# Usage: scripts/screenshots-main.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD=${BUILD:-build}
source bench/lib.sh
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim views_probe >/dev/null
BIN=$(abs_dir "$BUILD")/bin

M=$W/box/disk1/mixed
mkdir -p "$M/Photos" "$M/Projects" "$M/Music" "$W/box/disk1/empty" "$W/box/disk2" "$W/box/disk1/big" \
  "$W/box/disk1/docs/videos/a"
for i in $(seq -w 1 450); do : > "$W/box/disk1/big/file-$i.txt"; done
for f in report.docx report.pdf notes.txt song.mp3 clip.mp4 holiday.jpg budget.xlsx slides.pptx archive.zip \
         app.apk data.tar.gz scan.bmp "A rather long file name that does not fit in one column.txt"; do
  head -c $((RANDOM * 37 + 1000)) /dev/urandom > "$M/$f"
done
echo report > "$M/Projects/report-2026.txt"
start_view_box 127.0.0.190 02:00:5e:10:01:90 --device-name "Living room" --fw-version V2.4.1 --model Z5
BOX_PID=${PIDS[-1]}  # stopped for a while: the box switched off

for lang in en_us zh_cn zh_tw; do
  PROBE_TIMEOUT=300 run_views_probe --lang $lang --shots "$OUT" --box-pid "$BOX_PID" >"$W/probe-$lang.log" 2>&1 ||
    { kill -CONT "$BOX_PID" 2>/dev/null; tail -20 "$W/probe-$lang.log"; exit 1; }
  grep '^shot' "$W/probe-$lang.log"
done
