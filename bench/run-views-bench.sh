#!/usr/bin/env bash
# Folder browser benchmark on loopback: the main window opens folders of
# 10,000 and 100,000 entries from zelvik-boxsim and scrolls each to the end.
# Prints, per folder: entries, pages, time from a page's arrival on the UI
# thread to the first paint, the longest UI-thread stall (5 ms timer probe)
# while opening and overall, and resident memory before and after.
# Usage: bench/run-views-bench.sh [build-folder] (SIZES="10000 100000",
# LAYOUT=list|tiles).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SIZES=${SIZES:-"10000 100000"}
LAYOUT=${LAYOUT:-list}
BOX_ADDR=127.0.0.191
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim views_probe >/dev/null
BIN=$PWD/$BUILD/bin

W=$(mktemp -d)
BOX_PID=
cleanup() {
  [ -n "$BOX_PID" ] && { kill "$BOX_PID" 2>/dev/null || true; wait "$BOX_PID" 2>/dev/null || true; }
  rm -rf "$W"
}
trap cleanup EXIT
freeport() { python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, int(sys.argv[2])); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1" "$2"; }
waitfor() { for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; echo "timeout waiting for $2" >&2; exit 1; }

FOLDERS=
for n in $SIZES; do
  mkdir -p "$W/box/disk1/f$n"
  python3 - "$W/box/disk1/f$n" "$n" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    open(os.path.join(d, "entry-%06d.txt" % i), "w").close()
PY
  FOLDERS=${FOLDERS:+$FOLDERS,}/disk1/f$n
done
mkdir -p "$W/data/Ombrix"
PW=zel-Bench-7
echo "$PW" > "$W/pw"
PORT=$(freeport $BOX_ADDR 1)
DISC=$(freeport 127.0.0.1 2)
"$BIN/zelvik-boxsim" --address $BOX_ADDR --port "$PORT" --root "$W/box" --password "$PW" \
  --discovery-port "$DISC" --mac 02:00:5e:10:01:91 >"$W/box.log" 2>&1 &
BOX_PID=$!
waitfor "$W/box.log" "zelvik-boxsim listening"

APPDATA=$W/data OMBRIX_BOX_PORT=$PORT OMBRIX_DISCOVERY_PORT=$DISC OMBRIX_BROADCAST_ADDRESS=127.255.255.255 \
OMBRIX_STATUS_LISTENER_PORT=$(freeport 127.0.0.1 2) OMBRIX_SOURCE_DIR=$PWD QT_QPA_PLATFORM=offscreen \
  timeout 1800 "$BIN/views_probe" --mac 02:00:5e:10:01:91 --password-file "$W/pw" --bench "$FOLDERS" --layout "$LAYOUT" \
  2>"${PROBE_ERR:-$W/probe.err}" | grep '^folder' || { tail -20 "${PROBE_ERR:-$W/probe.err}"; exit 1; }
