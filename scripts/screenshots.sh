#!/usr/bin/env bash
# Pictures of every window and state of the desktop program, in English,
# Simplified and Traditional Chinese, written to OUTDIR as
# <view>_<state>_<language>.png. Runs under Xvfb (loopback only): the login
# window's states as the widget test builds them, then the program itself as
# it starts, grabbed from the screen.
#   scripts/screenshots.sh OUTDIR        (BUILD=<build folder>, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:?usage: scripts/screenshots.sh OUTDIR}
BUILD=${BUILD:-build}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
if [ ! -x "$BUILD/tests/test_ui_screens_test" ] || [ ! -x "$BUILD/bin/ombrix" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DTESTS=ON -DGUI=ON >/dev/null
  cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" --target ombrix test_ui_screens_test
fi

WORK=$(mktemp -d /tmp/ombrix-shots-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

xvfb-run -a -s "-screen 0 1280x800x24" bash -s "$BUILD" "$OUT" "$WORK" <<'INNER'
set -euo pipefail
BUILD=$1 OUT=$2 WORK=$3
export QT_QPA_PLATFORM=xcb
OMBRIX_SCREENSHOT_DIR="$OUT" "$BUILD/tests/test_ui_screens_test" --gtest_brief=1
# The program as a user starts it, in each language, with nothing remembered.
for lang in en_US zh_CN zh_TW; do
  mkdir -p "$WORK/$lang/Ombrix"
  APPDATA="$WORK/$lang" XDG_RUNTIME_DIR="$WORK/$lang" LANG="$lang.UTF-8" LC_ALL= LC_MESSAGES= \
    OMBRIX_WEB_SERVICE_URL=http://127.0.0.1:9 OMBRIX_TQSL_BASE_URL=http://127.0.0.1:9 \
    OMBRIX_BROADCAST_ADDRESS=127.255.255.255 "$BUILD/bin/ombrix" &
  pid=$!
  for _ in $(seq 100); do grep -q "InternetMonitor0" "$WORK/$lang/Ombrix/lib_log.txt" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  import -window root -crop 400x400+440+200 "$OUT/ombrix_start_$(echo "$lang" | tr 'A-Z' 'a-z').png"
  kill -TERM "$pid"; wait "$pid" || true
done
INNER
# The main window against the box emulator (offscreen).
BUILD="$BUILD" scripts/screenshots-main.sh "$OUT"
ls "$OUT"
