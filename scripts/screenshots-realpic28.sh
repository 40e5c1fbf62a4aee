#!/usr/bin/env bash
# Pictures of the real program showing a box's media on a virtual screen:
# photo thumbnails in tiles, the picture window with its strip and the
# player with a decoded frame, grabbed by tests/ui/program_media_test.sh.
# Usage: scripts/screenshots-realpic28.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD=${BUILD:-build}
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target ombrix zelvik-boxsim zelvik-cloudsim >/dev/null
MEDIA_SHOTS="$OUT" bash tests/ui/program_media_test.sh "$BUILD/bin"
ls "$OUT"/program_{tiles,picture,player}_en_us.png
