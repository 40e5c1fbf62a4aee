#!/usr/bin/env bash
# The main job: builds everything, starts the box emulator on a loopback
# address with a generated sample folder, then runs the client against it.
# What runs depends on what is built so far; each step says what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DTESTS=OFF -DGUI=ON >/dev/null
cmake --build build -j"$JOBS"
BIN=build/bin

WORK=$(mktemp -d /tmp/ombrix-demo-XXXXXX)
export APPDATA="$WORK/appdata"
mkdir -p "$APPDATA"
cleanup() { [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null || true; }
trap cleanup EXIT

if [ ! -x "$BIN/zelvik-boxsim" ]; then
  echo "demo: the box emulator is not built yet; nothing else to run."
  exit 0
fi

python3 scripts/make-sample.py "$WORK/box" >/dev/null
ADDR=127.0.0.2
echo "demo: starting zelvik-boxsim on $ADDR:13111 serving $WORK/box"
"$BIN/zelvik-boxsim" --address "$ADDR" --root "$WORK/box" --password demo >"$WORK/boxsim.log" 2>&1 &
SIM_PID=$!
for _ in $(seq 50); do grep -q "listening" "$WORK/boxsim.log" && break; sleep 0.1; done

if [ -x "$BIN/ombrix" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  echo "demo: starting the desktop client; log in to $ADDR with password 'demo'"
  OMBRIX_BROADCAST=127.255.255.255 "$BIN/ombrix" || true
elif [ -x "$BIN/ombrix-cli" ]; then
  CLI=("$BIN/ombrix-cli" --host "$ADDR" --password demo)
  echo "demo: ombrix-cli ls /"
  "${CLI[@]}" ls /
  echo "demo: get /docs/readme.txt, then put it back as /docs/readme-copy.txt"
  mkdir -p "$WORK/down"
  "${CLI[@]}" get /docs/readme.txt -o "$WORK/down"
  cp "$WORK/down/readme.txt" "$WORK/down/readme-copy.txt"
  "${CLI[@]}" put "$WORK/down/readme-copy.txt" /docs
  cmp "$WORK/box/docs/readme.txt" "$WORK/box/docs/readme-copy.txt" && echo "demo: round trip verified byte for byte"
else
  echo "demo: the client is not built yet; the emulator ran and logged:"
  sleep 1
  cat "$WORK/boxsim.log"
fi
