#!/usr/bin/env bash
# Pictures of the main window against zelvik-boxsim on loopback: the root,
# a folder of mixed types in list and tile layout, the right-click menu, a
# rename, search results and the empty folder, in the three languages.
# Usage: scripts/screenshots-main.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-screenshots}
BUILD=${BUILD:-build}
BOX_ADDR=127.0.0.190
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

M=$W/box/disk1/mixed
mkdir -p "$M/Photos" "$M/Projects" "$M/Music" "$W/box/disk1/empty" "$W/box/disk2" "$W/data/Ombrix"
for f in report.docx report.pdf notes.txt song.mp3 clip.mp4 holiday.jpg budget.xlsx slides.pptx archive.zip \
         app.apk data.tar.gz scan.bmp "A rather long file name that does not fit in one column.txt"; do
  head -c $((RANDOM * 37 + 1000)) /dev/urandom > "$M/$f"
done
echo report > "$M/Projects/report-2026.txt"
PW=zel-Shots-7
echo "$PW" > "$W/pw"
PORT=$(freeport $BOX_ADDR 1)
DISC=$(freeport 127.0.0.1 2)
"$BIN/zelvik-boxsim" --address $BOX_ADDR --port "$PORT" --root "$W/box" --password "$PW" \
  --discovery-port "$DISC" --mac 02:00:5e:10:01:90 --device-name "Living room" --fw-version V2.4.1 \
  --model Z5 >"$W/box.log" 2>&1 &
BOX_PID=$!
waitfor "$W/box.log" "zelvik-boxsim listening"

mkdir -p "$OUT"
for lang in en_us zh_cn zh_tw; do
  APPDATA=$W/data OMBRIX_BOX_PORT=$PORT OMBRIX_DISCOVERY_PORT=$DISC OMBRIX_BROADCAST_ADDRESS=127.255.255.255 \
  OMBRIX_STATUS_LISTENER_PORT=$(freeport 127.0.0.1 2) OMBRIX_SOURCE_DIR=$PWD QT_QPA_PLATFORM=offscreen \
    timeout 120 "$BIN/views_probe" --mac 02:00:5e:10:01:90 --password-file "$W/pw" --lang $lang --shots "$OUT" \
    >"$W/probe-$lang.log" 2>&1 || { tail -20 "$W/probe-$lang.log"; exit 1; }
  grep '^shot' "$W/probe-$lang.log"
done
