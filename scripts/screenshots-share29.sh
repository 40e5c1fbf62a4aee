#!/usr/bin/env bash
# Pictures of the share dialog (settings and result), the shares tab, the
# recycle bin tab and the busy box of a restore, with records made by the
# probe (the box serves neither), in the three languages.
# Usage: scripts/screenshots-share29.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD=${BUILD:-build}
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target share_recycle_probe >/dev/null
for lang in en_us zh_cn zh_tw; do
  OMBRIX_SOURCE_DIR=$PWD QT_QPA_PLATFORM=offscreen timeout 120 \
    "$BUILD/bin/share_recycle_probe" --lang "$lang" --shots "$OUT"
done
