#!/usr/bin/env bash
# Pictures of the box's service tabs on a virtual X screen, against
# zelvik-boxsim on loopback: the BT tab with its page link, the question to
# switch the service on, and the sync tab showing the box's sync page (in
# the three languages); and our download page in headless Chromium against
# a real aria2c with two downloads (one complete, one running).
# Usage: scripts/screenshots-services.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD=${BUILD:-build}
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON -DTESTS=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim test_views_service_tabs_test test_views_sync_tab_test >/dev/null
BUILD=$(cd "$BUILD" && pwd)

export OMBRIX_BIN_DIR=$BUILD/bin OMBRIX_SOURCE_DIR=$PWD OMBRIX_SYSTEM_SETTINGS=$BUILD/no-system-settings.json
export OMBRIX_SERVICE_SHOTS=$OUT QT_QPA_PLATFORM=xcb
for lang in en_us zh_cn zh_tw; do
  OMBRIX_SHOT_LANG=$lang timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" sh -c "
    '$BUILD/tests/test_views_service_tabs_test' --gtest_filter='BTTab.*' >/dev/null 2>&1 &&
    '$BUILD/tests/test_views_sync_tab_test' --gtest_filter='SyncTabBox.LanVisit*' >/dev/null 2>&1" ||
    { echo "screenshots-services: the $lang run failed" >&2; exit 1; }
  for v in bt_tab bt_question sync_page; do echo "shot $OUT/${v}_$lang.png"; done
done
timeout 150 python3 tests/web/aria2_page_test.py aria2 --shot "$OUT/bt_page_en_us.png" >/dev/null
echo "shot $OUT/bt_page_en_us.png"
