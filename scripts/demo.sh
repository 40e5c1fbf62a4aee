#!/usr/bin/env bash
# The main job: builds everything, starts the box emulator on a loopback
# address with a generated sample folder, then runs the client against it.
# What runs depends on what is built so far; each step says what it does.
set -euo pipefail
cd "$(dirname "$0")/.."

# DEMO_BIN=<folder of built programs> skips installing and building.
if [ -n "${DEMO_BIN:-}" ]; then
  BIN=$DEMO_BIN
else
  bash scripts/install-deps.sh
  JOBS=${JOBS:-$(nproc)}
  cmake -S . -B build -G Ninja -DTESTS=OFF -DGUI=ON >/dev/null
  cmake --build build -j"$JOBS"
  BIN=build/bin
fi

WORK=$(mktemp -d /tmp/ombrix-demo-XXXXXX)
export APPDATA="$WORK/appdata"
mkdir -p "$APPDATA"
cleanup() {
  [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null || true
  [ -n "${CLOUD_PID:-}" ] && kill "$CLOUD_PID" 2>/dev/null || true
}
trap cleanup EXIT

if [ ! -x "$BIN/zelvik-boxsim" ]; then
  echo "demo: the box emulator is not built yet; nothing else to run."
  exit 0
fi

# The emulator serves each top-level "disk*" folder as one storage.
python3 scripts/make-sample.py "$WORK/box/disk1" >/dev/null
ADDR=127.0.0.2
CODE=DEMO0000ZELVIK01
MAC=02:00:5e:00:00:02
PW_FILE="$WORK/box-password"
(umask 077; printf 'demo\n' > "$PW_FILE")
# The box's web port (thumbnails, the player) on a free port the client is
# told of through its setting.
WEB_PORT=$(python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$ADDR")
export OMBRIX_BOX_WEB_PORT=$WEB_PORT
echo "demo: starting zelvik-boxsim on $ADDR:13111 (web port $WEB_PORT) serving $WORK/box (storage disk1: text, photos, a video with sound, music, nested folders, 3,000 files in /disk1/many)"
"$BIN/zelvik-boxsim" --address "$ADDR" --root "$WORK/box" --username "$CODE" --password demo --mac "$MAC" \
  --fw-version V7.2.0-demo --vault-password vault-demo --web-port "$WEB_PORT" >"$WORK/boxsim.log" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do grep -q "listening" "$WORK/boxsim.log" && break; sleep 0.1; done
grep -q "listening" "$WORK/boxsim.log" || { echo "demo: the emulator did not start:"; cat "$WORK/boxsim.log"; exit 1; }
# Discovery stays on loopback.
export OMBRIX_BROADCAST_ADDRESS=127.255.255.255

# The cloud on loopback: the bind code names the box; a test CA signs its
# certificate and the client trusts that CA through its settings.
if [ -x "$BIN/zelvik-cloudsim" ] && command -v openssl >/dev/null; then
  bash scripts/make-test-ca.sh "$WORK" "Ombrix Demo CA"
  printf '[{"bc": "%s", "dev_id": "ZELVIK-DEMO-0001", "deviceId": "demo-0001", "deviceName": "Demo box", "deviceType": "V7", "mac": "%s", "online": "true"}]\n' \
    "$CODE" "$MAC" > "$WORK/boxes.json"
  # The demo's own application registration, known to the client and the cloud.
  export OMBRIX_APP_ID=demoapp000000001 OMBRIX_APP_SECRET=$(openssl rand -hex 15)
  (umask 077 && printf '%s' "$OMBRIX_APP_SECRET" > "$WORK/app_secret")
  "$BIN/zelvik-cloudsim" serve --listen 127.0.0.1 --port 0 --cert "$WORK/server.pem" --key "$WORK/server.key" \
    --app-id "$OMBRIX_APP_ID" --app-secret-file "$WORK/app_secret" \
    --devices "$WORK/boxes.json" >"$WORK/cloudsim.log" 2>&1 &
  CLOUD_PID=$!
  for _ in $(seq 100); do grep -q "cloudsim listening" "$WORK/cloudsim.log" && break; sleep 0.1; done
  CLOUD=$(sed -n 's/.*cloudsim listening on \([0-9.:]*\).*/\1/p' "$WORK/cloudsim.log" | head -1)
  if [ -n "$CLOUD" ]; then
    export OMBRIX_WEB_SERVICE_URL="https://$CLOUD" OMBRIX_HTTP_CA_FILE="$WORK/ca.pem"
    echo "demo: zelvik-cloudsim on https://$CLOUD knows the bind code $CODE"
  fi
fi

if [ -x "$BIN/ombrix" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  echo "demo: starting the desktop client: choose 'Log in with bind code', type $CODE, box password 'demo'"
  mkdir -p "$APPDATA/Ombrix"
  "$BIN/ombrix" || true
elif [ -x "$BIN/ombrix" ] && command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  echo "demo: no display: ombrix runs on a virtual screen (Xvfb) against its own emulators; xdotool takes it"
  echo "demo: through the QR code, the bind code, the password box (a wrong password, then the right one) to the box"
  if BUILD="$(dirname "$BIN")" bash scripts/screenshots.sh "$WORK/screenshots" >"$WORK/screenshots.log" 2>&1; then
    sed -n 's/^screenshots: /demo: picture /p' "$WORK/screenshots.log"
    echo "demo: pictures of every window in $WORK/screenshots"
  else
    echo "demo: driving the program failed:"; tail -5 "$WORK/screenshots.log"
  fi
fi
if [ -x "$BIN/ombrix-cli" ]; then
  CLI=("$BIN/ombrix-cli" --host "$ADDR" --user "$CODE" --password-file "$PW_FILE" --data-dir "$WORK/appdata")
  step() { echo; echo "demo: \$ ombrix-cli $*"; "${CLI[@]}" "$@"; }
  step info
  step ls /
  step ls /disk1
  step ls /disk1/many --page 1 --size 5
  step find deep
  mkdir -p "$WORK/down"
  step get /disk1/docs /disk1/nested -o "$WORK/down"
  cp "$WORK/down/docs/readme.txt" "$WORK/down/readme-copy.txt"
  step mkdir /disk1/back
  step put "$WORK/down/readme-copy.txt" "$WORK/down/nested" /disk1/back
  echo
  cmp "$WORK/box/disk1/docs/readme.txt" "$WORK/box/disk1/back/readme-copy.txt"
  cmp "$WORK/box/disk1/nested/a/b/c/deep.txt" "$WORK/box/disk1/back/nested/a/b/c/deep.txt"
  echo "demo: listed the box, searched it, downloaded /disk1/docs and /disk1/nested to $WORK/down,"
  echo "demo: uploaded a copy of readme.txt and the nested folder to /disk1/back; both compared byte for byte with the originals."
  step --json df
else
  echo "demo: the client is not built yet; the emulator ran and logged:"
  sleep 1
  cat "$WORK/boxsim.log"
fi
