#!/usr/bin/env bash
# Pictures of the login window's account views (login, registration, password
# reset, the calling-code list) and disk views (every panel of the disk
# preparation and of the two-disk choice) in the three languages. The disk
# views run against a zelvik-boxsim on loopback that offers two unbound disks;
# a fresh box per language, since the run binds them.
# Usage: scripts/screenshots-acct31.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD=${BUILD:-build}
source bench/lib.sh
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim login_probe >/dev/null
BIN=$(abs_dir "$BUILD")/bin

for lang in en_us zh_cn zh_tw; do
  start_view_box 127.0.0.188 02:00:5e:10:01:88 --device-name "New box" --disk-not-ready 2
  APPDATA=$W/data OMBRIX_BOX_PORT=$BOX_PORT OMBRIX_DISCOVERY_PORT=$DISC OMBRIX_BROADCAST_ADDRESS=127.255.255.255 \
  OMBRIX_STATUS_LISTENER_PORT=$(freeudp) OMBRIX_SOURCE_DIR=$PWD QT_QPA_PLATFORM=offscreen \
    timeout 300 "$BIN/login_probe" --lang $lang --shots "$OUT" --mac "$VIEW_MAC" --password-file "$W/pw" \
    >"$W/probe-$lang.log" 2>&1 || { tail -20 "$W/probe-$lang.log"; exit 1; }
  grep '^shot' "$W/probe-$lang.log"
  kill "${PIDS[-1]}"; wait "${PIDS[-1]}" 2>/dev/null || true
  unset 'PIDS[-1]'
done
