#!/usr/bin/env bash
# Thumbnails in the folder browser on loopback: a folder of N (1000) photos
# of SIZE (4 MiB) bytes with Exif thumbnails (sparse files) on
# zelvik-boxsim's web port; the main window opens it in tiles and scrolls to
# the end a screen at a time. Prints the time until the first screen of
# thumbnails shows, the longest stall of the window's thread while
# scrolling, and the bytes the box sent against the folder's size.
# Usage: bench/run-pictures-bench.sh [build-folder] (N=1000, SIZE=4194304).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N=${N:-1000}
SIZE=${SIZE:-4194304}
source bench/lib.sh
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim views_probe >/dev/null
BIN=$(abs_dir "$BUILD")/bin

python3 bench/make_exif_photos.py "$W/box/disk1/photos" "$N" "$SIZE"
echo "photos: $N of $SIZE bytes, $(du -sk "$W/box/disk1/photos" | cut -f1) KiB on disk"
export OMBRIX_BOX_WEB_PORT=$(freeport 127.0.0.198)
start_view_box 127.0.0.198 02:00:5e:10:01:98 --web-port "$OMBRIX_BOX_WEB_PORT"
run_views_probe --pic-bench /disk1/photos 2>"${PROBE_ERR:-$W/probe.err}" | grep '^pictures' ||
  { tail -20 "${PROBE_ERR:-$W/probe.err}"; exit 1; }
sent=$(grep -o 'web: [A-Z]* [^ ]* [0-9]* sent [0-9]*' "$W/box.log" | awk '{s += $NF} END {print s + 0}')
asked=$(grep -c 'web: ' "$W/box.log" || true)
folder=$((N * SIZE))
awk -v s="$sent" -v f="$folder" -v a="$asked" \
  'BEGIN { printf "bytes sent %.0f of folder %.0f (%.3f %%), web requests %d\n", s, f, 100 * s / f, a - 1 }'
