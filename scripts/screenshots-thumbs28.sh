#!/usr/bin/env bash
# Pictures of the pictures: tiles and list rows showing photo thumbnails
# (Exif thumbnails, a reduced PNG and a JPEG without thumbnail), the picture
# window with its strip, and the picture window after a picture the box
# would not give, in the three languages. Against zelvik-boxsim's web port
# on loopback.
# Usage: scripts/screenshots-thumbs28.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD=${BUILD:-build}
source bench/lib.sh
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim views_probe >/dev/null
BIN=$(abs_dir "$BUILD")/bin

P=$W/box/disk1/Holiday
python3 bench/make_exif_photos.py "$P" 14 0 "IMG"
ffmpeg -loglevel error -f lavfi -i mandelbrot=size=1280x960 -frames:v 1 "$P/mandelbrot.png"
ffmpeg -loglevel error -f lavfi -i smptehdbars=size=1280x720 -frames:v 1 -q:v 3 "$P/bars.jpg"
ffmpeg -loglevel error -f lavfi -i "life=size=640x480:mold=10:ratio=0.5" -frames:v 1 "$P/life.png"
echo "notes" > "$P/notes.txt"
# A picture the box's web port refuses (it points outside the box).
ln -s /etc/hostname "$P/zz-gone.jpg"
export OMBRIX_BOX_WEB_PORT=$(freeport 127.0.0.199)
start_view_box 127.0.0.199 02:00:5e:10:01:99 --device-name "Living room" --web-port "$OMBRIX_BOX_WEB_PORT"

for lang in en_us zh_cn zh_tw; do
  rm -rf "$W/data/Ombrix/cache"
  PROBE_TIMEOUT=300 run_views_probe --lang $lang --pic-shots "$OUT" --pic-folder /disk1/Holiday \
    >"$W/probe-$lang.log" 2>&1 || { tail -20 "$W/probe-$lang.log"; exit 1; }
  grep '^shot' "$W/probe-$lang.log"
done
