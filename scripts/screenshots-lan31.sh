#!/usr/bin/env bash
# Pictures of the login window's device views against two zelvik-boxsim
# instances found by discovery on loopback: the start view with its way to
# the scan, every panel of the scan view, and the device list (boxes, one
# out of sight; searching; none found), in the three languages.
# Usage: scripts/screenshots-lan31.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD=${BUILD:-build}
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DTESTS=ON -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim test_ui_device_scan_test >/dev/null
LOG=$(mktemp /tmp/ombrix-shots-lan-XXXXXX.log)
OMBRIX_SCREENSHOT_DIR="$OUT" OMBRIX_BIN_DIR="$(cd "$BUILD/bin" && pwd)" OMBRIX_SOURCE_DIR="$PWD" \
  OMBRIX_SYSTEM_SETTINGS=/nonexistent QT_QPA_PLATFORM=offscreen \
  "$BUILD/tests/test_ui_device_scan_test" --gtest_filter='Languages/DevicePictures.*' --gtest_brief=1 >"$LOG" 2>&1 ||
  { tail -30 "$LOG"; rm -f "$LOG"; exit 1; }
rm -f "$LOG"
for f in "$OUT"/bind_findlan_*.png "$OUT"/device_scan_*.png "$OUT"/device_list_*.png; do
  echo "screenshots: $(basename "$f")"
done
