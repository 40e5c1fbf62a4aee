#!/usr/bin/env bash
# Pictures of the video player on a virtual X screen with Mesa's software
# OpenGL, playing a generated video from zelvik-boxsim's web port: playing
# (a decoded frame, a tooltip in the language), its volume popup, the
# window over the whole screen and a file that cannot play, in the three
# languages.
# Usage: scripts/screenshots-player28.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD=${BUILD:-build}
source bench/lib.sh
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim player_probe >/dev/null
BIN=$(abs_dir "$BUILD")/bin

mkdir -p "$W/box/media"
ffmpeg -v error -y -f lavfi -i testsrc2=duration=20:size=640x360:rate=25 -f lavfi -i sine=frequency=440:duration=20 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart -shortest "$W/box/media/示例视频.mp4"
ADDR=127.0.0.198
start_box box "$ADDR" "$(freeport "$ADDR")" --discovery-port "$(freeudp)" --web-port 0
WEB=$(sed -n "s/.*web: listening on $ADDR:\([0-9]*\).*/\1/p" "$W/box.log" | head -1)
[ -n "$WEB" ] || { echo "screenshots-player: the box has no web port" >&2; exit 1; }
URL="http://$ADDR:$WEB/media/%E7%A4%BA%E4%BE%8B%E8%A7%86%E9%A2%91.mp4"

for lang in en_us zh_cn zh_tw; do
  QT_QPA_PLATFORM=xcb timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" \
    "$BIN/player_probe" --url "$URL" --lang "$lang" --shots "$OUT" >"$W/probe-$lang.log" 2>&1 ||
    { tail -20 "$W/probe-$lang.log"; exit 1; }
  grep '^shot' "$W/probe-$lang.log"
done
